// The stored comparison a face keeps between a compare and the synchronize that reuses it.
#include "zemlo/engine/comparison.h"

#include <algorithm>

#include "base/case_fold.h"
#include "base/text.h"
#include "comparison_data.h"
#include "zemlo/engine/option_table.h"

namespace zemlo {

// Owns one compare's entries together with the options it ran under, so a later run can ask
// whether they still fit and single files can be taken out beforehand. A null data_ stands for no
// comparison, and the queries test it first.
TComparison::TComparison() = default;
TComparison::~TComparison() = default;
TComparison::TComparison(TComparison&& other) noexcept = default;
TComparison& TComparison::operator=(TComparison&& other) noexcept = default;
TComparison::TComparison(std::unique_ptr<TComparisonData> data, const TSyncOptions& options)
    : data_(std::move(data)), options_(options) {
  // A comparison needs no log-in; the passwords stay with the run's own options only.
  options_.SourcePassword.clear();
  options_.DestPassword.clear();
}

bool TComparison::empty() const { return data_ == nullptr; }
int32_t TComparison::LeftCount() const { return data_ ? data_->left_count : 0; }
int32_t TComparison::RightCount() const { return data_ ? data_->right_count : 0; }

bool TComparison::CanBeReusedFor(const TSyncOptions& options) const {
  return data_ != nullptr && ComparesAlike(options_, options);
}

bool TComparison::SkipFile(std::string_view rel_path) {
  if (!data_) return false;
  TEntryArray& left = data_->left;
  const std::string key = FoldCase(rel_path);
  // A negative count becomes 0, and the cap at the list's size keeps left[i] in range.
  const std::size_t n =
      std::min<std::size_t>(data_->left_count < 0 ? 0 : data_->left_count, left.size());
  TEntry* match = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    if (left[i].Key() != key) continue;
    if (left[i].RelPath() == rel_path) {
      match = &left[i];
      break;
    }
    // Twins such as "A.txt" and "a.txt" share a key, so the first is only a fallback while the
    // search goes on for the exact spelling.
    if (match == nullptr) match = &left[i];
  }
  if (match == nullptr) return false;
  // ListTasks picks files by status, so Same normally keeps this one from being copied.
  match->Status = TEntryStatus::Same;
  return true;
}

}  // namespace zemlo
