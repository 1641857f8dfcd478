/*
 * Turns the filter dialog's pattern text into the stored form and back, and puts questions about
 * it to the engine. Both conversions split on separators, trim each piece, drop blank ones and
 * join the rest. The draft's check and the path answer convert the edit's lines to lists first, so
 * both judge a pattern in its stored form.
 */
#include "desktop/filter_lists.h"

#include <vector>

#include "base/text.h"
#include "zemlo/engine/filters.h"

namespace zemlo::desktop {

namespace {

// Any one character of separators ends a piece, so a CR LF pair yields a blank piece between its
// two characters, which is dropped.
std::vector<std::string> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find_first_of(separators, at);
    if (end == std::string_view::npos) end = text.size();
    std::string piece = TrimText(text.substr(at, end - at));
    if (!piece.empty()) out.push_back(std::move(piece));
    // Steps past the separator. After the last piece, at becomes text.size() + 1 and the loop
    // ends; an empty text takes one pass and yields nothing.
    at = end + 1;
  }
  return out;
}

std::string Join(const std::vector<std::string>& pieces, char separator) {
  std::string out;
  for (const std::string& piece : pieces) {
    if (!out.empty()) out.push_back(separator);
    out += piece;
  }
  return out;
}

}  // namespace

// For example, "*.tmp", a blank line and " cache " become "*.tmp;cache". A ";" typed within a line
// comes back as two lines.
std::string PatternListFromLines(std::string_view lines) { return Join(Split(lines, "\r\n"), ';'); }

std::string PatternLinesFromList(std::string_view list) { return Join(Split(list, ";"), '\n'); }

std::string FilterDraftError(const FilterDraft& draft) {
  return FilterPatternsError(PatternListFromLines(draft.exclude_lines),
                             PatternListFromLines(draft.include_lines));
}

std::string TryPathAnswer(const FilterDraft& draft, std::string_view path, bool folder) {
  const std::string trimmed = TrimText(path);
  if (trimmed.empty()) return "";
  // back() needs a non-empty string, which the return above ensures.
  const bool is_folder = folder || trimmed.back() == '/' || trimmed.back() == '\\';
  const TPathRules rules(draft.exclude_names, PatternListFromLines(draft.exclude_lines),
                         PatternListFromLines(draft.include_lines));
  const TFilterVerdict verdict = rules.Check(trimmed, is_folder);
  const std::string what = is_folder ? "This folder" : "This file";
  std::string by;
  switch (verdict.rule) {
    case TFilterRule::kTaken:
      return what + " is taken: no rule leaves it out.";
    case TFilterRule::kExcludeName:
      by = "the Exclude name \"" + verdict.text + "\"";
      break;
    case TFilterRule::kExcludePattern:
      by = "the ExcludePatterns pattern \"" + verdict.text + "\"";
      break;
    case TFilterRule::kNoIncludeMatch:
      return what + " is left out: not matched by any IncludePatterns.";
  }
  // Only the two exclude rules get this far, so by is filled in.
  if (!verdict.folder.empty())
    return what + " is left out: its folder \"" + verdict.folder + "\" is excluded by " + by + ".";
  return what + " is left out by " + by + ".";
}

}  // namespace zemlo::desktop
