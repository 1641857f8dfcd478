// The columns of the results list, in their order, with their captions and designed widths. The
// first ones are the list's as designed (#, Side, Status, Size); both sides' sizes and times come
// right after Size, so that a row shows why it compares as it does; then Action, Path and the
// copy's Progress. Thread-neutral.
#pragma once

#include <array>
#include <string_view>

namespace zemlo::desktop {

inline constexpr int kColumnCount = 11;
enum Column : int {
  kColNumber = 0,
  kColSide = 1,
  kColStatus = 2,
  kColSize = 3,
  kColSourceSize = 4,
  kColSourceTime = 5,
  kColDestSize = 6,
  kColDestTime = 7,
  kColAction = 8,
  kColPath = 9,
  kColProgress = 10
};

inline constexpr std::array<std::string_view, kColumnCount> kColumnCaptions = {
    "#",
    "Side",
    "Status",
    "Size",
    "Source size",
    "Source modified",
    "Destination size",
    "Destination modified",
    "Action",
    "Path",
    "Progress"};

inline constexpr int DesignedColumnWidth(int column) {
  // They fit a 1280-pixel window with the path column in view; a wider window widens the path.
  constexpr int kWidths[kColumnCount] = {45, 50, 85, 80, 85, 135, 105, 145, 80, 340, 120};
  return column >= 0 && column < kColumnCount ? kWidths[column] : 100;
}

// The columns of the CSV export, the list's as designed: the export's format stays as it was when
// the list gained both sides' sizes and times.
inline constexpr std::array<int, 7> kCsvColumns = {kColNumber, kColSide, kColStatus,  kColSize,
                                                   kColAction, kColPath, kColProgress};

// The columns that Ctrl+1 to Ctrl+9 and Ctrl+0 sort by, in the keys' order: the designed columns
// keep their keys (Ctrl+6 is still the path), the sides' times and the destination's size follow.
inline constexpr std::array<int, 10> kSortKeyColumns = {
    kColNumber, kColSide,     kColStatus,     kColSize,     kColAction,
    kColPath,   kColProgress, kColSourceTime, kColDestTime, kColDestSize};

// The columns a number fills, right-aligned.
inline constexpr bool IsSizeColumn(int column) {
  return column == kColSize || column == kColSourceSize || column == kColDestSize;
}

}  // namespace zemlo::desktop
