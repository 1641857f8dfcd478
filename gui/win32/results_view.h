// The results list (lvDiff): a virtual list view (LVS_OWNERDATA) over the window core's
// ResultsStore, so that 50,000 rows cost nothing until they are drawn. Cells come from the store
// as they are painted, rows are coloured by their status through custom draw (RowStyleFor), the
// copy bar is drawn in the Progress cell, and the header shows the sort arrow. Window thread
// only.
#pragma once

#include <windows.h>
// commctrl.h needs the types of windows.h first.
#include <commctrl.h>

#include <array>
#include <string>

#include "desktop/results_store.h"
#include "gui/win32/win32_util.h"

namespace zemlo::win32 {

// The user's order of the Action and Path texts: the system's comparison of the user's locale,
// ignoring letter case.
class LocaleTextOrder final : public desktop::TextOrder {
 public:
  int Compare(const std::string& a, const std::string& b) const override;
};

class ResultsView {
 public:
  explicit ResultsView(desktop::ResultsStore* store) : store_(store) {}

  // Makes the list as a child of parent with its columns (widths: the remembered ones, 0 for the
  // designed width).
  HWND Create(HWND parent, int id, const FontSet& fonts, UINT dpi,
              const std::array<int, desktop::kColumnCount>& widths);
  HWND window() const { return list_; }
  // New fonts and column widths for a new DPI.
  void SetDpi(const FontSet& fonts, UINT old_dpi, UINT dpi);

  // The store's shown rows changed: the list's count follows; every row is painted again when
  // reset (a filter or a sort), only the new ones otherwise.
  void Refresh(bool reset);
  // A row changed (a position among all rows): it is painted again when shown.
  void RowChanged(int position);

  // Sorts by column (again: the other way) and shows the arrow. False when there is nothing to
  // sort.
  bool SortBy(int column);
  int SortColumn() const { return sort_column_; }
  bool SortDescending() const { return sort_descending_; }
  // Sorts the rows again in the order chosen (rows that arrived since were appended).
  void Resort();

  // The position (among all rows) of the selected row, or -1.
  int SelectedPosition() const;
  // Selects and shows the row at a view index.
  void SelectShownRow(int view_row);
  std::array<int, desktop::kColumnCount> ColumnWidths(UINT dpi) const;
  // The Progress column is shown only while files are copied: an empty column is no help.
  void ShowProgressColumn(bool shown);

  // WM_NOTIFY from the list or its header; true when handled, with the result in *result.
  bool OnNotify(NMHDR* header, LRESULT* result);

 private:
  void ShowSortArrow();
  LRESULT CustomDraw(NMLVCUSTOMDRAW* draw);
  void DrawProgressCell(NMLVCUSTOMDRAW* draw);
  void DrawPathCell(NMLVCUSTOMDRAW* draw, const std::string& path);

  desktop::ResultsStore* store_;
  LocaleTextOrder text_order_;
  HWND list_ = nullptr;
  HFONT normal_ = nullptr;
  HFONT bold_ = nullptr;
  int progress_width_ = 0;  // the Progress column's width while it is shown
  int sort_column_ = -1;
  bool sort_descending_ = false;
  std::wstring cell_;  // the text handed out for the cell being drawn
};

}  // namespace zemlo::win32
