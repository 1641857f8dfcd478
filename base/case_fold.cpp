// Simple case folding over a table of ranges generated from the Unicode data
// (case_fold_table.inc, see scripts/gen_case_fold_table.cpp).
#include "base/case_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/text.h"

namespace zemlo {

namespace {

// One run of letters that fold alike: every step-th code point from first to last folds by adding
// delta. With first 0x100, step 2 and delta 1, 0x102 would become 0x103, and 0x103 would stay.
struct FoldRange {
  std::uint32_t first, last;
  std::int32_t delta;
  std::uint32_t step;
};

// Must be sorted by first, without overlaps: FoldCodePoint searches it by halves and looks at one
// range only.
constexpr FoldRange kFoldRanges[] = {
#include "base/case_fold_table.inc"
};

// Decodes the valid UTF-8 sequence of length n at p (Utf8SequenceLength said so).
char32_t Decode(const unsigned char* p, std::size_t n) {
  // The lead byte gives its low bits and each later byte six more: C3 84 gives 3 << 6 | 4, which
  // is 0xC4.
  switch (n) {
    case 2:
      return static_cast<char32_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
    case 3:
      return static_cast<char32_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    default:
      return static_cast<char32_t>(((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                   ((p[2] & 0x3F) << 6) | (p[3] & 0x3F));
  }
}

// Encodes c in n bytes (n is its own UTF-8 length) at out.
void Encode(char32_t c, std::size_t n, char* out) {
  auto b = [](std::uint32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
  const std::uint32_t v = static_cast<std::uint32_t>(c);
  switch (n) {
    case 2:
      out[0] = b(0xC0 | (v >> 6));
      out[1] = b(0x80 | (v & 0x3F));
      break;
    case 3:
      out[0] = b(0xE0 | (v >> 12));
      out[1] = b(0x80 | ((v >> 6) & 0x3F));
      out[2] = b(0x80 | (v & 0x3F));
      break;
    default:
      out[0] = b(0xF0 | (v >> 18));
      out[1] = b(0x80 | ((v >> 12) & 0x3F));
      out[2] = b(0x80 | ((v >> 6) & 0x3F));
      out[3] = b(0x80 | (v & 0x3F));
      break;
  }
}

}  // namespace

char32_t FoldCodePoint(char32_t c) {
  // ASCII never reaches the table.
  if (c < 0x80) return static_cast<char32_t>(LowerAsciiChar(static_cast<char>(c)));
  const std::uint32_t v = static_cast<std::uint32_t>(c);
  // The last range that starts at or before c.
  const FoldRange* end = std::end(kFoldRanges);
  const FoldRange* r =
      std::upper_bound(std::begin(kFoldRanges), end, v,
                       [](std::uint32_t x, const FoldRange& f) { return x < f.first; });
  if (r == std::begin(kFoldRanges)) return c;
  --r;
  // Past the range's end, or between two of its steps, the code point has no folding.
  if (v > r->last || (v - r->first) % r->step != 0) return c;
  // Added as signed 64-bit, since delta may be negative.
  return static_cast<char32_t>(static_cast<std::int64_t>(v) + r->delta);
}

// False is certain; true only means that folding is worth trying, since a non-ASCII character may
// fold to itself.
bool MayFoldCase(std::string_view text) {
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || c >= 0x80) return true;
  }
  return false;
}

// Folding in place works because each character is read whole before its bytes are written, and
// the write takes exactly as many bytes.
bool FoldCaseInto(std::string_view text, char* out) {
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char lowered = LowerAsciiChar(static_cast<char>(c));
      changed |= lowered != text[i];
      out[i++] = lowered;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(text.substr(i));
    if (n == 0) {
      // Only this one byte is passed over, so a valid character right after it is still folded.
      out[i] = text[i];
      ++i;
      continue;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data() + i);
    const char32_t cp = Decode(p, n);
    const char32_t folded = FoldCodePoint(cp);
    if (folded != cp) {
      // Writes n bytes, the length of the original; a folding of another length would come out
      // garbled, so the table must hold none.
      Encode(folded, n, out + i);
      changed = true;
    } else if (out + i != text.data() + i) {
      // Skipped when folding in place, where the bytes already stand and std::copy_n may not write
      // to the start of its own source.
      std::copy_n(text.data() + i, n, out + i);
    }
    i += n;
  }
  return changed;
}

std::string FoldCase(std::string_view text) {
  std::string out(text.size(), '\0');
  FoldCaseInto(text, out.data());
  return out;
}

}  // namespace zemlo
