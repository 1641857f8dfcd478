// The rules that leave paths out of a run (Exclude's names, ExcludePatterns, IncludePatterns), as
// a face asks them: whether a path would be taken and, when not, by which rule. The scans use the
// same matcher, so an answer here is what a run does. Any thread; a TPathRules is read-only once
// made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zemlo/engine/options.h"

namespace zemlo {

// Which rule left an item out, or that none did.
enum class TFilterRule : uint8_t {
  kTaken = 0,
  kExcludeName = 1,     // a name of Exclude
  kExcludePattern = 2,  // a pattern of ExcludePatterns
  kNoIncludeMatch = 3,  // a file that no pattern of IncludePatterns matches
};

struct TFilterVerdict {
  TFilterRule rule = TFilterRule::kTaken;
  std::string text;  // the Exclude name or the pattern, as the user wrote it; empty otherwise
  // The folder (relative, "/"-separated) whose exclusion leaves the item out, when it is not the
  // item itself that was matched: an excluded folder is never entered.
  std::string folder;

  bool Taken() const { return rule == TFilterRule::kTaken; }
};

// The rule in a few words, as a row of the results list shows it: "Exclude name tmp",
// "pattern *.log", "matches no IncludePatterns"; empty for a taken item.
std::string FilterRuleText(TFilterRule rule, std::string_view text);

// The message for the first pattern of the two lists that cannot be understood (the text a run's
// option check gives), or empty when all can.
std::string FilterPatternsError(std::string_view exclude_patterns,
                                std::string_view include_patterns);

class TPathRules {
 public:
  // The three ";"-separated lists; a pattern that cannot be understood is left out
  // (FilterPatternsError tells of it).
  TPathRules(std::string_view exclude_names, std::string_view exclude_patterns,
             std::string_view include_patterns);
  explicit TPathRules(const TSyncOptions& options)
      : TPathRules(options.Exclude, options.ExcludePatterns, options.IncludePatterns) {}
  ~TPathRules();
  TPathRules(TPathRules&&) noexcept;
  TPathRules& operator=(TPathRules&&) noexcept;

  // The verdict for the item rel_path below a side's root ("/" or "\" between its parts; blank
  // parts ignored), a folder or a file, as a scan reaches it: each folder on the way first, then
  // the item itself. Excludes win over includes; folders are never left out by includes.
  TFilterVerdict Check(std::string_view rel_path, bool folder) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zemlo
