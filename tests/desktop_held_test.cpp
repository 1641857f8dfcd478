// The held-versions dialog's core without a window: what it lists for a destination, its filter
// and orders, the boxes of a destination that cannot be listed, and restores to the original
// place and to a folder, with the texts they end with, on temporary trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/held_versions.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace zemlo::desktop {
namespace {

using zemlo::testing::MakeDirs;
using zemlo::testing::PathExists;
using zemlo::testing::ReadFile;
using zemlo::testing::SetMtime;
using zemlo::testing::TempDir;
using zemlo::testing::Utc;
using zemlo::testing::WriteFile;

// Answers the folder picker as set and keeps the boxes it was shown.
class PickingPrompter final : public Prompter {
 public:
  struct Box {
    std::string title, text;
    BoxIcon icon;
  };
  void Message(const std::string& title, const std::string& text, BoxIcon icon) override {
    boxes.push_back({title, text, icon});
  }
  int Ask(const Question& q) override { return q.buttons[q.default_index].result; }
  std::optional<std::string> PickFolder(const std::string& title, const std::string&) override {
    picker_titles.push_back(title);
    return picked;
  }
  std::optional<std::string> SaveFile(const FileDialogSpec&) override { return std::nullopt; }
  std::optional<std::string> OpenFile(const FileDialogSpec&) override { return std::nullopt; }
  std::optional<std::string> PromptText(const std::string&, const std::string&,
                                        const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> picked;
  std::vector<std::string> picker_titles;
  std::vector<Box> boxes;
};

const int64_t kOld = Utc(2026, 12, 27, 3, 15, 2);
const int64_t kNewer = Utc(2026, 12, 28, 3, 15, 0);
const int64_t kPurged = Utc(2026, 12, 28, 3, 15, 1);

// A path written with "/" in the system's spelling.
std::string N(std::string_view path) { return zemlo::testing::Native(path); }

// A destination whose holding folder keeps two versions of docs/report.txt (the destination
// holds it again: replaced) and one of Photos/cat.jpg (gone from the destination: purged).
class HeldVersionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dst_ = root_ / "dst";
    WriteFile(dst_ + N("/docs/report.txt"), "current");
    WriteFile(Held(N("docs/report.txt")), "oldest");
    SetMtime(Held(N("docs/report.txt")), kOld);
    WriteFile(Held(N("docs/report (held 20261228-031500).txt")), "newer");
    SetMtime(Held(N("docs/report (held 20261228-031500).txt")), kNewer);
    WriteFile(Held(N("Photos/cat.jpg")), "meow");
    SetMtime(Held(N("Photos/cat.jpg")), kPurged);
    options_.Destination = dst_ + N("/");  // as typed: the delimiter is dropped
  }
  std::string Held(const std::string& rel) const {
    return dst_ + N("/Zemlo_DelayedDeletion/") + rel;
  }
  // The shown rows' cells, row by row.
  static std::vector<std::vector<std::string>> Cells(const HeldVersions& held) {
    std::vector<std::vector<std::string>> out;
    for (int r = 0; r < held.ShownCount(); ++r) {
      std::vector<std::string> row;
      for (int c = 0; c < kHeldColumnCount; ++c) row.push_back(held.CellText(r, c));
      out.push_back(row);
    }
    return out;
  }
  // The shown rows' paths with their moments, row by row.
  static std::vector<std::pair<std::string, int64_t>> Rows(const HeldVersions& held) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (int r = 0; r < held.ShownCount(); ++r)
      out.emplace_back(held.ShownVersion(r).Path, held.ShownVersion(r).HeldTime);
    return out;
  }
  // The shown row of path held at moment, or -1.
  static int RowOf(const HeldVersions& held, const std::string& path, int64_t moment) {
    for (int r = 0; r < held.ShownCount(); ++r) {
      if (held.ShownVersion(r).Path == path && held.ShownVersion(r).HeldTime == moment) return r;
    }
    return -1;
  }

  TempDir root_;
  std::string dst_;
  TSyncOptions options_;
  PickingPrompter prompter_;
  std::vector<std::string> lines_;
  std::function<void(const std::string&)> log_ = [this](const std::string& l) {
    lines_.push_back(l);
  };
};

TEST_F(HeldVersionsTest, ListsEveryVersionByPathWithItsTimeSizeAndKind) {
  HeldVersions held(options_);
  std::string error;
  ASSERT_TRUE(held.Load(&error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(held.Destination(), dst_);
  using Row = std::vector<std::string>;
  EXPECT_EQ(Cells(held),
            (std::vector<Row>{{N("Photos/cat.jpg"), HeldTimeText(kPurged), "4 B", "purged"},
                              {N("docs/report.txt"), HeldTimeText(kOld), "6 B", "replaced"},
                              {N("docs/report.txt"), HeldTimeText(kNewer), "5 B", "replaced"}}));
  EXPECT_EQ(held.CountText(), "3 held versions");
  EXPECT_EQ(held.CellText(3, kHeldColPath), "");
  EXPECT_EQ(held.CellText(0, kHeldColumnCount), "");
}

TEST_F(HeldVersionsTest, TheFilterKeepsPathsWithItsTextInAnyLetterCaseAndTheOrderStays) {
  HeldVersions held(options_);
  std::string error;
  ASSERT_TRUE(held.Load(&error));
  held.SetOrder(HeldOrder::kNewestFirst);
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, int64_t>> rows;
    const char* count;
  };
  const Case cases[] = {
      {"REPORT",
       {{N("docs/report.txt"), kNewer}, {N("docs/report.txt"), kOld}},
       "2 of 3 held versions shown"},
      {N("photos/"), {{N("Photos/cat.jpg"), kPurged}}, "1 of 3 held versions shown"},
      {"held", {}, "0 of 3 held versions shown"},  // the held name's stamp is not the path
      {"",
       {{N("Photos/cat.jpg"), kPurged},
        {N("docs/report.txt"), kNewer},
        {N("docs/report.txt"), kOld}},
       "3 held versions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    held.SetFilter(c.text);
    EXPECT_EQ(Rows(held), c.rows);
    EXPECT_EQ(held.CountText(), c.count);
  }
}

TEST_F(HeldVersionsTest, SortsByPathOrByTimeBothWaysAndTheHeadersChooseTheOrder) {
  HeldVersions held(options_);
  std::string error;
  ASSERT_TRUE(held.Load(&error));
  using Listed = std::vector<std::pair<std::string, int64_t>>;
  const Listed by_path = {
      {N("Photos/cat.jpg"), kPurged}, {N("docs/report.txt"), kOld}, {N("docs/report.txt"), kNewer}};
  EXPECT_EQ(Rows(held), by_path);
  held.SetOrder(HeldOrder::kOldestFirst);
  EXPECT_EQ(Rows(held), (Listed{{N("docs/report.txt"), kOld},
                                {N("docs/report.txt"), kNewer},
                                {N("Photos/cat.jpg"), kPurged}}));
  held.SetOrder(HeldOrder::kNewestFirst);
  EXPECT_EQ(Rows(held), (Listed{{N("Photos/cat.jpg"), kPurged},
                                {N("docs/report.txt"), kNewer},
                                {N("docs/report.txt"), kOld}}));
  held.SetOrder(HeldOrder::kByPath);
  EXPECT_EQ(Rows(held), by_path);

  struct Click {
    int column;
    HeldOrder now, next;
  };
  const Click clicks[] = {
      {kHeldColTime, HeldOrder::kByPath, HeldOrder::kNewestFirst},
      {kHeldColTime, HeldOrder::kNewestFirst, HeldOrder::kOldestFirst},
      {kHeldColTime, HeldOrder::kOldestFirst, HeldOrder::kNewestFirst},
      {kHeldColPath, HeldOrder::kOldestFirst, HeldOrder::kByPath},
      {kHeldColSize, HeldOrder::kNewestFirst, HeldOrder::kNewestFirst},
      {kHeldColKind, HeldOrder::kByPath, HeldOrder::kByPath},
  };
  for (const Click& c : clicks) {
    EXPECT_EQ(OrderForHeaderClick(c.column, c.now), c.next) << c.column;
  }
}

TEST_F(HeldVersionsTest, ADestinationThatCannotBeListedSaysWhyInABox) {
  struct Case {
    const char* name;
    std::string destination;
    bool opened;
    std::string box;  // the start of the box's text; empty: no box
    BoxIcon icon;
  };
  const std::string missing = root_ / "missing";
  MakeDirs(root_ / "bare");
  const Case cases[] = {
      {"NoDestination", "  ", false,
       "Pick the destination folder first: its holding folder keeps the held versions.",
       BoxIcon::kError},
      {"Missing", missing, false,
       "The held versions could not be listed.\r\n\r\nError -- The destination folder does not "
       "exist or cannot be reached: " +
           missing,
       BoxIcon::kError},
      {"NothingHeld", root_ / "bare", true, "", BoxIcon::kInformation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompter_.boxes.clear();
    TSyncOptions o;
    o.Destination = c.destination;
    const std::unique_ptr<HeldVersions> held = OpenHeldVersions(o, prompter_);
    EXPECT_EQ(held != nullptr, c.opened);
    if (c.box.empty()) {
      EXPECT_TRUE(prompter_.boxes.empty());
    } else {
      ASSERT_EQ(prompter_.boxes.size(), 1u);
      EXPECT_EQ(prompter_.boxes[0].title, kHeldVersionsTitle);
      EXPECT_EQ(prompter_.boxes[0].text.substr(0, c.box.size()), c.box);
      EXPECT_EQ(prompter_.boxes[0].icon, c.icon);
    }
    if (held) {
      EXPECT_EQ(held->TotalCount(), 0);
      EXPECT_EQ(held->CountText(),
                "Nothing is held in the holding folder of " + (root_ / "bare") + ".");
    }
  }
}

TEST_F(HeldVersionsTest, AFolderOfHeldVersionsThatCannotBeListedWarnsAndListsTheRest) {
  FaultFileSystem fs;
  fs.FailOn(FaultFileSystem::Op::kList, Held("Photos"), "Permission denied");
  const std::unique_ptr<HeldVersions> held = OpenHeldVersions(options_, prompter_, &fs);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0].icon, BoxIcon::kWarning);
  EXPECT_NE(prompter_.boxes[0].text.find("Some held versions could not be listed."),
            std::string::npos);
  EXPECT_NE(prompter_.boxes[0].text.find(Held("Photos")), std::string::npos)
      << prompter_.boxes[0].text;
  EXPECT_EQ(held->TotalCount(), 2);
}

TEST_F(HeldVersionsTest, ARestoreToTheOriginalPlacePutsTheRowsVersionBackAndHoldsTheFileInTheWay) {
  HeldVersions held(options_);
  std::string error;
  ASSERT_TRUE(held.Load(&error));
  // The oldest version, not the latest, and the purged file.
  const std::vector<int> rows = {RowOf(held, N("docs/report.txt"), kOld),
                                 RowOf(held, N("Photos/cat.jpg"), kPurged)};
  const RestoreOutcome out = held.Restore(rows, "", log_);
  EXPECT_EQ(ReadFile(dst_ + N("/docs/report.txt")), "oldest");
  EXPECT_EQ(ReadFile(dst_ + N("/Photos/cat.jpg")), "meow");
  EXPECT_EQ(out.result.Restored, 2);
  EXPECT_EQ(out.result.Failed, 0);
  EXPECT_EQ(out.result.HeldInTheWay, 1);
  EXPECT_EQ(out.icon, BoxIcon::kInformation);
  EXPECT_EQ(out.text,
            "Restored 2 of 2 held version(s) to their original places in " + dst_ +
                ".\r\n1 file(s) that stood in the way were held first, in the holding "
                "folder.\r\n\r\nThe next synchronize makes the destination follow the source "
                "again and may put the source's files back over the restored ones, unless the "
                "source is restored too. To put held versions elsewhere, use Restore to "
                "folder....");
  // The log has every line but the command line's note.
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0], "Info -- Restored: " + dst_ + N("/Photos/cat.jpg") +
                           " (purged version held " + HeldTimeText(kPurged) + ")");
  EXPECT_EQ(lines_[1].rfind("Info -- Held the file in the way: " + dst_ + N("/docs/report.txt"), 0),
            0u);
  EXPECT_EQ(lines_[2].rfind("Info -- Restored: " + dst_ + N("/docs/report.txt") + " (replaced", 0),
            0u);
  // Listed again: the file that stood in the way is a held version now, and nothing went.
  EXPECT_EQ(held.TotalCount(), 4);
  int current = 0;
  for (int r = 0; r < held.ShownCount(); ++r) {
    if (ReadFile(dst_ + N("/") + held.ShownVersion(r).HeldPath) == "current") ++current;
  }
  EXPECT_EQ(current, 1);
  EXPECT_TRUE(PathExists(Held(N("docs/report.txt"))));
}

TEST_F(HeldVersionsTest, ARestoreToAFolderPutsTheLatestSelectedVersionOfEachPathBelowIt) {
  HeldVersions held(options_);
  std::string error;
  ASSERT_TRUE(held.Load(&error));
  const std::string out_folder = root_ / "recovered";
  // Both versions of the report selected: the newer one is put back, once.
  const RestoreOutcome out = held.Restore({0, 1, 2}, out_folder, log_);
  EXPECT_EQ(ReadFile(out_folder + N("/docs/report.txt")), "newer");
  EXPECT_EQ(ReadFile(out_folder + N("/Photos/cat.jpg")), "meow");
  EXPECT_EQ(ReadFile(dst_ + N("/docs/report.txt")), "current");  // the destination as it was
  EXPECT_FALSE(PathExists(dst_ + N("/Photos")));
  EXPECT_EQ(out.result.Restored, 2);
  EXPECT_EQ(out.text, "Restored 2 of 2 held version(s) below " + out_folder + ".");
  EXPECT_EQ(lines_.size(), 2u);
  EXPECT_EQ(held.TotalCount(), 3);
}

TEST_F(HeldVersionsTest, ACopyThatFailsIsAWarningThatNamesItAndNothingSelectedRestoresNothing) {
  FaultFileSystem fs;
  fs.FailWhen(FaultFileSystem::Op::kCopy, [](const std::string&) { return true; });
  HeldVersions held(options_, &fs);
  std::string error;
  ASSERT_TRUE(held.Load(&error));
  const RestoreOutcome out = held.Restore({RowOf(held, N("Photos/cat.jpg"), kPurged)}, "", log_);
  EXPECT_EQ(out.result.Restored, 0);
  EXPECT_EQ(out.result.Failed, 1);
  EXPECT_EQ(out.icon, BoxIcon::kWarning);
  EXPECT_EQ(out.text.rfind("Restored 0 of 1 held version(s) to their original places in " + dst_ +
                               ".\r\n\r\nError -- Restore failed: " + Held(N("Photos/cat.jpg")),
                           0),
            0u)
      << out.text;
  // Nothing was restored into the destination: no note of the next synchronize.
  EXPECT_EQ(out.text.find("next synchronize"), std::string::npos);
  EXPECT_FALSE(PathExists(dst_ + N("/Photos/cat.jpg")));

  lines_.clear();
  const RestoreOutcome none = held.Restore({}, "", log_);
  EXPECT_EQ(none.text, "Select the held versions to restore first.");
  EXPECT_EQ(none.result.Restored + none.result.Failed, 0);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(HeldVersionsTest, TheRestoreFolderIsPickedOutsideTheDestination) {
  HeldVersions held(options_);
  std::string error;
  ASSERT_TRUE(held.Load(&error));
  struct Case {
    std::optional<std::string> picked;
    std::optional<std::string> folder;
    bool warned;
  };
  const std::string out_folder = root_ / "out";
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},       // cancelled
      {out_folder + N("/"), out_folder, false},  // as the picker gives it
      {dst_, std::nullopt, true},                // the destination itself
      {dst_ + N("/docs"), std::nullopt, true},   // inside it
      {dst_ + "-old", dst_ + "-old", false},     // beside it, a longer name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked.value_or("(cancelled)"));
    prompter_.boxes.clear();
    prompter_.picked = c.picked;
    EXPECT_EQ(held.AskRestoreFolder(prompter_), c.folder);
    EXPECT_EQ(prompter_.picker_titles.back(), kPickRestoreFolderTitle);
    ASSERT_EQ(prompter_.boxes.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(prompter_.boxes[0].icon, BoxIcon::kWarning);
      EXPECT_EQ(prompter_.boxes[0].text.rfind("Pick a folder outside the destination", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace zemlo::desktop
