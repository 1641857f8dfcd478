/*
 * Turns a control's design name into its numeric identifier: fixed names come from a table here,
 * the others from their position in the shared desktop tables. The tables are searched in turn and
 * the first match wins; an unknown name gives 0.
 */
#include "gui/win32/control_ids.h"

#include <iterator>

#include "desktop/window_controls.h"

namespace zemlo::win32 {

namespace {

struct Named {
  std::string_view name;
  int id;
};

constexpr Named kNamed[] = {
    {"btnBrowseLeft", ids::btnBrowseLeft},
    {"btnBrowseRight", ids::btnBrowseRight},
    {"btnBrowseLog", ids::btnBrowseLog},
    {"btnCreds", ids::btnCreds},
    {"btnLoadProfile", ids::btnLoadProfile},
    {"btnSaveProfile", ids::btnSaveProfile},
    {"grpOptions", ids::grpOptions},
    {"lblDays", ids::lblDays},
    {"lblThreads", ids::lblThreads},
    {"btnCompare", ids::btnCompare},
    {"btnSync", ids::btnSync},
    {"btnStop", ids::btnStop},
    {"btnMirror", ids::btnMirror},
    {"lblFilterShow", ids::lblFilterShow},
    {"edtFilter", ids::edtFilter},
    {"lvDiff", ids::lvDiff},
    {"memoLog", ids::memoLog},
    {"lblCurrent", ids::lblCurrent},
    {"pbProgress", ids::pbProgress},
    {"btnExport", ids::btnExport},
    {"btnOpenReport", ids::btnOpenReport},
    {"btnOpenFolder", ids::btnOpenFolder},
    {"statusBar", ids::statusBar},
};

}  // namespace

int ControlIdOf(std::string_view name) {
  for (const Named& n : kNamed) {
    if (n.name == name) return n.id;
  }
  for (std::size_t i = 0; i < std::size(desktop::kOptionFields); ++i) {
    if (name == desktop::kOptionFields[i].control) return ids::OptionId(i);
  }
  // Index 2 gives 1052 + 2 = 1054; edtFilter holds 1060, so a ninth switch would collide with it.
  for (std::size_t i = 0; i < std::size(desktop::kFilterSwitches); ++i) {
    if (name == desktop::kFilterSwitches[i].name) return ids::btnFilterNew + static_cast<int>(i);
  }
  for (std::size_t i = 0; i < std::size(desktop::kRowMenuItems); ++i) {
    // A nameless entry must be passed over before the comparison, since building a string_view
    // from a null pointer is undefined; it still uses up its index, so later items keep their
    // identifiers.
    const char* item = desktop::kRowMenuItems[i].name;
    if (item != nullptr && name == item) return ids::kRowMenuBase + static_cast<int>(i);
  }
  return 0;
}

}  // namespace zemlo::win32
