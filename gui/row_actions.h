// The row actions' decisions live in the window's core (desktop/row_actions.h); the Qt face uses
// them under its own namespace.
#pragma once

#include "desktop/row_actions.h"

namespace zemlo::gui {
using namespace ::zemlo::desktop;
}  // namespace zemlo::gui
