// One row of a run's results as the faces receive it: typed fields that a face formats for
// display (StatusName, SizeText) and sorts by value. A plain record; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zemlo {

enum class TEntryKind : uint8_t { Directory = 0, File = 1 };
// How a source entry compares with its destination counterpart; RightOnly for a destination
// entry without a source counterpart.
enum class TEntryStatus : uint8_t {
  New = 0,
  Newer = 1,
  Older = 2,
  Same = 3,
  Unknown = 4,
  RightOnly = 5
};
// The colour class of a row: its status while listed, Done or Failed once its action ran.
enum class TRowCode : int32_t {
  New = 0,
  Newer = 1,
  Older = 2,
  Same = 3,
  RightOnly = 4,
  Unknown = 5,
  Done = 6,
  Failed = 7,
  // An item the filters left out (a face's TakesExcludedRows): never acted on. Its Action is
  // the rule (FilterRuleText), its Status New on the left and RightOnly on the right.
  Excluded = 8
};
enum class TRowSide : uint8_t { Left = 0, Right = 1 };

struct TRow {
  int32_t RowNo = 0;  // 1-based, in the order the run raised the rows
  TRowCode Code = TRowCode::Same;
  TRowSide Side = TRowSide::Left;
  TEntryStatus Status = TEntryStatus::Same;
  TEntryKind Kind = TEntryKind::File;
  int64_t Bytes = 0;   // the file's size; 0 for a folder
  std::string Action;  // what a synchronize would do: "to copy", "to purge", "none"
  std::string FullPath;
  // Both sides of the pair, so that a face can show why it compares as it does: each side's size
  // and last-write time (packed local time, PackFatTime in platform/clock.h; 0 when unknown).
  // A side without the entry has Has* false and the other fields 0.
  bool HasSource = false, HasDest = false;
  int64_t SourceBytes = 0, DestBytes = 0;
  uint32_t SourceTime = 0, DestTime = 0;
};

// "New", "Newer", "Older", "Same", "Unknown", "Right-only".
std::string StatusName(TEntryStatus status);
// The same for a number (a TEntryStatus value); the empty text for any other number.
std::string StatusName(int32_t status);
// "Left" or "Right".
std::string SideName(TRowSide side);
// bytes as "512 B", "1.50 KB", "2.00 MB", ... (units of 1,024).
std::string SizeText(int64_t bytes);
// The size column's text of a row: SizeText of its bytes, "<dir>" for a folder.
std::string RowSizeText(const TRow& row);

}  // namespace zemlo
