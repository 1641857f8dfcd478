// A small pair of trees with one entry of each status, for whole runs of the window's tests and
// its core's. Plain files only: no engine internals, no toolkit.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/temp_dir.h"

namespace zemlo::testing {

inline constexpr std::int64_t kT0 = 1600000000;  // 2020-09-13, a fixed file time

// A small tree with one entry of each status:
//   left:  a.txt (New, 3 B), newer.txt (Newer), older.txt (Older), same.txt (Same), sub (Same
//          dir), sub/deep.txt (New, 4 B)
//   right: gone.txt (Right-only, 2048 B), newer.txt, older.txt, same.txt, sub
inline void MakeSmallTree(const std::string& src, const std::string& dst) {
  WriteFile(src + "/a.txt", "aaa");
  WriteFile(src + "/newer.txt", "newer-left");
  WriteFile(dst + "/newer.txt", "nl");
  WriteFile(src + "/older.txt", "o");
  WriteFile(dst + "/older.txt", "older-right");
  WriteFile(src + "/same.txt", "same");
  WriteFile(dst + "/same.txt", "same");
  WriteFile(src + "/sub/deep.txt", "deep");
  MakeDirs(dst + "/sub");
  WriteFile(dst + "/gone.txt", std::string(2048, 'g'));
  SetMtime(src + "/a.txt", kT0);
  SetMtime(src + "/newer.txt", kT0 + 3600);
  SetMtime(dst + "/newer.txt", kT0);
  SetMtime(src + "/older.txt", kT0);
  SetMtime(dst + "/older.txt", kT0 + 3600);
  SetMtime(src + "/same.txt", kT0);
  SetMtime(dst + "/same.txt", kT0);
  SetMtime(src + "/sub/deep.txt", kT0);
  SetMtime(dst + "/gone.txt", kT0);
}

}  // namespace zemlo::testing
