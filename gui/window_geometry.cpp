#include "gui/window_geometry.h"

#include <algorithm>
#include <charconv>

#include "profiles/ini.h"

namespace zemlo::gui {

namespace {

constexpr const char* kSection = "Window";
// A width read back is used only within these bounds: a hand-edited file cannot hide a column
// or make one wider than any screen.
constexpr int kLeastColumnWidth = 16;
constexpr int kMostColumnWidth = 4000;

std::vector<int> ParseWidths(const std::string& text) {
  std::vector<int> widths;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    int width = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + comma;
    const auto [end, error] = std::from_chars(first, last, width);
    if (error != std::errc() || end != last) return {};  // one bad entry spoils the list
    widths.push_back(std::clamp(width, kLeastColumnWidth, kMostColumnWidth));
    start = comma + 1;
  }
  return widths;
}

std::string JoinWidths(const std::vector<int>& widths) {
  std::string text;
  for (const int width : widths) {
    if (!text.empty()) text += ',';
    text += std::to_string(width);
  }
  return text;
}

}  // namespace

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

bool LoadWindowState(const std::string& file, WindowState* state, std::string* err) {
  *state = WindowState{};
  IniFile ini;
  if (!ini.Load(file, err)) return false;
  ini.Get(kSection, "Geometry", &state->geometry);
  ini.Get(kSection, "Splitter", &state->splitter);
  std::string widths;
  if (ini.Get(kSection, "ColumnWidths", &widths) && !widths.empty()) {
    state->column_widths = ParseWidths(widths);
  }
  ini.Get(kSection, "LastProfile", &state->last_profile);
  ini.Get(kSection, "Source", &state->source);
  ini.Get(kSection, "Destination", &state->destination);
  ini.Get(kSection, "LogFolder", &state->log_folder);
  return true;
}

bool SaveWindowState(const std::string& file, const WindowState& state, std::string* err) {
  // Read first, so that the other sections and keys survive; a file that cannot be read is not
  // replaced by one holding only this section.
  IniFile ini;
  if (!ini.Load(file, err)) return false;
  ini.Set(kSection, "Geometry", state.geometry);
  ini.Set(kSection, "Splitter", state.splitter);
  ini.Set(kSection, "ColumnWidths", JoinWidths(state.column_widths));
  // Set refuses a value with a line break and changes nothing then.
  ini.Set(kSection, "LastProfile", state.last_profile);
  ini.Set(kSection, "Source", state.source);
  ini.Set(kSection, "Destination", state.destination);
  ini.Set(kSection, "LogFolder", state.log_folder);
  // Save creates the folder, with its parents, when it is missing.
  return ini.Save(file, err);
}

}  // namespace zemlo::gui
