// The share connector on Windows: a temporary connection without a drive letter for each share
// root, made and cancelled by the system's networking calls.
#include "platform/win/share_connector_win.h"

#include "platform/win/win_text.h"

namespace zemlo {

namespace {

constexpr char kUnreachable[] = "the share was not found or is unreachable";

// Keeps no record of the connections it made: cancelling works from the root text alone, and the
// only state is the pair of function pointers.
class WNetShareConnector final : public ShareConnector {
 public:
  explicit WNetShareConnector(WNetCalls calls) : calls_(calls) {}

  TShareResult AddShareConnection(const std::string& root, const std::string& user,
                                  const std::string& password, std::string* reason) override {
    // Not const because lpRemoteName takes a writable pointer. The resource only points into this
    // string, so the string must live until the add call has returned.
    std::wstring remote = Widen(root);
    const std::wstring wide_user = Widen(user);
    const std::wstring wide_password = Widen(password);
    NETRESOURCEW resource;
    // Zeroing leaves lpLocalName null, which asks for a connection without a drive letter, and
    // lpProvider null, which lets Windows pick the network provider.
    ZeroMemory(&resource, sizeof resource);
    resource.dwType = RESOURCETYPE_DISK;
    resource.lpRemoteName = remote.data();
    // Empty texts are passed as empty texts, never as null (which would mean "the default").
    const DWORD code =
        calls_.add(&resource, wide_password.c_str(), wide_user.c_str(), CONNECT_TEMPORARY);
    // MapShareResult writes through its pointer unconditionally, while reason may be null here, so
    // the text goes through a local string.
    std::string why;
    const TShareResult result = MapShareResult(code, &why);
    if (reason) *reason = std::move(why);
    return result;
  }

  bool CancelShareConnection(const std::string& root) override {
    // TRUE cancels the connection even while files on it are open; with FALSE the call would fail
    // in that case.
    return calls_.cancel(Widen(root).c_str(), 0, TRUE) == NO_ERROR;
  }

 private:
  WNetCalls calls_;
};

}  // namespace

WNetCalls SystemWNetCalls() { return WNetCalls{&WNetAddConnection2W, &WNetCancelConnection2W}; }

TShareResult MapShareResult(DWORD code, std::string* reason) {
  reason->clear();
  switch (code) {
    case NO_ERROR:
      return TShareResult::Connected;
    case ERROR_ALREADY_ASSIGNED:
      return TShareResult::AlreadyAssigned;
    case ERROR_ACCESS_DENIED:
      *reason = "access denied for this account";
      return TShareResult::AuthFailed;
    case ERROR_LOGON_FAILURE:
      *reason = "logon failed (wrong username or password)";
      return TShareResult::AuthFailed;
    case ERROR_SESSION_CREDENTIAL_CONFLICT:
      *reason = "the server is already connected with different credentials";
      return TShareResult::CredentialConflict;
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NO_NET_OR_BAD_PATH:
      *reason = kUnreachable;
      return TShareResult::Failed;
    // The number is kept in the text so that an unnamed code can still be looked up:
    // ERROR_NO_NETWORK gives "Windows error 1222".
    default:
      *reason = "Windows error " + std::to_string(static_cast<unsigned long>(code));
      return TShareResult::Failed;
  }
}

std::unique_ptr<ShareConnector> MakeWNetShareConnector(WNetCalls calls) {
  return std::make_unique<WNetShareConnector>(calls);
}

ShareConnector* ShareConnector::Default() {
  // Released from its unique_ptr and never deleted, so the connector stays usable while other
  // static objects are being destroyed at exit.
  static ShareConnector* c = MakeWNetShareConnector(SystemWNetCalls()).release();
  return c;
}

std::string ShareSupportMissing() { return std::string(); }

}  // namespace zemlo
