// The Win32 window's control identifiers, each named as the control's name in the window's
// design (the Qt face's object names): tests and the window reach a control by GetDlgItem with
// these. The option controls take theirs from their row in the option table, the filter
// switches from theirs in kFilterSwitches. Window thread only.
#pragma once

#include <cstddef>
#include <string_view>

#include "desktop/option_binding.h"

namespace zemlo::win32 {

namespace ids {

// The folder rows' "..." buttons and labels.
inline constexpr int btnBrowseLeft = 1001;
inline constexpr int btnBrowseRight = 1002;
inline constexpr int btnBrowseLog = 1003;
inline constexpr int lblLeft = 1011;  // the folder rows' labels follow, one per row
inline constexpr int btnCreds = 1021;
inline constexpr int btnLoadProfile = 1022;
inline constexpr int btnSaveProfile = 1023;
inline constexpr int grpOptions = 1031;
inline constexpr int lblDays = 1032;
inline constexpr int lblThreads = 1033;
inline constexpr int btnCompare = 1041;
inline constexpr int btnSync = 1042;
inline constexpr int btnStop = 1043;
inline constexpr int btnMirror = 1044;
inline constexpr int lblFilterShow = 1051;
inline constexpr int btnFilterNew = 1052;  // the switches follow in kFilterSwitches' order
inline constexpr int edtFilter = 1060;
inline constexpr int lvDiff = 1061;
inline constexpr int memoLog = 1062;
inline constexpr int lblCurrent = 1071;
inline constexpr int pbProgress = 1072;
inline constexpr int btnExport = 1073;
inline constexpr int btnOpenReport = 1074;
inline constexpr int btnOpenFolder = 1075;
inline constexpr int statusBar = 1081;
// The up-down buttons of the number edits follow their edits' identifiers by this much.
inline constexpr int kSpinOffset = 100;
// The option table's controls: this plus the row's index in kOptionFields.
inline constexpr int kOptionBase = 1101;
// The results list's context menu items, in kRowMenuItems' order (separators too).
inline constexpr int kRowMenuBase = 1301;

inline constexpr int OptionId(std::size_t field_index) {
  return kOptionBase + static_cast<int>(field_index);
}

inline constexpr int edtLeft = OptionId(desktop::EditFor("Source").index());
inline constexpr int edtRight = OptionId(desktop::EditFor("Destination").index());
inline constexpr int edtLog = OptionId(desktop::EditFor("LogFolder").index());
inline constexpr int edtExclude = OptionId(desktop::EditFor("Exclude").index());
inline constexpr int edtExcludePatterns = OptionId(desktop::EditFor("ExcludePatterns").index());
inline constexpr int edtIncludePatterns = OptionId(desktop::EditFor("IncludePatterns").index());
inline constexpr int chkOverwrite = OptionId(desktop::CheckFor("Overwrite").index());
inline constexpr int chkPurge = OptionId(desktop::CheckFor("Purge").index());
inline constexpr int chkEmptyDirs = OptionId(desktop::CheckFor("CopyEmptyDirs").index());
inline constexpr int chkVerify = OptionId(desktop::CheckFor("Verify").index());
inline constexpr int chkDelay = OptionId(desktop::CheckFor("DelayDeletions").index());
inline constexpr int edtDays = OptionId(desktop::SpinFor("DelayDays").index());
inline constexpr int chkDetectMoves = OptionId(desktop::CheckFor("DetectMoves").index());
inline constexpr int chkHoldReplaced = OptionId(desktop::CheckFor("HoldReplaced").index());
inline constexpr int chkCompareMD5 = OptionId(desktop::CheckFor("CompareMD5").index());
inline constexpr int chkIgnoreDate = OptionId(desktop::CheckFor("IgnoreDate").index());
inline constexpr int chkIgnoreAge = OptionId(desktop::CheckFor("IgnoreAgeErrors").index());
inline constexpr int chkShowSame = OptionId(desktop::CheckFor("ShowSame").index());
inline constexpr int edtThreads = OptionId(desktop::SpinFor("CopyThreads").index());

}  // namespace ids

// The identifier of the control named name (a design name such as "btnCompare"), or 0.
int ControlIdOf(std::string_view name);

}  // namespace zemlo::win32
