/*
 * Turns a row picked in the results list into what its context menu needs: which items are
 * enabled, the two file paths, the compare program's arguments, the messages and the stored tool
 * settings. The functions are free and share no state; results pass from one to the next through
 * the caller. ResolveRowPaths yields the left and right paths that CompareToolArguments and the
 * copy texts take, and the argument vector in turn feeds CompareToolCommandLine. Only the two
 * settings functions touch a file.
 */
#include "desktop/row_actions.h"

#include "platform/file_system.h"
#include "profiles/ini.h"

namespace zemlo::desktop {

namespace {

// Loading and saving share these names; changing one leaves values already saved under the old
// name unread.
constexpr std::string_view kToolSection = "CompareTool";
constexpr std::string_view kPathKey = "Path";
constexpr std::string_view kArgsKey = "ExtraArgs";

// Where a file name would be read as an option, "./" keeps it a file name.
std::string AsFileArgument(const std::string& path) {
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

}  // namespace

RowMenuState RowMenuEnabling(bool idle, bool row_selected, TEntryStatus status, bool prev_valid) {
  const bool eligible =
      row_selected && (status == TEntryStatus::Newer || status == TEntryStatus::Older ||
                       status == TEntryStatus::Unknown);
  RowMenuState s;
  s.compare_view = s.copy_to_right = s.copy_to_left = idle && eligible;
  // Skipping also needs a stored comparison, since the pair is dropped from that one; comparing
  // and copying do without it.
  s.skip = idle && eligible && prev_valid;
  s.configure_tool = idle;
  return s;
}

bool ResolveRowPaths(std::string_view status_text, std::string_view full_path,
                     std::string_view source, std::string_view destination, ResolvedRow* out) {
  *out = ResolvedRow{};
  // Also keeps the index below in range. With source "/data" (5 characters), "/data/" (6) fails
  // and "/data/a" (7) passes. The source must come without a trailing delimiter, as the delimiter
  // is looked for right after it.
  if (source.empty() || full_path.size() <= source.size() + 1) return false;
  if (!SameTextIgnoringAsciiCase(full_path.substr(0, source.size()), source)) return false;
  // On this system names may hold any character but the delimiter, so the character after the
  // root must be the delimiter itself: "/data2/x" is not below "/data".
  if (full_path[source.size()] != kPathDelim) return false;
  out->status_text = std::string(status_text);
  out->rel_path = std::string(full_path.substr(source.size() + 1));
  // Built from source, not from the row's text, so the root keeps source's letter case: "/Data"
  // and "/data/a.txt" give "/Data/a.txt".
  out->left_path = std::string(source) + kPathDelim + out->rel_path;
  out->right_path = std::string(destination) + kPathDelim + out->rel_path;
  return true;
}

std::vector<std::string> CompareToolArguments(std::string_view extra_args,
                                              const std::string& left_path,
                                              const std::string& right_path) {
  std::vector<std::string> args;
  std::size_t start = 0;
  // "-a  -b" gives "-a", an empty piece that is dropped, and "-b". Quotes do not group, so an
  // argument holding a blank cannot be passed this way.
  while (start <= extra_args.size()) {
    std::size_t end = extra_args.find(' ', start);
    if (end == std::string_view::npos) end = extra_args.size();
    const std::string_view piece = extra_args.substr(start, end - start);
    if (!TrimText(piece).empty()) args.emplace_back(piece);
    start = end + 1;
  }
  // Only the file names are guarded; the extra pieces are meant to be read as options.
  args.push_back(AsFileArgument(left_path));
  args.push_back(AsFileArgument(right_path));
  return args;
}

std::string CompareToolCommandLine(const std::string& program,
                                   const std::vector<std::string>& arguments) {
  auto element = [](const std::string& e) {
    // An element with both a blank and a double quote stays bare, so the line is for display and
    // cannot be split back reliably.
    const bool quote = e.find(' ') != std::string::npos && e.find('"') == std::string::npos;
    return quote ? "\"" + e + "\"" : e;
  };
  std::string line = element(program);
  for (const std::string& a : arguments) line += " " + element(a);
  return line;
}

std::string FileNamePart(std::string_view path) {
  const std::size_t slash = path.rfind(kPathDelim);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The text promises an overwrite and an exclusion; both are left to the caller.
std::string ManualCopyQuestion(bool to_right, const std::string& source, const std::string& dest) {
  return std::string("Copy this file (") + (to_right ? "left \u2192 right" : "right \u2192 left") +
         ")?" + "\r\n" + "\r\n" + "From:  " + source + "\r\n" + "To:    " + dest + "\r\n" + "\r\n" +
         "The destination file will be overwritten, and this pair will be excluded " +
         "from the synchronization.";
}

std::string ManualCopyDoneStatus(const std::string& source, const std::string& dest) {
  return "Copied " + source + "  \u2192  " + dest + " (excluded from sync).";
}

std::string ManualCopyFailedText(const std::string& source, const std::string& dest) {
  return "The copy failed:\r\n" + source + "\r\n==> " + dest;
}

std::string SourceGoneText(const std::string& source) {
  return "The source file no longer exists:\r\n" + source;
}

std::string LaunchedStatus(const std::string& program, const std::string& left_path) {
  return "Launched " + FileNamePart(program) + " on " + FileNamePart(left_path);
}

bool LoadToolSettings(const std::string& file, ToolSettings* settings, std::string* err) {
  *settings = ToolSettings{};
  IniFile ini;
  if (!ini.Load(file, err)) return false;
  ini.Get(kToolSection, kPathKey, &settings->path);
  ini.Get(kToolSection, kArgsKey, &settings->extra_args);
  return true;
}

bool SaveToolSettings(const std::string& file, const ToolSettings& settings, std::string* err) {
  // Read first, so that the other sections and keys survive; a file that cannot be read is not
  // replaced by one holding only these two keys.
  IniFile ini;
  if (!ini.Load(file, err)) return false;
  const std::string args = TrimText(settings.extra_args);
  // Both values are checked before either is set, so a refusal leaves the file as it was.
  if (!IniFile::IsStorableValue(settings.path) || !IniFile::IsStorableValue(args)) {
    *err = "a line break or NUL character cannot be stored in a setting";
    return false;
  }
  ini.Set(kToolSection, kPathKey, settings.path);
  ini.Set(kToolSection, kArgsKey, args);
  // Save creates the folder, with its parents, when it is missing.
  return ini.Save(file, err);
}

}  // namespace zemlo::desktop
