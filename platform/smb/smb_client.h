// Sessions with SMB servers through libsmbclient, for the share file system and the share
// connector: where a share path points, the process's registry of share roots connected with a
// user name and password, and the libsmbclient contexts that carry every call. Platform-internal.
//
// Threading: a libsmbclient context must never be used by two threads at once, and making a
// context reloads libsmbclient's global configuration under every other context (measured: a
// context made while another thread is in a call aborts the process). So every session keeps a
// pool of contexts, each operation leases one for its sole use (making one when all are busy;
// open files keep theirs), and every libsmbclient call, context making and freeing included, is
// made under one process-wide lock (Locked). Threads overlap their local work (reading the
// source, hashing) with another thread's call; the calls themselves go one at a time, which is
// why copies go to helper processes (share_worker.h). Sessions and the registry are safe for
// concurrent use.
#pragma once

#include <libsmbclient.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo {

// The lock every libsmbclient call is made under. Never taken twice by one thread.
std::mutex& SmbCallLock();

// Runs fn (one libsmbclient call) under SmbCallLock and returns what it returns.
template <typename Fn>
auto Locked(Fn&& fn) {
  std::lock_guard<std::mutex> lock(SmbCallLock());
  return fn();
}

// A share path taken apart: "//server[:port]/share[/folder...]", or the same with "\".
struct ShareLocation {
  std::string server;  // host name or address, as given
  std::uint16_t port = 445;
  std::string share;
  std::string folder;  // below the share, parts joined by "/"; empty for the share itself
  // One text per share root: server and share in lower case, with the port.
  std::string Key() const;
};

// Parses a share path into *out. False when path is not a share path, names no share, or carries
// a port that is not a number from 1 to 65535.
bool ParseShareLocation(std::string_view path, ShareLocation* out);

class SmbSession;

// A context of a session for the sole use of its holder; returned to the session's pool when the
// lease ends. The session lives at least as long as its leases.
class SmbLease {
 public:
  SmbLease(std::shared_ptr<SmbSession> session, SMBCCTX* ctx);
  ~SmbLease();
  SmbLease(const SmbLease&) = delete;
  SmbLease& operator=(const SmbLease&) = delete;
  SMBCCTX* ctx() const { return ctx_; }
  const SmbSession& session() const { return *session_; }

 private:
  std::shared_ptr<SmbSession> session_;
  SMBCCTX* ctx_;
};

// The credentials for one share root and the pool of contexts that use them. An empty user name
// means the user's own default credentials: a Kerberos ticket where there is one, otherwise guest
// access where the server allows it. The password is kept in memory only, for the auth callback,
// and wiped when the session ends.
class SmbSession : public std::enable_shared_from_this<SmbSession> {
 public:
  SmbSession(const ShareLocation& location, const std::string& user, const std::string& password);
  ~SmbSession();
  SmbSession(const SmbSession&) = delete;
  SmbSession& operator=(const SmbSession&) = delete;

  // A context for sole use, or null with errno and *err (the system's reason, or why
  // libsmbclient could not be loaded) when none could be made.
  std::unique_ptr<SmbLease> Lease(std::string* err);

  // The smb:// URL of folder and rel joined below the share (either may be empty), with every
  // byte that the URL syntax would misread escaped.
  std::string Url(std::string_view folder, std::string_view rel) const;

  // The user name as given (empty for default credentials).
  const std::string& user() const { return user_; }
  // The password, for handing to a share worker over its pipe only.
  const std::string& password() const { return password_; }

 private:
  friend class SmbLease;
  static void AuthCallback(SMBCCTX* ctx, const char* server, const char* share, char* workgroup,
                           int workgroup_len, char* user, int user_len, char* password,
                           int password_len);
  SMBCCTX* NewContext(std::string* err);
  void Return(SMBCCTX* ctx);

  ShareLocation location_;
  std::string user_;
  std::string domain_;     // the part before "\" in "DOMAIN\user"
  std::string bare_user_;  // the part after it
  std::string password_;
  std::mutex mu_;
  std::vector<SMBCCTX*> idle_;
};

// The session that carries operations on a share location: the one registered for its share
// root when the run connected it (or found it connected), otherwise one with the user's default
// credentials, made on first use and kept for the process.
std::shared_ptr<SmbSession> SessionFor(const ShareLocation& location);

// The session registered for a share root key, or null.
std::shared_ptr<SmbSession> ConnectedSession(const std::string& key);
// Registers session for key unless one is registered already; then stores that one in *existing
// and returns false.
bool RegisterConnection(const std::string& key, std::shared_ptr<SmbSession> session,
                        std::shared_ptr<SmbSession>* existing);
// Drops the session registered for key: its idle contexts are freed at once, leased ones when
// their leases end. False when none was registered.
bool UnregisterConnection(const std::string& key);

}  // namespace zemlo
