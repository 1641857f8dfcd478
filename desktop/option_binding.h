// The window's option controls and the options they show, as one table: each row names a control
// (its object name) and a row of the engine's table of options (option_table.h), so that a new
// option is its row there plus its control in each face. The table, ControlValues, the two
// mappings and the binding are plain data and code: each face implements OptionControls (it makes
// a control of a row's kind and reads and sets its value), and the binding walks the table over
// it. The table is thread-neutral; a face's controls belong to its window's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "zemlo/engine/option_table.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/summary.h"

namespace zemlo::desktop {

// Limits of the two spin edits. The days start at the table's default (kDefaultDelayDays).
inline constexpr int kMinDays = 1;
inline constexpr int kMaxDays = 3650;
inline constexpr int kMinThreads = 1;
inline constexpr int kMaxThreads = 5;
inline constexpr int kDefaultThreads = 4;

// Share logins held by the window (passwords in clear text, in memory only).
struct Credentials {
  std::string source_user;
  std::string source_password;
  std::string dest_user;
  std::string dest_password;
  // A saved profile keeps the passwords in the system's keyring and names them, instead of
  // holding them protected in the file.
  bool use_keyring = false;
};

enum class ControlKind { kText, kCheck, kNumber };

// One row of the table: a control of the window and the option (a row of the engine's table of
// options) it shows. Only the members of its kind are set.
struct OptionField {
  const char* control;  // the control's object name
  ControlKind kind;
  const TOptionDescriptor* option;
  // The check box's caption, or the accessible name of an edit that has no label of its own
  // (empty: none).
  const char* caption = "";
  // The check box (its object name) that must be ticked for this control to take effect, and so
  // to be enabled (null: always enabled).
  const char* enabled_by = nullptr;
  // kText (a line edit): what reading the option from the edit does to the text.
  std::string (*clean)(std::string_view) = nullptr;
  bool blank_keeps_edit = false;  // a blank stored value leaves the edit as it is
  // kNumber (a spin edit): its limits and the value it starts with; store puts a shown value into
  // the options, show gives what the edit shows for options (shown: what it shows now).
  int min = 0, max = 0, initial = 0;
  void (*store)(int value, TSyncOptions* options) = nullptr;
  int (*show)(const TSyncOptions& options, int shown) = nullptr;
};

namespace options_form_detail {

consteval OptionField Text(const char* control, std::string_view key,
                           std::string (*clean)(std::string_view), bool blank_keeps_edit = false) {
  return {.control = control,
          .kind = ControlKind::kText,
          .option = &OptionNamed(key),
          .clean = clean,
          .blank_keeps_edit = blank_keeps_edit};
}

consteval OptionField Check(const char* control, std::string_view key, const char* caption,
                            const char* enabled_by = nullptr) {
  return {.control = control,
          .kind = ControlKind::kCheck,
          .option = &OptionNamed(key),
          .caption = caption,
          .enabled_by = enabled_by};
}

}  // namespace options_form_detail

// Every row, in the window's tab order.
inline constexpr OptionField kOptionFields[] = {
    options_form_detail::Text("edtLeft", "Source", NormaliseFolder),
    options_form_detail::Text("edtRight", "Destination", NormaliseFolder),
    options_form_detail::Text("edtLog", "LogFolder", TrimText, /*blank_keeps_edit=*/true),
    options_form_detail::Text("edtExclude", "Exclude", TrimText),
    // The pattern lists, ";"-separated as stored: a face edits them in its filter dialog, one
    // pattern a line (desktop/filter_lists.h), and may keep these edits out of sight.
    {.control = "edtExcludePatterns",
     .kind = ControlKind::kText,
     .option = &OptionNamed("ExcludePatterns"),
     .caption = "Exclude patterns",
     .clean = TrimText},
    {.control = "edtIncludePatterns",
     .kind = ControlKind::kText,
     .option = &OptionNamed("IncludePatterns"),
     .caption = "Include patterns",
     .clean = TrimText},
    options_form_detail::Check("chkOverwrite", "Overwrite", "Overwrite newer files on destination"),
    options_form_detail::Check("chkPurge", "Purge", "Purge destination files not in source"),
    options_form_detail::Check("chkEmptyDirs", "CopyEmptyDirs", "Copy empty directories"),
    options_form_detail::Check("chkVerify", "Verify", "Verify copies (MD5)"),
    options_form_detail::Check("chkDelay", "DelayDeletions", "Delayed deletion"),
    {.control = "edtDays",
     .kind = ControlKind::kNumber,
     .option = &OptionNamed("DelayDays"),
     .caption = "Delayed deletion days",
     .enabled_by = "chkDelay",
     .min = kMinDays,
     .max = kMaxDays,
     .initial = kDefaultDelayDays,
     .store =
         [](int v, TSyncOptions* o) {
           o->DelayDays = static_cast<uint16_t>(v < kMinDays   ? kMinDays
                                                : v > kMaxDays ? kMaxDays
                                                               : v);
         },
     // The spin edit cannot show more than its maximum; a larger stored value shows as the
     // maximum, and no days at all leave the edit alone.
     .show =
         [](const TSyncOptions& o, int shown) {
           return o.DelayDays >= 1 ? (o.DelayDays < kMaxDays ? int{o.DelayDays} : kMaxDays) : shown;
         }},
    // Replaced versions are kept in the holding folder, which only delayed deletion has.
    options_form_detail::Check("chkHoldReplaced", "HoldReplaced", "Keep replaced versions",
                               "chkDelay"),
    // Moves are looked for among the files a purge would delete: without Purge there are none.
    options_form_detail::Check("chkDetectMoves", "DetectMoves", "Detect moved files", "chkPurge"),
    options_form_detail::Check("chkCompareMD5", "CompareMD5", "Compare by MD5 checksum"),
    options_form_detail::Check("chkIgnoreDate", "IgnoreDate", "Ignore date/time (name + size)"),
    options_form_detail::Check("chkIgnoreAge", "IgnoreAgeErrors", "Ignore date/time read errors"),
    options_form_detail::Check("chkShowSame", "ShowSame", "Show identical files in the list"),
    {.control = "edtThreads",
     .kind = ControlKind::kNumber,
     .option = &OptionNamed("CopyThreads"),
     .min = kMinThreads,
     .max = kMaxThreads,
     .initial = kDefaultThreads,
     .store = [](int v, TSyncOptions* o) { o->CopyThreads = v; },
     .show = [](const TSyncOptions& o,
                int) { return o.CopyThreads >= 1 ? EffectiveCopyThreads(o) : kDefaultThreads; }},
};

inline constexpr std::span<const OptionField> OptionFields() { return kOptionFields; }

// What the option controls show, by object name.
struct ControlValues {
  // As the window starts: empty edits, no ticks, every spin edit at its initial value.
  ControlValues();
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, bool, std::less<>> checks;
  std::map<std::string, int, std::less<>> numbers;
};

// A cleared TSyncOptions filled from the controls; Mode and LogName stay empty. Folders lose
// blanks around them and one trailing delimiter; the log folder and exclusions are trimmed.
// AllowMassDeletion and AllowMassChanges come from keep_allow_mass_deletion and
// keep_allow_mass_changes: the window has no control for them and keeps what the last loaded
// profile said.
TSyncOptions OptionsFromWindow(const ControlValues& values, const Credentials& creds,
                               bool keep_allow_mass_deletion = false,
                               bool keep_allow_mass_changes = false);

// Shows a loaded record: the texts as stored (an empty log folder leaves the edit alone), the
// ticks, the days only when at least 1, the threads through EffectiveCopyThreads (4 when below 1),
// and the four credentials.
void OptionsToWindow(const TSyncOptions& options, ControlValues* values, Credentials* creds);

// The row of the table of one kind that shows an option (by profile key); only the consteval
// finders below make one, so a face that asks for a control the table has not is no program.
template <ControlKind kKind>
class OptionRow {
 public:
  constexpr std::size_t index() const { return index_; }
  constexpr const OptionField& field() const { return kOptionFields[index_]; }

 private:
  friend consteval OptionRow<ControlKind::kText> EditFor(std::string_view key);
  friend consteval OptionRow<ControlKind::kCheck> CheckFor(std::string_view key);
  friend consteval OptionRow<ControlKind::kNumber> SpinFor(std::string_view key);
  explicit constexpr OptionRow(std::size_t index) : index_(index) {}
  std::size_t index_;
};

namespace options_form_detail {

consteval std::size_t Find(std::string_view key, ControlKind kind) {
  for (std::size_t i = 0; i < std::size(kOptionFields); ++i) {
    if (kOptionFields[i].kind == kind && std::string_view(kOptionFields[i].option->key) == key)
      return i;
  }
  throw "the window's table has no control of this kind for this option";
}

}  // namespace options_form_detail

consteval OptionRow<ControlKind::kText> EditFor(std::string_view key) {
  return OptionRow<ControlKind::kText>(options_form_detail::Find(key, ControlKind::kText));
}
consteval OptionRow<ControlKind::kCheck> CheckFor(std::string_view key) {
  return OptionRow<ControlKind::kCheck>(options_form_detail::Find(key, ControlKind::kCheck));
}
consteval OptionRow<ControlKind::kNumber> SpinFor(std::string_view key) {
  return OptionRow<ControlKind::kNumber>(options_form_detail::Find(key, ControlKind::kNumber));
}

// The index of field in kOptionFields.
inline std::size_t OptionFieldIndex(const OptionField& field) {
  return static_cast<std::size_t>(&field - kOptionFields);
}

// What a face implements for the option table: one control per row, of the row's kind, and its
// value. The binding calls only the members of a row's kind for that row.
class OptionControls {
 public:
  virtual ~OptionControls() = default;
  // Makes the control of field: named field.control, captioned (a check box) or accessibly named
  // (an edit, when field.caption is not empty) by field.caption, a number edit within field.min
  // and field.max showing field.initial.
  virtual void MakeControl(const OptionField& field) = 0;
  virtual std::string Text(const OptionField& field) const = 0;
  virtual void SetText(const OptionField& field, const std::string& text) = 0;
  virtual bool Checked(const OptionField& field) const = 0;
  virtual void SetChecked(const OptionField& field, bool checked) = 0;
  virtual int Number(const OptionField& field) const = 0;
  virtual void SetNumber(const OptionField& field, int value) = 0;
};

// Whether the control of field is enabled while the controls show values: always, or while the
// check box it depends on (field.enabled_by) is ticked.
bool ControlEnabled(const OptionField& field, const ControlValues& values);

// Has controls make every row's control, in the table's (the tab) order.
void MakeOptionControls(OptionControls& controls);
// What the controls show.
ControlValues ReadOptionControls(const OptionControls& controls);
// Shows values: every control named in values is set, the others are left as they are.
void WriteOptionControls(const ControlValues& values, OptionControls& controls);

}  // namespace zemlo::desktop
