// Letter case folded the way file systems that ignore case compare names (exFAT, NTFS, vfat, a
// share, ext4 with case folding): ASCII A-Z lowered, and every other letter mapped by Unicode's
// simple case folding ("Ä" to "ä", "Σ" and "ς" to "σ"). No normalisation: a name in NFC and its
// NFD form stay apart, as file systems that keep them apart keep them. Pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemlo {

// A folded name is always exactly as long as the name in bytes: the few foldings that would
// change the length of a letter's UTF-8 form (the Kelvin sign to "k", the long s to "s", ...)
// are left out, and bytes that are not valid UTF-8 are kept as they are.
//
// Writes the folded form of text into out (room for text.size() bytes; may be text's own
// bytes). Returns true when it differs from text.
bool FoldCaseInto(std::string_view text, char* out);
// The folded form of text.
std::string FoldCase(std::string_view text);
// Whether text has anything FoldCase would change: an ASCII capital, or a byte of a non-ASCII
// character (which is then looked up).
bool MayFoldCase(std::string_view text);
// The simple case folding of one code point (itself where it has none, or where the folded form
// would take another number of UTF-8 bytes).
char32_t FoldCodePoint(char32_t c);

}  // namespace zemlo
