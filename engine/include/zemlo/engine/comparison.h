// A comparison a run made (both sides' entries, sorted and classified, and the folders that
// could not be listed), kept by a face so that its next synchronize of the same folders and
// options copies and purges what the user saw instead of scanning again. Move-only: it can hold
// millions of entries. Whoever holds it may use it on one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "zemlo/engine/options.h"

namespace zemlo {

struct TComparisonData;

class TComparison {
 public:
  TComparison();
  ~TComparison();
  TComparison(TComparison&& other) noexcept;
  TComparison& operator=(TComparison&& other) noexcept;
  TComparison(const TComparison&) = delete;
  TComparison& operator=(const TComparison&) = delete;

  // True when it holds no comparison (never filled, or taken by a run).
  bool empty() const;
  int32_t LeftCount() const;
  int32_t RightCount() const;
  // Marks the source file rel_path (below the source root, as a row shows it) Same, so that a
  // synchronize that reuses this comparison leaves it alone. The exact spelling is preferred to
  // one that differs in letter case. False when there is no such entry.
  bool SkipFile(std::string_view rel_path);

  // The options of the run that made it, as that run held them (normalised; no passwords).
  const TSyncOptions& Options() const { return options_; }
  // True when it holds a comparison and a run of options would compare as the one that made
  // it: the same folders (ASCII letters compared ignoring case), the same comparison settings
  // and the same exclusion text (ComparesAlike in option_table.h).
  bool CanBeReusedFor(const TSyncOptions& options) const;

  // The engine's own view of the data; null when empty.
  TComparisonData* Data() const { return data_.get(); }
  explicit TComparison(std::unique_ptr<TComparisonData> data, const TSyncOptions& options = {});

 private:
  std::unique_ptr<TComparisonData> data_;
  TSyncOptions options_;
};

}  // namespace zemlo
