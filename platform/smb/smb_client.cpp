#include "platform/smb/smb_client.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/file_system.h"
#include "platform/share_path.h"
#include "platform/smb/share_lister.h"
#include "platform/smb/smbclient_loader.h"

namespace zemlo {

namespace {

bool IsDelim(char c) { return c == '/' || c == '\\'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// Appends s to out with every byte but letters, digits and "-._~" (and "/" when keep_slash) as
// %XX: libsmbclient decodes %XX in every part of a URL, and would take "?" for the start of its
// options, "@" and ";" in the server part for a user name, and "%" for an escape.
void AppendEscaped(std::string* out, std::string_view s, bool keep_slash) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
    if (plain) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

// libsmbclient writes its diagnostics to stderr unless they go to a callback; they are not for
// the user (and none of ours may ever carry a password), so they go nowhere.
void DiscardLog(void*, int, const char*) {}

// Loads the settings every context of this process shares, once: names are resolved through
// the host's resolver only (DNS, /etc/hosts), never by NetBIOS broadcasts, which would make a
// mistyped server name wait on the local network; the system's smb.conf follows (its own choice
// of resolver, where it makes one, wins). libsmbclient reads the file again whenever it starts
// over after its last context was freed, so the file stays open for the life of the process.
// Called with SmbCallLock held, after a context was made.
void ApplyProcessSettings(SMBCCTX* ctx) {
  static bool done = false;
  if (done) return;
  done = true;
  const int fd = ::memfd_create("zemlo-smb.conf", MFD_CLOEXEC);
  if (fd < 0) return;
  static const char kConf[] =
      "[global]\n"
      "\tname resolve order = host\n"
      "\tinclude = /etc/samba/smb.conf\n";
  if (::write(fd, kConf, sizeof kConf - 1) != static_cast<ssize_t>(sizeof kConf - 1)) {
    ::close(fd);
    return;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  smbc_setConfiguration(ctx, path);
}

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<SmbSession>> connected;  // by ShareLocation::Key
  std::map<std::string, std::shared_ptr<SmbSession>> defaults;
};

Registry& TheRegistry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

std::mutex& SmbCallLock() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::string ShareLocation::Key() const {
  return LowerText(server) + ":" + std::to_string(port) + "/" + LowerText(share);
}

bool ParseShareLocation(std::string_view path, ShareLocation* out) {
  if (!IsSharePath(path)) return false;
  std::size_t pos = 2;
  auto next_part = [&]() {
    std::size_t end = pos;
    while (end < path.size() && !IsDelim(path[end])) ++end;
    std::string_view part = path.substr(pos, end - pos);
    pos = end < path.size() ? end + 1 : end;
    return part;
  };
  std::string_view server = next_part();
  std::string_view share = next_part();
  if (server.empty() || share.empty()) return false;
  ShareLocation loc;
  const std::size_t colon = server.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view digits = server.substr(colon + 1);
    unsigned long port = 0;
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535) return false;
    loc.port = static_cast<std::uint16_t>(port);
    server = server.substr(0, colon);
    if (server.empty()) return false;
  }
  loc.server.assign(server);
  loc.share.assign(share);
  // The rest, with either separator, as "/"-joined parts without empty ones.
  while (pos < path.size()) {
    std::string_view part = next_part();
    if (part.empty()) continue;
    if (!loc.folder.empty()) loc.folder.push_back('/');
    loc.folder.append(part);
  }
  *out = std::move(loc);
  return true;
}

SmbLease::SmbLease(std::shared_ptr<SmbSession> session, SMBCCTX* ctx)
    : session_(std::move(session)), ctx_(ctx) {}

SmbLease::~SmbLease() { session_->Return(ctx_); }

SmbSession::SmbSession(const ShareLocation& location, const std::string& user,
                       const std::string& password)
    : location_(location), user_(user), password_(password) {
  const std::size_t slash = user.find('\\');
  if (slash == std::string::npos) {
    bare_user_ = user;
  } else {
    domain_ = user.substr(0, slash);
    bare_user_ = user.substr(slash + 1);
  }
}

SmbSession::~SmbSession() {
  {
    std::lock_guard<std::mutex> lock(SmbCallLock());
    for (SMBCCTX* ctx : idle_) smbc_free_context(ctx, 1);
  }
  ::explicit_bzero(password_.data(), password_.size());
}

void SmbSession::AuthCallback(SMBCCTX* ctx, const char*, const char*, char* workgroup,
                              int workgroup_len, char* user, int user_len, char* password,
                              int password_len) {
  auto* self = static_cast<SmbSession*>(smbc_getOptionUserData(ctx));
  // Default credentials: the hints libsmbclient offers (the login name, no password) stay, so
  // that it uses a Kerberos ticket when there is one and guest access otherwise.
  if (!self || self->user_.empty()) return;
  auto put = [](char* buf, int len, const std::string& value) {
    if (len <= 0) return;
    const std::size_t n = std::min(value.size(), static_cast<std::size_t>(len - 1));
    std::memcpy(buf, value.data(), n);
    buf[n] = 0;
  };
  if (!self->domain_.empty()) put(workgroup, workgroup_len, self->domain_);
  put(user, user_len, self->bare_user_);
  put(password, password_len, self->password_);
}

SMBCCTX* SmbSession::NewContext(std::string* err) {
  std::lock_guard<std::mutex> lock(SmbCallLock());
  SMBCCTX* ctx = smbc_new_context();
  if (!ctx) {
    const int e = errno ? errno : ENOMEM;
    if (err) {
      // Without libsmbclient the errno alone ("Can not access a needed shared library") would
      // not say which library, nor why.
      std::string missing = SmbClientLoadError();
      *err = missing.empty() ? ErrnoText(e) : std::move(missing);
    }
    errno = e;
    return nullptr;
  }
  smbc_setDebug(ctx, 0);
  smbc_setLogCallback(ctx, nullptr, DiscardLog);
  ApplyProcessSettings(ctx);
  smbc_setOptionUserData(ctx, this);
  smbc_setFunctionAuthDataWithContext(ctx, &SmbSession::AuthCallback);
  smbc_setPort(ctx, location_.port);
  const bool defaults = user_.empty();
  smbc_setOptionUseKerberos(ctx, defaults);
  smbc_setOptionFallbackAfterKerberos(ctx, true);
  smbc_setOptionUseCCache(ctx, defaults);
  // Given credentials that fail must fail, not quietly become a guest session.
  smbc_setOptionNoAutoAnonymousLogin(ctx, !defaults);
  if (!smbc_init_context(ctx)) {
    const int e = errno ? errno : EINVAL;
    smbc_free_context(ctx, 1);
    if (err) *err = ErrnoText(e);
    errno = e;
    return nullptr;
  }
  return ctx;
}

std::unique_ptr<SmbLease> SmbSession::Lease(std::string* err) {
  SMBCCTX* ctx = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      ctx = idle_.back();
      idle_.pop_back();
    }
  }
  if (!ctx) ctx = NewContext(err);
  if (!ctx) return nullptr;
  return std::make_unique<SmbLease>(shared_from_this(), ctx);
}

void SmbSession::Return(SMBCCTX* ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(ctx);
}

std::string SmbSession::Url(std::string_view folder, std::string_view rel) const {
  std::string url = "smb://";
  AppendEscaped(&url, location_.server, false);
  url.push_back('/');
  AppendEscaped(&url, location_.share, false);
  url.push_back('/');
  if (!folder.empty()) AppendEscaped(&url, folder, true);
  if (!folder.empty() && !rel.empty()) url.push_back('/');
  if (!rel.empty()) AppendEscaped(&url, rel, true);
  return url;
}

std::shared_ptr<SmbSession> SessionFor(const ShareLocation& location) {
  Registry& r = TheRegistry();
  const std::string key = location.Key();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.connected.find(key);
  if (it != r.connected.end()) return it->second;
  std::shared_ptr<SmbSession>& s = r.defaults[key];
  if (!s) s = std::make_shared<SmbSession>(location, std::string(), std::string());
  return s;
}

std::shared_ptr<SmbSession> ConnectedSession(const std::string& key) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.connected.find(key);
  return it == r.connected.end() ? nullptr : it->second;
}

bool RegisterConnection(const std::string& key, std::shared_ptr<SmbSession> session,
                        std::shared_ptr<SmbSession>* existing) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto [it, added] = r.connected.emplace(key, std::move(session));
  if (!added && existing) *existing = it->second;
  return added;
}

bool UnregisterConnection(const std::string& key) {
  std::shared_ptr<SmbSession> dropped;  // freed outside the registry's lock
  Registry& r = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.connected.find(key);
    if (it == r.connected.end()) return false;
    dropped = std::move(it->second);
    r.connected.erase(it);
  }
  // The listing workers logged on with its credentials.
  EndShareListers(key);
  return true;
}

}  // namespace zemlo
