// The bar above the results list that filters it: one switch per status (New, Newer, Older, Same,
// Right-only) whose caption carries the status's count, checked (and raised) while its rows are
// shown, the count of Unknown rows (always shown) when there are any, a text field that keeps the
// rows whose path contains its text, a switch that lists what the filters left out, and, while a
// filter is on, how many rows it shows. It drives a ResultsModel and knows nothing of the window.
// Window thread only.
#pragma once

#include <QWidget>
#include <array>
#include <vector>

#include "gui/results_model.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace zemlo::gui {

class ResultsFilterBar final : public QWidget {
  Q_OBJECT

 public:
  // Every switch on and the text empty; the model's filter is set to match. model must outlive
  // the bar.
  explicit ResultsFilterBar(ResultsModel* model, QWidget* parent = nullptr);

  // The text field, for the window's shortcut that focuses it.
  QLineEdit* TextField() const { return edt_filter_; }
  // Turns every switch on and empties the text; the model then shows every row.
  void Reset();
  // Its controls in Tab order: the switches from left to right, the text field, then Show
  // excluded.
  std::vector<QWidget*> TabOrder() const;

 private:
  struct Toggle {
    TEntryStatus status;
    bool ResultsFilter::*shown;
    QToolButton* button;
  };

  // Sets the model's filter from the controls.
  void Apply();
  // Shows the model's per-status counts in the switches' captions.
  void UpdateCaptions();
  // True when a switch is off or the text is not empty.
  bool FilterOn() const;
  // "N of M rows shown" while a filter is on; hidden while every row is shown.
  void UpdateShownCount();

  ResultsModel* model_;
  std::array<Toggle, 5> toggles_;
  QLineEdit* edt_filter_;
  QLabel* lbl_shown_;
  QCheckBox* chk_show_excluded_;  // lists what the filters left out, with the rule
  QLabel* lbl_unknown_;           // "Unknown (n)" beside the switches while there are such rows
  bool resetting_ = false;        // Reset applies once, not once per control it changes
};

}  // namespace zemlo::gui
