// Filters by pattern: the ExcludePatterns and IncludePatterns of a run, compiled once and asked
// by the scans for every item they list. Any thread may ask a compiled filter.
//
// A pattern is matched against the item's path below its side's root, part by part:
//   *      any run of characters within a name      ?  one character
//   [...]  one character of a set ("a-z" ranges; "!" or "^" first negates; "]" first is literal)
//   **     a whole part: any number of folders, none included
//   /x     a leading "/" (or "\") anchors the pattern at the root; without it, the pattern may
//          match from any folder down (a pattern of one part matches a name at any depth)
//   x/     a trailing "/" matches folders only
// "\" and "/" both separate folders. ASCII letters match in either case, as Exclude's names do.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo {

// One part of a pattern (a name's pattern, or "**").
struct TPatternPart {
  enum class Kind {
    kLiteral,  // text, whole
    kSuffix,   // "*" + text
    kPrefix,   // text + "*"
    kGlob,     // anything else: text is the (lowered) pattern
    kAnyFolders,
  };
  Kind kind = Kind::kLiteral;
  std::string text;
};

struct TPattern {
  std::string text;  // as the user wrote it (trimmed), for the log
  std::vector<TPatternPart> parts;
  bool anchored = false;
  bool folders_only = false;
  bool below = false;  // written with a trailing "/**"
};

// The message for the first pattern of a ";"-separated list that cannot be understood, naming
// the list (key) and the pattern; empty when every pattern can.
std::string PatternListError(std::string_view key, std::string_view patterns);

class TPathFilter {
 public:
  TPathFilter() = default;
  // The ";"-separated lists of exclude and include patterns; a pattern that cannot be understood
  // is left out (PatternListError tells of it first).
  TPathFilter(std::string_view exclude, std::string_view include);

  bool Empty() const { return excludes_.empty() && includes_.empty(); }

  // The exclude pattern that matches the item name in the folder rel ("" for the root; parts
  // joined with the path delimiter), or null.
  const TPattern* ExcludedBy(std::string_view rel, std::string_view name, bool folder) const;
  // Whether the file name in the folder rel is taken by the include patterns: true when there
  // are none, or one matches the file or (a folders-only one) a folder it lies in.
  bool Included(std::string_view rel, std::string_view name) const;

 private:
  // Which patterns can match a name, by its last or its first byte (ASCII letters lowered), so
  // that most names are settled by two lookups, not by trying every pattern. Indexes into the
  // list, rising.
  struct Index {
    std::array<std::vector<uint32_t>, 256> by_last, by_first;
    std::vector<uint32_t> always;  // patterns whose name part begins and ends with a wildcard
  };
  static Index MakeIndex(const std::vector<TPattern>& patterns);
  // The candidates for name, merged in list order, into a buffer of the calling thread.
  static const std::vector<uint32_t>& Candidates(const Index& index, std::string_view name);

  std::vector<TPattern> excludes_;
  std::vector<TPattern> includes_;
  Index exclude_index_, include_index_;
};

}  // namespace zemlo
