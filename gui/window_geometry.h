// Where the main window opens, and what it keeps of itself between starts. The first: its
// designed size where the screen allows it, else as much of the screen's available area as its
// frame leaves, centred and wholly inside that area; plain arithmetic on rectangles, so that any
// screen size can be tried without a display. The second: the window's place, its split, its
// columns' widths, the last profile and the folders, in settings.ini.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <string>
#include <vector>

namespace zemlo::gui {

// The window's own geometry (without its frame) for a screen whose available area is
// available: designed, shrunk to what fits inside available with frame around it, never below
// minimum (a window that cannot fit keeps its top-left corner in the area), centred.
QRect StartGeometry(const QSize& designed, const QSize& minimum, const QRect& available,
                    const QMargins& frame);

// What the window keeps between starts: settings.ini, section [Window]. Empty members are not
// known (a first start, or a file written before they were kept).
struct WindowState {
  std::string geometry;            // Geometry: the window's place and size, saved by Qt, base64
  std::string splitter;            // Splitter: the list's and the log's heights, likewise
  std::vector<int> column_widths;  // ColumnWidths: the list's columns, in pixels, "60,50,..."
  std::string last_profile;        // LastProfile: the profile last loaded or saved
  std::string source;              // Source, Destination, LogFolder: the folders' fields
  std::string destination;
  std::string log_folder;
};

// Reads the state; a missing file or section leaves it empty. False with the reason in *err
// when the file exists but cannot be read (the state then stays empty).
bool LoadWindowState(const std::string& file, WindowState* state, std::string* err);
// Writes the [Window] section, keeping everything else in the file (the compare program's
// section among them); a value that cannot be stored (a line break in a folder's name) is left
// as it was. A file that exists but cannot be read is left alone. False with the reason in *err.
bool SaveWindowState(const std::string& file, const WindowState& state, std::string* err);

}  // namespace zemlo::gui
