// The window's controls that are not options, as data: each control's name (the object name of
// the Qt face, the control identifier's name of the Win32 face), caption with its mnemonic ("&"
// marks the letter Alt chooses), and the accessible name of a control without a visible caption,
// so that both faces lay out the same controls under the same names and texts. The option
// controls are the option table's (option_binding.h). Thread-neutral.
#pragma once

#include <string>

#include "desktop/option_binding.h"
#include "desktop/results_store.h"
#include "zemlo/engine/row.h"

namespace zemlo::desktop {

// A folder row: its label and edit, and the "..." button that opens the folder picker (none for
// the exclusions).
struct FolderRowSpec {
  const char* edit;
  const char* label;
  const char* browse = nullptr;        // the button's name
  const char* browse_name = nullptr;   // its accessible name and tooltip
  const char* picker_title = nullptr;  // the folder picker's title
};
inline constexpr FolderRowSpec kFolderRows[] = {
    {"edtLeft", "&Source (left):", "btnBrowseLeft", "Browse for the source folder",
     "Select the SOURCE (left) folder"},
    {"edtRight", "&Destination (right):", "btnBrowseRight", "Browse for the destination folder",
     "Select the DESTINATION (right) folder"},
    {"edtLog", "&Log folder:", "btnBrowseLog", "Browse for the log folder",
     "Select the folder for logs and reports"},
    {"edtExclude", "E&xclude (name;name;...):"},
};

struct ButtonSpec {
  const char* name;
  const char* caption;
};
// Below the folders, in this order.
inline constexpr ButtonSpec kProfileButtons[] = {
    {"btnCreds", "Credentials..."},
    {"btnLoadProfile", "Load &profile..."},
    {"btnSaveProfile", "Sa&ve profile..."},
};
// The run buttons, stacked at the right.
inline constexpr ButtonSpec kRunButtons[] = {
    {"btnCompare", "&Compare"},
    {"btnSync", "S&ynchronize"},
    {"btnStop", "S&top"},
    {"btnMirror", "&Mirror preset"},
};
// At the right of the progress panel below the log.
inline constexpr ButtonSpec kResultButtons[] = {
    {"btnExport", "&Export CSV..."},
    {"btnOpenReport", "Open &report"},
    {"btnOpenFolder", "Open log &folder"},
};
// The results list's context menu; a null name is a separator.
inline constexpr ButtonSpec kRowMenuItems[] = {
    {"FMenuCompareView", "Compare / &View"},
    {nullptr, nullptr},
    {"FMenuCopyToRight", "Copy Left \u2192 &Right"},
    {"FMenuCopyToLeft", "Copy Right \u2192 &Left"},
    {"FMenuSkip", "&Skip (exclude from sync)"},
    {nullptr, nullptr},
    {"FMenuConfigureTool", "&Configure compare tool\u2026"},
};

// The options group's caption, the days' and threads' labels.
inline constexpr const char* kOptionsCaption = "Options";
inline constexpr const char* kDaysLabel = "days";
inline constexpr const char* kThreadsLabel = "Copy t&hreads:";
inline constexpr const char* kDetectMovesTip =
    "With Purge: a file that only moved in the source is renamed on the destination instead of "
    "copied again and purged.";

// Accessible names of the controls whose caption is not their name.
inline constexpr const char* kResultsName = "Results";
inline constexpr const char* kLogName = "Log";
inline constexpr const char* kProgressName = "Progress";
inline constexpr const char* kStatusLineName = "Status line";
inline constexpr const char* kActivityDescription = "Current activity";

// The filter bar above the list: a switch per status in the list's status order (Unknown has
// none, see RowFilter), then the path text.
struct FilterSwitchSpec {
  TEntryStatus status;
  bool RowFilter::*shown;
  const char* name;
};
inline constexpr FilterSwitchSpec kFilterSwitches[] = {
    {TEntryStatus::New, &RowFilter::show_new, "btnFilterNew"},
    {TEntryStatus::Newer, &RowFilter::show_newer, "btnFilterNewer"},
    {TEntryStatus::Older, &RowFilter::show_older, "btnFilterOlder"},
    {TEntryStatus::Same, &RowFilter::show_same, "btnFilterSame"},
    {TEntryStatus::RightOnly, &RowFilter::show_right_only, "btnFilterRightOnly"},
};
inline constexpr const char* kFilterShowCaption = "Show:";
inline constexpr const char* kFilterEditName = "edtFilter";
inline constexpr const char* kFilterPlaceholder = "Filter by path (Ctrl+F)";
inline constexpr const char* kFilterAccessibleName = "Filter by path";
inline constexpr const char* kFilterTip = "Shows only the rows whose path contains this text";
// "New (12)": a switch's caption with its status's count.
std::string FilterSwitchCaption(TEntryStatus status, int count);
// "Show New rows": a switch's accessible name.
std::string FilterSwitchName(TEntryStatus status);
// "Show or hide the rows of status New".
std::string FilterSwitchTip(TEntryStatus status);
// "1 row", "12 rows".
std::string RowCountText(int count);

// The credentials dialog's texts.
inline constexpr const char* kCredentialsTitle = "Network credentials";
// The dialog's explanation, with a share path in the system's spelling.
std::string CredentialsInfoText();
struct CredentialFieldSpec {
  const char* name;
  const char* label;
  const char* accessible_name;
};
inline constexpr const char* kCredentialsSourceGroup = "Source (left)";
inline constexpr const char* kCredentialsDestGroup = "Destination (right)";
inline constexpr CredentialFieldSpec kCredentialFields[] = {
    {"edtSrcUser", "&Username:", "Source user name"},
    {"edtSrcPass", "&Password:", "Source password"},
    {"edtDstUser", "U&sername:", "Destination user name"},
    {"edtDstPass", "P&assword:", "Destination password"},
};
inline constexpr const char* kShowPasswordsCaption = "S&how passwords";
inline constexpr const char* kKeyringCaption = "&Keep passwords in the system keyring";

// The credentials as the window holds them after the dialog's OK: user names trimmed, passwords
// exactly as typed.
Credentials AcceptedCredentials(const Credentials& edited);
// The status line after the credentials changed.
std::string CredentialsUpdatedText(bool use_keyring);

// The window's title, its first status line and the other fixed status texts.
std::string WindowTitle();
inline constexpr const char* kReadyText =
    "Ready. Pick a source and destination, then Compare before you Synchronize. Click a column "
    "header to sort.";
inline constexpr const char* kMirrorAppliedText =
    "Mirror preset applied: Overwrite + Purge + Copy empty directories are now ticked.";
// "Only the first 50,000 differences are listed." beside the status line at the row limit.
std::string RowCapText();

}  // namespace zemlo::desktop
