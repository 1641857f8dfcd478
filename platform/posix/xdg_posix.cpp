#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_system.h"
#include "platform/xdg.h"

namespace zemlo {

namespace {

std::string Home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string XdgDir(const char* var, const char* fallback_below_home) {
  const char* v = std::getenv(var);
  if (v && *v) return v;
  return Home() + fallback_below_home;
}

// True when the folder at path (not a link) belongs to this user; with private_only, also when
// nobody else may enter it (mode 0700).
bool OwnFolder(const std::string& path, bool private_only, std::string* err) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    *err = ErrnoText(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *err = ErrnoText(ENOTDIR);
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *err = "the folder " + path + " belongs to another user";
    return false;
  }
  if (private_only && (st.st_mode & 07777) != 0700) {
    *err = "the folder " + path + " is open to other users (its mode is not 0700)";
    return false;
  }
  return true;
}

}  // namespace

std::string DefaultLogFolder() { return XdgDir("XDG_STATE_HOME", "/.local/state") + "/Zemlo_Logs"; }

std::string SettingsFilePath() {
  return XdgDir("XDG_CONFIG_HOME", "/.config") + "/Zemlo GUI/settings.ini";
}

std::string RuntimeFolder(std::string* err) {
  std::string why;
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && v[0] == '/' && OwnFolder(v, false, &why))
    return v;
  return PrivateFolder("/tmp/zemlo-" + std::to_string(::geteuid()), err);
}

std::string PrivateFolder(const std::string& path, std::string* err) {
  std::string why;
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken bits the owner needs; nothing else can have been given.
    ::chmod(path.c_str(), 0700);
  } else if (const int e = errno; e != EEXIST) {
    if (err) *err = "could not create " + path + ": " + ErrnoText(e);
    return "";
  }
  // Made now or before, maybe by someone else in the shared /tmp: used only when it is ours alone.
  if (!OwnFolder(path, true, &why)) {
    if (err) *err = std::move(why);
    return "";
  }
  return path;
}

}  // namespace zemlo
