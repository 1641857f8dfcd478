// The decisions behind the results list's context menu as plain code: when each item is enabled,
// which pair of files a row stands for (ResolveSelectedRow), the compare program's argument
// vector and the command line shown for it, the texts the actions compose and the compare-tool
// settings in settings.ini. No toolkit and no widgets. Thread-neutral.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "zemlo/engine/row.h"

namespace zemlo::desktop {

// Which items of the context menu are enabled.
struct RowMenuState {
  bool compare_view = false;
  bool copy_to_right = false;
  bool copy_to_left = false;
  bool skip = false;
  bool configure_tool = false;
  bool operator==(const RowMenuState&) const = default;
};
// idle: no run and no manual copy in progress; row_selected: a row is selected and status is
// its status; prev_valid: a comparison is stored. Only Newer, Older and Unknown rows stand for a
// pair of files that both exist.
RowMenuState RowMenuEnabling(bool idle, bool row_selected, TEntryStatus status, bool prev_valid);

// The pair of files a row stands for.
struct ResolvedRow {
  std::string rel_path;
  std::string left_path;
  std::string right_path;
  std::string status_text;
};
// The row's full path must lie below source (ASCII letter case ignored) with a delimiter and at
// least one more character after it; the rest is the relative path, joined to source and to
// destination. False when source is empty or the path is not below it.
bool ResolveRowPaths(std::string_view status_text, std::string_view full_path,
                     std::string_view source, std::string_view destination, ResolvedRow* out);

// The compare program's arguments after the program itself: extra_args split at every blank
// (pieces that are empty after trimming dropped, the others kept as they are), then the left and
// the right file. A file name that begins with "-" gets "./" in front, so that no program reads
// it as an option.
std::vector<std::string> CompareToolArguments(std::string_view extra_args,
                                              const std::string& left_path,
                                              const std::string& right_path);
// The command line shown for a start: the program and its arguments joined by single blanks,
// each element that holds a blank and no double quote enclosed in double quotes.
std::string CompareToolCommandLine(const std::string& program,
                                   const std::vector<std::string>& arguments);

// The last part of a path (everything after its last "/").
std::string FileNamePart(std::string_view path);

// Texts of the row actions.
std::string ManualCopyQuestion(bool to_right, const std::string& source, const std::string& dest);
std::string ManualCopyDoneStatus(const std::string& source, const std::string& dest);
std::string ManualCopyFailedText(const std::string& source, const std::string& dest);
// The box of a copy by hand whose source is gone.
std::string SourceGoneText(const std::string& source);
std::string LaunchedStatus(const std::string& program, const std::string& left_path);

// The compare program as kept in settings.ini, section [CompareTool].
struct ToolSettings {
  std::string path;        // Path
  std::string extra_args;  // ExtraArgs, trimmed
};
// Reads the settings; a missing file or section leaves both empty. False with the reason in *err
// when the file exists but cannot be read (the settings then stay empty).
bool LoadToolSettings(const std::string& file, ToolSettings* settings, std::string* err);
// Writes Path and ExtraArgs into the file's [CompareTool] section, keeping everything else in it,
// creating the folder with its parents when missing. A file that exists but cannot be read is
// left alone. False with the reason in *err.
bool SaveToolSettings(const std::string& file, const ToolSettings& settings, std::string* err);

}  // namespace zemlo::desktop
