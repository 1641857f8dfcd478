// The held-versions dialog: the Qt face of desktop/held_versions.h. It shows the versions the
// destination's holding folder keeps (filter by path text, order by path or time), and puts the
// selected ones back at their original places or below a folder picked through the prompter;
// what it lists, shows and says comes from the core. Every control is named (objectName and
// accessible name) and reached by Tab. Window thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/held_versions.h"
#include "gui/prompter.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace zemlo::gui {

class HeldVersionsModel;

class HeldVersionsDialog final : public QDialog {
  Q_OBJECT

 public:
  // held: listed already (OpenHeldVersions). prompter answers the folder picker and shows the
  // restores' boxes, and must outlive the dialog; log gets every line of a restore.
  HeldVersionsDialog(std::unique_ptr<desktop::HeldVersions> held, Prompter* prompter,
                     std::function<void(const std::string&)> log, QWidget* parent = nullptr);
  ~HeldVersionsDialog() override;

 private:
  // Restores the selected rows' versions into the destination (to_folder false) or below a
  // folder the user picks.
  void Restore(bool to_folder);
  void SetOrder(desktop::HeldOrder order);
  // The list, the count and the buttons after the core's rows changed.
  void Refresh();
  void UpdateButtons();
  std::vector<int> SelectedRows() const;

  std::unique_ptr<desktop::HeldVersions> held_;
  Prompter* prompter_;
  std::function<void(const std::string&)> log_;
  HeldVersionsModel* model_ = nullptr;
  QLineEdit* filter_ = nullptr;         // edtHeldFilter
  QComboBox* order_ = nullptr;          // cmbHeldOrder
  QTableView* list_ = nullptr;          // lvHeldVersions
  QLabel* count_ = nullptr;             // lblHeldCount
  QPushButton* to_original_ = nullptr;  // btnRestoreOriginal
  QPushButton* to_folder_ = nullptr;    // btnRestoreToFolder
  QPushButton* close_ = nullptr;        // btnHeldClose
};

}  // namespace zemlo::gui
