// The front door's filter rules: the scans' own name set and pattern filter, walked along a
// path as a scan walks down to it.
#include <set>
#include <vector>

#include "filters.h"
#include "platform/file_system.h"
#include "rules.h"
#include "zemlo/engine/filters.h"

namespace zemlo {

// The text goes into the result for the two exclude rules only; kTaken gives an empty string.
std::string FilterRuleText(TFilterRule rule, std::string_view text) {
  switch (rule) {
    case TFilterRule::kTaken:
      return "";
    case TFilterRule::kExcludeName:
      return "Exclude name " + std::string(text);
    case TFilterRule::kExcludePattern:
      return "pattern " + std::string(text);
    case TFilterRule::kNoIncludeMatch:
      return "matches no IncludePatterns";
  }
  return "";
}

std::string FilterPatternsError(std::string_view exclude_patterns,
                                std::string_view include_patterns) {
  std::string why = PatternListError("ExcludePatterns", exclude_patterns);
  // Only one error is reported, that of the exclude list first. An empty result means both lists
  // passed.
  if (why.empty()) why = PatternListError("IncludePatterns", include_patterns);
  return why;
}

struct TPathRules::Impl {
  // The transparent comparator allows a lookup by string_view without building a std::string.
  std::set<std::string, std::less<>> names;
  TPathFilter filter;
};

TPathRules::TPathRules(std::string_view exclude_names, std::string_view exclude_patterns,
                       std::string_view include_patterns)
    : impl_(std::make_unique<Impl>()) {
  impl_->names = ExcludeNameSet(exclude_names);
  impl_->filter = TPathFilter(exclude_patterns, include_patterns);
}

// The destructor and moves are defined here because they need Impl to be complete. A moved-from
// object no longer holds its rules, so Check must not be called on it.
TPathRules::~TPathRules() = default;
TPathRules::TPathRules(TPathRules&&) noexcept = default;
TPathRules& TPathRules::operator=(TPathRules&&) noexcept = default;

TFilterVerdict TPathRules::Check(std::string_view rel_path, bool folder) const {
  std::vector<std::string_view> parts;
  // Both separators split the path and empty parts are dropped: "a//b/" gives "a" and "b". After
  // the last part, at is size + 1, which ends the loop.
  for (std::size_t at = 0; at <= rel_path.size();) {
    std::size_t end = rel_path.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = rel_path.size();
    if (end > at) parts.push_back(rel_path.substr(at, end - at));
    at = end + 1;
  }
  TFilterVerdict verdict;
  std::string rel;    // the folder the part lies in, joined as the scans join it
  std::string shown;  // the same with "/", for the verdict
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // Whatever has a part below it must be a folder; the caller's flag speaks for the last part
    // alone.
    const bool is_folder = !last || folder;
    const std::string_view name = parts[i];
    // The order decides which rule is reported when several fit: excluded name, then exclude
    // pattern, then missing include match.
    if (IsExcludedName(impl_->names, name)) {
      verdict.rule = TFilterRule::kExcludeName;
      verdict.text = std::string(name);
    } else if (const TPattern* p = impl_->filter.ExcludedBy(rel, name, is_folder)) {
      verdict.rule = TFilterRule::kExcludePattern;
      verdict.text = p->text;
    } else if (!is_folder && !impl_->filter.Included(rel, name)) {
      verdict.rule = TFilterRule::kNoIncludeMatch;
    }
    if (!verdict.Taken()) {
      // Set only when a folder above the entry was refused: for "a/b/c.txt" with "b" excluded,
      // folder is "a/b". If the last part itself is refused, folder is left unset.
      if (!last)
        verdict.folder = shown.empty() ? std::string(name) : shown + "/" + std::string(name);
      return verdict;
    }
    // Both paths grow only after the part has passed, so the next part is tested against its
    // parent folder, which is empty at the top level.
    rel = rel.empty() ? std::string(name) : JoinPath(rel, name);
    shown = shown.empty() ? std::string(name) : shown + "/" + std::string(name);
  }
  // Reached when every part passed, and also for a path without parts, such as "" or "/".
  return verdict;
}

}  // namespace zemlo
