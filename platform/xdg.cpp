/*
 * Builds the log folder and settings paths from environment variables, falling back to the user's
 * home folder. It only composes text and creates no folders.
 */
#include "platform/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zemlo {

namespace {

std::string Home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

// The fallback must begin with a slash, since it is appended to Home() unchanged.
std::string XdgDir(const char* var, const char* fallback_below_home) {
  const char* v = std::getenv(var);
  if (v && *v) return v;
  return Home() + fallback_below_home;
}

}  // namespace

std::string DefaultLogFolder() { return XdgDir("XDG_STATE_HOME", "/.local/state") + "/Zemlo_Logs"; }

std::string SettingsFilePath() {
  return XdgDir("XDG_CONFIG_HOME", "/.config") + "/Zemlo GUI/settings.ini";
}

}  // namespace zemlo
