// The window's option controls: the Qt face of the option table (desktop/option_binding.h). The
// table decides which controls there are, in which order, with which names, captions and limits;
// OptionsForm makes them as Qt widgets and reads and sets their values. Window thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/option_binding.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace zemlo::gui {

using namespace ::zemlo::desktop;

// The table's controls, made by the form itself: one per row, of the row's kind, with its object
// name, its caption or accessible name, and a spin edit's limits and initial value. The window
// lays them out and reaches each through the row of its option, found when the window compiles.
class OptionsForm final : public OptionControls {
 public:
  template <ControlKind kKind>
  using Row = OptionRow<kKind>;
  static consteval Row<ControlKind::kText> EditFor(std::string_view key) {
    return desktop::EditFor(key);
  }
  static consteval Row<ControlKind::kCheck> CheckFor(std::string_view key) {
    return desktop::CheckFor(key);
  }
  static consteval Row<ControlKind::kNumber> SpinFor(std::string_view key) {
    return desktop::SpinFor(key);
  }

  // Makes every control of the table as a child of parent.
  explicit OptionsForm(QWidget* parent);

  QLineEdit* Edit(Row<ControlKind::kText> row) const { return bound_[row.index()].edit; }
  QCheckBox* Check(Row<ControlKind::kCheck> row) const { return bound_[row.index()].check; }
  QSpinBox* Spin(Row<ControlKind::kNumber> row) const { return bound_[row.index()].spin; }

  ControlValues Read() const { return ReadOptionControls(*this); }
  void Write(const ControlValues& values) { WriteOptionControls(values, *this); }
  // Enables each control that depends on a check box while that box is ticked
  // (ControlEnabled); the others are left as they are.
  void UpdateEnabled();

  // OptionControls.
  void MakeControl(const OptionField& field) override;
  std::string Text(const OptionField& field) const override;
  void SetText(const OptionField& field, const std::string& text) override;
  bool Checked(const OptionField& field) const override;
  void SetChecked(const OptionField& field, bool checked) override;
  int Number(const OptionField& field) const override;
  void SetNumber(const OptionField& field, int value) override;

 private:
  // A row's control: exactly the pointer of the row's kind is set.
  struct Bound {
    QLineEdit* edit = nullptr;
    QCheckBox* check = nullptr;
    QSpinBox* spin = nullptr;
  };
  const Bound& Of(const OptionField& field) const { return bound_[OptionFieldIndex(field)]; }

  QWidget* parent_;
  std::vector<Bound> bound_;
};

}  // namespace zemlo::gui
