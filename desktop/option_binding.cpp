/*
 * Moves option values between the window's controls, ControlValues and TSyncOptions by walking one
 * table of rows. Reading goes from the controls to ControlValues to the options, and showing a
 * loaded record goes the other way. Each walk switches on the row's kind, which decides the map
 * used and the members of the row that are set. A new kind therefore needs a case in every one of
 * these switches.
 */
#include "desktop/option_binding.h"

namespace zemlo::desktop {

namespace {

// The maps compare with std::less<>, so a string_view finds its key without a string being made. A
// missing name gives fallback and adds no entry.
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
                               bool keep_allow_mass_deletion, bool keep_allow_mass_changes) {
  TSyncOptions o;
  for (const OptionField& f : OptionFields()) {
    switch (f.kind) {
      case ControlKind::kText:
        // The type is spelled out because the literal "" would otherwise deduce T as const char*,
        // in conflict with the map's std::string.
        o.*f.option->text = f.clean(ValueOr<std::string>(values.texts, f.control, ""));
        break;
      case ControlKind::kCheck:
        o.*f.option->flag = ValueOr(values.checks, f.control, false);
        break;
      case ControlKind::kNumber:
        // The row's store applies its own limits: 5000 days become 3650 and 0 becomes 1, while
        // threads are stored as given.
        f.store(ValueOr(values.numbers, f.control, f.initial), &o);
        break;
    }
  }
  o.SourceUser = creds.source_user;
  o.SourcePassword = creds.source_password;
  o.DestUser = creds.dest_user;
  o.DestPassword = creds.dest_password;
  o.AllowMassDeletion = keep_allow_mass_deletion;
  o.AllowMassChanges = keep_allow_mass_changes;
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
        // Read before it is overwritten, since show may hand it back: with DelayDays 0 and 30 in
        // the edit, 30 stays.
        const int shown = ValueOr(values->numbers, f.control, f.initial);
        values->numbers[f.control] = f.show(o, shown);
        break;
      }
    }
  }
  // creds->use_keyring is left as it was, as the options carry no such choice.
  creds->source_user = o.SourceUser;
  creds->source_password = o.SourcePassword;
  creds->dest_user = o.DestUser;
  creds->dest_password = o.DestPassword;
}

// Looks only at the tick of the named check box. OptionsFromWindow does not ask this, so the value
// of a disabled control is still stored.
bool ControlEnabled(const OptionField& field, const ControlValues& values) {
  return field.enabled_by == nullptr || ValueOr(values.checks, field.enabled_by, false);
}

void MakeOptionControls(OptionControls& controls) {
  for (const OptionField& f : OptionFields()) controls.MakeControl(f);
}

ControlValues ReadOptionControls(const OptionControls& controls) {
  ControlValues values;
  for (const OptionField& f : OptionFields()) {
    switch (f.kind) {
      case ControlKind::kText:
        values.texts[f.control] = controls.Text(f);
        break;
      case ControlKind::kCheck:
        values.checks[f.control] = controls.Checked(f);
        break;
      case ControlKind::kNumber:
        values.numbers[f.control] = controls.Number(f);
        break;
    }
  }
  return values;
}

void WriteOptionControls(const ControlValues& values, OptionControls& controls) {
  for (const OptionField& f : OptionFields()) {
    const std::string_view name = f.control;
    switch (f.kind) {
      case ControlKind::kText:
        // A name absent from the map leaves its control untouched, whereas an empty text that is
        // present clears the edit.
        if (const auto it = values.texts.find(name); it != values.texts.end())
          controls.SetText(f, it->second);
        break;
      case ControlKind::kCheck:
        if (const auto it = values.checks.find(name); it != values.checks.end())
          controls.SetChecked(f, it->second);
        break;
      case ControlKind::kNumber:
        if (const auto it = values.numbers.find(name); it != values.numbers.end())
          controls.SetNumber(f, it->second);
        break;
    }
  }
}

}  // namespace zemlo::desktop
