// The share connector over libsmbclient. Connecting a share root opens it with the given
// credentials; the session that did so is registered for the root and carries every operation of
// the share file system on it until the connection is cancelled. "Already connected" and
// "connected under other credentials" come from that registry: this process's own connections.
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"
#include "platform/share_connector.h"
#include "platform/smb/smb_client.h"
#include "platform/smb/smbclient_loader.h"

namespace zemlo {

namespace {

constexpr char kUnreachable[] = "the share was not found or is unreachable";
constexpr char kNoServer[] = "the server was not found";

bool SameUser(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// True when the host name resolves (an address always does).
bool Resolves(const std::string& server) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (::getaddrinfo(server.c_str(), nullptr, &hints, &res) != 0) return false;
  ::freeaddrinfo(res);
  return true;
}

// What libsmbclient's errno after a failed opening of a share root means for the user.
// libsmbclient reports a wrong password and an unknown user as EACCES, so that is the "logon
// failed" of the table; EPERM is what is left of "access denied". A name that does not resolve
// comes back as EINVAL or ENOENT (which an empty password and a missing share give too), so the
// name is looked up to tell them apart: its own reason says which part of the path is wrong.
TShareResult Classify(int e, const ShareLocation& location, bool empty_password,
                      std::string* reason) {
  if (!Resolves(location.server)) {
    *reason = kNoServer;
    return TShareResult::Failed;
  }
  if (e == ENOENT || e == ENODEV || e == ECONNREFUSED || e == EHOSTUNREACH || e == ENETUNREACH ||
      e == ETIMEDOUT) {
    *reason = kUnreachable;
    return TShareResult::Failed;
  }
  if (e == EACCES || (e == EINVAL && empty_password)) {
    *reason = "logon failed (wrong username or password)";
    return TShareResult::AuthFailed;
  }
  if (e == EPERM) {
    *reason = "access denied for this account";
    return TShareResult::AuthFailed;
  }
  *reason = ErrnoText(e);
  return TShareResult::Failed;
}

class SmbShareConnector final : public ShareConnector {
 public:
  TShareResult AddShareConnection(const std::string& root, const std::string& user,
                                  const std::string& password, std::string* reason) override {
    std::string why;
    TShareResult result = Connect(root, user, password, &why);
    if (reason) *reason = std::move(why);
    return result;
  }

  bool CancelShareConnection(const std::string& root) override {
    ShareLocation location;
    return ParseShareLocation(root, &location) && UnregisterConnection(location.Key());
  }

 private:
  static TShareResult Existing(const SmbSession& session, const std::string& user,
                               std::string* reason) {
    if (SameUser(session.user(), user)) return TShareResult::AlreadyAssigned;
    *reason = "the server is already connected with different credentials";
    return TShareResult::CredentialConflict;
  }

  static TShareResult Connect(const std::string& root, const std::string& user,
                              const std::string& password, std::string* reason) {
    ShareLocation location;
    if (!ParseShareLocation(root, &location)) {
      *reason = kUnreachable;
      return TShareResult::Failed;
    }
    location.folder.clear();
    const std::string key = location.Key();
    if (std::shared_ptr<SmbSession> s = ConnectedSession(key)) return Existing(*s, user, reason);
    auto session = std::make_shared<SmbSession>(location, user, password);
    {
      std::string err;
      std::unique_ptr<SmbLease> lease = session->Lease(&err);
      if (!lease) {
        const int e = errno;
        // No libsmbclient: its absence is the reason, whatever the server.
        std::string missing = SmbClientLoadError();
        if (!missing.empty()) {
          *reason = std::move(missing);
          return TShareResult::Failed;
        }
        return Classify(e, location, password.empty(), reason);
      }
      SMBCCTX* ctx = lease->ctx();
      const std::string url = session->Url("", "");
      errno = 0;
      SMBCFILE* dir = Locked([&] { return smbc_getFunctionOpendir(ctx)(ctx, url.c_str()); });
      if (!dir) return Classify(errno != 0 ? errno : EIO, location, password.empty(), reason);
      Locked([&] { return smbc_getFunctionClosedir(ctx)(ctx, dir); });
    }
    std::shared_ptr<SmbSession> existing;
    if (!RegisterConnection(key, session, &existing)) return Existing(*existing, user, reason);
    reason->clear();
    return TShareResult::Connected;
  }
};

}  // namespace

ShareConnector* ShareConnector::Default() {
  static SmbShareConnector* c = new SmbShareConnector;
  return c;
}

std::string ShareSupportMissing() { return SmbClientLoadError(); }

}  // namespace zemlo
