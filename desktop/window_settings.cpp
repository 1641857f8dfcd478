/*
 * Keeps the window's remembered state in an ini file and works out where the window opens. Loading
 * begins with the defaults and replaces only those whose stored value is usable, so a damaged
 * entry costs no more than itself or, for the size, its pair. Saving reads the file first and
 * changes only its own section. PlaceWindow then checks the loaded frame against the present work
 * area, since the screens may have changed since the save.
 */
#include "desktop/window_settings.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "profiles/ini.h"

namespace zemlo::desktop {

namespace {

constexpr std::string_view kSection = "Window";

// The whole text must be a number that fits an int: "120" and "-5" are taken, while "", "12px" and
// " 12" fail. On failure *out is left alone, which is how the callers keep their defaults.
bool ReadInt(const IniFile& ini, std::string_view key, int* out) {
  std::string text;
  if (!ini.Get(kSection, key, &text)) return false;
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return false;
  *out = value;
  return true;
}

// The key holds the column's index, so reordering the columns would hand remembered widths to the
// wrong ones.
std::string ColumnKey(int column) { return "Column" + std::to_string(column); }

}  // namespace

bool LoadWindowSettings(const std::string& file, WindowSettings* settings, std::string* err) {
  *settings = WindowSettings{};
  IniFile ini;
  // The settings were reset above, so after a failure the caller holds the defaults and not what
  // it passed in.
  if (!ini.Load(file, err)) return false;
  ini.Get(kSection, "LastProfile", &settings->last_profile);
  ini.Get(kSection, "Source", &settings->source);
  ini.Get(kSection, "Destination", &settings->destination);
  ini.Get(kSection, "LogFolder", &settings->log_folder);
  // Negative positions are accepted, as a screen left of or above the main one has them.
  ReadInt(ini, "Left", &settings->left);
  ReadInt(ini, "Top", &settings->top);
  int width = 0, height = 0;
  // Width and height count only as a pair: with Width=800 and no usable Height both stay 0, and no
  // size is remembered.
  if (ReadInt(ini, "Width", &width) && ReadInt(ini, "Height", &height) && width > 0 && height > 0) {
    settings->width = width;
    settings->height = height;
  }
  int maximized = 0;
  if (ReadInt(ini, "Maximized", &maximized)) settings->maximized = maximized != 0;
  int log_height = 0;
  if (ReadInt(ini, "LogHeight", &log_height) && log_height > 0) settings->log_height = log_height;
  for (int c = 0; c < kColumnCount; ++c) {
    int w = 0;
    if (ReadInt(ini, ColumnKey(c), &w) && w > 0) settings->column_widths[c] = w;
  }
  return true;
}

bool SaveWindowSettings(const std::string& file, const WindowSettings& settings, std::string* err) {
  IniFile ini;
  // A failed load ends the save here, before a file that could not be read is replaced.
  if (!ini.Load(file, err)) return false;
  // All four texts are checked before the first Set. A line break inside a value would end its
  // line in the file and turn the rest into a line of its own.
  for (const std::string* text :
       {&settings.last_profile, &settings.source, &settings.destination, &settings.log_folder}) {
    if (!IniFile::IsStorableValue(*text)) {
      *err = "a line break or NUL character cannot be stored in a setting";
      return false;
    }
  }
  ini.Set(kSection, "LastProfile", settings.last_profile);
  ini.Set(kSection, "Source", settings.source);
  ini.Set(kSection, "Destination", settings.destination);
  ini.Set(kSection, "LogFolder", settings.log_folder);
  ini.Set(kSection, "Left", std::to_string(settings.left));
  ini.Set(kSection, "Top", std::to_string(settings.top));
  ini.Set(kSection, "Width", std::to_string(settings.width));
  ini.Set(kSection, "Height", std::to_string(settings.height));
  ini.Set(kSection, "Maximized", settings.maximized ? "1" : "0");
  ini.Set(kSection, "LogHeight", std::to_string(settings.log_height));
  for (int c = 0; c < kColumnCount; ++c) {
    ini.Set(kSection, ColumnKey(c), std::to_string(settings.column_widths[c]));
  }
  return ini.Save(file, err);
}

// The fallback limits the minimum to the work area too, so the window never gets larger than that
// area, even where the area is smaller than the minimum. A designed width of 1000 on a work area
// from 0 to 1920 opens at left 460.
void PlaceWindow(const WindowSettings& settings, int designed_width, int designed_height,
                 int min_width, int min_height, int work_left, int work_top, int work_right,
                 int work_bottom, int* left, int* top, int* width, int* height) {
  const int work_width = work_right - work_left, work_height = work_bottom - work_top;
  constexpr int kMinVisible = 100;
  if (settings.width >= min_width && settings.height >= min_height) {
    // The overlap of frame and work area, zero or negative when they do not meet. A frame at left
    // 1850, 800 wide, on an area ending at 1920 shows 1920 - 1850 = 70 pixels, too few to be used.
    const int visible_x =
        std::min(settings.left + settings.width, work_right) - std::max(settings.left, work_left);
    const int visible_y =
        std::min(settings.top + settings.height, work_bottom) - std::max(settings.top, work_top);
    if (visible_x >= kMinVisible && visible_y >= kMinVisible) {
      *left = settings.left;
      *top = settings.top;
      *width = settings.width;
      *height = settings.height;
      return;
    }
  }
  *width = std::max(std::min(designed_width, work_width), std::min(min_width, work_width));
  *height = std::max(std::min(designed_height, work_height), std::min(min_height, work_height));
  *left = work_left + (work_width - *width) / 2;
  *top = work_top + (work_height - *height) / 2;
}

}  // namespace zemlo::desktop
