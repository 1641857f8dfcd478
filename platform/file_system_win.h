// What only the Windows file system offers beyond file_system.h: a hook for tests.
#pragma once

#include <functional>

#include "platform/file_system.h"

namespace zemlo {

// Calls fn (when set) each time the local file system has walked below a root to the folder that
// holds an item, after the last level was checked and before the item is touched, so that tests
// can change the tree just there. Not for use while a run is in progress.
void SetAfterWalkHookForTesting(std::function<void(const TreePath& item)> fn);

}  // namespace zemlo
