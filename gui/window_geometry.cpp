/*
 * Shrinks the designed size to the screen area left inside the frame, then centres the result
 * there.
 */
#include "gui/window_geometry.h"

#include <algorithm>

namespace zemlo::gui {

QRect StartGeometry(const QSize& designed, const QSize& minimum, const QRect& available,
                    const QMargins& frame) {
  const QRect room = available.marginsRemoved(frame);
  // The minimum is applied last and so wins: designed 800, room 600 and minimum 640 give 640.
  const int width = std::max(minimum.width(), std::min(designed.width(), room.width()));
  const int height = std::max(minimum.height(), std::min(designed.height(), room.height()));
  // Without max, that window would start at (600 - 640) / 2 = -20.
  const int x = room.x() + std::max(0, (room.width() - width) / 2);
  const int y = room.y() + std::max(0, (room.height() - height) / 2);
  return QRect(x, y, width, height);
}

}  // namespace zemlo::gui
