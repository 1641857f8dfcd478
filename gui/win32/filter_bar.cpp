#include "gui/win32/filter_bar.h"

#include <commctrl.h>

#include "gui/win32/control_ids.h"

namespace zemlo::win32 {

void FilterBar::Create(HWND parent, const FontSet& fonts) {
  caption_ = MakeChild(parent, L"STATIC", desktop::kFilterShowCaption,
                       WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE, ids::lblFilterShow, fonts.normal());
  for (std::size_t i = 0; i < switches_.size(); ++i) {
    const desktop::FilterSwitchSpec& spec = desktop::kFilterSwitches[i];
    switches_[i] = MakeChild(parent, L"BUTTON", desktop::FilterSwitchCaption(spec.status, 0),
                             WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX | BS_PUSHLIKE,
                             ids::btnFilterNew + static_cast<int>(i), fonts.normal());
    SendMessageW(switches_[i], BM_SETCHECK, BST_CHECKED, 0);
    SetAccessibleName(switches_[i], desktop::FilterSwitchName(spec.status));
  }
  text_ = MakeChild(parent, L"EDIT", "", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, ids::edtFilter,
                    fonts.normal(), WS_EX_CLIENTEDGE);
  SendMessageW(text_, EM_SETCUEBANNER, TRUE,
               reinterpret_cast<LPARAM>(W(desktop::kFilterPlaceholder).c_str()));
  SetAccessibleName(text_, desktop::kFilterAccessibleName);
}

void FilterBar::SetFont(HFONT font) {
  SendMessageW(caption_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  for (HWND s : switches_) SendMessageW(s, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void FilterBar::Layout(HDWP* defer, int left, int top, int right, int height, UINT dpi) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(caption_, WM_GETFONT, 0, 0));
  int x = left;
  const int caption_width =
      TextWidth(caption_, font, W(desktop::kFilterShowCaption)) + Scale(4, dpi);
  *defer = DeferWindowPos(*defer, caption_, nullptr, x, top, caption_width, height, SWP_NOZORDER);
  x += caption_width + Scale(4, dpi);
  // Each switch is as wide as its caption with a large count, so that counts change nothing.
  for (std::size_t i = 0; i < switches_.size(); ++i) {
    const std::wstring widest =
        W(desktop::FilterSwitchCaption(desktop::kFilterSwitches[i].status, 88888));
    const int width = TextWidth(switches_[i], font, widest) + Scale(16, dpi);
    *defer = DeferWindowPos(*defer, switches_[i], nullptr, x, top, width, height, SWP_NOZORDER);
    x += width + Scale(4, dpi);
  }
  *defer = DeferWindowPos(*defer, text_, nullptr, x, top, std::max(right - x, Scale(80, dpi)),
                          height, SWP_NOZORDER);
}

desktop::RowFilter FilterBar::Filter() const {
  desktop::RowFilter filter;
  for (std::size_t i = 0; i < switches_.size(); ++i) {
    filter.*desktop::kFilterSwitches[i].shown =
        SendMessageW(switches_[i], BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  filter.text = ControlText(text_);
  return filter;
}

void FilterBar::Reset() {
  for (HWND s : switches_) SendMessageW(s, BM_SETCHECK, BST_CHECKED, 0);
  SetControlText(text_, "");
}

void FilterBar::UpdateCounts(const desktop::ResultsStore& store) {
  for (std::size_t i = 0; i < switches_.size(); ++i) {
    const TEntryStatus status = desktop::kFilterSwitches[i].status;
    SetControlText(switches_[i], desktop::FilterSwitchCaption(status, store.StatusCount(status)));
  }
}

bool FilterBar::IsFilterCommand(int id, int code) {
  if (id == ids::edtFilter) return code == EN_CHANGE;
  return id >= ids::btnFilterNew &&
         id < ids::btnFilterNew + static_cast<int>(std::size(desktop::kFilterSwitches)) &&
         code == BN_CLICKED;
}

}  // namespace zemlo::win32
