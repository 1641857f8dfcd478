#include "gui/win32/option_controls.h"

#include <commctrl.h>

#include <algorithm>
#include <charconv>

#include "gui/win32/control_ids.h"
#include "gui/win32/win32_util.h"

namespace zemlo::win32 {

void OptionControlSet::Create(HWND parent, HFONT font) {
  parent_ = parent;
  font_ = font;
  desktop::MakeOptionControls(*this);
}

void OptionControlSet::MakeControl(const desktop::OptionField& field) {
  const std::size_t index = desktop::OptionFieldIndex(field);
  const int id = ids::OptionId(index);
  HWND control = nullptr;
  switch (field.kind) {
    case desktop::ControlKind::kText:
      control = MakeChild(parent_, L"EDIT", "", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, id, font_,
                          WS_EX_CLIENTEDGE);
      break;
    case desktop::ControlKind::kCheck:
      control = MakeChild(parent_, L"BUTTON", field.caption,
                          WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, id, font_);
      break;
    case desktop::ControlKind::kNumber: {
      control =
          MakeChild(parent_, L"EDIT", std::to_string(field.initial),
                    WS_VISIBLE | WS_TABSTOP | ES_NUMBER | ES_RIGHT, id, font_, WS_EX_CLIENTEDGE);
      HWND spin = MakeChild(parent_, UPDOWN_CLASSW, "",
                            WS_VISIBLE | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
                            id + ids::kSpinOffset, nullptr);
      SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(control), 0);
      SendMessageW(spin, UDM_SETRANGE32, field.min, field.max);
      SendMessageW(spin, UDM_SETPOS32, 0, field.initial);
      spins_[index] = spin;
      break;
    }
  }
  // An edit without a label of its own gets the row's caption as its name.
  if (field.kind != desktop::ControlKind::kCheck && field.caption[0] != '\0') {
    SetAccessibleName(control, field.caption);
  }
  controls_[index] = control;
}

void OptionControlSet::PlaceNumber(HDWP* defer, const desktop::OptionField& field, int x, int y,
                                   int width, int height, int spin_width) {
  const std::size_t index = desktop::OptionFieldIndex(field);
  *defer = DeferWindowPos(*defer, controls_[index], nullptr, x, y, width, height, SWP_NOZORDER);
  *defer = DeferWindowPos(*defer, spins_[index], nullptr, x + width, y, spin_width, height,
                          SWP_NOZORDER);
}

void OptionControlSet::SetFont(HFONT font) {
  font_ = font;
  for (HWND c : controls_) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

std::string OptionControlSet::Text(const desktop::OptionField& field) const {
  return ControlText(Control(field));
}

void OptionControlSet::SetText(const desktop::OptionField& field, const std::string& text) {
  SetControlText(Control(field), text);
}

bool OptionControlSet::Checked(const desktop::OptionField& field) const {
  return SendMessageW(Control(field), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void OptionControlSet::SetChecked(const desktop::OptionField& field, bool checked) {
  SendMessageW(Control(field), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

int OptionControlSet::Number(const desktop::OptionField& field) const {
  // What the edit shows, held to the row's limits (a typed value may lie outside them).
  const std::string text = ControlText(Control(field));
  int value = field.initial;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return std::clamp(value, field.min, field.max);
}

void OptionControlSet::SetNumber(const desktop::OptionField& field, int value) {
  SendMessageW(Spin(field), UDM_SETPOS32, 0, std::clamp(value, field.min, field.max));
}

}  // namespace zemlo::win32
