/*
 * Turns options, run results and row data into what the window shows, without touching a control
 * itself. Before a run, BuildOptions makes and checks the options, and SyncConfirmationText puts
 * the preview's numbers into the question to the user. Afterwards PlanFinished decides on caption,
 * log line and box, and ShowFinishedBoxes carries out the box part. The list's colours and
 * progress bars are read from one 16-bit value per row, packed by MakeRowData. The CSV functions
 * produce the export line by line.
 */
#include "desktop/window_texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "desktop/columns.h"
#include "platform/locale_info.h"

namespace zemlo::desktop {

namespace {

// snprintf returns the length the full text would have had, so it is limited to the 511 characters
// that fit; a negative return gives an empty string. The arguments go to a C function: strings
// must be passed as c_str().
std::string Format(const char* pattern, auto... args) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
  return std::string(buffer, n < 0 ? 0 : std::min<std::size_t>(n, sizeof buffer - 1));
}

}  // namespace

// *options is filled in even when the result is false, so a caller must look at the result before
// using it.
bool BuildOptions(const ControlValues& values, const Credentials& creds, TSyncMode mode,
                  const std::string& log_name, const std::string& default_log_folder,
                  bool keep_allow_mass_deletion, TSyncOptions* options, std::string* message,
                  FileSystem* fs, bool keep_allow_mass_changes) {
  *options = OptionsFromWindow(values, creds, keep_allow_mass_deletion, keep_allow_mass_changes);
  options->Mode = mode;
  options->LogName = log_name;
  // Filled in before the validation, so that the folder checked is the one the run will use.
  if (options->LogFolder.empty()) options->LogFolder = default_log_folder;
  return ValidateOptions(*options, mode == TSyncMode::Synchronize, message, fs);
}

namespace {

std::string FilesText(int32_t files) {
  return std::to_string(files) + (files == 1 ? " file" : " files");
}

}  // namespace

// The copy and replace lines appear even with zero files, so the user sees that nothing of that
// kind is planned. The line for removed files depends on Purge alone, not on its count.
std::string SyncPreviewText(const TSyncOptions& o, const SyncPreview& p) {
  const std::string crlf = "\r\n";
  if (!p.known)
    return "- The numbers of files to copy, replace and delete are known after a new compare." +
           crlf;
  auto line = [&](const char* verb, int32_t files, int64_t bytes) {
    return std::string("- ") + verb + " " + FilesText(files) + " (" + SizeText(bytes) + ")." + crlf;
  };
  std::string text = line("Copy", p.copy_files, p.copy_bytes);
  text += line("Replace", p.replace_files, p.replace_bytes);
  if (o.Purge) {
    // The same count serves both wordings: DelayDeletions changes what happens to the files, not
    // which ones are meant.
    text += line(o.DelayDeletions ? "Hold for delayed deletion" : "Delete", p.remove_files,
                 p.remove_bytes);
  }
  // SyncPreviewOf counts moves only with both Purge and DetectMoves, so without them this line
  // does not appear.
  if (p.move_files > 0) text += line("Move", p.move_files, p.move_bytes);
  return text;
}

// The warnings follow the options, not the preview, so they appear even when the numbers are
// unknown or zero.
std::string SyncConfirmationText(const TSyncOptions& o, bool reuse, const SyncPreview& preview) {
  const std::string crlf = "\r\n";
  std::string text = "Synchronize will copy new and updated files from" + crlf + "    " + o.Source +
                     crlf + "to" + crlf + "    " + o.Destination + crlf + crlf;
  text += SyncPreviewText(o, preview) + crlf;
  if (reuse) {
    text += "- It will apply the results of your last comparison (no re-scan or re-hash)." + crlf;
  } else {
    text += "- It will scan and compare the folders first." + crlf;
  }
  if (o.Overwrite) text += "- Newer files already on the destination WILL be overwritten." + crlf;
  // This condition and the next exclude each other: with Purge exactly one of the two warnings is
  // given, without it neither.
  if (o.Purge && o.DelayDeletions) {
    text +=
        "- Files/folders on the destination that are NOT in the source will be MOVED to the "
        "\"Zemlo_DelayedDeletion\" holding folder and permanently deleted after " +
        std::to_string(o.DelayDays) + " day(s)." + crlf;
  }
  if (o.Purge && !o.DelayDeletions) {
    text +=
        "- Files/folders on the destination that are NOT in the source will be PERMANENTLY "
        "DELETED (not sent to the recycle bin)." +
        crlf;
  }
  text += crlf +
          "This tool does not check free space and can delete up to 100% of the destination. "
          "Make sure your paths are correct and the destination is backed up." +
          crlf + crlf + "Proceed?";
  return text;
}

std::string StatusLineText(const TSyncSummary& s) {
  std::string line = Format(
      "Left: %d   Right: %d   |   New: %d   Newer: %d   Older: %d   Same: %d   Unknown: %d   "
      "Right-only: %d",
      s.LeftCount, s.RightCount, s.NewCount, s.NewerCount, s.OlderCount, s.SameCount,
      s.UnknownCount, s.RightOnlyCount);
  if (s.CopiedCount > 0) {
    line += Format("   |   Copied: %d (%s)", s.CopiedCount, SizeText(s.BytesCopied).c_str());
  }
  // Tested apart from the copied count, so that a run in which every copy failed still shows its
  // failures.
  if (s.CopyFailures > 0) line += Format("   FAILED: %d", s.CopyFailures);
  return line;
}

// Goes through the outcomes from the most special to the plain one, and each return leaves the
// rest of the plan at its defaults. The caption is set in every case. Boxes are planned only for a
// run that could not be done or one that came to its end, and never both.
FinishedPlan PlanFinished(const TSyncSummary& s, const TSyncOptions& run_options,
                          bool close_after_stop, bool declined) {
  FinishedPlan plan;
  if (declined) {
    // The run asked before it changed anything and was told No: no partial results to speak of.
    plan.caption = kCancelledText;
    plan.log_file_line = !close_after_stop && !s.LogFile.empty();
    return plan;
  }
  // A stop outweighs a failure: a run with both flags set is reported as stopped, without an error
  // box.
  const bool could_not_run = s.CouldNotRun && !s.Stopped;
  if (could_not_run) {
    plan.caption = "Could not complete -- see the log below.";
  } else if (s.Stopped) {
    plan.caption = "Stopped by user (partial results).";
  } else if (s.ErrorCount > 0) {
    plan.caption = Format("Done with %d error(s).", s.ErrorCount);
  } else {
    plan.caption = "Done.";
  }
  // The window is about to close, so no box may be planned that would hold it up.
  if (close_after_stop) return plan;
  if (could_not_run) {
    plan.error_box = true;
    // The log may be long or scrolled away: the box names the reason itself.
    plan.error_text = kCouldNotRunText;
    if (!s.EndReason.empty()) plan.error_text += "\r\n\r\n" + s.EndReason;
    return plan;
  }
  plan.log_file_line = !s.LogFile.empty();
  // Partial results get the caption and the log line, but no box with totals.
  if (s.Stopped) return plan;

  plan.result_box = true;
  const bool sync = run_options.Mode == TSyncMode::Synchronize;
  plan.result_title = sync ? "Zemlo - synchronize finished" : "Zemlo - compare finished";
  // Uses the same count as the caption, so a box with the warning icon goes with "Done with ...
  // error(s)."
  plan.result_warning = s.ErrorCount > 0;
  // A reference, so the lines added below go straight into the plan. They are formatted piece by
  // piece, each within Format's buffer.
  std::string& t = plan.result_text;
  t = Format(
      "Left: %d   Right: %d\r\nNew: %d   Newer: %d   Older: %d   Same: %d   Unknown: %d   "
      "Right-only: %d\r\n\r\n",
      s.LeftCount, s.RightCount, s.NewCount, s.NewerCount, s.OlderCount, s.SameCount,
      s.UnknownCount, s.RightOnlyCount);
  if (sync) {
    t += Format("Copied: %d  (%s)\r\nCopy failures: %d\r\n", s.CopiedCount,
                SizeText(s.BytesCopied).c_str(), s.CopyFailures);
    // The old versions of the files the copies replaced, kept in the holding folder.
    if (s.HeldReplacedCount > 0) t += Format("Old versions held: %d\r\n", s.HeldReplacedCount);
    if (run_options.Verify) {
      t += Format("Verified: %d   Verify failures: %d\r\n", s.VerifiedCount, s.VerifyFailures);
    }
    if (run_options.Purge) {
      if (run_options.DelayDeletions) {
        t += Format("Held for delayed deletion: %d   (failures: %d)\r\n", s.HeldCount,
                    s.HoldFailures);
      } else {
        t += Format("Purged: %d   (failures: %d)\r\n", s.PurgedCount, s.PurgeFailures);
      }
      // With Purge and DetectMoves the line is given even for zero moves. The later one covers all
      // other cases and needs a count above zero, so the text never has both.
      if (run_options.DetectMoves) {
        t += Format("Moved: %d  (%s not copied)\r\n", s.MovedCount, SizeText(s.BytesMoved).c_str());
      }
      t += Format("Directories removed: %d\r\n", s.DirsRemoved);
    }
    // Entries renamed only in letter case count with the moves, also without DetectMoves.
    if (!(run_options.Purge && run_options.DetectMoves) && s.MovedCount > 0) {
      t += Format("Moved: %d  (%s not copied)\r\n", s.MovedCount, SizeText(s.BytesMoved).c_str());
    }
  }
  return plan;
}

std::string CouldNotOpenText(const std::string& what, const std::string& path) {
  return "Could not open " + what + ": no program to open it is set up on this desktop.\r\n" + path;
}

std::string LogFolderMissingText(const std::string& folder) {
  return "The log folder does not exist yet:\r\n" + folder;
}

// The folders are cut off first, so that a dot in a folder's name is not taken for the extension:
// "/home/a.b/job" gives "job". Only the last extension goes: "job.v2.ini" gives "job.v2".
std::string LogBaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  return std::string(path);
}

std::string ProfileStatusText(bool saved, const std::string& path, const std::string& log_name) {
  return std::string(saved ? "Profile saved to " : "Profile loaded from ") + path +
         ". Logs will be written to " + log_name + "_<date>.log";
}

// Removes one trailing separator, so "/data/" becomes "/data". The size test keeps the root "/"
// from becoming empty.
std::string PickedFolderText(std::string_view folder) {
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  return std::string(folder);
}

// Only the user names decide: a password without one still shows as not set, and so does a name of
// blanks.
std::string CredsButtonCaption(const Credentials& creds) {
  const bool set = !TrimText(creds.source_user).empty() || !TrimText(creds.dest_user).empty();
  return set ? "Credentials (set)" : "Credentials...";
}

// The low byte holds the row's code, the high byte its percent plus one, so that 0 can mean "no
// progress" and differ from 0 percent. Code 3 at 40 percent is 41 * 256 + 3 = 10499. Each part is
// cut to eight bits, so a code must lie in 0 to 255 to come back unchanged.
uint16_t MakeRowData(int32_t code, int32_t percent_plus_one) {
  return static_cast<uint16_t>(((percent_plus_one & 0xFF) << 8) | (code & 0xFF));
}
int32_t RowDataCode(uint16_t data) { return data & 0xFF; }
// Still the percent plus one: callers test for 0 first and then subtract one.
int32_t RowDataPercent(uint16_t data) { return (data >> 8) & 0xFF; }

// Takes a plain number because that is what RowDataCode returns; one without a case of its own
// gets the default style. The coloured cases use lighter shades on a dark background to stay
// readable.
RowStyle RowStyleFor(int32_t code, bool dark_background) {
  switch (code) {
    case static_cast<int32_t>(TRowCode::New):
    case static_cast<int32_t>(TRowCode::Done):
      return dark_background ? RowStyle{110, 210, 110} : RowStyle{0, 128, 0};
    case static_cast<int32_t>(TRowCode::Newer):
      return dark_background ? RowStyle{90, 205, 205} : RowStyle{0, 128, 128};
    case static_cast<int32_t>(TRowCode::Older):
      return dark_background ? RowStyle{205, 205, 95} : RowStyle{115, 115, 0};
    case static_cast<int32_t>(TRowCode::Same):
      return dark_background ? RowStyle{165, 165, 165} : RowStyle{115, 115, 115};
    case static_cast<int32_t>(TRowCode::RightOnly):
      return dark_background ? RowStyle{240, 120, 120} : RowStyle{128, 0, 0};
    case static_cast<int32_t>(TRowCode::Unknown):
      return dark_background ? RowStyle{215, 140, 215} : RowStyle{128, 0, 128};
    case static_cast<int32_t>(TRowCode::Failed):
      return dark_background ? RowStyle{255, 110, 110, true} : RowStyle{215, 0, 0, true};
    // Greyed: what the filters left out is listed, never acted on.
    case static_cast<int32_t>(TRowCode::Excluded):
      return dark_background ? RowStyle{165, 165, 165, false, false, true}
                             : RowStyle{115, 115, 115, false, false, true};
    default:
      return {0, 0, 0, false, true};
  }
}

// A cell of 104 by 20 at 0,0 gets a track from 2 to 102. At 40 percent the bar is 40 pixels wide,
// and a text 30 wide starts at 2 + (100 - 30) / 2 = 37.
ProgressCell LayoutProgressCell(const PixelRect& cell, uint16_t row_data, int text_width,
                                int text_height) {
  ProgressCell out;
  const int percent_plus_one = RowDataPercent(row_data);
  if (percent_plus_one == 0) return out;
  out.draw_bar = true;
  // The high byte can hold up to 255, so the value is limited to keep the bar inside its track.
  out.percent = std::clamp(percent_plus_one - 1, 0, 100);
  PixelRect r{cell.left + 2, cell.top + 2, cell.right - 2, cell.bottom - 2};
  // A cell of four pixels or less in either direction has no room left inside the margin. draw_bar
  // is then true while track_drawn stays false, so a caller must look at both.
  if (r.right <= r.left || r.bottom <= r.top) return out;
  out.track_drawn = true;
  out.track = r;
  // Multiplied before dividing: in whole numbers percent / 100 would be 0 for everything below
  // 100.
  out.bar_width = out.percent * r.Width() / 100;
  out.text_x = r.left + (r.Width() - text_width) / 2;
  out.text_y = r.top + (r.Height() - text_height) / 2;
  return out;
}

namespace {
// Doubles each quote inside the text, as CSV readers expect: say "hi" becomes "say ""hi""". Commas
// and line breaks within the quotes then stay part of the cell.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}
}  // namespace

// Reads and limits the value just as LayoutProgressCell does, so that the text for screen readers
// agrees with the bar. Empty for a row without progress.
std::string ProgressAccessibleText(uint16_t row_data) {
  const int32_t percent_plus_one = RowDataPercent(row_data);
  if (percent_plus_one == 0) return {};
  return std::to_string(std::clamp(percent_plus_one - 1, 0, 100)) + "%";
}

std::string CsvHeaderLine() {
  std::string line;
  for (int column : kCsvColumns) {
    // An empty line marks the first column, which works as long as the first caption is not empty.
    if (!line.empty()) line += ',';
    line += kColumnCaptions[column];
  }
  return line + "\r\n";
}

// The first cell is written as it is, so it must hold no comma, quote or line break; the others
// are quoted even when empty. New, a.txt and 5 give New,"a.txt","5". The cells must come in the
// order of kCsvColumns to match the header.
std::string CsvRowLine(const std::vector<std::string>& cells) {
  if (cells.empty()) return "\r\n";
  std::string line = cells[0];
  for (std::size_t i = 1; i < cells.size(); ++i) line += "," + Quoted(cells[i]);
  return line + "\r\n";
}

std::string DefaultExportFileName(int year, int month, int day, int hour, int minute, int second) {
  // The zero padding gives every part a fixed width, so that the names sort by time.
  return Format("Zemlo_%04d%02d%02d-%02d%02d%02d.csv", year, month, day, hour, minute, second);
}

// PlanFinished sets at most one of the two flags. With neither, as after a stop, nothing is shown.
void ShowFinishedBoxes(Prompter& prompter, const FinishedPlan& plan) {
  if (plan.error_box) prompter.Message("Zemlo", plan.error_text, BoxIcon::kError);
  if (plan.result_box) {
    prompter.Message(plan.result_title, plan.result_text,
                     plan.result_warning ? BoxIcon::kWarning : BoxIcon::kInformation);
  }
}

}  // namespace zemlo::desktop
