// The window's Load profile and Save profile as plain code: which checks a loaded profile passes
// before it fills the window (its file, the rule for passwords other users can read, the keyring's
// passwords), what the window keeps of it that no control shows, and how a save keeps the
// passwords. Window thread only.
#pragma once

#include <string>

#include "desktop/option_binding.h"
#include "desktop/prompter.h"
#include "platform/keyring.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/summary.h"

namespace zemlo::desktop {

struct LoadedProfile {
  TSyncOptions options;
  bool use_keyring = false;  // its passwords are kept in the keyring
  std::string warning;       // to be said once, in a warning box; empty: none
  std::string log_name;      // the runs' log name (LogBaseName)
  std::string status;        // the status line after the load
};
// False with the message of an error box in *error: a profile refused for its readable password,
// or whose keyring passwords cannot be read, is not loaded (its runs would be refused, or connect
// without the password).
bool LoadWindowProfile(const std::string& path, Keyring* keyring, LoadedProfile* loaded,
                       std::string* error);

// Saves options; use_keyring keeps the passwords in keyring. True with the new log name and the
// status line (with the note that the save narrowed who may read the file, as a sentence of its
// own); false with the message of an error box in *error.
bool SaveWindowProfile(const std::string& path, const TSyncOptions& options, bool use_keyring,
                       Keyring* keyring, std::string* log_name, std::string* status,
                       std::string* error);

// A loaded profile's MetricsFile (in run_options): the window's runs of it are watched as its timer
// runs are. Writes the run's results there when the profile names one; profile is the runs' log
// name. Returns the log line of a failure ("Warning: ..."), empty when it was written or none is
// named: the run's own result stays as it is.
std::string WriteWindowRunMetrics(const TSyncOptions& run_options, const std::string& profile,
                                  const TSyncSummary& summary, double seconds);

// The dialogs' specs for the two buttons.
FileDialogSpec SaveProfileDialog();
FileDialogSpec LoadProfileDialog();

}  // namespace zemlo::desktop
