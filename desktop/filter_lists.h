// The filter dialog's decisions without a toolkit: the two pattern lists (ExcludePatterns,
// IncludePatterns) shown one pattern a line and stored ";"-separated, the engine's message for a
// pattern that cannot be used, and the answer to "would this path be taken, and by which rule?",
// asked of the engine's own rules (zemlo/engine/filters.h). Thread-neutral.
#pragma once

#include <string>
#include <string_view>

namespace zemlo::desktop {

// The lines of an edit as a stored list: each line trimmed, blank lines dropped, joined by ";".
std::string PatternListFromLines(std::string_view lines);
// A stored list as the edit's lines: each ";"-separated piece trimmed, blank ones dropped, one a
// line.
std::string PatternLinesFromList(std::string_view list);

// What the dialog edits: the window's Exclude names (read only, for the answers) and the two
// lists, one pattern a line.
struct FilterDraft {
  std::string exclude_names;  // ";"-separated, as the Exclude field holds them
  std::string exclude_lines;
  std::string include_lines;
};

// The engine's message for the first pattern of the draft that cannot be used; empty when the
// dialog may be confirmed.
std::string FilterDraftError(const FilterDraft& draft);

// The answer for path (below either root; "/" or "\" between folders) under draft: taken, or
// left out and by which rule (the Exclude name, the pattern, or no include pattern), naming the
// folder on the way when it is that folder that is left out. A trailing "/" or "\" makes the path
// a folder, as does folder. Empty for a blank path.
std::string TryPathAnswer(const FilterDraft& draft, std::string_view path, bool folder);

}  // namespace zemlo::desktop
