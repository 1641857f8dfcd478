// The filter bar above the results list: "Show:", a push-like switch per status with its count
// ("New (12)"), and the path text (edtFilter, with its cue "Filter by path (Ctrl+F)"). It reads
// its state into a RowFilter; the window applies it to the store. Window thread only.
#pragma once

#include <windows.h>

#include <array>
#include <iterator>

#include "desktop/results_store.h"
#include "desktop/window_controls.h"
#include "gui/win32/win32_util.h"

namespace zemlo::win32 {

class FilterBar {
 public:
  void Create(HWND parent, const FontSet& fonts);
  // Places the bar in the row [left, right) at top, height high; returns nothing.
  void Layout(HDWP* defer, int left, int top, int right, int height, UINT dpi);
  // The filter the switches and the text make.
  desktop::RowFilter Filter() const;
  // Every switch on and the text empty (a new run).
  void Reset();
  void UpdateCounts(const desktop::ResultsStore& store);
  // True for a WM_COMMAND that changes the filter.
  static bool IsFilterCommand(int id, int code);
  HWND text() const { return text_; }
  void SetFont(HFONT font);

 private:
  HWND caption_ = nullptr;
  std::array<HWND, std::size(desktop::kFilterSwitches)> switches_{};
  HWND text_ = nullptr;
};

}  // namespace zemlo::win32
