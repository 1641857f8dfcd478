/*
 * Moves option values between TSyncOptions, plain maps keyed by control name, and the real
 * widgets, all driven by one table. The kind of a row decides which of its members are used and
 * which map holds its value. From the window, values pass through OptionsForm::Read and then
 * OptionsFromWindow; towards it, through OptionsToWindow and then Write. The credentials and
 * AllowMassDeletion have no row, so the mappings handle them separately.
 */
#include "gui/options_form.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>
#include <cstdlib>

namespace zemlo::gui {

namespace {

// clean is applied only on the way from the edit to the options; OptionsToWindow shows the stored
// text unchanged.
OptionField Text(const char* control, std::string TSyncOptions::*field,
                 std::string (*clean)(std::string_view), bool blank_keeps_edit = false) {
  OptionField f{control, ControlKind::kText};
  f.text = field;
  f.clean = clean;
  f.blank_keeps_edit = blank_keeps_edit;
  return f;
}

OptionField Check(const char* control, bool TSyncOptions::*field) {
  OptionField f{control, ControlKind::kCheck};
  f.check = field;
  return f;
}

// store and show are plain function pointers, so the lambdas given for them cannot capture
// anything.
OptionField Number(const char* control, int min, int max, int initial,
                   void (*store)(int, TSyncOptions*), int (*show)(const TSyncOptions&, int)) {
  OptionField f{control, ControlKind::kNumber};
  f.min = min;
  f.max = max;
  f.initial = initial;
  f.store = store;
  f.show = show;
  return f;
}

const std::vector<OptionField>& Table() {
  // Built on the first call and constant from then on, so the row addresses that OptionsForm keeps
  // stay valid.
  static const std::vector<OptionField> table = {
      Text("edtLeft", &TSyncOptions::Source, NormaliseFolder),
      Text("edtRight", &TSyncOptions::Destination, NormaliseFolder),
      Text("edtLog", &TSyncOptions::LogFolder, TrimText, /*blank_keeps_edit=*/true),
      Text("edtExclude", &TSyncOptions::Exclude, TrimText),
      Check("chkOverwrite", &TSyncOptions::Overwrite),
      Check("chkPurge", &TSyncOptions::Purge),
      Check("chkEmptyDirs", &TSyncOptions::CopyEmptyDirs),
      Check("chkVerify", &TSyncOptions::Verify),
      Check("chkDelay", &TSyncOptions::DelayDeletions),
      Number(
          "edtDays", kMinDays, kMaxDays, kDefaultDays,
          [](int v, TSyncOptions* o) {
            // The clamp must come before the cast: 4000 becomes 3650 and -1 becomes 1, whereas a
            // bare cast to uint16_t would turn -1 into 65535.
            o->DelayDays = static_cast<uint16_t>(std::clamp(v, kMinDays, kMaxDays));
          },
          // The spin edit cannot show more than its maximum; a larger stored value shows as the
          // maximum, and no days at all leave the edit alone.
          [](const TSyncOptions& o, int shown) {
            // A stored 5000 shows as 3650, and a stored 0 returns what the edit shows already.
            return o.DelayDays >= 1 ? std::min<int>(o.DelayDays, kMaxDays) : shown;
          }),
      Check("chkDetectMoves", &TSyncOptions::DetectMoves),
      Check("chkCompareMD5", &TSyncOptions::CompareMD5),
      Check("chkIgnoreDate", &TSyncOptions::IgnoreDate),
      Check("chkIgnoreAge", &TSyncOptions::IgnoreAgeErrors),
      Check("chkShowSame", &TSyncOptions::ShowSame),
      Number(
          "edtThreads", kMinThreads, kMaxThreads, kDefaultThreads,
          [](int v, TSyncOptions* o) { o->CopyThreads = v; },
          [](const TSyncOptions& o, int) {
            // Unlike the days, a count below 1 does not keep what the edit shows but resets it to
            // the default.
            return o.CopyThreads >= 1 ? EffectiveCopyThreads(o) : kDefaultThreads;
          }),
  };
  return table;
}

template <typename T>
T ValueOr(const std::map<std::string, T, std::less<>>& values, std::string_view name, T fallback) {
  // The maps compare with std::less<>, so find takes the string_view directly without building a
  // std::string.
  const auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

}  // namespace

std::span<const OptionField> OptionFields() { return Table(); }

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
        // The type is spelled out because the literal "" would otherwise make T ambiguous between
        // std::string and a character pointer. The temporary string lives until clean has
        // returned, so the view passed to it stays valid.
        o.*f.text = f.clean(ValueOr<std::string>(values.texts, f.control, ""));
        break;
      case ControlKind::kCheck:
        o.*f.check = ValueOr(values.checks, f.control, false);
        break;
      case ControlKind::kNumber:
        // A missing number becomes the row's initial value and still passes through store.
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
      case ControlKind::kText:
        // Only edtLog sets blank_keeps_edit; the other texts are overwritten even by an empty
        // value. Trimming makes a stored value of blanks alone count as empty.
        if (!f.blank_keeps_edit || !TrimText(o.*f.text).empty())
          values->texts[f.control] = o.*f.text;
        break;
      case ControlKind::kCheck:
        values->checks[f.control] = o.*f.check;
        break;
      case ControlKind::kNumber: {
        // show may return this value unchanged, so values should hold what the window shows before
        // the call. With 30 in the edit and DelayDays at 0, 30 stays; without an entry it would
        // become the initial 7.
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

OptionsForm::OptionsForm(QWidget* window) {
  for (const OptionField& f : OptionFields()) {
    // findChild searches all levels below the window, so the controls must exist and carry their
    // object names before the form is constructed.
    auto* control = window->findChild<QWidget*>(QString::fromLatin1(f.control));
    if (control == nullptr) std::abort();  // a row without its control: a build mistake
    if (f.kind == ControlKind::kNumber) {
      // The static casts here and in Read and Write are unchecked and rely on the row's kind:
      // kText needs a QLineEdit, kCheck a QCheckBox and kNumber a QSpinBox.
      auto* spin = static_cast<QSpinBox*>(control);
      // The range comes first, because setValue limits the value to the range in force at that
      // moment.
      spin->setRange(f.min, f.max);
      spin->setValue(f.initial);
    }
    // f refers to a row of the static table, so its address outlives this loop.
    bound_.push_back({&f, control});
  }
}

ControlValues OptionsForm::Read() const {
  ControlValues values;
  for (const Bound& b : bound_) {
    switch (b.field->kind) {
      case ControlKind::kText:
        values.texts[b.field->control] = static_cast<QLineEdit*>(b.control)->text().toStdString();
        break;
      case ControlKind::kCheck:
        values.checks[b.field->control] = static_cast<QCheckBox*>(b.control)->isChecked();
        break;
      case ControlKind::kNumber:
        values.numbers[b.field->control] = static_cast<QSpinBox*>(b.control)->value();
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
        // A name absent from the map leaves its widget as it is, so a partly filled ControlValues
        // changes only the controls it mentions.
        if (const auto it = values.texts.find(name); it != values.texts.end()) {
          static_cast<QLineEdit*>(b.control)->setText(QString::fromStdString(it->second));
        }
        break;
      case ControlKind::kCheck:
        if (const auto it = values.checks.find(name); it != values.checks.end()) {
          static_cast<QCheckBox*>(b.control)->setChecked(it->second);
        }
        break;
      case ControlKind::kNumber:
        if (const auto it = values.numbers.find(name); it != values.numbers.end()) {
          // The spin box limits the value to the range set in the constructor, so a later Read may
          // return a different number from the one written.
          static_cast<QSpinBox*>(b.control)->setValue(it->second);
        }
        break;
    }
  }
}

}  // namespace zemlo::gui
