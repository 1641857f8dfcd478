// The decisions of the main window as plain code: the option check before a run and every text
// the window composes (confirmation with its preview, status line, result box, captions), the
// rows' colours and the copy bar's layout. No toolkit and no widgets: each face only copies these
// values to and from its controls, so tests reach every rule without a display. Thread-neutral.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "desktop/option_binding.h"
#include "desktop/prompter.h"
#include "platform/file_system.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/row.h"
#include "zemlo/engine/summary.h"

namespace zemlo::desktop {

// The options of a run: OptionsFromWindow (with keep_allow_mass_deletion and
// keep_allow_mass_changes), then Mode and LogName, an empty log folder replaced by
// default_log_folder, and ValidateOptions (a synchronize may create its destination). False with
// the message of the first broken rule in *message.
bool BuildOptions(const ControlValues& values, const Credentials& creds, TSyncMode mode,
                  const std::string& log_name, const std::string& default_log_folder,
                  bool keep_allow_mass_deletion, TSyncOptions* options, std::string* message,
                  FileSystem* fs = FileSystem::Default(), bool keep_allow_mass_changes = false);

// What a synchronize will do, in numbers, as the stored comparison says (SyncPreviewOf in
// desktop/sync_preview.h). known is false when there is no comparison to tell.
struct SyncPreview {
  bool known = false;
  int32_t copy_files = 0;  // new on the source
  int64_t copy_bytes = 0;
  int32_t replace_files = 0;  // newer (and, with Overwrite, older) than the destination's
  int64_t replace_bytes = 0;
  int32_t remove_files = 0;  // on the destination only: deleted, or held for delayed deletion
  int64_t remove_bytes = 0;
  int32_t move_files = 0;  // renamed into their new place instead of copied
  int64_t move_bytes = 0;
};

// The question asked before a synchronize starts, CR LF between lines. reuse: the run will apply
// the stored comparison instead of scanning; preview: what it will do, in numbers.
std::string SyncConfirmationText(const TSyncOptions& options, bool reuse,
                                 const SyncPreview& preview = {});
// The preview's lines of the confirmation ("- Copy 12 new files (3.40 MB)." ...), or the line that
// says the numbers come after a new compare.
std::string SyncPreviewText(const TSyncOptions& options, const SyncPreview& preview);

// The counters line of the status bar; Unknown is counted with the other statuses, so that the
// statuses add up to the source's entries listed.
std::string StatusLineText(const TSyncSummary& summary);

// What the window does when a run has finished, in the order it does it.
struct FinishedPlan {
  std::string caption;         // lblCurrent
  bool error_box = false;      // "could not be completed" box
  std::string error_text;      // its text: kCouldNotRunText and the line that ended the run
  bool log_file_line = false;  // "Log file: " line appended to the log
  bool result_box = false;     // the result box below
  std::string result_title;
  std::string result_text;
  bool result_warning = false;  // warning icon instead of information
};
// close_after_stop: the user asked to close the window when the run has ended (no box at all).
// declined: the user answered No to a question of the run, which then ended before it changed
// anything.
FinishedPlan PlanFinished(const TSyncSummary& summary, const TSyncOptions& run_options,
                          bool close_after_stop, bool declined = false);
// Shows the boxes that end a run as plan says (the error box, the result box) through prompter.
void ShowFinishedBoxes(Prompter& prompter, const FinishedPlan& plan);
inline constexpr const char* kCancelledText = "Cancelled: nothing was changed.";
inline constexpr const char* kCouldNotRunText =
    "The operation could not be completed. See the log for details.";

// The boxes and the question of the window itself (the run's own are above).
inline constexpr const char* kStopAndExitQuestion =
    "An operation is still running. Stop it and exit?";
inline constexpr const char* kRunNotStartedText = "The run could not be started.";
// what: "the report", "the log folder".
std::string CouldNotOpenText(const std::string& what, const std::string& path);
std::string LogFolderMissingText(const std::string& folder);

// The file name without folder and extension ("/p/nightly.zmp" gives "nightly").
std::string LogBaseName(std::string_view path);
// The status line after a profile was saved (saved true) or loaded.
std::string ProfileStatusText(bool saved, const std::string& path, const std::string& log_name);
// A folder chosen in the picker as the edit shows it: one trailing "/" dropped, except from the
// root itself, which would otherwise become an empty text.
std::string PickedFolderText(std::string_view folder);
// "Credentials (set)" when a user name (trimmed) is given, "Credentials..." otherwise.
std::string CredsButtonCaption(const Credentials& creds);

// RowData: the 16-bit value on every row of the results list. Low byte: the row's TRowCode;
// high byte: the copy percentage plus 1, or 0 when no bar is drawn.
uint16_t MakeRowData(int32_t code, int32_t percent_plus_one);
int32_t RowDataCode(uint16_t data);
int32_t RowDataPercent(uint16_t data);

// Text colour and weight of a row by its RowDataCode. system_colour: the toolkit's window-text
// colour (an unknown code). Each colour is readable on a white list at a contrast of at least
// 4.5 to 1; on a dark list background (dark_background) the same hues in light shades, readable
// there at the same contrast.
struct RowStyle {
  int red = 0, green = 0, blue = 0;
  bool bold = false;
  bool system_colour = false;
  bool italic = false;  // a row the filters left out, greyed
};
RowStyle RowStyleFor(int32_t code, bool dark_background = false);

// Geometry of the copy bar in the last cell, all coordinates in pixels; right and bottom are
// exclusive edges.
struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const PixelRect&) const = default;
};
struct ProgressCell {
  bool draw_bar = false;  // false: the cell's own (empty) text is drawn normally
  int percent = 0;        // 0 to 100, the number shown
  PixelRect track;        // the light grey track, 2 pixels inside the cell; outlined in grey
  int bar_width = 0;      // the green part from the track's left edge
  int text_x = 0, text_y = 0;
  bool track_drawn = false;  // false when the cell is too small for a track
};
// row_data: the row's RowData; text_width and text_height: the measured size of "<P>%".
ProgressCell LayoutProgressCell(const PixelRect& cell, uint16_t row_data, int text_width,
                                int text_height);

// The accessible text of a copy bar (RowData with a percentage): "45%"; empty without a bar.
std::string ProgressAccessibleText(uint16_t row_data);

// CSV export: the header line (the captions of kCsvColumns) and one row's line, each ending in
// CR LF.
std::string CsvHeaderLine();
// cells: the texts of a row's kCsvColumns cells, in that order ("#" first).
std::string CsvRowLine(const std::vector<std::string>& cells);
// The export's default file name for a local time: "Zemlo_yyyymmdd-hhnnss.csv".
std::string DefaultExportFileName(int year, int month, int day, int hour, int minute, int second);

}  // namespace zemlo::desktop
