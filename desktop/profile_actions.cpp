/*
 * Loads and saves the window's profile and writes a run's metrics, turning each outcome into text
 * the window can show. A load goes through a chain of checks that ends at the first failure; a
 * save picks where the passwords are kept and hands back a new log name and status line.
 */
#include "desktop/profile_actions.h"

#include "desktop/window_texts.h"
#include "profiles/profile.h"
#include "zemlo/engine/metrics.h"

namespace zemlo::desktop {

bool LoadWindowProfile(const std::string& path, Keyring* keyring, LoadedProfile* loaded,
                       std::string* error) {
  *loaded = LoadedProfile{};
  ProfileSecrets secrets;
  // The order matters: LoadProfile fills secrets, which the other two then use. After a failure
  // the options may already be filled, while log_name and status are still empty.
  if (!LoadProfile(path, &loaded->options, error, &secrets) ||
      !CheckReadableSecrets(path, secrets, &loaded->warning, error) ||
      !FetchKeyringPasswords(secrets, keyring, &loaded->options, error)) {
    return false;
  }
  loaded->use_keyring = secrets.store() == PasswordStore::kKeyring;
  loaded->log_name = LogBaseName(path);
  loaded->status = ProfileStatusText(false, path, loaded->log_name);
  return true;
}

bool SaveWindowProfile(const std::string& path, const TSyncOptions& options, bool use_keyring,
                       Keyring* keyring, std::string* log_name, std::string* status,
                       std::string* error) {
  ProfileSaveChoice choice;
  choice.store = use_keyring ? PasswordStore::kKeyring : PasswordStore::kProfile;
  choice.keyring = keyring;
  std::string note;
  // On failure *log_name and *status are left untouched.
  if (!SaveProfile(path, options, error, choice, &note)) return false;
  *log_name = LogBaseName(path);
  *status = ProfileStatusText(true, path, *log_name) + (note.empty() ? "" : ". " + note);
  return true;
}

std::string WriteWindowRunMetrics(const TSyncOptions& run_options, const std::string& profile,
                                  const TSyncSummary& summary, double seconds) {
  if (run_options.MetricsFile.empty()) return "";
  RunMetrics metrics;
  metrics.profile = profile;
  metrics.summary = summary;
  // The end time is the moment of this call, so it has to follow the run directly.
  metrics.end_time = UnixTimeNow();
  metrics.duration_seconds = seconds;
  std::string error;
  return WriteRunMetrics(run_options.MetricsFile, metrics, &error) ? "" : "Warning: " + error;
}

FileDialogSpec SaveProfileDialog() {
  return {"Save synchronization profile", "zmp", "Zemlo profiles|*.zmp|All files|*.*",
          "Zemlo_profile.zmp"};
}

FileDialogSpec LoadProfileDialog() {
  return {"Load synchronization profile", "zmp", "Zemlo profiles|*.zmp|All files|*.*", ""};
}

}  // namespace zemlo::desktop
