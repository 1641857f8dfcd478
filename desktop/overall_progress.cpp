/*
 * Combines the count of finished files with the percentages of the files under way into one bar
 * value. SetFiles replaces the counts, the per-file calls keep copying_ up to date, and Value adds
 * both on the scale Maximum gives.
 */
#include "desktop/overall_progress.h"

#include <algorithm>
#include <limits>

namespace zemlo::desktop {

namespace {

constexpr int32_t kParts = 100;

}  // namespace

void OverallProgress::Clear() {
  position_ = maximum_ = 0;
  copying_.clear();
}

void OverallProgress::SetFiles(int32_t position, int32_t maximum) {
  if (maximum <= 0) return;
  position_ = position;
  maximum_ = maximum;
}

void OverallProgress::SetFilePercent(const std::string& full_path, int32_t percent) {
  copying_[full_path] = std::clamp(percent, 0, 100);
}

void OverallProgress::EndFile(const std::string& full_path) { copying_.erase(full_path); }

int32_t OverallProgress::Maximum() const {
  // Above 21,474,836 files the product would overflow int32_t; Value makes the same test.
  if (maximum_ > std::numeric_limits<int32_t>::max() / kParts) return maximum_;
  return maximum_ * kParts;
}

int32_t OverallProgress::Value() const {
  if (maximum_ <= 0) return 0;
  if (maximum_ > std::numeric_limits<int32_t>::max() / kParts) {
    return std::min(position_, maximum_);
  }
  int64_t value = static_cast<int64_t>(position_) * kParts;
  // 3 files done of 10, with copies at 40 and 25, give 365 of 1000.
  for (const auto& [path, percent] : copying_) value += percent;
  return static_cast<int32_t>(std::min<int64_t>(value, Maximum()));
}

}  // namespace zemlo::desktop
