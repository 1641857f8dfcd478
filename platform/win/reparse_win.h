// Reading the reparse data of symbolic links and junctions on Windows, for the file system and
// for saving a profile through a link.
#pragma once

#include <string>
#include <vector>

#include "platform/win/windows_api.h"

namespace zemlo {

// What a symbolic link or junction holds: its tag, its names and, for a symbolic link, whether
// its target is relative to the link's folder.
struct LinkData {
  ULONG tag = 0;
  std::wstring substitute;
  std::wstring print;
  bool relative = false;
};

// The reparse data of the item open on h, as FSCTL_GET_REPARSE_POINT gives it. False with the
// system's error code in *code.
bool ReadReparseData(HANDLE h, std::vector<char>* data, DWORD* code);

// The link in data. False for reparse points of other kinds (link->tag tells which) and for data
// that does not hold together.
bool ParseLinkData(const std::vector<char>& data, LinkData* link);

}  // namespace zemlo
