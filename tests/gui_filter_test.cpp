// The results list's filter: which rows the model shows for each combination of status switches
// and path text, rows arriving and updated under a filter, sorting under a filter, the filter bar
// driving the model, and the CSV export of a filtered list; what the model gives tooltips and
// screen readers, and the question boxes' mnemonics. On Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QToolButton>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gui/csv_export.h"
#include "gui/prompter.h"
#include "gui/results_filter_bar.h"
#include "gui/results_model.h"
#include "gui/window_logic.h"
#include "platform/clock.h"
#include "tests/support/temp_dir.h"

namespace zemlo::gui {
namespace {

using zemlo::testing::ReadFile;
using zemlo::testing::TempDir;

// Gives each row contents that follow from its number and status, so an expected cell can be
// worked out by hand. Unknown and RightOnly get their code by name; the other statuses are cast,
// which relies on New, Newer, Older and Same having the same numbers in TEntryStatus and TRowCode.
TRow MakeRow(int32_t no, TEntryStatus status, const std::string& path) {
  TRow row;
  row.RowNo = no;
  row.Status = status;
  row.Side = status == TEntryStatus::RightOnly ? TRowSide::Right : TRowSide::Left;
  row.Code = status == TEntryStatus::Unknown     ? TRowCode::Unknown
             : status == TEntryStatus::RightOnly ? TRowCode::RightOnly
                                                 : static_cast<TRowCode>(status);
  // A size that names its row: row 7 has 700 bytes and is exported as "700 B".
  row.Bytes = 100 * no;
  row.Action = status == TEntryStatus::RightOnly ? "none" : "to copy";
  row.FullPath = path;
  return row;
}

// One row of each status, two Unknown rows, paths in mixed letter case and one outside ASCII.
const std::vector<TRow>& SampleRows() {
  // The tests below refer to these rows by number and spell out which ones pass, so a changed
  // status or path, or an added row, changes expected lists and counts throughout the file.
  static const std::vector<TRow> rows = {
      MakeRow(1, TEntryStatus::New, "/s/Photos/A.jpg"),
      MakeRow(2, TEntryStatus::Newer, "/s/docs/readme.txt"),
      MakeRow(3, TEntryStatus::Older, "/s/photos/b.JPG"),
      MakeRow(4, TEntryStatus::Same, "/s/music/c.mp3"),
      MakeRow(5, TEntryStatus::Unknown, "/s/photos/unreadable.raw"),
      MakeRow(6, TEntryStatus::RightOnly, "/d/old/photos.bak"),
      MakeRow(7, TEntryStatus::Unknown, "/s/docs/locked.doc"),
      MakeRow(8, TEntryStatus::New, "/s/\xC3\x84RGER/x.txt"),  // "ÄRGER"
  };
  return rows;
}

// AddRow alone shows nothing in a view; the rows are announced and counted at Flush. Tests that
// look at the state between the two call them separately instead of using this helper.
void Fill(ResultsModel& model, const std::vector<TRow>& rows) {
  for (const TRow& row : rows) model.AddRow(row);
  model.Flush();
}

// The row numbers a view of model shows, top to bottom, read through the view's interface.
std::vector<int> ShownNumbers(const ResultsModel& model) {
  std::vector<int> numbers;
  for (int r = 0; r < model.rowCount(); ++r) {
    numbers.push_back(model.data(model.index(r, kColNumber)).toString().toInt());
  }
  return numbers;
}

// Every position maps to its view row and back, and hidden positions to -1.
void ExpectConsistentMapping(const ResultsModel& model) {
  // Walks the positions in order and expects the shown ones to get view rows 0, 1, 2 and so on
  // without gaps. A filter may therefore leave rows out but never reorder them. With positions 0
  // to 3 of which 1 is hidden, the view rows must be 0, -1, 1, 2.
  EXPECT_EQ(model.ShownCount(), model.rowCount());
  int view_row = 0;
  for (int position = 0; position < model.RowTotal(); ++position) {
    const int shown = model.ShownRowOfPosition(position);
    if (shown < 0) continue;
    EXPECT_EQ(shown, view_row) << "position " << position;
    EXPECT_EQ(model.PositionOfShownRow(shown), position);
    // Compares the cell read through the view with the same cell read by position, so that a
    // mapping consistent in its numbers but pointing at the wrong row is noticed too.
    EXPECT_EQ(model.data(model.index(shown, kColPath)).toString().toStdString(),
              model.CellText(position, kColPath));
    ++view_row;
  }
  // Hidden positions are skipped above, so this total is what catches a row that the model counts
  // as shown but maps to -1.
  EXPECT_EQ(view_row, model.ShownCount());
  EXPECT_EQ(model.PositionOfShownRow(-1), -1);
  EXPECT_EQ(model.PositionOfShownRow(model.ShownCount()), -1);
  // RowTotal() is one past the last position, and like a view row out of range it must answer -1
  // rather than wrap or read beyond the rows.
  EXPECT_EQ(model.ShownRowOfPosition(model.RowTotal()), -1);
}

// Starts with the five switches off and turns on the named ones. The braces fill the members in
// declaration order, so the five switches must stay ahead of the text in ResultsFilter. Unknown
// rows have no switch: Only({}) still shows rows 5 and 7.
ResultsFilter Only(std::initializer_list<bool ResultsFilter::*> shown, const char* text = "") {
  ResultsFilter filter{false, false, false, false, false, QString::fromUtf8(text)};
  for (bool ResultsFilter::*field : shown) filter.*field = true;
  return filter;
}

// A default filter has the switches on and no text, so here the text alone decides.
ResultsFilter AllWith(const char* text) {
  ResultsFilter filter;
  filter.text = QString::fromUtf8(text);
  return filter;
}

// The opposite of Only: the switches keep their default of on, and the one given is turned off.
ResultsFilter AllBut(bool ResultsFilter::*hidden, const char* text = "") {
  ResultsFilter filter;
  filter.*hidden = false;
  filter.text = QString::fromUtf8(text);
  return filter;
}

// --- Which rows a filter shows --------------------------------------------------------------

struct FilterCase {
  const char* name;
  ResultsFilter filter;
  std::vector<int> shown;  // row numbers in display order
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FilterCase. Without it a failure would print the bytes of the struct instead of the case's name.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class ResultsFilterTest : public ::testing::TestWithParam<FilterCase> {};

// The expected order is read from the model's own sorted positions, so this test shows that
// filtering keeps the sorted order, not that the sort itself is right. The second argument of Sort
// means descending; false sorts the paths upwards.
TEST_P(ResultsFilterTest, ShowsThePassingRowsInOrderAndMapsPositions) {
  ResultsModel model;
  Fill(model, SampleRows());
  model.Sort(kColPath, false);  // positions differ from arrival order
  model.SetFilter(GetParam().filter);
  std::vector<int> expected;  // the expected rows, in the sorted order
  for (int position = 0; position < model.RowTotal(); ++position) {
    const int no = model.Row(position).row.RowNo;
    for (int wanted : GetParam().shown) {
      if (wanted == no) expected.push_back(no);
    }
  }
  // A case that names a row number missing from the model would otherwise just lose it from the
  // expected list; comparing the sizes makes such a mistake fail here.
  ASSERT_EQ(expected.size(), GetParam().shown.size());
  EXPECT_EQ(ShownNumbers(model), expected);
  ExpectConsistentMapping(model);
  // Showing everything again brings back every row.
  model.SetFilter(ResultsFilter{});
  EXPECT_EQ(model.ShownCount(), model.RowTotal());
  ExpectConsistentMapping(model);
}

using F = ResultsFilter;
// Rows 5 and 7 are Unknown, so they pass whatever the switches say and are dropped by text alone.
// In "TextIgnoresCase" the text fits rows 1, 3, 5 and 6, and the New switch then removes row 1,
// leaving 3, 5, 6. The case names become part of the test names, so they must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultsFilterTest,
    ::testing::Values(
        FilterCase{"Everything", F{}, {1, 2, 3, 4, 5, 6, 7, 8}},
        FilterCase{"NewOff", AllBut(&F::show_new), {2, 3, 4, 5, 6, 7}},
        FilterCase{"RightOnlyOff", AllBut(&F::show_right_only), {1, 2, 3, 4, 5, 7, 8}},
        FilterCase{"OnlySame", Only({&F::show_same}), {4, 5, 7}},
        FilterCase{"OnlyNewerAndOlder", Only({&F::show_newer, &F::show_older}), {2, 3, 5, 7}},
        FilterCase{"AllOffKeepsUnknown", Only({}), {5, 7}},
        FilterCase{"TextIgnoresCase", AllBut(&F::show_new, "PHOTOS"), {3, 5, 6}},
        FilterCase{"TextMatchesAnywhereInThePath", AllWith("jpg"), {1, 3}},
        FilterCase{"TextOutsideAscii", AllWith("\xC3\xA4rger"), {8}},
        FilterCase{"TextAndSwitches", Only({&F::show_right_only}, "photos"), {5, 6}},
        FilterCase{"UnknownAnswersToTextAlone", Only({}, "docs"), {7}},
        FilterCase{"TextThatMatchesNothing", AllWith("zzz"), {}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// --- The model under a filter ---------------------------------------------------------------

class FilteredModelTest : public ::testing::Test {
 protected:
  // Connected before a test touches the model, so the records hold its signals from the first
  // filter or row on. A test interested in later signals clears the record first.
  void SetUp() override {
    QObject::connect(&model_, &ResultsModel::CountsChanged, [this] { ++counts_changed_; });
    QObject::connect(&model_, &ResultsModel::rowsInserted,
                     [this](const QModelIndex&, int first, int last) {
                       inserted_.push_back({first, last});
                     });
    QObject::connect(&model_, &ResultsModel::dataChanged,
                     [this](const QModelIndex& top_left, const QModelIndex& bottom_right) {
                       changed_rows_.push_back({top_left.row(), bottom_right.row()});
                     });
  }
  // Looks through hidden rows as well as shown ones. Positions change with sorting, so tests look
  // them up by row number at the moment of use; -1 means that no row has the number.
  int PositionOf(int no) const {
    for (int position = 0; position < model_.RowTotal(); ++position) {
      if (model_.Row(position).row.RowNo == no) return position;
    }
    return -1;
  }

  ResultsModel model_;
  int counts_changed_ = 0;
  // First and last view row of each insertion, both inclusive: {1, 2} stands for two rows.
  std::vector<std::pair<int, int>> inserted_;
  std::vector<std::pair<int, int>> changed_rows_;
};

// The first flush brings rows 1 to 3, of which only 3 passes, giving the insertion {0, 0}. The
// second brings rows 4 to 8, of which 5 and 6 pass, giving {1, 2}.
TEST_F(FilteredModelTest, RowsArrivingUnderAFilterAreFilteredAtEachFlush) {
  model_.SetFilter(AllBut(&F::show_new, "photos"));
  const std::vector<TRow>& rows = SampleRows();
  for (int i = 0; i < 3; ++i) model_.AddRow(rows[i]);
  EXPECT_EQ(model_.ShownCount(), 0);  // nothing announced yet
  // Position 2 is row 3, which passes the filter; it has no view row only because it has not been
  // flushed.
  EXPECT_EQ(model_.ShownRowOfPosition(2), -1);
  model_.Flush();
  EXPECT_EQ(ShownNumbers(model_), (std::vector<int>{3}));
  for (std::size_t i = 3; i < rows.size(); ++i) model_.AddRow(rows[i]);
  model_.Flush();
  model_.Flush();  // nothing new: no insertion, no count change
  EXPECT_EQ(ShownNumbers(model_), (std::vector<int>{3, 5, 6}));
  // One insertion per flush, of the passing rows only, appended below the shown ones.
  EXPECT_EQ(inserted_, (std::vector<std::pair<int, int>>{{0, 0}, {1, 2}}));
  // Two flushes brought rows. Neither the empty third flush nor setting the filter may add to
  // this, as the counts depend on the rows and not on what is shown.
  EXPECT_EQ(counts_changed_, 2);
  ExpectConsistentMapping(model_);
}

// The filter hides all eight rows, so a count taken from the shown rows would be 0 for each
// status. The counts expected here add up to the eight.
TEST_F(FilteredModelTest, CountsCoverEveryRowShownOrNotAndClearResetsThemButNotTheFilter) {
  model_.SetFilter(Only({}, "nothing matches"));
  Fill(model_, SampleRows());
  EXPECT_EQ(model_.ShownCount(), 0);
  EXPECT_EQ(model_.StatusCount(TEntryStatus::New), 2);
  EXPECT_EQ(model_.StatusCount(TEntryStatus::Newer), 1);
  EXPECT_EQ(model_.StatusCount(TEntryStatus::Older), 1);
  EXPECT_EQ(model_.StatusCount(TEntryStatus::Same), 1);
  EXPECT_EQ(model_.StatusCount(TEntryStatus::Unknown), 2);
  EXPECT_EQ(model_.StatusCount(TEntryStatus::RightOnly), 1);
  EXPECT_EQ(counts_changed_, 1);

  model_.Clear();
  EXPECT_EQ(counts_changed_, 2);
  for (TEntryStatus s : {TEntryStatus::New, TEntryStatus::Unknown, TEntryStatus::RightOnly}) {
    EXPECT_EQ(model_.StatusCount(s), 0);
  }
  // Clear drops the rows but keeps the filter, so the next rows to arrive are filtered as before.
  EXPECT_EQ(model_.Filter(), Only({}, "nothing matches"));
  EXPECT_EQ(model_.ShownCount(), 0);
  // The lookup by path must be emptied along with the rows, or it would return positions that no
  // longer exist.
  EXPECT_EQ(model_.FindRow("/s/docs/locked.doc"), -1);
}

// Row 3 is hidden by the Older switch and row 6 by the text, since "/d/old/photos.bak" has no "s/"
// in it. View row 3 is therefore row 5 before the sort.
TEST_F(FilteredModelTest, SortingKeepsTheFilterAndTheSelectedRow) {
  Fill(model_, SampleRows());
  model_.SetFilter(AllBut(&F::show_older, "s/"));                    // rows 1, 2, 4, 5, 7, 8
  const QPersistentModelIndex selected = model_.index(3, kColPath);  // row 5
  ASSERT_EQ(model_.data(selected).toString().toStdString(), "/s/photos/unreadable.raw");
  model_.Sort(kColPath, true);
  std::vector<int> expected;
  for (int position = 0; position < model_.RowTotal(); ++position) {
    const int no = model_.Row(position).row.RowNo;
    // Rows 3 and 6 are the two that the filter hides.
    if (no != 3 && no != 6) expected.push_back(no);
  }
  EXPECT_EQ(ShownNumbers(model_), expected);
  // Makes sure the sort moved something; if the order were still that of arrival, the checks
  // around it would prove nothing.
  EXPECT_NE(expected, (std::vector<int>{1, 2, 4, 5, 7, 8}));
  ExpectConsistentMapping(model_);
  // A persistent index follows its row only if the model updates it while sorting. It must still
  // be valid and lead to row 5, wherever that row now stands.
  ASSERT_TRUE(selected.isValid());
  EXPECT_EQ(model_.data(selected).toString().toStdString(), "/s/photos/unreadable.raw");
  EXPECT_EQ(model_.PositionOfShownRow(selected.row()), PositionOf(5));
  // Rows arriving after the sort are appended and filtered as well.
  model_.AddRow(MakeRow(9, TEntryStatus::Older, "/s/late-older"));
  model_.AddRow(MakeRow(10, TEntryStatus::Same, "/s/late-same"));
  model_.Flush();
  // Row 10 passes and comes last although the list is sorted. Row 9 has the text "s/" in its path
  // as well, so it is the Older switch that hides it.
  EXPECT_EQ(ShownNumbers(model_).back(), 10);
  EXPECT_EQ(model_.ShownRowOfPosition(PositionOf(9)), -1);
  ExpectConsistentMapping(model_);
}

TEST_F(FilteredModelTest, UpdatesOfAHiddenRowAreKeptAndRepaintOnlyShownRows) {
  Fill(model_, SampleRows());
  model_.SetFilter(Only({&F::show_older, &F::show_same}));  // rows 3, 4, 5, 7
  // Forgets whatever filling and filtering announced, so that the record holds only the updates
  // that follow.
  changed_rows_.clear();

  // Row 1 is hidden: its updates land, and no view row is repainted.
  EXPECT_TRUE(model_.SetRowProgress("/s/Photos/A.jpg", 40));
  EXPECT_TRUE(model_.SetRowResult("/s/Photos/A.jpg", "copied", int32_t(TRowCode::Done)));
  // The row was added as "/s/Photos/A.jpg"; finding it under another spelling shows that the
  // lookup by path ignores letter case.
  const int hidden = model_.FindRow("/s/photos/a.jpg");
  ASSERT_EQ(hidden, PositionOf(1));
  model_.SetRowAction(hidden, "skipped", int32_t(TRowCode::Same));
  // Packs a row code and a percentage into one value. The 51 is read back through RowDataPercent
  // at the end of the test, once the row is shown again.
  model_.SetRowData(hidden, MakeRowData(int32_t(TRowCode::Same), 51));
  EXPECT_EQ(model_.PositionOfRowId(model_.Row(hidden).id), hidden);
  EXPECT_TRUE(changed_rows_.empty());
  EXPECT_EQ(model_.CellText(hidden, kColAction), "skipped");

  // Row 4 is the second shown row: its repaints name view row 1, not its position 3.
  EXPECT_TRUE(model_.SetRowProgress("/s/music/c.mp3", 10));
  EXPECT_TRUE(model_.SetRowResult("/s/music/c.mp3", "copied", int32_t(TRowCode::Done)));
  model_.SetRowAction(model_.FindRow("/s/music/c.mp3"), "again", int32_t(TRowCode::Done));
  // One repaint for each of the three updates. Rows 3, 4, 5, 7 are shown, so row 4 at position 3
  // is view row 1.
  EXPECT_EQ(changed_rows_, (std::vector<std::pair<int, int>>{{1, 1}, {1, 1}, {1, 1}}));
  EXPECT_EQ(model_.data(model_.index(1, kColAction)).toString(), QStringLiteral("again"));

  // The list is unsorted, so with everything shown row 1 is view row 0 and displays what it was
  // given while hidden.
  model_.SetFilter(ResultsFilter{});
  EXPECT_EQ(model_.data(model_.index(0, kColAction)).toString(), QStringLiteral("skipped"));
  EXPECT_EQ(RowDataPercent(static_cast<uint16_t>(
                model_.data(model_.index(0, kColNumber), kRowDataRole).toUInt())),
            51);
}

// What a screen reader and a tooltip get of a row: the whole path (the Path cell elides), the
// reason an action was not done, the copy bar's percentage (the bar itself is paint only), and
// the two sides' sizes and times in the columns after Size.
TEST_F(FilteredModelTest, RowsReadOutTheirWholePathTheirReasonAndTheirCopysPercentage) {
  // A row with both sides present. The destination time is left unset on purpose: its cell must be
  // empty rather than show some default date.
  TRow pair = MakeRow(1, TEntryStatus::Newer, "/s/very/deep/folder/report.pdf");
  pair.HasSource = pair.HasDest = true;
  pair.SourceBytes = 1536;
  pair.DestBytes = 4;
  // FAT times store seconds in steps of two, so an even second such as 22 comes back unchanged; an
  // odd one would not.
  pair.SourceTime = PackFatTime(LocalDateTime{2026, 5, 4, 13, 7, 22});
  model_.AddRow(pair);
  model_.AddRow(MakeRow(2, TEntryStatus::New, "/s/blocked/a.txt"));
  model_.Flush();
  ASSERT_EQ(model_.columnCount(), kColumnCount);
  // Reads a role as text. A role without a value reads as the empty string, which is what the ""
  // expectations below rely on.
  auto at = [&](int row, int column, int role) {
    return model_.data(model_.index(row, column), role).toString().toStdString();
  };
  EXPECT_EQ(at(0, kColPath, Qt::ToolTipRole), "/s/very/deep/folder/report.pdf");
  for (int column = 0; column < kColumnCount; ++column)
    EXPECT_EQ(at(0, column, Qt::AccessibleDescriptionRole), "/s/very/deep/folder/report.pdf");
  EXPECT_EQ(at(0, kColSourceSize, Qt::DisplayRole), "1.50 KB");
  EXPECT_EQ(at(0, kColSourceTime, Qt::DisplayRole), "2026-05-04 13:07:22");
  EXPECT_EQ(at(0, kColDestSize, Qt::DisplayRole), "4 B");
  EXPECT_EQ(at(0, kColDestTime, Qt::DisplayRole), "");
  // Only the right-alignment bit is compared, since the role may carry a vertical alignment as
  // well.
  EXPECT_EQ(
      model_.data(model_.index(0, kColDestSize), Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
      Qt::AlignRight);

  // Before a copy reports progress the text is empty, not "0%", so a screen reader does not
  // announce a copy that has not begun.
  EXPECT_EQ(at(0, kColProgress, Qt::AccessibleTextRole), "");
  EXPECT_TRUE(model_.SetRowProgress("/s/very/deep/folder/report.pdf", 45));
  EXPECT_EQ(at(0, kColProgress, Qt::AccessibleTextRole), "45%");
  EXPECT_EQ(at(0, kColNumber, kProgressTextRole), "45%");

  // The reason is passed as a bare clause; the model puts "Not synchronized: " before it and a
  // full stop after it.
  EXPECT_TRUE(
      model_.SetRowNotDone("/s/blocked/a.txt", "its destination folder could not be listed"));
  EXPECT_EQ(at(1, kColAction, Qt::DisplayRole), "not synchronized");
  EXPECT_EQ(at(1, kColAction, Qt::ToolTipRole),
            "Not synchronized: its destination folder could not be listed.");
  EXPECT_EQ(at(1, kColPath, Qt::AccessibleDescriptionRole),
            "/s/blocked/a.txt - Not synchronized: its destination folder could not be listed.");
}

// The question boxes' buttons answer to Alt and their underlined letter.
TEST(QuestionBoxTest, YesAndNoHaveTheirMnemonics) {
  // Records the question AskYesNo asks, and answers No.
  struct Asking final : Prompter {
    void Message(const std::string&, const std::string&, BoxIcon) override {}
    // Keeps the question so that the box below is built from exactly what AskYesNo asked. AskYesNo
    // takes the result 0 as No and returns false.
    int Ask(const Question& q) override {
      question = q;
      return 0;
    }
    std::optional<std::string> PickFolder(const std::string&, const std::string&) override {
      return std::nullopt;
    }
    std::optional<std::string> SaveFile(const FileDialogSpec&) override { return std::nullopt; }
    std::optional<std::string> OpenFile(const FileDialogSpec&) override { return std::nullopt; }
    std::optional<std::string> PromptText(const std::string&, const std::string&,
                                          const std::string&) override {
      return std::nullopt;
    }
    Question question;
  } prompter;
  EXPECT_FALSE(AskYesNo(prompter, "Zemlo", "Stop it?"));
  // The box has no parent widget, so the unique_ptr is its owner.
  std::unique_ptr<QMessageBox> box(MakeQuestionBox(prompter.question, nullptr));
  const QList<QAbstractButton*> buttons = box->buttons();
  ASSERT_EQ(buttons.size(), 2);
  // The ampersand marks the underlined letter, and Qt derives the Alt shortcut from it; a caption
  // without one would leave the button without a shortcut.
  EXPECT_EQ(buttons[0]->text(), QStringLiteral("&Yes"));
  EXPECT_EQ(buttons[0]->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Y));
  EXPECT_EQ(buttons[1]->shortcut(), QKeySequence(Qt::ALT | Qt::Key_N));
}

// --- The filter bar -------------------------------------------------------------------------

class FilterBarTest : public ::testing::Test {
 protected:
  // Finds a switch by its object name. A missing one fails the test but still returns null,
  // because ASSERT cannot be used in a function that returns a value; callers that go on to use
  // the pointer depend on the name being right.
  QToolButton* Toggle(const char* name) {
    auto* button = bar_.findChild<QToolButton*>(QString::fromLatin1(name));
    EXPECT_NE(button, nullptr) << name;
    return button;
  }
  QLineEdit* Text() { return bar_.findChild<QLineEdit*>(QStringLiteral("edtFilter")); }
  // Types text into the field as keystrokes do.
  void Type(const QString& text) {
    // The events are delivered directly and at once, so the field needs no focus or running event
    // loop. Each character changes the text by itself, as it does for a user.
    for (QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(Text(), &press);
    }
  }

  // Declared before the bar, which is given its address: members are built in this order and
  // destroyed in reverse, so the model outlives the bar.
  ResultsModel model_;
  ResultsFilterBar bar_{&model_};
};

TEST_F(FilterBarTest, SwitchesAreOnNamedAndShowTheCountsOnceRowsArrive) {
  struct Expected {
    const char* name;
    const char* accessible;
    const char* caption;
  };
  const Expected expected[] = {
      {"btnFilterNew", "Show New rows", "New (2)"},
      {"btnFilterNewer", "Show Newer rows", "Newer (1)"},
      {"btnFilterOlder", "Show Older rows", "Older (1)"},
      {"btnFilterSame", "Show Same rows", "Same (1)"},
      {"btnFilterRightOnly", "Show Right-only rows", "Right-only (1)"},
  };
  EXPECT_EQ(Toggle("btnFilterNew")->text(), QStringLiteral("New (0)"));
  for (const TRow& row : SampleRows()) model_.AddRow(row);
  EXPECT_EQ(Toggle("btnFilterNew")->text(), QStringLiteral("New (0)"));  // not flushed yet
  model_.Flush();
  for (const Expected& e : expected) {
    QToolButton* button = Toggle(e.name);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isCheckable() && button->isChecked()) << e.name;
    EXPECT_EQ(button->accessibleName().toStdString(), e.accessible);
    EXPECT_EQ(button->text().toStdString(), e.caption);
  }
  ASSERT_NE(Text(), nullptr);
  EXPECT_EQ(bar_.TextField(), Text());
  EXPECT_EQ(Text()->placeholderText(), QStringLiteral("Filter by path (Ctrl+F)"));
  EXPECT_EQ(Text()->accessibleName(), QStringLiteral("Filter by path"));
  EXPECT_TRUE(Text()->isClearButtonEnabled());
  EXPECT_EQ(model_.ShownCount(), 8);

  // The captions follow the model's counts down to zero as well as up.
  model_.Clear();
  EXPECT_EQ(Toggle("btnFilterRightOnly")->text(), QStringLiteral("Right-only (0)"));
}

// New off leaves rows 2 to 7, and "Pho" narrows them to 3, 5, 6. New on again adds row 1 but not
// row 8, whose path lacks the text, and Older off then removes row 3.
TEST_F(FilterBarTest, ClickingASwitchOrTypingFiltersTheModelAndResetShowsEverything) {
  Fill(model_, SampleRows());
  Toggle("btnFilterNew")->click();
  EXPECT_FALSE(Toggle("btnFilterNew")->isChecked());
  EXPECT_EQ(ShownNumbers(model_), (std::vector<int>{2, 3, 4, 5, 6, 7}));
  Type(QStringLiteral("Pho"));
  EXPECT_EQ(ShownNumbers(model_), (std::vector<int>{3, 5, 6}));
  Toggle("btnFilterNew")->click();
  EXPECT_EQ(ShownNumbers(model_), (std::vector<int>{1, 3, 5, 6}));
  Toggle("btnFilterOlder")->click();
  EXPECT_EQ(ShownNumbers(model_), (std::vector<int>{1, 5, 6}));

  // Connected only now, so the resets caused by the clicks and keystrokes above are not counted.
  int resets = 0;
  QObject::connect(&model_, &ResultsModel::modelReset, [&] { ++resets; });
  bar_.Reset();
  EXPECT_EQ(resets, 1);  // one change of the filter, not one per control
  EXPECT_TRUE(Toggle("btnFilterOlder")->isChecked());
  EXPECT_TRUE(Text()->text().isEmpty());
  EXPECT_EQ(model_.Filter(), ResultsFilter{});
  EXPECT_EQ(model_.ShownCount(), 8);
}

// Of the 61725 rows in the cycle each status gets 15431, and the one left over goes to RightOnly,
// the first in the cycle, making 15432. With the 12345 New rows, each of the five captions carries
// a five-digit number.
TEST_F(FilterBarTest, FitsOneLineOfA1024PixelWindowWithLargeCounts) {
  std::vector<TRow> rows;
  const TEntryStatus cycle[] = {TEntryStatus::RightOnly, TEntryStatus::Newer, TEntryStatus::Older,
                                TEntryStatus::Same};
  for (int i = 0; i < 5 * 12345; ++i) {
    rows.push_back(MakeRow(i + 1, cycle[i % 4], "/p" + std::to_string(i)));
  }
  // These rows share a number and a path, as only their count matters here.
  for (int i = 0; i < 12345; ++i) rows.push_back(MakeRow(1, TEntryStatus::New, "/q"));
  Fill(model_, rows);
  EXPECT_EQ(Toggle("btnFilterRightOnly")->text(), QStringLiteral("Right-only (15432)"));
  // The window's list spans the window less its margins; the bar must not be wider.
  EXPECT_LT(bar_.minimumSizeHint().width(), 1000);
  EXPECT_LT(bar_.sizeHint().width(), 1000);
}

// --- Export of a filtered list --------------------------------------------------------------

// Saves to a fixed file and records messages.
class SavingPrompter final : public Prompter {
 public:
  explicit SavingPrompter(std::string file) : file_(std::move(file)) {}
  void Message(const std::string&, const std::string& text, BoxIcon) override {
    messages.push_back(text);
  }
  // Answers with the default button, so a question during the export would not stop the test.
  int Ask(const Question& q) override { return q.buttons[q.default_index].result; }
  std::optional<std::string> PickFolder(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> SaveFile(const FileDialogSpec&) override { return file_; }
  std::optional<std::string> OpenFile(const FileDialogSpec&) override { return std::nullopt; }
  std::optional<std::string> PromptText(const std::string&, const std::string&,
                                        const std::string&) override {
    return std::nullopt;
  }
  // An empty list after an export means that no message box was shown.
  std::vector<std::string> messages;

 private:
  std::string file_;
};

TEST(FilteredExportTest, WritesOnlyTheShownRowsInTheirShownOrder) {
  TempDir dir;
  ResultsModel model;
  Fill(model, SampleRows());
  model.Sort(kColNumber, true);
  model.SetFilter(Only({&F::show_older, &F::show_right_only}, "o"));  // rows 7, 6, 5, 3
  // Row 9 would pass the switch and the text, but it is not flushed; its absence from the file
  // shows that the export writes what the list displays and not what the model has merely
  // received.
  model.AddRow(MakeRow(9, TEntryStatus::Older, "/s/not/flushed"));
  SavingPrompter prompter(dir / "out.csv");
  const std::optional<std::string> status = ExportResultsCsv(prompter, model);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(prompter.messages.empty());
  // Compared byte for byte: the number stands bare, the other fields are quoted, and each line
  // ends with CR LF.
  EXPECT_EQ(ReadFile(dir / "out.csv"),
            CsvHeaderLine() +
                "7,\"Left\",\"Unknown\",\"700 B\",\"to copy\",\"/s/docs/locked.doc\",\"\"\r\n"
                "6,\"Right\",\"Right-only\",\"600 B\",\"none\",\"/d/old/photos.bak\",\"\"\r\n"
                "5,\"Left\",\"Unknown\",\"500 B\",\"to copy\",\"/s/photos/unreadable.raw\",\"\"\r\n"
                "3,\"Left\",\"Older\",\"300 B\",\"to copy\",\"/s/photos/b.JPG\",\"\"\r\n");
}

}  // namespace
}  // namespace zemlo::gui

// A main of its own is needed because the filter bar and the question box are widgets, and Qt
// requires a QApplication before the first widget is made. A platform already chosen in the
// environment is kept.
int main(int argc, char** argv) {
  // The tests need no display: Qt draws into memory.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The platform is picked while this object is constructed, so the variable has to be set before
  // it. It lives until main returns and thus spans all the tests.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
