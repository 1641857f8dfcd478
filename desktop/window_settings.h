// What the window remembers between starts, kept in settings.ini (section [Window]): the last
// profile, the three folders, the window's place and size, the log pane's height and the list's
// column widths. Plain data and the file's reading and writing; each face applies it to its own
// window. Thread-neutral.
#pragma once

#include <array>
#include <string>

#include "desktop/columns.h"

namespace zemlo::desktop {

struct WindowSettings {
  std::string last_profile;
  std::string source;
  std::string destination;
  std::string log_folder;
  // The window's normal (not maximised) frame in screen pixels; width 0: none remembered.
  int left = 0, top = 0, width = 0, height = 0;
  bool maximized = false;
  int log_height = 0;  // the log pane's height in pixels; 0: the designed one
  std::array<int, kColumnCount> column_widths{};  // 0: the designed width

  bool operator==(const WindowSettings&) const = default;
};

// Reads the [Window] section; a missing file or section, or a value that is not a number, leaves
// the defaults. False with the reason in *err when the file exists but cannot be read.
bool LoadWindowSettings(const std::string& file, WindowSettings* settings, std::string* err);
// Writes the [Window] section, keeping everything else in the file (the compare program's
// settings among them). False with the reason in *err.
bool SaveWindowSettings(const std::string& file, const WindowSettings& settings, std::string* err);

// The frame to open the window in: the remembered one when at least min_visible pixels of it
// in each direction lie on the work area [work_left, work_right) x [work_top, work_bottom) and
// it is no smaller than the minimum, else the designed size centred there, shrunk to fit. Sets
// *left, *top, *width, *height.
void PlaceWindow(const WindowSettings& settings, int designed_width, int designed_height,
                 int min_width, int min_height, int work_left, int work_top, int work_right,
                 int work_bottom, int* left, int* top, int* width, int* height);

}  // namespace zemlo::desktop
