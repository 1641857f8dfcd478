// Names a destination cannot hold: those Windows refuses and, where the destination ignores
// letter case, all but one of names that differ only in case. Pure functions; any thread.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "entries.h"
#include "platform/file_system.h"

namespace zemlo {

// True when Windows can hold name as one part of a path: none of \ : * ? " < > | or a control
// character in it, no trailing dot or space, and not a device name (CON, PRN, AUX, NUL, COM1 to
// COM9, LPT1 to LPT9, in any letter case, with or without an extension).
bool IsWindowsName(std::string_view name);

// A source entry that is not copied because the destination cannot hold its name.
struct TRefusedName {
  int32_t Index = 0;  // in the source list
  // Why, for its log line; empty for an entry below a refused folder, which gets no line.
  std::string Reason;
};

// The entries of the first count of left (in key order) that a destination with rules cannot
// take, in list order: names Windows cannot hold where the destination keeps to them and, where
// it ignores letter case, each name after the first (in key order) of those in one folder that
// differ only in case; and everything below a refused folder. Empty for a plain POSIX folder.
// folding_folders (sorted relative paths of source folders) are folders whose destination
// counterparts were found not to tell names apart by letter case although rules say the
// destination does: their twins are refused as well. Of twins, the one kept is the first in key
// order of the kind right (the destination's sorted list, may be null) holds under their key, else
// the first.
std::vector<TRefusedName> FindRefusedNames(const TEntryArray& left, int32_t count,
                                           const NameRules& rules,
                                           const std::vector<std::string>& folding_folders = {},
                                           const TEntryArray* right = nullptr,
                                           int32_t right_count = 0);
// Whether entry index of the source list is among refused (in list order).
bool IsRefusedName(const std::vector<TRefusedName>& refused, int32_t index);

}  // namespace zemlo
