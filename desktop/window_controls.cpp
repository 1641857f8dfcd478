/*
 * Builds the window texts that depend on a value: a row status, a count, the system's path
 * delimiter or the row limit. The functions keep no state and can be called in any order. The
 * three filter switch texts take their status word from StatusName, so that a switch's caption,
 * accessible name and tip agree.
 */
#include "desktop/window_controls.h"

#include "base/text.h"
#include "platform/file_system.h"
#include "zemlo/engine/options.h"

namespace zemlo::desktop {

std::string FilterSwitchCaption(TEntryStatus status, int count) {
  return StatusName(status) + " (" + std::to_string(count) + ")";
}

std::string FilterSwitchName(TEntryStatus status) { return "Show " + StatusName(status) + " rows"; }

std::string FilterSwitchTip(TEntryStatus status) {
  return "Show or hide the rows of status " + StatusName(status);
}

std::string RowCountText(int count) {
  return count == 1 ? std::string("1 row") : std::to_string(count) + " rows";
}

std::string CredentialsInfoText() {
  const std::string d(1, kPathDelim);
  // The delimiter is doubled before the server and single before the share: \\server\share where
  // it is a backslash, //server/share where it is a slash.
  return "Credentials are used only for share (" + d + d + "server" + d +
         "share) paths that need a different login than your current session. Leave a section "
         "blank to use your current session. A profile keeps the passwords hidden from a "
         "glance, not encrypted: anyone who can read the file and has this program can read "
         "them back. The system keyring keeps them encrypted for your login instead.";
}

// Starts from a full copy, so that whatever is not trimmed here passes through unchanged. A user
// name of blanks alone becomes empty, which CredsButtonCaption counts as not set.
Credentials AcceptedCredentials(const Credentials& edited) {
  Credentials held = edited;
  held.source_user = TrimText(edited.source_user);
  held.dest_user = TrimText(edited.dest_user);
  return held;
}

std::string CredentialsUpdatedText(bool use_keyring) {
  return use_keyring
             ? "Network credentials updated. They are applied to UNC paths when you Compare or "
               "Synchronize; saving the profile keeps the passwords in the system keyring."
             : "Network credentials updated. They are applied to UNC paths when you Compare or "
               "Synchronize, and saved (hidden, not encrypted) with the profile.";
}

std::string WindowTitle() {
  return std::string(kProductTitle) + " - directory compare / synchronize";
}

std::string RowCapText() {
  // The limit with its thousands grouped, as the list's other numbers are.
  std::string digits = std::to_string(kMaxRows), grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // 50000 gets one at i = 2 (5 - 2 = 3), giving 50,000. Without i > 0, a number of six digits
    // would start with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return "Only the first " + grouped + " differences are listed.";
}

}  // namespace zemlo::desktop
