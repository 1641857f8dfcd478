// The window's decisions and texts live in the window's core (desktop/window_texts.h,
// desktop/sync_preview.h); the Qt face uses them under its own namespace.
#pragma once

#include "desktop/sync_preview.h"
#include "desktop/window_texts.h"

namespace zemlo::gui {
using namespace ::zemlo::desktop;
}  // namespace zemlo::gui
