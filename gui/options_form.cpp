/*
 * Turns the rows of the option table into Qt widgets and carries values between them and the
 * table's generic read and write functions. The constructor sizes bound_ and hands the form to
 * MakeOptionControls; MakeControl then fills the slot at each row's index, and the accessors find
 * the widget again by that same index.
 */
#include "gui/options_form.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

namespace zemlo::gui {

// bound_ gets its full size first, as MakeControl writes into it by index and never grows it.
OptionsForm::OptionsForm(QWidget* parent) : parent_(parent), bound_(OptionFields().size()) {
  MakeOptionControls(*this);
}

void OptionsForm::MakeControl(const OptionField& f) {
  Bound& b = bound_[OptionFieldIndex(f)];
  QWidget* control = nullptr;
  switch (f.kind) {
    case ControlKind::kText:
      control = b.edit = new QLineEdit(parent_);
      break;
    case ControlKind::kCheck:
      control = b.check = new QCheckBox(QString::fromUtf8(f.caption), parent_);
      break;
    case ControlKind::kNumber:
      control = b.spin = new QSpinBox(parent_);
      // The range must precede the value: QSpinBox starts with 0 to 99 and clamps, so an initial
      // 500 would become 99.
      b.spin->setRange(f.min, f.max);
      b.spin->setValue(f.initial);
      break;
  }
  control->setObjectName(QString::fromLatin1(f.control));
  // A check box is named by its caption; an edit by its label, or else by its caption here.
  if (f.kind != ControlKind::kCheck && *f.caption != '\0')
    control->setAccessibleName(QString::fromUtf8(f.caption));
}

void OptionsForm::UpdateEnabled() {
  // Read once before the loop, so that all rows are judged on the same values.
  const ControlValues values = Read();
  for (const OptionField& f : OptionFields()) {
    // The others are enabled and disabled by the window alone (while a run goes).
    if (f.enabled_by == nullptr) continue;
    const Bound& b = Of(f);
    QWidget* control = b.edit != nullptr    ? static_cast<QWidget*>(b.edit)
                       : b.check != nullptr ? static_cast<QWidget*>(b.check)
                                            : static_cast<QWidget*>(b.spin);
    control->setEnabled(ControlEnabled(f, values));
  }
}

std::string OptionsForm::Text(const OptionField& f) const {
  // The row must be a text row: on a check or number row this pointer is null. The accessors below
  // ask the same of their kinds.
  return Of(f).edit->text().toStdString();
}

void OptionsForm::SetText(const OptionField& f, const std::string& text) {
  Of(f).edit->setText(QString::fromStdString(text));
}

bool OptionsForm::Checked(const OptionField& f) const { return Of(f).check->isChecked(); }

void OptionsForm::SetChecked(const OptionField& f, bool checked) {
  Of(f).check->setChecked(checked);
}

int OptionsForm::Number(const OptionField& f) const { return Of(f).spin->value(); }

void OptionsForm::SetNumber(const OptionField& f, int value) { Of(f).spin->setValue(value); }

}  // namespace zemlo::gui
