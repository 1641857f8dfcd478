// The one rule for telling a share path from a local one, for every layer and every system: a
// share path ("//server/share/..." or "\\server\share\...") starts with two equal separators.
// A pure function of its argument; safe from any thread.
#pragma once

#include <string_view>

namespace zemlo {

// True for a share path: "//" or "\\" at its start (a mixed "/\" or "\/" is not one). On Linux
// such paths go to the share file system (libsmbclient); on Windows they are UNC paths.
inline bool IsSharePath(std::string_view p) {
  return p.size() >= 2 && ((p[0] == '/' && p[1] == '/') || (p[0] == '\\' && p[1] == '\\'));
}

}  // namespace zemlo
