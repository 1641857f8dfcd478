// TfrmFilters, the "Filters" dialog: the ExcludePatterns and IncludePatterns lists, one pattern a
// line, and a field to try a path against them and the window's Exclude names ("would this path
// be taken, and by which rule?"). A pattern the engine cannot use shows its message, and OK is
// refused until it is fixed. The decisions are the core's (desktop/filter_lists.h). Window thread
// only.
#pragma once

#include <QDialog>

#include "desktop/filter_lists.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace zemlo::gui {

using desktop::FilterDraft;

class TfrmFilters final : public QDialog {
 public:
  explicit TfrmFilters(QWidget* parent = nullptr);

  // Shows *draft, runs the dialog modally and on OK stores the lists as edited. True on OK.
  bool Edit(FilterDraft* draft);
  void Load(const FilterDraft& draft);
  FilterDraft Draft() const;
  // OK: refused while a pattern cannot be used.
  void accept() override;

 private:
  // The pattern message, OK's state and the try field's answer, after any edit.
  void Update();

  std::string exclude_names_;
  QPlainTextEdit* edtExcludePatterns;
  QPlainTextEdit* edtIncludePatterns;
  QLabel* lblPatternError;
  QLineEdit* edtTryPath;
  QCheckBox* chkTryFolder;
  QLabel* lblTryAnswer;
  QDialogButtonBox* buttons;
};

}  // namespace zemlo::gui
