// The texts a face shows for a row: its status, its side and its size.
#include "zemlo/engine/row.h"

#include <string>

#include "platform/locale_info.h"

namespace zemlo {

// Units are tried from the largest down, so the first match wins: 1536 fails TB, GB and MB and is
// scaled to 1.5 for KB, while 1023 stays a plain byte count.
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

// A code outside 0 to 5 yields the empty text rather than an error.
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

// The cast ties the enum's numeric values to the case labels above; renumbering TEntryStatus would
// silently change the names.
std::string StatusName(TEntryStatus status) { return StatusName(static_cast<int32_t>(status)); }

std::string SideName(TRowSide side) { return side == TRowSide::Left ? "Left" : "Right"; }

// A directory's Bytes is not read.
std::string RowSizeText(const TRow& row) {
  return row.Kind == TEntryKind::Directory ? "<dir>" : SizeText(row.Bytes);
}

}  // namespace zemlo
