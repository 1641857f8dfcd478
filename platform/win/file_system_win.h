// What only the Windows file system offers beyond file_system.h: switches and a hook for tests,
// and the temporary names the platform's other writers share with it. Not for use above platform/.
#pragma once

#include <functional>
#include <string>

#include "platform/file_system.h"

namespace zemlo {

// Calls fn (when set) each time the local file system has walked below a root to the folder that
// holds an item, after the last level was checked and before the item is touched, so that tests
// can change the tree just there. Not for use while a run is in progress.
void SetAfterWalkHookForTesting(std::function<void(const TreePath& item)> fn);

// Makes the local file system copy files with its own chunked copy instead of CopyFileExW, as it
// does where CopyFileExW does not work, so that tests cover both ways. Not for use while a run is
// in progress.
void SetCopyFileExDisabledForTesting(bool disabled);

// A fresh temporary file name (IsTemporaryName holds for it), unique within the process and
// telling later runs which process wrote it.
std::string NewTempName();

}  // namespace zemlo
