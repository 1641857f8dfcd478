#include "rules.h"

#include "platform/file_system.h"

namespace zemlo {

std::string WithReason(const std::string& line, const std::string& err) {
  return err.empty() ? line : line + " (" + err + ")";
}

std::set<std::string, std::less<>> ExcludeNameSet(std::string_view exclude) {
  std::set<std::string, std::less<>> names;
  for (;;) {
    const std::size_t semi = exclude.find(';');
    const std::string piece = TrimText(exclude.substr(0, semi));
    if (!piece.empty()) names.insert(LowerAscii(piece));
    if (semi == std::string_view::npos) break;
    exclude.remove_prefix(semi + 1);
  }
  return names;
}

bool IsExcludedName(const std::set<std::string, std::less<>>& names, std::string_view name) {
  if (names.empty()) return false;
  return names.find(LowerAscii(name)) != names.end();
}

bool IsAtOrBelow(std::string_view rel_path, const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    if (f.empty()) return true;  // the root itself
    if (rel_path.size() < f.size()) continue;
    if (!SameTextIgnoringAsciiCase(rel_path.substr(0, f.size()), f)) continue;
    if (rel_path.size() == f.size() || rel_path[f.size()] == kPathDelim) return true;
  }
  return false;
}

}  // namespace zemlo
