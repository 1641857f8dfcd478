// Helpers on the run records that need no run: the exclusion names, the option check, the
// worker count and the texts of statuses, sides and sizes.
#include <cstdio>

#include "platform/locale_info.h"
#include "usync.h"

namespace zemlo {

// Small helpers that turn options and run records into checked settings, lookup sets and display
// text. They keep no state between calls, and only ValidateOptions reaches the disk or changes its
// argument. Name and folder matching ignores ASCII letter case only. ExcludeNameSet must build the
// set that IsExcludedName searches, since the lookup relies on the stored names being lowered
// already.
std::string WithReason(const std::string& line, const std::string& err) {
  return err.empty() ? line : line + " (" + err + ")";
}

// For example, "Temp; .git ;;" gives the two names "temp" and ".git": pieces are trimmed and
// lowered, and empty ones are dropped.
std::set<std::string, std::less<>> ExcludeNameSet(std::string_view exclude) {
  std::set<std::string, std::less<>> names;
  for (;;) {
    const std::size_t semi = exclude.find(';');
    // For the last piece semi is npos, and substr then takes all the text that is left.
    const std::string piece = TrimText(exclude.substr(0, semi));
    if (!piece.empty()) names.insert(LowerAscii(piece));
    if (semi == std::string_view::npos) break;
    exclude.remove_prefix(semi + 1);
  }
  return names;
}

bool IsExcludedName(const std::set<std::string, std::less<>>& names, std::string_view name) {
  // Spares the lowered copy of the name when nothing is excluded.
  if (names.empty()) return false;
  return names.find(LowerAscii(name)) != names.end();
}

// The folders are normalised in place even when a check fails. The first broken rule decides the
// message, and success clears it; message may be null.
bool ValidateOptions(TSyncOptions& options, bool allow_missing_dest, std::string* message,
                     FileSystem* fs) {
  if (fs == nullptr) fs = FileSystem::Default();
  options.Source = NormaliseFolder(options.Source);
  options.Destination = NormaliseFolder(options.Destination);
  auto fail = [&](std::string text) {
    if (message) *message = std::move(text);
    return false;
  };
  if (options.Source.empty()) return fail("Please enter the SOURCE (left) folder.");
  if (options.Destination.empty()) return fail("Please enter the DESTINATION (right) folder.");
  // Compares text only; the same folder reached by two different paths is left to
  // FolderOverlapMessage.
  if (SameTextIgnoringAsciiCase(options.Source, options.Destination))
    return fail("The source and destination are the same folder.");
  // A share with a user name passes without a look-up, because it may be reachable only once the
  // run has connected it.
  bool source_ok = (IsUncPath(options.Source) && !TrimText(options.SourceUser).empty()) ||
                   fs->FolderExists(options.Source);
  if (!source_ok) return fail("The source folder does not exist: " + options.Source);
  bool dest_ok = (IsUncPath(options.Destination) && !TrimText(options.DestUser).empty()) ||
                 allow_missing_dest || fs->FolderExists(options.Destination);
  if (!dest_ok) return fail("The destination folder does not exist: " + options.Destination);
  // Checked last: it needs both folders normalised and the existing ones known to exist.
  std::string overlap = FolderOverlapMessage(options, fs);
  if (!overlap.empty()) return fail(std::move(overlap));
  if (message) message->clear();
  return true;
}

// Zero or less means the default of 4, and larger requests are capped: 0 gives 4, 3 stays 3, 9
// gives 5.
int32_t EffectiveCopyThreads(const TSyncOptions& options) {
  if (options.CopyThreads <= 0) return 4;
  if (options.CopyThreads > 5) return 5;
  return options.CopyThreads;
}

// Picks the largest unit that fits at least once: 1023 stays in bytes, while 1536 is divided by
// 1024 and shown as 1.5 KB with two decimals.
std::string SizeText(int64_t bytes) {
  constexpr int64_t kKB = 1024, kMB = kKB << 10, kGB = kMB << 10, kTB = kGB << 10;
  auto scaled = [&](int64_t unit, const char* suffix) {
    return FormatFixed(static_cast<double>(bytes) / static_cast<double>(unit), 2) + suffix;
  };
  if (bytes >= kTB) return scaled(kTB, " TB");
  if (bytes >= kGB) return scaled(kGB, " GB");
  if (bytes >= kMB) return scaled(kMB, " MB");
  if (bytes >= kKB) return scaled(kKB, " KB");
  return std::to_string(bytes) + " B";
}

bool IsAtOrBelow(std::string_view rel_path, const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    if (f.empty()) return true;  // the root itself
    if (rel_path.size() < f.size()) continue;
    if (!SameTextIgnoringAsciiCase(rel_path.substr(0, f.size()), f)) continue;
    // The prefix must end at a path boundary: "docs" covers "docs" itself and what lies below it,
    // but not "docs2". Testing for equal length first keeps the index in range.
    if (rel_path.size() == f.size() || rel_path[f.size()] == kPathDelim) return true;
  }
  return false;
}

// The numbers are those of TEntryStatus, not TRowCode, which swaps the last two: 4 is Unknown here
// but RightOnly there. Other values give an empty text.
std::string StatusName(int32_t status) {
  switch (status) {
    case 0:
      return "New";
    case 1:
      return "Newer";
    case 2:
      return "Older";
    case 3:
      return "Same";
    case 4:
      return "Unknown";
    case 5:
      return "Right-only";
    default:
      return "";
  }
}

std::string StatusName(TEntryStatus status) { return StatusName(static_cast<int32_t>(status)); }

std::string SideName(TRowSide side) { return side == TRowSide::Left ? "Left" : "Right"; }

std::string RowSizeText(const TRow& row) {
  return row.Kind == TEntryKind::Directory ? "<dir>" : SizeText(row.Bytes);
}

}  // namespace zemlo
