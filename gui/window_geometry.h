// Where the main window opens: its designed size where the screen allows it, else as much of the
// screen's available area as its frame leaves, centred and wholly inside that area. Plain
// arithmetic on rectangles, so that any screen size can be tried without a display.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace zemlo::gui {

// The window's own geometry (without its frame) for a screen whose available area is
// available: designed, shrunk to what fits inside available with frame around it, never below
// minimum (a window that cannot fit keeps its top-left corner in the area), centred.
QRect StartGeometry(const QSize& designed, const QSize& minimum, const QRect& available,
                    const QMargins& frame);

}  // namespace zemlo::gui
