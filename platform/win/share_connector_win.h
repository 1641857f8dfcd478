// The Windows share connector: WNetAddConnection2W / WNetCancelConnection2W and the mapping of
// their result codes. The two calls can be replaced, so that tests see every code.
#pragma once

#include <windows.h>
// winnetwk.h needs the types of windows.h first.
#include <winnetwk.h>

#include <memory>
#include <string>

#include "platform/share_connector.h"

namespace zemlo {

struct WNetCalls {
  DWORD(WINAPI* add)(LPNETRESOURCEW resource, LPCWSTR password, LPCWSTR user, DWORD flags);
  DWORD(WINAPI* cancel)(LPCWSTR name, DWORD flags, BOOL force);
};

// The system's own functions.
WNetCalls SystemWNetCalls();

// What a result code of WNetAddConnection2W means; *reason gets the text of the table (empty for
// Connected and AlreadyAssigned, "Windows error N" for a code the table does not name).
TShareResult MapShareResult(DWORD code, std::string* reason);

// A connector over the given calls.
std::unique_ptr<ShareConnector> MakeWNetShareConnector(WNetCalls calls);

}  // namespace zemlo
