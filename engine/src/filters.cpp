// Compiling and matching the patterns of ExcludePatterns and IncludePatterns.
#include "filters.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <optional>

#include "base/text.h"
#include "platform/file_system.h"

namespace zemlo {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The ";"-separated pieces of a list, trimmed, blanks dropped.
std::vector<std::string> Pieces(std::string_view list) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t semi = list.find(';');
    std::string piece = TrimText(list.substr(0, semi));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  return out;
}

// The code point that starts s at *i, moving *i past it. A byte that starts no valid UTF-8
// sequence stands for itself (above the code points, so that it equals only itself).
uint32_t NextChar(std::string_view s, std::size_t* i) {
  const auto b = static_cast<unsigned char>(s[*i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || *i + static_cast<std::size_t>(len) > s.size()) {
    ++*i;
    return 0x110000u + b;
  }
  uint32_t c = len == 1 ? b : b & (0x7fu >> len);
  for (int k = 1; k < len; ++k) {
    const auto next = static_cast<unsigned char>(s[*i + static_cast<std::size_t>(k)]);
    if ((next & 0xc0) != 0x80) {
      ++*i;
      return 0x110000u + b;
    }
    c = (c << 6) | (next & 0x3fu);
  }
  *i += static_cast<std::size_t>(len);
  return c;
}

// The end of the set that opens at pattern[at] ('['): the index of its closing ']', or npos.
std::size_t SetEnd(std::string_view pattern, std::size_t at) {
  std::size_t i = at + 1;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;  // a ']' first is one of the set
  return pattern.find(']', i);
}

// Whether the character c is in the set pattern[at, end] ("[...]").
bool InSet(std::string_view pattern, std::size_t at, std::size_t end, uint32_t c) {
  std::size_t i = at + 1;
  bool negate = false;
  if (i < end && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool found = false;
  while (i < end) {
    const uint32_t lo = NextChar(pattern, &i);
    uint32_t hi = lo;
    if (i + 1 < end && pattern[i] == '-') {  // a range; a '-' last is itself
      ++i;
      hi = NextChar(pattern, &i);
    }
    if (lo <= c && c <= hi) found = true;
  }
  return found != negate;
}

// Whether the name matches the glob (both with ASCII letters lowered).
bool MatchGlob(std::string_view glob, std::string_view name) {
  std::size_t g = 0, n = 0;
  // Where to go on after the last '*' when what follows it fails: one character further.
  std::optional<std::size_t> star_g;
  std::size_t star_n = 0;
  while (n < name.size()) {
    if (g < glob.size()) {
      const char p = glob[g];
      if (p == '*') {
        while (g < glob.size() && glob[g] == '*') ++g;
        star_g = g;
        star_n = n;
        continue;
      }
      if (p == '?') {
        ++g;
        NextChar(name, &n);
        continue;
      }
      if (p == '[') {
        const std::size_t end = SetEnd(glob, g);
        std::size_t next = n;
        const uint32_t c = NextChar(name, &next);
        if (InSet(glob, g, end, c)) {
          g = end + 1;
          n = next;
          continue;
        }
      } else if (p == name[n]) {
        ++g;
        ++n;
        continue;
      }
    }
    if (!star_g) return false;
    g = *star_g;
    NextChar(name, &star_n);
    n = star_n;
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

bool MatchPart(const TPatternPart& part, std::string_view name) {
  switch (part.kind) {
    case TPatternPart::Kind::kLiteral:
      return name == part.text;
    case TPatternPart::Kind::kSuffix:
      return name.size() >= part.text.size() &&
             name.substr(name.size() - part.text.size()) == part.text;
    case TPatternPart::Kind::kPrefix:
      return name.substr(0, part.text.size()) == part.text;
    case TPatternPart::Kind::kGlob:
      return MatchGlob(part.text, name);
    case TPatternPart::Kind::kAnyFolders:
      return true;
  }
  return false;
}

// Whether parts[pi...] match the path parts x[xi...] to their end.
bool MatchFrom(const std::vector<TPatternPart>& parts, std::size_t pi,
               const std::vector<std::string_view>& x, std::size_t xi) {
  for (; pi < parts.size(); ++pi, ++xi) {
    if (parts[pi].kind == TPatternPart::Kind::kAnyFolders) {
      for (std::size_t k = xi; k <= x.size(); ++k)
        if (MatchFrom(parts, pi + 1, x, k)) return true;
      return false;
    }
    if (xi >= x.size() || !MatchPart(parts[pi], x[xi])) return false;
  }
  return xi == x.size();
}

// Whether the pattern matches the path whose lowered parts are x[0, count).
bool MatchPath(const TPattern& pattern, const std::vector<std::string_view>& x) {
  const std::vector<TPatternPart>& parts = pattern.parts;
  if (x.empty()) return false;
  // The common pattern, one name at any depth: only the last part can match.
  if (!pattern.anchored && parts.size() == 1) return MatchPart(parts[0], x.back());
  if (pattern.anchored) return MatchFrom(parts, 0, x, 0);
  for (std::size_t start = 0; start < x.size(); ++start)
    if (MatchFrom(parts, 0, x, start)) return true;
  return false;
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// The pattern compiled, or the reason it cannot be (in *error).
std::optional<TPattern> Compile(const std::string& text, std::string* error) {
  TPattern p;
  p.text = text;
  std::string_view rest = text;
  while (!rest.empty() && IsSeparator(rest.front())) {
    p.anchored = true;
    rest.remove_prefix(1);
  }
  while (!rest.empty() && IsSeparator(rest.back())) {
    p.folders_only = true;
    rest.remove_suffix(1);
  }
  while (!rest.empty()) {
    std::size_t cut = 0;
    while (cut < rest.size() && !IsSeparator(rest[cut])) ++cut;
    const std::string name = LowerAscii(rest.substr(0, cut));
    rest.remove_prefix(cut < rest.size() ? cut + 1 : cut);
    if (name.empty()) continue;
    for (std::size_t i = name.find('['); i != std::string::npos; i = name.find('[', i + 1)) {
      const std::size_t end = SetEnd(name, i);
      if (end == std::string::npos) {
        *error = "it has a \"[\" that is never closed by \"]\"";
        return std::nullopt;
      }
      i = end;
    }
    TPatternPart part;
    if (name == "**") {
      part.kind = TPatternPart::Kind::kAnyFolders;
    } else if (!HasWildcard(name)) {
      part.text = name;
    } else if (name.size() > 1 && name.front() == '*' && !HasWildcard(name.substr(1))) {
      part.kind = TPatternPart::Kind::kSuffix;
      part.text = name.substr(1);
    } else if (name.size() > 1 && name.back() == '*' &&
               !HasWildcard(name.substr(0, name.size() - 1))) {
      part.kind = TPatternPart::Kind::kPrefix;
      part.text = name.substr(0, name.size() - 1);
    } else {
      part.kind = TPatternPart::Kind::kGlob;
      part.text = name;
    }
    p.parts.push_back(std::move(part));
  }
  if (p.parts.empty()) {
    *error = "it names no file or folder";
    return std::nullopt;
  }
  auto any = [](const TPatternPart& part) { return part.kind == TPatternPart::Kind::kAnyFolders; };
  // "x/**" matches x itself and all below it: for an exclude that is x (the scan does not enter
  // an excluded folder), for an include the files below a folder x.
  while (p.parts.size() > 1 && any(p.parts.back())) {
    p.parts.pop_back();
    p.below = true;
  }
  // A leading "**" is what an unanchored pattern does anyway.
  while (p.parts.size() > 1 && any(p.parts.front())) {
    p.parts.erase(p.parts.begin());
    p.anchored = false;
  }
  return p;
}

std::vector<TPattern> CompileList(std::string_view list) {
  std::vector<TPattern> out;
  std::string ignored;
  for (const std::string& piece : Pieces(list))
    if (auto p = Compile(piece, &ignored)) out.push_back(std::move(*p));
  return out;
}

// An item's path with ASCII letters lowered: its name at once, the parts of its folder only when
// a pattern of several parts is asked (most are one name). In buffers of the calling thread.
class LoweredPath {
 public:
  LoweredPath(std::string_view rel, std::string_view name) : rel_(rel) {
    thread_local std::string buffer;
    buffer.clear();
    for (char c : name) buffer.push_back(LowerAsciiChar(c));
    name_ = &buffer;
  }
  std::string_view Name() const { return *name_; }
  // The parts of the folder and then the name.
  const std::vector<std::string_view>& Parts() {
    if (parts_ready_) return *parts_;
    thread_local std::string text;
    thread_local std::vector<std::string_view> parts;
    text.clear();
    for (char c : rel_) text.push_back(LowerAsciiChar(c));
    parts.clear();
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == kPathDelim) {
        if (i > start) parts.emplace_back(text.data() + start, i - start);
        start = i + 1;
      }
    }
    parts.push_back(*name_);
    parts_ = &parts;
    parts_ready_ = true;
    return parts;
  }
  bool AtRoot() const { return rel_.empty(); }

 private:
  std::string_view rel_;
  const std::string* name_ = nullptr;
  const std::vector<std::string_view>* parts_ = nullptr;
  bool parts_ready_ = false;
};

// Whether the pattern matches the item itself.
bool MatchItem(const TPattern& p, LoweredPath& path) {
  // The last part matches the name, or nothing does: most items are settled here.
  if (!MatchPart(p.parts.back(), path.Name())) return false;
  if (p.parts.size() == 1) return !p.anchored || path.AtRoot();
  return MatchPath(p, path.Parts());
}

}  // namespace

std::string PatternListError(std::string_view key, std::string_view patterns) {
  for (const std::string& piece : Pieces(patterns)) {
    std::string why;
    if (!Compile(piece, &why))
      return std::string(key) + ": the pattern \"" + piece + "\" cannot be used: " + why + ".";
  }
  return "";
}

TPathFilter::TPathFilter(std::string_view exclude, std::string_view include)
    : excludes_(CompileList(exclude)),
      includes_(CompileList(include)),
      exclude_index_(MakeIndex(excludes_)),
      include_index_(MakeIndex(includes_)) {}

namespace {

// The bytes a character of the glob at [at, end) can match when it is a literal or a set of ASCII
// characters not negated; false for a wildcard or any other set.
bool ElementBytes(std::string_view glob, std::size_t at, std::size_t end, std::bitset<256>* out) {
  const char c = glob[at];
  if (c == '*' || c == '?') return false;
  if (c != '[') {
    out->set(static_cast<unsigned char>(c));
    return true;
  }
  std::size_t i = at + 1;
  if (glob[i] == '!' || glob[i] == '^') return false;
  while (i < end) {
    const auto lo = static_cast<unsigned char>(glob[i]);
    auto hi = lo;
    ++i;
    if (i + 1 < end && glob[i] == '-') {
      hi = static_cast<unsigned char>(glob[i + 1]);
      i += 2;
    }
    if (lo >= 0x80 || hi >= 0x80) return false;
    for (unsigned b = lo; b <= hi; ++b) out->set(b);
  }
  return true;
}

// The bytes the last (last = true) or the first byte of a name matching the glob can be; false
// when that is not known from the glob alone.
bool EdgeBytes(std::string_view glob, bool last, std::bitset<256>* out) {
  if (glob.empty()) return false;
  if (!last) {
    const std::size_t end = glob[0] == '[' ? SetEnd(glob, 0) : 0;
    return ElementBytes(glob, 0, end, out);
  }
  // The last element: a set when the glob's sets, read from the start, end at its last byte.
  std::size_t at = glob.size() - 1;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    if (glob[i] != '[') continue;
    const std::size_t end = SetEnd(glob, i);
    if (end == glob.size() - 1) {
      at = i;
      return ElementBytes(glob, at, end, out);
    }
    i = end;
  }
  // A byte of a multi-byte character is still that character's last byte.
  return ElementBytes(glob, at, at, out);
}

}  // namespace

TPathFilter::Index TPathFilter::MakeIndex(const std::vector<TPattern>& patterns) {
  Index index;
  for (uint32_t i = 0; i < patterns.size(); ++i) {
    const TPatternPart& part = patterns[i].parts.back();
    std::string glob;  // the name part as a glob
    switch (part.kind) {
      case TPatternPart::Kind::kLiteral:
      case TPatternPart::Kind::kGlob:
        glob = part.text;
        break;
      case TPatternPart::Kind::kSuffix:
        glob = "*" + part.text;
        break;
      case TPatternPart::Kind::kPrefix:
        glob = part.text + "*";
        break;
      case TPatternPart::Kind::kAnyFolders:
        break;
    }
    std::bitset<256> bytes;
    if (EdgeBytes(glob, true, &bytes)) {
      for (unsigned b = 0; b < 256; ++b)
        if (bytes[b]) index.by_last[b].push_back(i);
    } else if (bytes.reset(); EdgeBytes(glob, false, &bytes)) {
      for (unsigned b = 0; b < 256; ++b)
        if (bytes[b]) index.by_first[b].push_back(i);
    } else {
      index.always.push_back(i);
    }
  }
  return index;
}

const std::vector<uint32_t>& TPathFilter::Candidates(const Index& index, std::string_view name) {
  static const std::vector<uint32_t> kNone;
  if (name.empty()) return kNone;
  const auto& a = index.by_last[static_cast<unsigned char>(LowerAsciiChar(name.back()))];
  const auto& b = index.by_first[static_cast<unsigned char>(LowerAsciiChar(name.front()))];
  const auto& c = index.always;
  // Mostly one list or none has any: it is the answer as it stands.
  if (b.empty() && c.empty()) return a;
  if (a.empty() && c.empty()) return b;
  if (a.empty() && b.empty()) return c;
  thread_local std::vector<uint32_t> out;
  out.clear();
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  out.insert(out.end(), c.begin(), c.end());
  std::sort(out.begin(), out.end());
  return out;
}

const TPattern* TPathFilter::ExcludedBy(std::string_view rel, std::string_view name,
                                        bool folder) const {
  if (excludes_.empty()) return nullptr;
  const std::vector<uint32_t>& candidates = Candidates(exclude_index_, name);
  if (candidates.empty()) return nullptr;
  LoweredPath path(rel, name);
  for (const uint32_t i : candidates) {
    const TPattern& p = excludes_[i];
    if (p.folders_only && !folder) continue;
    if (MatchItem(p, path)) return &p;
  }
  return nullptr;
}

bool TPathFilter::Included(std::string_view rel, std::string_view name) const {
  if (includes_.empty()) return true;
  LoweredPath path(rel, name);
  for (const uint32_t i : Candidates(include_index_, name)) {
    if (!includes_[i].folders_only && MatchItem(includes_[i], path)) return true;
  }
  for (const TPattern& p : includes_) {
    if (!p.folders_only && !p.below) continue;  // the file itself was asked above
    // A pattern of folders takes every file below a folder it matches.
    const std::vector<std::string_view>& x = path.Parts();
    std::vector<std::string_view> folder;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
      folder.push_back(x[i]);
      if (MatchPath(p, folder)) return true;
    }
  }
  return false;
}

}  // namespace zemlo
