// The run's overall bar as numbers: the files finished plus the part done of each file being
// copied, in hundredths of a file so that one big file moves the bar while it is copied (a count
// too large for that gives whole files). The face sets the bar's range and value from it.
// Window thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace zemlo::desktop {

class OverallProgress {
 public:
  void Clear();
  // The run's progress event; a maximum of 0 or less is ignored.
  void SetFiles(int32_t position, int32_t maximum);
  // A file being copied and its percentage (clamped to 0..100).
  void SetFilePercent(const std::string& full_path, int32_t percent);
  // The file's copy has ended (its part is counted in the files from now on).
  void EndFile(const std::string& full_path);
  void EndAllFiles() { copying_.clear(); }

  bool Known() const { return maximum_ > 0; }
  int32_t Maximum() const;
  int32_t Value() const;

 private:
  int32_t position_ = 0, maximum_ = 0;
  std::unordered_map<std::string, int32_t> copying_;
};

}  // namespace zemlo::desktop
