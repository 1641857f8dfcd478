/*
 * Keeps a results model's filter in step with a row of status switches and a text field. A
 * constant table ties each status to its filter flag and object name; the constructor copies it
 * into toggles_ together with the buttons, and the methods loop over that. Changes to the controls
 * go to the model through Apply, which rebuilds the filter as a whole, while the counts come back
 * through CountsChanged into the captions.
 */
#include "gui/results_filter_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <iterator>
#include <tuple>

namespace zemlo::gui {

namespace {

struct ToggleSpec {
  TEntryStatus status;
  // A pointer to member, so that Apply can set the right flag in a plain loop instead of a switch
  // over the statuses.
  bool ResultsFilter::*shown;
  const char* object_name;
};

// In the list's status order; Unknown has no switch (see ResultsFilter).
constexpr ToggleSpec kToggles[] = {
    {TEntryStatus::New, &ResultsFilter::show_new, "btnFilterNew"},
    {TEntryStatus::Newer, &ResultsFilter::show_newer, "btnFilterNewer"},
    {TEntryStatus::Older, &ResultsFilter::show_older, "btnFilterOlder"},
    {TEntryStatus::Same, &ResultsFilter::show_same, "btnFilterSame"},
    {TEntryStatus::RightOnly, &ResultsFilter::show_right_only, "btnFilterRightOnly"},
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ResultsFilterBar::ResultsFilterBar(ResultsModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setAccessibleName(QStringLiteral("Results filter"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* caption = new QLabel(QStringLiteral("Show:"), this);
  caption->setObjectName(QStringLiteral("lblFilterShow"));
  layout->addWidget(caption);

  // The loop below runs to the size of toggles_ but indexes kToggles, so a status added to one
  // must be added to the other.
  static_assert(std::size(kToggles) == std::tuple_size_v<decltype(toggles_)>);
  for (std::size_t i = 0; i < toggles_.size(); ++i) {
    const ToggleSpec& spec = kToggles[i];
    auto* button = new QToolButton(this);
    button->setObjectName(QLatin1String(spec.object_name));
    button->setCheckable(true);
    // Checked before toggled is connected: Apply reads edt_filter_, which does not exist yet at
    // this point.
    button->setChecked(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const QString name = Q(StatusName(spec.status));
    button->setAccessibleName(QStringLiteral("Show %1 rows").arg(name));
    button->setToolTip(QStringLiteral("Show or hide the rows of status %1").arg(name));
    connect(button, &QToolButton::toggled, this, [this] { Apply(); });
    layout->addWidget(button);
    toggles_[i] = {spec.status, spec.shown, button};
  }

  edt_filter_ = new QLineEdit(this);
  edt_filter_->setObjectName(QStringLiteral("edtFilter"));
  edt_filter_->setPlaceholderText(QStringLiteral("Filter by path (Ctrl+F)"));
  edt_filter_->setClearButtonEnabled(true);
  edt_filter_->setAccessibleName(QStringLiteral("Filter by path"));
  edt_filter_->setToolTip(QStringLiteral("Shows only the rows whose path contains this text"));
  // Applied at every keystroke: a change of the filter over 50,000 rows takes a few
  // milliseconds (bench/results_filter_bench.cpp).
  connect(edt_filter_, &QLineEdit::textChanged, this, [this] { Apply(); });
  layout->addWidget(edt_filter_, 1);

  connect(model_, &ResultsModel::CountsChanged, this, [this] { UpdateCaptions(); });
  // The buttons have no text until this call, and the model may already hold rows whose counts
  // were signalled earlier.
  UpdateCaptions();
  Apply();
}

void ResultsFilterBar::Reset() {
  // Each control changed below emits its signal at once and so calls Apply. With two switches off
  // and some text, that would be three filter changes in a row; the flag drops them and the one
  // call at the end does the work.
  resetting_ = true;
  for (const Toggle& toggle : toggles_) toggle.button->setChecked(true);
  edt_filter_->clear();
  resetting_ = false;
  Apply();
}

void ResultsFilterBar::Apply() {
  if (resetting_) return;
  ResultsFilter filter;
  for (const Toggle& toggle : toggles_) filter.*toggle.shown = toggle.button->isChecked();
  filter.text = edt_filter_->text();
  model_->SetFilter(filter);
}

// A count of 3 for New gives a caption that ends in "(3)" and the description "3 rows"; a count of
// 1 gets the singular.
void ResultsFilterBar::UpdateCaptions() {
  for (const Toggle& toggle : toggles_) {
    const int count = model_->StatusCount(toggle.status);
    toggle.button->setText(QStringLiteral("%1 (%2)").arg(Q(StatusName(toggle.status))).arg(count));
    toggle.button->setAccessibleDescription(count == 1 ? QStringLiteral("1 row")
                                                       : QStringLiteral("%1 rows").arg(count));
  }
}

std::vector<QWidget*> ResultsFilterBar::TabOrder() const {
  std::vector<QWidget*> order;
  for (const Toggle& t : toggles_) order.push_back(t.button);
  order.push_back(edt_filter_);
  return order;
}

}  // namespace zemlo::gui
