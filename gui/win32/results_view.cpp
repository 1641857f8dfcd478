#include "gui/win32/results_view.h"

#include <algorithm>

#include "desktop/columns.h"
#include "desktop/window_controls.h"
#include "desktop/window_texts.h"

namespace zemlo::win32 {

int LocaleTextOrder::Compare(const std::string& a, const std::string& b) const {
  const std::wstring wa = W(a), wb = W(b);
  const int order = CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE, wa.c_str(),
                                    static_cast<int>(wa.size()), wb.c_str(),
                                    static_cast<int>(wb.size()), nullptr, nullptr, 0);
  if (order == 0) return desktop::TextOrder::Compare(a, b);
  return order - CSTR_EQUAL;  // CSTR_LESS_THAN, CSTR_EQUAL, CSTR_GREATER_THAN are 1, 2, 3
}

HWND ResultsView::Create(HWND parent, int id, const FontSet& fonts, UINT dpi,
                         const std::array<int, desktop::kColumnCount>& widths) {
  list_ = MakeChild(
      parent, WC_LISTVIEWW, "",
      WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, id,
      fonts.normal(), WS_EX_CLIENTEDGE);
  normal_ = fonts.normal();
  bold_ = fonts.bold();
  ListView_SetExtendedListViewStyle(
      list_, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER | LVS_EX_HEADERDRAGDROP);
  for (int c = 0; c < desktop::kColumnCount; ++c) {
    std::wstring caption = W(desktop::kColumnCaptions[c]);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    column.fmt = desktop::IsSizeColumn(c) ? LVCFMT_RIGHT : LVCFMT_LEFT;
    // The designed width, or the caption's where that is wider (the system's font may be).
    column.cx = widths[c] > 0
                    ? widths[c]
                    : std::max(Scale(desktop::DesignedColumnWidth(c), dpi),
                               TextWidth(parent, fonts.normal(), caption) + Scale(20, dpi));
    column.pszText = caption.data();
    column.iSubItem = c;
    ListView_InsertColumn(list_, c, &column);
  }
  SetAccessibleName(list_, desktop::kResultsName);
  ShowProgressColumn(false);
  return list_;
}

void ResultsView::ShowProgressColumn(bool shown) {
  const int width = ListView_GetColumnWidth(list_, desktop::kColProgress);
  if (shown == (width > 0)) return;
  if (!shown) progress_width_ = width;
  ListView_SetColumnWidth(list_, desktop::kColProgress, shown ? progress_width_ : 0);
}

void ResultsView::SetDpi(const FontSet& fonts, UINT old_dpi, UINT dpi) {
  normal_ = fonts.normal();
  bold_ = fonts.bold();
  SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(normal_), TRUE);
  progress_width_ = MulDiv(progress_width_, static_cast<int>(dpi), static_cast<int>(old_dpi));
  for (int c = 0; c < desktop::kColumnCount; ++c) {
    ListView_SetColumnWidth(list_, c,
                            MulDiv(ListView_GetColumnWidth(list_, c), static_cast<int>(dpi),
                                   static_cast<int>(old_dpi)));
  }
}

void ResultsView::Refresh(bool reset) {
  const int shown = store_->ShownCount();
  if (reset) {
    ListView_SetItemCountEx(list_, shown, 0);
    InvalidateRect(list_, nullptr, FALSE);
  } else if (ListView_GetItemCount(list_) != shown) {
    ListView_SetItemCountEx(list_, shown, LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  }
}

void ResultsView::RowChanged(int position) {
  const int view_row = store_->ShownRowOfPosition(position);
  if (view_row >= 0) ListView_RedrawItems(list_, view_row, view_row);
}

bool ResultsView::SortBy(int column) {
  if (store_->RowTotal() == 0 || column < 0 || column >= desktop::kColumnCount) return false;
  desktop::ClickSortColumn(column, &sort_column_, &sort_descending_);
  Resort();
  return true;
}

void ResultsView::Resort() {
  if (sort_column_ < 0) return;
  const int selected = SelectedPosition();
  const int32_t selected_id = selected >= 0 ? store_->Row(selected).id : -1;
  store_->Sort(sort_column_, sort_descending_, text_order_);
  ShowSortArrow();
  Refresh(true);
  if (selected_id >= 0) {
    const int view_row = store_->ShownRowOfPosition(store_->PositionOfRowId(selected_id));
    if (view_row >= 0) SelectShownRow(view_row);
  }
}

void ResultsView::ShowSortArrow() {
  HWND header = ListView_GetHeader(list_);
  for (int c = 0; c < desktop::kColumnCount; ++c) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    Header_GetItem(header, c, &item);
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (c == sort_column_) item.fmt |= sort_descending_ ? HDF_SORTDOWN : HDF_SORTUP;
    Header_SetItem(header, c, &item);
  }
}

int ResultsView::SelectedPosition() const {
  const int view_row = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
  return view_row < 0 ? -1 : store_->PositionOfShownRow(view_row);
}

void ResultsView::SelectShownRow(int view_row) {
  ListView_SetItemState(list_, -1, 0, LVIS_SELECTED);
  ListView_SetItemState(list_, view_row, LVIS_SELECTED | LVIS_FOCUSED,
                        LVIS_SELECTED | LVIS_FOCUSED);
  ListView_EnsureVisible(list_, view_row, FALSE);
}

std::array<int, desktop::kColumnCount> ResultsView::ColumnWidths(UINT) const {
  std::array<int, desktop::kColumnCount> widths{};
  for (int c = 0; c < desktop::kColumnCount; ++c) widths[c] = ListView_GetColumnWidth(list_, c);
  if (widths[desktop::kColProgress] == 0) widths[desktop::kColProgress] = progress_width_;
  return widths;
}

bool ResultsView::OnNotify(NMHDR* header, LRESULT* result) {
  if (header->hwndFrom != list_) return false;
  switch (header->code) {
    case LVN_GETDISPINFOW: {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
      if ((info->item.mask & LVIF_TEXT) == 0 || info->item.cchTextMax <= 0) return true;
      const int position = store_->PositionOfShownRow(info->item.iItem);
      std::string text;
      if (position >= 0) {
        // The copy bar's cell is read as its percentage ("45%"), and drawn as a bar.
        text = info->item.iSubItem == desktop::kColProgress
                   ? desktop::ProgressAccessibleText(store_->Row(position).data)
                   : store_->CellText(position, info->item.iSubItem);
      }
      cell_ = W(text);
      const std::size_t room = static_cast<std::size_t>(info->item.cchTextMax) - 1;
      const std::size_t n = std::min(room, cell_.size());
      std::copy_n(cell_.c_str(), n, info->item.pszText);
      info->item.pszText[n] = L'\0';
      *result = 0;
      return true;
    }
    case LVN_COLUMNCLICK:
      SortBy(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
      *result = 0;
      return true;
    case NM_CUSTOMDRAW:
      *result = CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(header));
      return true;
    default:
      return false;
  }
}

LRESULT ResultsView::CustomDraw(NMLVCUSTOMDRAW* draw) {
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      const int position = store_->PositionOfShownRow(static_cast<int>(draw->nmcd.dwItemSpec));
      if (position < 0) return CDRF_DODEFAULT;
      const uint16_t data = store_->Row(position).data;
      if (draw->iSubItem == desktop::kColProgress && desktop::RowDataPercent(data) > 0) {
        DrawProgressCell(draw);
        return CDRF_SKIPDEFAULT;
      }
      const desktop::RowStyle style = desktop::RowStyleFor(desktop::RowDataCode(data));
      draw->clrText = style.system_colour ? GetSysColor(COLOR_WINDOWTEXT)
                                          : RGB(style.red, style.green, style.blue);
      SelectObject(draw->nmcd.hdc, style.bold ? bold_ : normal_);
      if (draw->iSubItem == desktop::kColPath) {
        DrawPathCell(draw, store_->CellText(position, desktop::kColPath));
        return CDRF_SKIPDEFAULT;
      }
      return CDRF_NEWFONT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

void ResultsView::DrawPathCell(NMLVCUSTOMDRAW* draw, const std::string& path) {
  // The path keeps its end (the name and the folders nearest to it) and loses its start to an
  // ellipsis when the column is too narrow.
  const int item = static_cast<int>(draw->nmcd.dwItemSpec);
  RECT cell{};
  ListView_GetSubItemRect(list_, item, draw->iSubItem, LVIR_BOUNDS, &cell);
  HDC dc = draw->nmcd.hdc;
  const bool selected = (ListView_GetItemState(list_, item, LVIS_SELECTED) & LVIS_SELECTED) != 0;
  const bool focused = GetFocus() == list_;
  FillRect(dc, &cell,
           GetSysColorBrush(selected ? (focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE) : COLOR_WINDOW));
  SetTextColor(dc, selected && focused ? GetSysColor(COLOR_HIGHLIGHTTEXT) : draw->clrText);
  SetBkMode(dc, TRANSPARENT);
  RECT text = cell;
  const int pad = Scale(6, WindowDpi(list_));
  text.left += pad;
  text.right -= pad / 2;
  const std::wstring whole = W(path);
  std::wstring shown = whole;
  SIZE extent{};
  GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &extent);
  if (extent.cx > text.right - text.left) {
    // The longest end that fits after the ellipsis.
    std::size_t low = 0, high = whole.size();
    while (low < high) {
      const std::size_t keep = (low + high + 1) / 2;
      const std::wstring trial = L"\u2026" + whole.substr(whole.size() - keep);
      GetTextExtentPoint32W(dc, trial.c_str(), static_cast<int>(trial.size()), &extent);
      if (extent.cx <= text.right - text.left) {
        low = keep;
      } else {
        high = keep - 1;
      }
    }
    shown = L"\u2026" + whole.substr(whole.size() - low);
  }
  DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &text,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
}

void ResultsView::DrawProgressCell(NMLVCUSTOMDRAW* draw) {
  RECT cell{};
  ListView_GetSubItemRect(list_, static_cast<int>(draw->nmcd.dwItemSpec), draw->iSubItem,
                          LVIR_BOUNDS, &cell);
  HDC dc = draw->nmcd.hdc;
  const int position = store_->PositionOfShownRow(static_cast<int>(draw->nmcd.dwItemSpec));
  const uint16_t data = store_->Row(position).data;
  const std::wstring label = W(desktop::ProgressAccessibleText(data));
  SelectObject(dc, normal_);
  SIZE extent{};
  GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &extent);
  const desktop::ProgressCell layout = desktop::LayoutProgressCell(
      {cell.left, cell.top, cell.right, cell.bottom}, data, extent.cx, extent.cy);
  FillRect(dc, &cell, GetSysColorBrush(COLOR_WINDOW));
  if (layout.track_drawn) {
    RECT track{layout.track.left, layout.track.top, layout.track.right, layout.track.bottom};
    HBRUSH grey = CreateSolidBrush(RGB(230, 230, 230));
    FillRect(dc, &track, grey);
    DeleteObject(grey);
    RECT bar = track;
    bar.right = track.left + layout.bar_width;
    HBRUSH green = CreateSolidBrush(RGB(60, 170, 60));
    FillRect(dc, &bar, green);
    DeleteObject(green);
    HBRUSH outline = CreateSolidBrush(RGB(160, 160, 160));
    FrameRect(dc, &track, outline);
    DeleteObject(outline);
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  TextOutW(dc, layout.text_x, layout.text_y, label.c_str(), static_cast<int>(label.size()));
}

}  // namespace zemlo::win32
