#include "gui/options_form.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

namespace zemlo::gui {

namespace {

template <typename T>
T ValueOr(const std::map<std::string, T, std::less<>>& values, std::string_view name, T fallback) {
  const auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

}  // namespace

ControlValues::ControlValues() {
  for (const OptionField& f : OptionFields()) {
    switch (f.kind) {
      case ControlKind::kText:
        texts[f.control] = "";
        break;
      case ControlKind::kCheck:
        checks[f.control] = false;
        break;
      case ControlKind::kNumber:
        numbers[f.control] = f.initial;
        break;
    }
  }
}

TSyncOptions OptionsFromWindow(const ControlValues& values, const Credentials& creds,
                               bool keep_allow_mass_deletion) {
  TSyncOptions o;
  for (const OptionField& f : OptionFields()) {
    switch (f.kind) {
      case ControlKind::kText:
        o.*f.option->text = f.clean(ValueOr<std::string>(values.texts, f.control, ""));
        break;
      case ControlKind::kCheck:
        o.*f.option->flag = ValueOr(values.checks, f.control, false);
        break;
      case ControlKind::kNumber:
        f.store(ValueOr(values.numbers, f.control, f.initial), &o);
        break;
    }
  }
  o.SourceUser = creds.source_user;
  o.SourcePassword = creds.source_password;
  o.DestUser = creds.dest_user;
  o.DestPassword = creds.dest_password;
  o.AllowMassDeletion = keep_allow_mass_deletion;
  return o;
}

void OptionsToWindow(const TSyncOptions& o, ControlValues* values, Credentials* creds) {
  for (const OptionField& f : OptionFields()) {
    switch (f.kind) {
      case ControlKind::kText: {
        const std::string& text = o.*f.option->text;
        if (!f.blank_keeps_edit || !TrimText(text).empty()) values->texts[f.control] = text;
        break;
      }
      case ControlKind::kCheck:
        values->checks[f.control] = o.*f.option->flag;
        break;
      case ControlKind::kNumber: {
        const int shown = ValueOr(values->numbers, f.control, f.initial);
        values->numbers[f.control] = f.show(o, shown);
        break;
      }
    }
  }
  creds->source_user = o.SourceUser;
  creds->source_password = o.SourcePassword;
  creds->dest_user = o.DestUser;
  creds->dest_password = o.DestPassword;
}

OptionsForm::OptionsForm(QWidget* parent) {
  for (const OptionField& f : OptionFields()) {
    Bound b{&f};
    QWidget* control = nullptr;
    switch (f.kind) {
      case ControlKind::kText:
        control = b.edit = new QLineEdit(parent);
        break;
      case ControlKind::kCheck:
        control = b.check = new QCheckBox(QString::fromUtf8(f.caption), parent);
        break;
      case ControlKind::kNumber:
        control = b.spin = new QSpinBox(parent);
        b.spin->setRange(f.min, f.max);
        b.spin->setValue(f.initial);
        break;
    }
    control->setObjectName(QString::fromLatin1(f.control));
    // A check box is named by its caption; an edit by its label, or else by its caption here.
    if (f.kind != ControlKind::kCheck && *f.caption != '\0')
      control->setAccessibleName(QString::fromUtf8(f.caption));
    bound_.push_back(b);
  }
}

ControlValues OptionsForm::Read() const {
  ControlValues values;
  for (const Bound& b : bound_) {
    switch (b.field->kind) {
      case ControlKind::kText:
        values.texts[b.field->control] = b.edit->text().toStdString();
        break;
      case ControlKind::kCheck:
        values.checks[b.field->control] = b.check->isChecked();
        break;
      case ControlKind::kNumber:
        values.numbers[b.field->control] = b.spin->value();
        break;
    }
  }
  return values;
}

void OptionsForm::Write(const ControlValues& values) {
  for (const Bound& b : bound_) {
    const std::string_view name = b.field->control;
    switch (b.field->kind) {
      case ControlKind::kText:
        if (const auto it = values.texts.find(name); it != values.texts.end())
          b.edit->setText(QString::fromStdString(it->second));
        break;
      case ControlKind::kCheck:
        if (const auto it = values.checks.find(name); it != values.checks.end())
          b.check->setChecked(it->second);
        break;
      case ControlKind::kNumber:
        if (const auto it = values.numbers.find(name); it != values.numbers.end())
          b.spin->setValue(it->second);
        break;
    }
  }
}

}  // namespace zemlo::gui
