#include "gui/results_filter_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QStylePainter>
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

// A status's switch. Checked means its rows are shown, and it looks it: raised as a button that
// is ready, where a checked tool button is drawn pressed in. Unchecked (hidden rows) it is drawn
// pressed in, its caption greyed.
class FilterSwitch final : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    if (isChecked()) {
      option.state &= ~(QStyle::State_On | QStyle::State_Sunken);
      option.state |= QStyle::State_Raised;
    } else {
      option.state |= QStyle::State_Sunken | QStyle::State_On;
      option.state &= ~QStyle::State_Raised;
      // Halfway to the button's colour: grey on the light and on the dark palette, and still
      // readable.
      const QColor text = option.palette.color(QPalette::ButtonText);
      const QColor back = option.palette.color(QPalette::Button);
      const QColor grey((text.red() + back.red()) / 2, (text.green() + back.green()) / 2,
                        (text.blue() + back.blue()) / 2);
      option.palette.setColor(QPalette::ButtonText, grey);
    }
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
  }
};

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

  static_assert(std::size(kToggles) == std::tuple_size_v<decltype(toggles_)>);
  for (std::size_t i = 0; i < toggles_.size(); ++i) {
    const ToggleSpec& spec = kToggles[i];
    auto* button = new FilterSwitch(this);
    button->setObjectName(QLatin1String(spec.object_name));
    button->setCheckable(true);
    button->setChecked(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const QString name = Q(StatusName(spec.status));
    button->setAccessibleName(QStringLiteral("Show %1 rows").arg(name));
    button->setToolTip(QStringLiteral("Show or hide the rows of status %1").arg(name));
    connect(button, &QToolButton::toggled, this, [this] { Apply(); });
    layout->addWidget(button);
    toggles_[i] = {spec.status, spec.shown, button};
  }

  // Unknown rows are always shown (no switch hides them), and counted here when there are any.
  lbl_unknown_ = new QLabel(this);
  lbl_unknown_->setObjectName(QStringLiteral("lblFilterUnknown"));
  lbl_unknown_->setToolTip(
      QStringLiteral("Rows whose pair could not be compared; they are always shown"));
  lbl_unknown_->hide();
  layout->addWidget(lbl_unknown_);

  edt_filter_ = new QLineEdit(this);
  edt_filter_->setObjectName(QStringLiteral("edtFilter"));
  edt_filter_->setPlaceholderText(QStringLiteral("Filter by path (Ctrl+F)"));
  edt_filter_->setAccessibleName(QStringLiteral("Filter by path"));
  edt_filter_->setToolTip(QStringLiteral("Shows only the rows whose path contains this text"));
  // The field's clear button, shown while it holds text, is the one tool button the field
  // makes; it has no name of its own for assistive tools.
  edt_filter_->setClearButtonEnabled(true);
  for (QToolButton* clear : edt_filter_->findChildren<QToolButton*>()) {
    clear->setAccessibleName(QStringLiteral("Clear the filter"));
    clear->setToolTip(QStringLiteral("Clear the filter"));
  }
  // Applied at every keystroke: a change of the filter over 50,000 rows takes a few
  // milliseconds (bench/results_filter_bench.cpp).
  connect(edt_filter_, &QLineEdit::textChanged, this, [this] { Apply(); });
  layout->addWidget(edt_filter_, 1);

  // Off: what the filters left out is not listed. On: it is, greyed, its rule in the Action
  // column; those rows are never acted on.
  chk_show_excluded_ = new QCheckBox(QStringLiteral("Show excluded"), this);
  chk_show_excluded_->setObjectName(QStringLiteral("chkShowExcluded"));
  chk_show_excluded_->setAccessibleName(QStringLiteral("Show excluded"));
  chk_show_excluded_->setToolTip(
      QStringLiteral("List what the filters left out, greyed, with the rule that matched"));
  connect(chk_show_excluded_, &QCheckBox::toggled, this, [this] { Apply(); });
  layout->addWidget(chk_show_excluded_);

  // While a filter is on: how many rows it lets through.
  lbl_shown_ = new QLabel(this);
  lbl_shown_->setObjectName(QStringLiteral("lblFilterShown"));
  lbl_shown_->setAccessibleDescription(QStringLiteral("Rows shown"));
  lbl_shown_->hide();
  layout->addWidget(lbl_shown_);

  connect(model_, &ResultsModel::CountsChanged, this, [this] { UpdateCaptions(); });
  // The rows shown change when rows arrive and when the filter changes.
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { UpdateShownCount(); });
  connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { UpdateShownCount(); });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { UpdateShownCount(); });
  UpdateCaptions();
  Apply();
}

bool ResultsFilterBar::FilterOn() const {
  for (const Toggle& toggle : toggles_) {
    if (!toggle.button->isChecked()) return true;
  }
  return !edt_filter_->text().isEmpty();
}

void ResultsFilterBar::UpdateShownCount() {
  if (!FilterOn()) {
    lbl_shown_->hide();
    return;
  }
  int total = 0;
  for (int status = 0; status < kStatusCount; ++status) {
    total += model_->StatusCount(static_cast<TEntryStatus>(status));
  }
  if (chk_show_excluded_->isChecked()) total += model_->ExcludedCount();
  const QString text = QStringLiteral("%L1 of %L2 rows shown").arg(model_->ShownCount()).arg(total);
  if (lbl_shown_->text() != text) lbl_shown_->setText(text);
  lbl_shown_->show();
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
  filter.show_excluded = chk_show_excluded_->isChecked();
  model_->SetFilter(filter);
  UpdateShownCount();
}

void ResultsFilterBar::UpdateCaptions() {
  for (const Toggle& toggle : toggles_) {
    const int count = model_->StatusCount(toggle.status);
    toggle.button->setText(QStringLiteral("%1 (%2)").arg(Q(StatusName(toggle.status))).arg(count));
    toggle.button->setAccessibleDescription(count == 1 ? QStringLiteral("1 row")
                                                       : QStringLiteral("%1 rows").arg(count));
  }
  const int excluded = model_->ExcludedCount();
  chk_show_excluded_->setText(excluded > 0 ? QStringLiteral("Show excluded (%1)").arg(excluded)
                                           : QStringLiteral("Show excluded"));
  const int unknown = model_->StatusCount(TEntryStatus::Unknown);
  lbl_unknown_->setText(
      QStringLiteral("%1 (%2)").arg(Q(StatusName(TEntryStatus::Unknown))).arg(unknown));
  lbl_unknown_->setVisible(unknown > 0);
  UpdateShownCount();
}

std::vector<QWidget*> ResultsFilterBar::TabOrder() const {
  std::vector<QWidget*> order;
  for (const Toggle& t : toggles_) order.push_back(t.button);
  order.push_back(edt_filter_);
  order.push_back(chk_show_excluded_);
  return order;
}

}  // namespace zemlo::gui
