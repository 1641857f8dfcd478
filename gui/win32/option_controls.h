// The option table's controls as Win32 controls (desktop/option_binding.h): an edit per text
// row, a check box per switch, a number edit with up-down buttons per number row, each with the
// identifier of its row (ids::OptionId). The window lays them out; the binding reads and sets
// them through OptionControls. Window thread only.
#pragma once

#include <windows.h>

#include <array>
#include <iterator>

#include "desktop/option_binding.h"

namespace zemlo::win32 {

class OptionControlSet final : public desktop::OptionControls {
 public:
  // Makes every control of the table as a child of parent, in the table's order.
  void Create(HWND parent, HFONT font);
  HWND Control(const desktop::OptionField& field) const {
    return controls_[desktop::OptionFieldIndex(field)];
  }
  // The up-down buttons of a number row.
  HWND Spin(const desktop::OptionField& field) const {
    return spins_[desktop::OptionFieldIndex(field)];
  }
  template <desktop::ControlKind kKind>
  HWND Control(desktop::OptionRow<kKind> row) const {
    return controls_[row.index()];
  }
  // Places a number row's edit and its buttons.
  void PlaceNumber(HDWP* defer, const desktop::OptionField& field, int x, int y, int width,
                   int height, int spin_width);
  void SetFont(HFONT font);

  desktop::ControlValues Read() const { return desktop::ReadOptionControls(*this); }
  void Write(const desktop::ControlValues& values) { desktop::WriteOptionControls(values, *this); }

  // OptionControls.
  void MakeControl(const desktop::OptionField& field) override;
  std::string Text(const desktop::OptionField& field) const override;
  void SetText(const desktop::OptionField& field, const std::string& text) override;
  bool Checked(const desktop::OptionField& field) const override;
  void SetChecked(const desktop::OptionField& field, bool checked) override;
  int Number(const desktop::OptionField& field) const override;
  void SetNumber(const desktop::OptionField& field, int value) override;

 private:
  static constexpr std::size_t kCount = std::size(desktop::kOptionFields);
  HWND parent_ = nullptr;
  HFONT font_ = nullptr;
  std::array<HWND, kCount> controls_{};
  std::array<HWND, kCount> spins_{};
};

}  // namespace zemlo::win32
