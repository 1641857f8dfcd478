// The window's option controls and the fields of TSyncOptions they show, as one table: each row
// binds a control, by its object name, to a field, so that a new option is one row here plus its
// control. The table, ControlValues and the two mappings are plain data without Qt, so that tests
// reach every rule without a display; OptionsForm copies between the controls and ControlValues.
// The table is thread-neutral; OptionsForm belongs to the window's thread.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "zemlo/engine/options.h"
#include "zemlo/engine/summary.h"

class QWidget;

namespace zemlo::gui {

// Limits of the two spin edits.
inline constexpr int kMinDays = 1;
inline constexpr int kMaxDays = 3650;
inline constexpr int kDefaultDays = 7;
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

// One row of the table. Only the members of its kind are set.
struct OptionField {
  const char* control;  // the control's object name
  ControlKind kind;
  // kText (a line edit): the field, and what reading it from the edit does to the text.
  std::string TSyncOptions::*text = nullptr;
  std::string (*clean)(std::string_view) = nullptr;
  bool blank_keeps_edit = false;  // a blank stored value leaves the edit as it is
  // kCheck (a check box).
  bool TSyncOptions::*check = nullptr;
  // kNumber (a spin edit): its limits and the value it starts with; store puts a shown value into
  // the options, show gives what the edit shows for options (shown: what it shows now).
  int min = 0, max = 0, initial = 0;
  void (*store)(int value, TSyncOptions* options) = nullptr;
  int (*show)(const TSyncOptions& options, int shown) = nullptr;
};

// Every row, in the window's tab order.
std::span<const OptionField> OptionFields();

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
// AllowMassDeletion comes from keep_allow_mass_deletion: the window has no control for it and
// keeps what the last loaded profile said.
TSyncOptions OptionsFromWindow(const ControlValues& values, const Credentials& creds,
                               bool keep_allow_mass_deletion = false);

// Shows a loaded record: the texts as stored (an empty log folder leaves the edit alone), the
// ticks, the days only when at least 1, the threads through EffectiveCopyThreads (4 when below 1),
// and the four credentials.
void OptionsToWindow(const TSyncOptions& options, ControlValues* values, Credentials* creds);

// The table's controls below a window. Creating it finds every control by its object name (each
// must exist) and gives the spin edits their limits and initial values.
class OptionsForm {
 public:
  explicit OptionsForm(QWidget* window);

  ControlValues Read() const;
  void Write(const ControlValues& values);

 private:
  struct Bound {
    const OptionField* field;
    QWidget* control;
  };
  std::vector<Bound> bound_;
};

}  // namespace zemlo::gui
