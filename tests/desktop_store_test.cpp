// The results rows without a toolkit: both sides' cells, the order by value of every column, the
// filter with its counts (Unknown too), the end of a synchronize marking every row whose action
// did not happen, and the synchronize's preview from a compare's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/results_store.h"
#include "desktop/sync_preview.h"
#include "desktop/window_texts.h"
#include "platform/clock.h"

namespace zemlo::desktop {
namespace {

// The two sides of a made row, given by position: presence, sizes, times. A prefix is enough,
// since the rest keep their defaults: {true, true, 900, 1} is a pair of 900 bytes and 1 byte with
// both times zero.
struct Sides {
  bool source = true, dest = true;
  int64_t source_bytes = 0, dest_bytes = 0;
  uint32_t source_time = 0, dest_time = 0;
};

// The defaults make a new file that waits to be copied. Bytes is set apart from the two sizes in
// sides, and both sides default to present whatever the status is, so a test that looks at a
// side's cells passes sides itself. The action is taken as given, not derived from the status.
TRow MakeTRow(int32_t no, const std::string& path, TEntryStatus status = TEntryStatus::New,
              int64_t bytes = 0, const std::string& action = "to copy",
              TRowSide side = TRowSide::Left, bool folder = false, Sides sides = {}) {
  TRow r;
  r.RowNo = no;
  r.FullPath = path;
  r.Status = status;
  r.Side = side;
  r.Bytes = bytes;
  r.Action = action;
  r.Kind = folder ? TEntryKind::Directory : TEntryKind::File;
  // The status is the index into this table, so its order has to follow the numeric values of
  // TEntryStatus. A status inserted in the middle of the enum would give the later ones a wrong
  // code, and a seventh would read past the end.
  static constexpr TRowCode kCodes[] = {TRowCode::New,  TRowCode::Newer,   TRowCode::Older,
                                        TRowCode::Same, TRowCode::Unknown, TRowCode::RightOnly};
  r.Code = kCodes[static_cast<int>(status)];
  r.HasSource = sides.source;
  r.HasDest = sides.dest;
  r.SourceBytes = sides.source_bytes;
  r.DestBytes = sides.dest_bytes;
  r.SourceTime = sides.source_time;
  r.DestTime = sides.dest_time;
  return r;
}

// Sets the engine's row and leaves the rest of ResultRow at its defaults, which is enough to test
// a cell or a comparison without a store.
ResultRow Wrap(const TRow& r) {
  ResultRow row;
  row.row = r;
  return row;
}

// FAT times count seconds in steps of two, so the seconds passed here are even: an odd one would
// not read back as the same text. The date sits in the high half, so packed values compare as
// numbers in the order of time.
uint32_t Packed(int y, int mo, int d, int h, int mi, int s) {
  return PackFatTime(LocalDateTime{y, mo, d, h, mi, s});
}

// --- Cells and order -----------------------------------------------------------------------------

TEST(ResultCellsTest, BothSidesSizeAndTimeAndNothingForASideWithoutTheEntry) {
  const Sides pair{
      true, true, 1536, 4, Packed(2026, 5, 4, 13, 7, 22), Packed(2025, 12, 31, 0, 0, 2)};
  const ResultRow newer = Wrap(
      MakeTRow(3, "/s/a.txt", TEntryStatus::Newer, 1536, "to copy", TRowSide::Left, false, pair));
  // The expected text comes from SizeText because 1536 bytes show as KB with decimals, whose
  // separator can differ between settings; the 4 bytes below have none and can be written out.
  EXPECT_EQ(CellTextOf(newer, kColSourceSize), SizeText(1536));
  EXPECT_EQ(CellTextOf(newer, kColSourceTime), "2026-05-04 13:07:22");
  EXPECT_EQ(CellTextOf(newer, kColDestSize), "4 B");
  EXPECT_EQ(CellTextOf(newer, kColDestTime), "2025-12-31 00:00:02");
  // The designed columns keep their places and texts.
  EXPECT_EQ(CellTextOf(newer, kColNumber), "3");
  EXPECT_EQ(CellTextOf(newer, kColStatus), "Newer");
  EXPECT_EQ(CellTextOf(newer, kColAction), "to copy");
  EXPECT_EQ(CellTextOf(newer, kColPath), "/s/a.txt");
  EXPECT_EQ(CellTextOf(newer, kColProgress), "");

  const ResultRow gone = Wrap(MakeTRow(4, "/d/gone", TEntryStatus::RightOnly, 0, "none",
                                       TRowSide::Right, true, {false, true, 0, 0, 0, 7}));
  EXPECT_EQ(CellTextOf(gone, kColSourceSize), "");
  EXPECT_EQ(CellTextOf(gone, kColSourceTime), "");
  EXPECT_EQ(CellTextOf(gone, kColDestSize), "<dir>");
  EXPECT_EQ(kColumnCaptions[kColSize], "Size");
  EXPECT_EQ(kColumnCaptions[kColSourceSize], "Source size");
  EXPECT_EQ(kColumnCaptions[kColAction], "Action");
}

// The designed columns keep their order and their sort keys (Ctrl+1 to Ctrl+7); every key sorts a
// column of its own.
TEST(ColumnsTest, TheDesignedColumnsKeepTheirOrderTheirKeysAndTheExportsFormat) {
  for (std::size_t i = 1; i < kCsvColumns.size(); ++i)
    EXPECT_LT(kCsvColumns[i - 1], kCsvColumns[i]);
  for (std::size_t i = 0; i < kCsvColumns.size(); ++i)
    EXPECT_EQ(kSortKeyColumns[i], kCsvColumns[i]) << i;
  // adjacent_find sees only equal neighbours, so the keys are sorted first, on a copy because the
  // table has to keep its order.
  std::vector<int> keys(kSortKeyColumns.begin(), kSortKeyColumns.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  // The new columns come right after Size.
  EXPECT_EQ(kColSourceSize, kColSize + 1);
  EXPECT_EQ(kColAction, kColDestTime + 1);
}

// Each case is compared ascending and then descending, which has to give the opposite sign. The
// case of equal paths expects 0 though the row numbers are 1 and 2: the comparison does not fall
// back to the number, so the order of tied rows is left to the caller.
TEST(LvDiffCompareTest, EveryColumnByValueExceptTheTextsWhichIgnoreCase) {
  const TextOrder text_order;
  const uint32_t early = Packed(2020, 1, 1, 0, 0, 0), late = Packed(2024, 6, 1, 12, 0, 0);
  // Absent on the destination, with a size of 0 there. One case sets it against a file that is
  // present with 0 bytes, so the sizes tie and the order has to come from HasDest.
  const Sides no_dest{true, false, 10, 0, early, 0};
  struct Case {
    const char* what;
    int column;
    TRow a, b;
    int sign;
  } cases[] = {
      {"2 before 10", kColNumber, MakeTRow(2, ""), MakeTRow(10, ""), -1},
      {"unsorted is by number", -1, MakeTRow(10, ""), MakeTRow(9, ""), 1},
      {"1,536 before 1,540 bytes", kColSize, MakeTRow(1, "", TEntryStatus::New, 1536),
       MakeTRow(2, "", TEntryStatus::New, 1540), -1},
      {"a folder before an empty file", kColSize,
       MakeTRow(1, "", TEntryStatus::New, 0, "none", TRowSide::Left, true), MakeTRow(2, ""), -1},
      {"status Unknown before Right-only", kColStatus, MakeTRow(1, "", TEntryStatus::Unknown),
       MakeTRow(2, "", TEntryStatus::RightOnly), -1},
      {"source sizes by bytes", kColSourceSize,
       MakeTRow(1, "", TEntryStatus::Newer, 0, "", TRowSide::Left, false, {true, true, 900, 1}),
       MakeTRow(2, "", TEntryStatus::Newer, 0, "", TRowSide::Left, false, {true, true, 90, 1}), 1},
      {"no destination before an empty one", kColDestSize,
       MakeTRow(1, "", TEntryStatus::New, 0, "", TRowSide::Left, false, no_dest),
       MakeTRow(2, "", TEntryStatus::Same, 0, "", TRowSide::Left, false, {true, true, 0, 0}), -1},
      {"older source time first", kColSourceTime,
       MakeTRow(1, "", TEntryStatus::Newer, 0, "", TRowSide::Left, false, {true, true, 0, 0, late}),
       MakeTRow(2, "", TEntryStatus::Newer, 0, "", TRowSide::Left, false,
                {true, true, 0, 0, early}),
       1},
      {"no destination time before any", kColDestTime,
       MakeTRow(1, "", TEntryStatus::New, 0, "", TRowSide::Left, false, no_dest),
       MakeTRow(2, "", TEntryStatus::Same, 0, "", TRowSide::Left, false,
                {true, true, 0, 0, 0, early}),
       -1},
      {"path ignores case", kColPath, MakeTRow(1, "/S/b"), MakeTRow(2, "/s/A"), 1},
      {"path ignores the case of other letters", kColPath, MakeTRow(1, "/s/\xC3\x84"),
       MakeTRow(2, "/s/\xC3\xA4"), 0},
      {"action by text", kColAction, MakeTRow(1, "", TEntryStatus::New, 0, "copied"),
       MakeTRow(2, "", TEntryStatus::New, 0, "To copy"), -1},
  };
  auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(LvDiffCompare(Wrap(c.a), Wrap(c.b), c.column, false, text_order)), c.sign)
        << c.what;
    EXPECT_EQ(sign(LvDiffCompare(Wrap(c.a), Wrap(c.b), c.column, true, text_order)), -c.sign)
        << c.what;
  }
}

// --- The filter and the counts -------------------------------------------------------------------

class StoreTest : public ::testing::Test {
 protected:
  // One row of each status except Same. The numbers 1 to 5 identify the rows in the expected
  // lists, and the sizes rise with them, so a descending sort by size reverses the order. Nothing
  // is flushed here: each test does that itself.
  void SetUp() override {
    store_.AddRow(MakeTRow(1, "/s/Photos/a.jpg", TEntryStatus::New, 10));
    store_.AddRow(MakeTRow(2, "/s/b.txt", TEntryStatus::Newer, 20));
    store_.AddRow(MakeTRow(3, "/s/c.txt", TEntryStatus::Unknown, 30, "none"));
    store_.AddRow(MakeTRow(4, "/s/\xC3\x84rger.txt", TEntryStatus::Older, 40, "none"));
    store_.AddRow(
        MakeTRow(5, "/d/gone.txt", TEntryStatus::RightOnly, 50, "to purge", TRowSide::Right));
  }

  // Reads the list as a view would: a shown row is turned into its position among all the rows,
  // and the cell is read there. By default this gives the numbers of the rows in view.
  std::vector<std::string> Shown(int column = kColNumber) const {
    std::vector<std::string> cells;
    for (int i = 0; i < store_.ShownCount(); ++i)
      cells.push_back(store_.CellText(store_.PositionOfShownRow(i), column));
    return cells;
  }

  ResultsStore store_;
};

TEST_F(StoreTest, RowsAreShownFromTheFlushThatAnnouncesThemAsOneRange) {
  EXPECT_EQ(store_.ShownCount(), 0);
  EXPECT_TRUE(store_.HasPendingRows());
  std::vector<std::pair<int, int>> announced;
  // Checks the order of events from within the call: at the second flush the range is {5, 2}, and
  // 5 rows are still shown when it is announced.
  auto note = [&](const ResultsStore::Appended& a) {
    // Called before the rows are shown, as a table model's beginInsertRows must be.
    EXPECT_EQ(store_.ShownCount(), a.first);
    announced.emplace_back(a.first, a.count);
  };
  EXPECT_EQ(store_.Flush(note).count, 5);
  store_.AddRow(MakeTRow(6, "/s/e.txt"));
  store_.AddRow(MakeTRow(7, "/s/f.txt", TEntryStatus::Same, 0, "none"));
  store_.Flush(note);
  store_.Flush(note);  // nothing new: no call
  EXPECT_EQ(announced, (std::vector<std::pair<int, int>>{{0, 5}, {5, 2}}));
  EXPECT_FALSE(store_.HasPendingRows());
}

TEST_F(StoreTest, CountsCoverEveryStatusUnknownTooShownOrNot) {
  store_.Flush();
  RowFilter hide_all;
  hide_all.show_new = hide_all.show_newer = hide_all.show_older = hide_all.show_same =
      hide_all.show_right_only = false;
  EXPECT_TRUE(store_.SetFilter(hide_all));
  EXPECT_FALSE(store_.SetFilter(hide_all));  // the filter in force: nothing to redo
  // Unknown has no switch: a pair the compare could not decide is never hidden by one.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"3"}));
  EXPECT_EQ(ShownRowsText(store_.ShownCount(), store_.RowTotal()), "1 of 5 rows shown");
  for (TEntryStatus status : {TEntryStatus::New, TEntryStatus::Newer, TEntryStatus::Older,
                              TEntryStatus::Unknown, TEntryStatus::RightOnly}) {
    EXPECT_EQ(store_.StatusCount(status), 1) << StatusName(status);
  }
  EXPECT_EQ(store_.StatusCount(TEntryStatus::Same), 0);
  // Clear takes the counts back to zero with the rows, but the filter survives into the next list.
  store_.Clear();
  EXPECT_EQ(store_.StatusCount(TEntryStatus::Unknown), 0);
  EXPECT_EQ(store_.Filter(), hide_all);  // the filter stays
}

TEST_F(StoreTest, TheTextFiltersPathsCaseFoldedAndRowsArrivingLaterToo) {
  store_.Flush();
  RowFilter f;
  f.text = "\xC3\xA4RG";  // "äRG" finds "Ärger"
  // The bytes are the UTF-8 form of the small letter, while the path of row 4 holds the capital
  // one, so the match needs case folding beyond ASCII.
  store_.SetFilter(f);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"4"}));
  f.text = "photos";
  store_.SetFilter(f);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1"}));
  store_.AddRow(MakeTRow(6, "/s/PHOTOS/b.jpg"));
  store_.AddRow(MakeTRow(7, "/s/other.jpg"));
  // Two rows arrive and one passes the filter: the count is of the rows that come into view, not
  // of those stored.
  EXPECT_EQ(store_.Flush().count, 1);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1", "6"}));
  EXPECT_EQ(store_.ShownRowOfPosition(store_.FindRow("/s/other.jpg")), -1);
  EXPECT_EQ(ShownRowsText(7, 7), "");
}

TEST_F(StoreTest, SortingKeepsTheShownRowsAndTheirIdsAndRowsAddedLaterGoLast) {
  store_.Flush();
  RowFilter f;
  f.show_right_only = false;
  store_.SetFilter(f);
  const int id_of_c = store_.Row(store_.FindRow("/s/c.txt")).id;
  // Sort orders the hidden rows too and returns, for each new position, the position the row had
  // before. By size descending the hidden 50-byte row comes first, and it stood at position 4,
  // counted from 0.
  const std::vector<int32_t> order = store_.Sort(kColSize, true, TextOrder());
  EXPECT_EQ(Shown(), (std::vector<std::string>{"4", "3", "2", "1"}));
  EXPECT_EQ(order.front(), 4);  // the 50-byte row came fifth, and is hidden
  EXPECT_EQ(store_.CellText(store_.PositionOfRowId(id_of_c), kColPath), "/s/c.txt");
  store_.AddRow(MakeTRow(6, "/s/zz.txt", TEntryStatus::New, 1));
  store_.Flush();
  EXPECT_EQ(Shown().back(), "6");
}

// --- Outcomes ------------------------------------------------------------------------------------

TEST(StoreOutcomeTest, TheEnginesReasonMarksARowNotSynchronizedInTheFailedColour) {
  ResultsStore store;
  store.AddRow(MakeTRow(1, "/s/dir/a.txt"));
  // The path is matched without regard to case, and the row's position is returned. The reason
  // comes in as a bare phrase; the store adds the lead and the full stop to make the note.
  EXPECT_EQ(store.SetRowNotDone("/S/DIR/A.TXT", "its destination folder could not be listed"), 0);
  const ResultRow& row = store.Row(0);
  EXPECT_EQ(row.row.Action, "not synchronized");
  EXPECT_EQ(row.row.Code, TRowCode::Failed);
  // The code is held twice, in the row and in the packed data, and the two have to change
  // together.
  EXPECT_EQ(RowDataCode(row.data), static_cast<int32_t>(TRowCode::Failed));
  EXPECT_EQ(row.note, "Not synchronized: its destination folder could not be listed.");
  EXPECT_EQ(store.SetRowNotDone("/s/other", "x"), -1);
}

struct EndCase {
  const char* name;
  TSyncMode mode;
  bool stopped, could_not_run, declined;
  const char* action;  // of a row still "to copy" before
  TRowCode code;
  const char* note;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class MarkUnfinishedTest : public ::testing::TestWithParam<EndCase> {};

// The rows stand for different states at the end of a run: waiting to be copied, copied, cut off
// during the copy, waiting to be purged, and with nothing to do. A synchronize's end changes the
// waiting and the cut ones.
TEST_P(MarkUnfinishedTest, NoRowOfASynchronizeEndsAsIfItsActionWouldStillHappen) {
  const EndCase& c = GetParam();
  ResultsStore store;
  store.AddRow(MakeTRow(1, "/s/pending.txt"));
  store.AddRow(MakeTRow(2, "/s/copied.txt"));
  store.AddRow(MakeTRow(3, "/s/cut.bin"));
  store.AddRow(MakeTRow(4, "/d/gone", TEntryStatus::RightOnly, 0, "to purge", TRowSide::Right));
  store.AddRow(MakeTRow(5, "/s/old.txt", TEntryStatus::Older, 0, "none"));
  store.SetRowResult("/s/copied.txt", "copied", static_cast<int32_t>(TRowCode::Done));
  // The run has already set the result of a copy that was cut off; MarkUnfinished keeps that
  // action and adds the note that explains it.
  store.SetRowResult("/s/cut.bin", "stopped", static_cast<int32_t>(TRowCode::New));
  TSyncSummary s;
  s.Mode = c.mode;
  s.Stopped = c.stopped;
  s.CouldNotRun = c.could_not_run;
  s.EndReason = c.could_not_run ? "Error -- Too many copy failures" : "";
  const std::vector<int> changed = store.MarkUnfinished(s, c.declined);
  const ResultRow& pending = store.Row(0);
  EXPECT_EQ(pending.row.Action, c.action);
  EXPECT_EQ(pending.row.Code, c.code);
  EXPECT_EQ(pending.note, c.note);
  // The row waiting to be purged ends with the same action as the one waiting to be copied. A
  // compare leaves both as they are, since there the action is a proposal.
  EXPECT_EQ(store.Row(3).row.Action, c.mode == TSyncMode::Compare ? "to purge" : c.action);
  // A row whose action happened, and one with nothing to do, stay as they are.
  EXPECT_EQ(store.Row(1).row.Action, "copied");
  EXPECT_EQ(store.Row(4).row.Action, "none");
  EXPECT_TRUE(store.Row(4).note.empty());
  if (c.mode == TSyncMode::Compare) {
    EXPECT_TRUE(changed.empty());
    return;
  }
  // The positions of the changed rows, ascending. Row 2 is among them although its action stays
  // "stopped", because it gained a note.
  EXPECT_EQ(changed, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(store.Row(2).row.Action, "stopped");
  EXPECT_EQ(store.Row(2).note,
            "Stopped while it was being copied: the destination keeps what it had.");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, MarkUnfinishedTest,
    ::testing::Values(
        EndCase{"Compare", TSyncMode::Compare, false, false, false, "to copy", TRowCode::New, ""},
        EndCase{"Declined", TSyncMode::Synchronize, true, false, true, "skipped", TRowCode::New,
                "Skipped: the synchronize was cancelled before anything was changed."},
        EndCase{"Stopped", TSyncMode::Synchronize, true, false, false, "skipped", TRowCode::New,
                "Skipped: the run was stopped before this was done."},
        EndCase{"CouldNotRun", TSyncMode::Synchronize, false, true, false, "not synchronized",
                TRowCode::Failed,
                "Not synchronized: the run ended before this was done (Error -- Too many copy "
                "failures)."},
        EndCase{"Completed", TSyncMode::Synchronize, false, false, false, "not synchronized",
                TRowCode::Failed, "Not synchronized: the run did not do this; the log says why."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The preview ---------------------------------------------------------------------------------

TEST(SyncPreviewOfTest, CountsWhatTheSynchronizeOfTheseOptionsWillDo) {
  // Rows 6 and 7 are the two halves of one move, the new place in the source and the old one on
  // the destination. Row 3 is a folder and row 9 was skipped, so neither adds to the numbers
  // below.
  ResultsStore rows;
  rows.AddRow(MakeTRow(1, "/s/new1", TEntryStatus::New, 100));
  rows.AddRow(MakeTRow(2, "/s/new2", TEntryStatus::New, 50));
  rows.AddRow(MakeTRow(3, "/s/dir", TEntryStatus::New, 0, "to copy", TRowSide::Left, true));
  rows.AddRow(MakeTRow(4, "/s/newer", TEntryStatus::Newer, 7));
  rows.AddRow(MakeTRow(5, "/s/older", TEntryStatus::Older, 9, "none"));
  rows.AddRow(MakeTRow(6, "/s/moved/x", TEntryStatus::New, 1000, "to move"));
  rows.AddRow(MakeTRow(7, "/d/x", TEntryStatus::RightOnly, 1000, "to move", TRowSide::Right));
  rows.AddRow(MakeTRow(8, "/d/gone", TEntryStatus::RightOnly, 30, "to purge", TRowSide::Right));
  rows.AddRow(MakeTRow(9, "/s/skipped", TEntryStatus::Newer, 5000, "skipped"));  // by the user
  TSyncOptions o;
  EXPECT_FALSE(SyncPreviewOf(rows, o, /*comparison_applies=*/false).known);

  SyncPreview p = SyncPreviewOf(rows, o, true);
  ASSERT_TRUE(p.known);
  // Without Purge nothing is deleted and nothing moved: the moved file is copied as new.
  EXPECT_EQ(p.copy_files, 3);
  // 100 + 50 from rows 1 and 2, and 1000 from the moved file.
  EXPECT_EQ(p.copy_bytes, 1150);
  // Row 4 alone: the older source file of row 5 replaces nothing while Overwrite is off.
  EXPECT_EQ(p.replace_files, 1);
  EXPECT_EQ(p.replace_bytes, 7);
  EXPECT_EQ(p.remove_files, 0);
  EXPECT_EQ(p.move_files, 0);

  o.Overwrite = o.Purge = o.DetectMoves = true;
  p = SyncPreviewOf(rows, o, true);
  EXPECT_EQ(p.copy_files, 2);
  EXPECT_EQ(p.copy_bytes, 150);
  EXPECT_EQ(p.replace_files, 2);  // the older file is replaced too
  EXPECT_EQ(p.replace_bytes, 16);
  EXPECT_EQ(p.remove_files, 1);  // the moved file's old place is no deletion
  EXPECT_EQ(p.remove_bytes, 30);
  // Both halves of the move count as one file, and its 1000 bytes are counted once.
  EXPECT_EQ(p.move_files, 1);
  EXPECT_EQ(p.move_bytes, 1000);
}

TEST(SyncPreviewOfTest, AListCutShortAtItsRowLimitTellsNoNumbers) {
  ResultsStore rows;
  // Reaching the limit is enough: a full list does not tell whether further rows were dropped, and
  // numbers taken from it could be too low.
  for (int32_t i = 0; i < kMaxRows; ++i) rows.AddRow(MakeTRow(i + 1, "/s/f" + std::to_string(i)));
  EXPECT_FALSE(SyncPreviewOf(rows, TSyncOptions{}, true).known);
}

}  // namespace
}  // namespace zemlo::desktop
