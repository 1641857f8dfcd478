// The window driving real runs on small temporary trees, on Qt's offscreen platform: the list a
// compare fills, sorting, reuse of the last comparison by a synchronize, the confirmation, Stop,
// the close query, tearing the window down mid-run, and profiles. Boxes and dialogs are answered
// by a scripted prompter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "gui/prompter.h"
#include "gui/results_model.h"
#include "gui/umain.h"
#include "gui/window_logic.h"
#include "platform/fault_file_system.h"
#include "platform/xdg.h"
#include "profiles/profile.h"
#include "tests/support/temp_dir.h"

namespace zemlo::gui {
namespace {

using zemlo::testing::DecimalSeparatorScope;
using zemlo::testing::MakeDirs;
using zemlo::testing::PathExists;
using zemlo::testing::ReadFile;
using zemlo::testing::ScopedEnv;
using zemlo::testing::SetMtime;
using zemlo::testing::TempDir;
using zemlo::testing::WriteFile;

constexpr int64_t kT0 = 1600000000;
constexpr int64_t kT1 = kT0 + 86400;

// Answers every box as scripted and remembers what it was shown.
class FakePrompter final : public Prompter {
 public:
  struct Shown {
    std::string title, text;
    BoxIcon icon;
  };
  void Message(const std::string& title, const std::string& text, BoxIcon icon) override {
    messages.push_back({title, text, icon});
  }
  int Ask(const Question& q) override {
    questions.push_back(q);
    if (answer) return answer(q);
    return q.buttons[q.default_index].result;  // Enter
  }
  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& start) override {
    pickers.push_back({title, start});
    return picked;
  }
  std::optional<std::string> SaveFile(const FileDialogSpec& spec) override {
    dialogs.push_back(spec);
    return file;
  }
  std::optional<std::string> OpenFile(const FileDialogSpec& spec) override {
    dialogs.push_back(spec);
    return file;
  }
  bool Shown(const std::string& title) const {
    for (const auto& m : messages)
      if (m.title == title) return true;
    return false;
  }

  std::function<int(const Question&)> answer;
  std::vector<struct Shown> messages;
  std::vector<Question> questions;
  std::vector<std::pair<std::string, std::string>> pickers;
  std::vector<FileDialogSpec> dialogs;
  std::optional<std::string> picked;
  std::optional<std::string> file;
};

// Processes the window's events until pred holds; false after timeout_ms.
bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = root_ / "src";
    dst_ = root_ / "dst";
    MakeDirs(src_);
    MakeDirs(dst_);
  }
  void TearDown() override {
    hold_ = false;
    window_.reset();
  }

  void Open(FileSystem* fs = FileSystem::Default()) {
    window_ = std::make_unique<TfrmMain>(&prompter_, nullptr, fs);
    window_->show();
    Edit("edtLeft")->setText(QString::fromStdString(src_));
    Edit("edtRight")->setText(QString::fromStdString(dst_));
    Edit("edtLog")->setText(QString::fromStdString(root_ / "logs"));
  }
  template <typename T = QWidget>
  T* Find(const char* name) {
    T* w = window_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
  QCheckBox* Check(const char* name) { return Find<QCheckBox>(name); }
  QPushButton* Button(const char* name) { return Find<QPushButton>(name); }
  QString Current() { return Find<QLabel>("lblCurrent")->text(); }
  QString LogText() {
    window_->FlushPending();
    return Find<QPlainTextEdit>("memoLog")->toPlainText();
  }
  bool WaitIdle() {
    return WaitUntil([&] { return !window_->Running(); });
  }

  // Source and destination with one entry of each kind:
  //   a.txt (1536 B, New), newer.txt (Newer), older.txt (Older), same.txt (Same),
  //   gone.txt and gone-dir (Right-only).
  void MakeSampleTrees() {
    WriteFile(src_ + "/a.txt", std::string(1536, 'a'));
    SetMtime(src_ + "/a.txt", kT0);
    for (const char* name : {"newer.txt", "older.txt", "same.txt"}) {
      WriteFile(src_ + "/" + name, "left");
      WriteFile(dst_ + "/" + name, "left");
    }
    SetMtime(src_ + "/newer.txt", kT1);
    SetMtime(dst_ + "/newer.txt", kT0);
    SetMtime(src_ + "/older.txt", kT0);
    SetMtime(dst_ + "/older.txt", kT1);
    SetMtime(src_ + "/same.txt", kT0);
    SetMtime(dst_ + "/same.txt", kT0);
    WriteFile(dst_ + "/gone.txt", std::string(3 * 1048576 + 10, 'g'));
    MakeDirs(dst_ + "/gone-dir");
  }

  int RowOf(const std::string& path) { return window_->Results()->FindRow(path); }

  // A file of three copy chunks, and a file system that holds its copy after the second chunk
  // while hold_ is set.
  void HoldCopies() {
    WriteFile(src_ + "/big.bin", std::string(12 << 20, 'b'));
    fs_.OnCopyChunk([this](const std::string&, std::int64_t done) {
      ++chunks_;
      // The first chunk passes after a moment, so that the copy reports its progress; the copy
      // is held after the second.
      if (done <= (4 << 20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
      }
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (hold_ && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    Open(&fs_);
  }
  // Starts a synchronize (confirmed) and waits until the copy is held.
  void StartHeldSync() {
    prompter_.answer = [](const Question& q) {
      return q.title == "Zemlo - confirm synchronize" ? 1 : q.buttons[q.default_index].result;
    };
    window_->btnSyncClick();
    ASSERT_TRUE(window_->Running());
    ASSERT_TRUE(WaitUntil([&] { return chunks_ > 1; }));
  }

  TempDir root_;
  std::string src_, dst_;
  FakePrompter prompter_;
  FaultFileSystem fs_;
  std::atomic<bool> hold_{true};
  std::atomic<int> chunks_{0};
  std::unique_ptr<TfrmMain> window_;
};

// --- The window at start --------------------------------------------------------------------

TEST_F(WindowTest, StartsWithTheDesignedControlsCaptionsAndLimits) {
  TempDir state;
  ScopedEnv xdg("XDG_STATE_HOME", state.path().c_str());
  window_ = std::make_unique<TfrmMain>(&prompter_);
  EXPECT_EQ(window_->windowTitle(), "Zemlo GUI v1.0.9 - directory compare / synchronize");
  EXPECT_EQ(Edit("edtLog")->text().toStdString(), state.path() + "/Zemlo_Logs");
  EXPECT_EQ(DefaultLogFolder(), state.path() + "/Zemlo_Logs");
  EXPECT_EQ(Current(), "Idle.");
  EXPECT_EQ(window_->StatusLine(),
            "Ready. Pick a source and destination, then Compare before you Synchronize. Click a "
            "column header to sort.");
  auto* days = Find<QSpinBox>("edtDays");
  EXPECT_EQ(days->minimum(), 1);
  EXPECT_EQ(days->maximum(), 3650);
  EXPECT_EQ(days->value(), 7);
  EXPECT_FALSE(days->isEnabled());
  EXPECT_FALSE(Find<QLabel>("lblDays")->isEnabled());
  auto* threads = Find<QSpinBox>("edtThreads");
  EXPECT_EQ(threads->minimum(), 1);
  EXPECT_EQ(threads->maximum(), 5);
  EXPECT_EQ(threads->value(), 4);
  for (const char* name : {"btnStop", "btnExport", "btnOpenReport"}) {
    EXPECT_FALSE(Button(name)->isEnabled()) << name;
  }
  EXPECT_TRUE(Button("btnOpenFolder")->isEnabled());
  EXPECT_EQ(Button("btnCreds")->text(), "Credentials...");

  // Captions as designed (an "&" marks the keyboard accelerator).
  const std::pair<const char*, const char*> captions[] = {
      {"chkOverwrite", "Overwrite newer files on destination"},
      {"chkPurge", "Purge destination files not in source"},
      {"chkEmptyDirs", "Copy empty directories"},
      {"chkVerify", "Verify copies (MD5)"},
      {"chkCompareMD5", "Compare by MD5 checksum"},
      {"chkIgnoreDate", "Ignore date/time (name + size)"},
      {"chkIgnoreAge", "Ignore date/time read errors"},
      {"chkShowSame", "Show identical files in the list"},
      {"chkDelay", "Delayed deletion"},
      {"btnCompare", "Compare"},
      {"btnSync", "Synchronize"},
      {"btnStop", "Stop"},
      {"btnMirror", "Mirror preset"},
      {"btnLoadProfile", "Load profile..."},
      {"btnSaveProfile", "Save profile..."},
      {"btnExport", "Export CSV..."},
      {"btnOpenReport", "Open report"},
      {"btnOpenFolder", "Open log folder"},
      {"btnBrowseLeft", "..."}};
  for (const auto& [name, caption] : captions) {
    auto* button = Find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().remove('&').toStdString(), caption) << name;
    EXPECT_FALSE(button->isChecked()) << name;
  }
  for (const char* name : {"btnCompare", "btnSync", "btnStop", "btnMirror"}) {
    EXPECT_GE(Button(name)->width(), 134) << name;
    EXPECT_GE(Button(name)->height(), 34) << name;
  }
  auto* list = Find<QTableView>("lvDiff");
  const QStringList headers = {"#", "Side", "Status", "Size", "Action", "Path", "Progress"};
  for (int c = 0; c < kColumnCount; ++c) {
    EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
  }
}

TEST_F(WindowTest, EveryControlHasANameForAssistiveTechnologyAndTabOrderFollowsTheLayout) {
  Open();
  const QList<QLabel*> labels = window_->findChildren<QLabel*>();
  auto has_buddy = [&](QWidget* w) {
    for (QLabel* l : labels)
      if (l->buddy() == w) return true;
    return false;
  };
  const char* order[] = {
      "edtLeft",      "btnBrowseLeft", "edtRight",      "btnBrowseRight", "edtLog",
      "btnBrowseLog", "edtExclude",    "btnCreds",      "btnLoadProfile", "btnSaveProfile",
      "chkOverwrite", "chkPurge",      "chkEmptyDirs",  "chkVerify",      "chkDelay",
      "edtDays",      "chkCompareMD5", "chkIgnoreDate", "chkIgnoreAge",   "chkShowSame",
      "edtThreads",   "btnCompare",    "btnSync",       "btnStop",        "btnMirror",
      "lvDiff",       "memoLog",       "btnExport",     "btnOpenReport",  "btnOpenFolder"};
  for (const char* name : order) {
    QWidget* w = Find(name);
    ASSERT_NE(w, nullptr);
    auto* button = qobject_cast<QAbstractButton*>(w);
    const bool named = !w->accessibleName().isEmpty() || has_buddy(w) ||
                       (button != nullptr && button->text() != "...");
    EXPECT_TRUE(named) << name << " has no accessible name";
  }
  for (const char* name : {"lblCurrent", "pbProgress", "statusBar"}) {
    EXPECT_FALSE(Find(name)->accessibleName().isEmpty()) << name;
  }
  // Walk the focus chain from the first edit: the focusable controls come in layout order.
  QWidget* w = Find("edtLeft");
  std::vector<std::string> seen;
  for (int guard = 0; guard < 400 && seen.size() < std::size(order); ++guard) {
    if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty() &&
        std::find(std::begin(order), std::end(order), w->objectName().toStdString()) !=
            std::end(order)) {
      seen.push_back(w->objectName().toStdString());
    }
    w = w->nextInFocusChain();
  }
  EXPECT_EQ(seen, std::vector<std::string>(std::begin(order), std::end(order)));
}

TEST_F(WindowTest, MirrorPresetAndDelayedDeletion) {
  Open();
  Check("chkVerify")->setChecked(false);
  window_->btnMirrorClick();
  EXPECT_TRUE(Check("chkOverwrite")->isChecked());
  EXPECT_TRUE(Check("chkPurge")->isChecked());
  EXPECT_TRUE(Check("chkEmptyDirs")->isChecked());
  EXPECT_FALSE(Check("chkVerify")->isChecked());
  EXPECT_EQ(window_->StatusLine(),
            "Mirror preset applied: Overwrite + Purge + Copy empty directories are now ticked.");
  Check("chkDelay")->click();
  EXPECT_TRUE(Find("edtDays")->isEnabled());
  EXPECT_TRUE(Find("lblDays")->isEnabled());
  Check("chkDelay")->click();
  EXPECT_FALSE(Find("edtDays")->isEnabled());
}

TEST_F(WindowTest, BrowseStartsInTheEditsFolderAndTakesThePickedOneWithoutItsDelimiter) {
  Open();
  prompter_.picked = root_.path() + "/";
  window_->btnBrowseLeftClick();
  ASSERT_EQ(prompter_.pickers.size(), 1u);
  EXPECT_EQ(prompter_.pickers[0].first, "Select the SOURCE (left) folder");
  EXPECT_EQ(prompter_.pickers[0].second, src_);
  EXPECT_EQ(Edit("edtLeft")->text().toStdString(), root_.path());

  Edit("edtRight")->setText("/no/such/folder");
  prompter_.picked.reset();  // cancelled: nothing changes
  window_->btnBrowseRightClick();
  EXPECT_EQ(prompter_.pickers[1].first, "Select the DESTINATION (right) folder");
  EXPECT_EQ(prompter_.pickers[1].second, "");  // the picker keeps its last folder
  EXPECT_EQ(Edit("edtRight")->text(), "/no/such/folder");
  window_->btnBrowseLogClick();
  EXPECT_EQ(prompter_.pickers[2].first, "Select the folder for logs and reports");
}

// --- Compare and the list -------------------------------------------------------------------

TEST_F(WindowTest, CompareListsEveryDifferenceWithItsCodeAndColour) {
  DecimalSeparatorScope point('.');
  MakeSampleTrees();
  Open();
  window_->btnCompareClick();
  EXPECT_TRUE(window_->Running());
  EXPECT_FALSE(Button("btnCompare")->isEnabled());
  EXPECT_TRUE(Button("btnStop")->isEnabled());
  ASSERT_TRUE(WaitIdle());

  ResultsModel* model = window_->Results();
  ASSERT_EQ(model->rowCount(), 5);  // same.txt is not shown
  struct Expect {
    std::string path, side, status, size, action;
    TRowCode code;
    QColor colour;
  } expected[] = {
      {src_ + "/a.txt", "Left", "New", "1.50 KB", "to copy", TRowCode::New, QColor(0, 128, 0)},
      {src_ + "/newer.txt", "Left", "Newer", "4 B", "to copy", TRowCode::Newer,
       QColor(0, 128, 128)},
      {src_ + "/older.txt", "Left", "Older", "4 B", "none", TRowCode::Older, QColor(128, 128, 0)},
      {dst_ + "/gone-dir", "Right", "Right-only", "<dir>", "none", TRowCode::RightOnly,
       QColor(128, 0, 0)},
      {dst_ + "/gone.txt", "Right", "Right-only", "3.00 MB", "none", TRowCode::RightOnly,
       QColor(128, 0, 0)},
  };
  for (const Expect& e : expected) {
    const int row = RowOf(e.path);
    ASSERT_GE(row, 0) << e.path;
    EXPECT_EQ(window_->CellText(row, kColSide), e.side);
    EXPECT_EQ(window_->CellText(row, kColStatus), e.status);
    EXPECT_EQ(window_->CellText(row, kColSize), e.size);
    EXPECT_EQ(window_->CellText(row, kColAction), e.action);
    EXPECT_EQ(window_->CellText(row, kColPath), e.path);
    EXPECT_EQ(window_->CellText(row, kColProgress), "");
    EXPECT_EQ(std::stoi(window_->CellText(row, kColNumber)), row + 1);
    const QModelIndex cell = model->index(row, kColPath);
    EXPECT_EQ(RowDataCode(static_cast<uint16_t>(model->data(cell, kRowDataRole).toUInt())),
              static_cast<int>(e.code))
        << e.path;
    EXPECT_EQ(model->data(cell, Qt::ForegroundRole).value<QBrush>().color(), e.colour) << e.path;
  }
  EXPECT_EQ(Current(), "Done.");
  EXPECT_TRUE(Button("btnExport")->isEnabled());
  EXPECT_TRUE(Button("btnOpenReport")->isEnabled());
  EXPECT_TRUE(Button("btnCompare")->isEnabled());
  EXPECT_FALSE(Button("btnStop")->isEnabled());
  EXPECT_EQ(window_->StatusLine(),
            "Left: 4   Right: 5   |   New: 1   Newer: 1   Older: 1   Same: 1   Right-only: 2");
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0].title, "Zemlo - compare finished");
  EXPECT_EQ(prompter_.messages[0].text,
            "Left: 4   Right: 5\r\nNew: 1   Newer: 1   Older: 1   Same: 1   Right-only: 2\r\n\r\n");
  EXPECT_EQ(prompter_.messages[0].icon, BoxIcon::kInformation);
  EXPECT_TRUE(
      LogText().contains("Log file: " + QString::fromStdString(window_->LastSummary().LogFile)));
  EXPECT_TRUE(window_->HasStoredComparison());
}

TEST_F(WindowTest, CompareWithNoDifferencesLeavesExportDisabled) {
  Open();
  window_->btnCompareClick();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(window_->Results()->rowCount(), 0);
  EXPECT_FALSE(Button("btnExport")->isEnabled());
}

TEST_F(WindowTest, OptionsThatFailTheCheckStartNothingAndKeepTheList) {
  MakeSampleTrees();
  Open();
  window_->btnCompareClick();
  ASSERT_TRUE(WaitIdle());
  prompter_.messages.clear();
  Edit("edtLeft")->setText(QString::fromStdString(root_ / "missing"));
  window_->btnCompareClick();
  EXPECT_FALSE(window_->Running());
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0].title, "Zemlo");
  EXPECT_EQ(prompter_.messages[0].icon, BoxIcon::kError);
  EXPECT_EQ(window_->Results()->rowCount(), 5);
}

std::vector<std::string> Column(TfrmMain& w, int column) {
  std::vector<std::string> texts;
  for (int r = 0; r < w.Results()->rowCount(); ++r) texts.push_back(w.CellText(r, column));
  return texts;
}

TEST_F(WindowTest, SortsByNumberSizeAndPathBothWaysWithTheArrowInTheHeader) {
  DecimalSeparatorScope point('.');
  // Twelve rows so that "#" must order 2 before 10; sizes from a folder up to megabytes; paths
  // whose letter case differs.
  for (int i = 0; i < 10; ++i) {
    const std::string name = std::string(1, static_cast<char>(i % 2 ? 'a' + i : 'A' + i));
    WriteFile(src_ + "/" + name + ".bin", std::string(static_cast<size_t>(1) << (i * 2), 'x'));
  }
  MakeDirs(src_ + "/dir");
  WriteFile(dst_ + "/zz.txt", std::string(1500, 'z'));
  Open();
  QHeaderView* header = Find<QTableView>("lvDiff")->horizontalHeader();
  auto caption = [&](int c) {
    return window_->Results()->headerData(c, Qt::Horizontal).toString().toStdString();
  };
  // An empty list does not sort and shows no arrow.
  emit header->sectionClicked(kColSize);
  EXPECT_EQ(caption(kColSize), "Size");

  window_->btnCompareClick();
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(window_->Results()->rowCount(), 12);

  emit header->sectionClicked(kColSize);
  EXPECT_EQ(caption(kColSize), "Size \u25B2");
  std::vector<std::string> sizes = Column(*window_, kColSize);
  EXPECT_EQ(sizes.front(), "<dir>");
  EXPECT_EQ(sizes.back(), "256.00 KB");
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    EXPECT_LE(SizeTextToBytes(sizes[i - 1]), SizeTextToBytes(sizes[i]));
  }
  emit header->sectionClicked(kColSize);
  EXPECT_EQ(caption(kColSize), "Size \u25BC");
  sizes = Column(*window_, kColSize);
  EXPECT_EQ(sizes.front(), "256.00 KB");
  EXPECT_EQ(sizes.back(), "<dir>");

  window_->lvDiffColumnClick(kColNumber);
  EXPECT_EQ(caption(kColSize), "Size");
  EXPECT_EQ(caption(kColNumber), "# \u25B2");
  std::vector<std::string> numbers = Column(*window_, kColNumber);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(numbers[i], std::to_string(i + 1));
  window_->lvDiffColumnClick(kColNumber);
  numbers = Column(*window_, kColNumber);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(numbers[i], std::to_string(12 - i));

  window_->lvDiffColumnClick(kColPath);
  std::vector<std::string> paths = Column(*window_, kColPath);
  const QCollator collator = ListCollator();
  for (std::size_t i = 1; i < paths.size(); ++i) {
    EXPECT_LE(
        collator.compare(QString::fromStdString(paths[i - 1]), QString::fromStdString(paths[i])), 0)
        << paths[i - 1] << " / " << paths[i];
  }
  // ".../dst/..." before ".../src/...", then letter case ignored: A, b, C, ...
  EXPECT_EQ(paths[0], dst_ + "/zz.txt");
  EXPECT_EQ(paths[1], src_ + "/A.bin");
  EXPECT_EQ(paths[2], src_ + "/b.bin");
  window_->lvDiffColumnClick(kColPath);
  paths = Column(*window_, kColPath);
  EXPECT_EQ(paths.front(), src_ + "/j.bin");
  EXPECT_EQ(paths.back(), dst_ + "/zz.txt");
  EXPECT_EQ(caption(kColPath), "Path \u25BC");

  // The row map follows the rows to their new places.
  EXPECT_EQ(window_->CellText(RowOf(src_ + "/b.bin"), kColPath), src_ + "/b.bin");
  // A new run clears the arrows.
  window_->btnCompareClick();
  EXPECT_EQ(caption(kColPath), "Path");
  ASSERT_TRUE(WaitIdle());
}

// --- Synchronize ----------------------------------------------------------------------------

TEST_F(WindowTest, ConfirmationIsCancelledByItsDefaultButton) {
  MakeSampleTrees();
  Open();
  window_->btnSyncClick();  // the prompter presses Enter
  ASSERT_EQ(prompter_.questions.size(), 1u);
  const Question& q = prompter_.questions[0];
  EXPECT_EQ(q.title, "Zemlo - confirm synchronize");
  EXPECT_EQ(q.icon, BoxIcon::kWarning);
  ASSERT_EQ(q.buttons.size(), 2u);
  EXPECT_EQ(q.buttons[0].caption, "Synchronize");
  EXPECT_EQ(q.buttons[q.default_index].caption, "Cancel");
  EXPECT_EQ(q.buttons[q.escape_index].caption, "Cancel");
  EXPECT_FALSE(window_->Running());
  EXPECT_EQ(Current(), "Synchronize cancelled.");
  EXPECT_EQ(window_->StatusLine(), "Synchronize cancelled by user. Nothing was changed.");
  EXPECT_FALSE(PathExists(dst_ + "/a.txt"));
}

TEST(QuestionBoxTest, EnterPressesTheDefaultButtonAndEscapeTheEscapeButton) {
  Question q;
  q.title = "Zemlo - confirm synchronize";
  q.text = "line 1\r\nline 2";
  q.icon = BoxIcon::kWarning;
  q.buttons = {{"Synchronize", 1}, {"Cancel", 0}};
  q.default_index = 1;
  q.escape_index = 1;
  for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
    std::unique_ptr<QMessageBox> box(MakeQuestionBox(q, nullptr));
    EXPECT_EQ(box->text(), "line 1\nline 2");
    EXPECT_EQ(box->windowTitle(), "Zemlo - confirm synchronize");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    ASSERT_EQ(box->buttons().size(), 2);
    box->show();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(box.get(), &press);
    ASSERT_NE(box->clickedButton(), nullptr) << key;
    EXPECT_EQ(box->clickedButton()->text(), "Cancel") << key;
  }
}

TEST_F(WindowTest, SynchronizeReusesTheComparisonWhileTheKeyMatches) {
  MakeSampleTrees();
  Open();
  window_->btnCompareClick();
  ASSERT_TRUE(WaitIdle());
  // Appears after the comparison: a synchronize that applies it does not see this file.
  WriteFile(src_ + "/late.txt", "late");
  // Folders in another letter case and Overwrite ticked keep the key.
  Edit("edtLeft")->setText(QString::fromStdString(src_ + "/"));
  Check("chkOverwrite")->setChecked(true);
  prompter_.answer = [](const Question& q) { return q.title == "Zemlo - confirm synchronize"; };
  window_->btnSyncClick();
  ASSERT_FALSE(prompter_.questions.empty());
  EXPECT_NE(prompter_.questions.back().text.find(
                "- It will apply the results of your last comparison (no re-scan or re-hash)."),
            std::string::npos);
  EXPECT_TRUE(window_->LastRunReusedComparison());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(PathExists(dst_ + "/a.txt"));
  EXPECT_EQ(ReadFile(dst_ + "/older.txt"), "left");
  EXPECT_FALSE(PathExists(dst_ + "/late.txt"));
  EXPECT_TRUE(prompter_.Shown("Zemlo - synchronize finished"));
  EXPECT_FALSE(window_->HasStoredComparison());
  EXPECT_EQ(window_->CellText(RowOf(src_ + "/a.txt"), kColAction), "copied");

  // The next synchronize scans again.
  window_->btnSyncClick();
  EXPECT_NE(prompter_.questions.back().text.find("- It will scan and compare the folders first."),
            std::string::npos);
  EXPECT_FALSE(window_->LastRunReusedComparison());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(PathExists(dst_ + "/late.txt"));
}

TEST_F(WindowTest, ChangingIgnoreDateForcesANewScan) {
  MakeSampleTrees();
  Open();
  window_->btnCompareClick();
  ASSERT_TRUE(WaitIdle());
  WriteFile(src_ + "/late.txt", "late");
  Check("chkIgnoreDate")->setChecked(true);
  prompter_.answer = [](const Question& q) { return q.title == "Zemlo - confirm synchronize"; };
  window_->btnSyncClick();
  EXPECT_NE(prompter_.questions.back().text.find("- It will scan and compare the folders first."),
            std::string::npos);
  EXPECT_FALSE(window_->LastRunReusedComparison());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(PathExists(dst_ + "/late.txt"));
}

TEST_F(WindowTest, StopDuringACopyEndsTheRunAsStoppedWithoutAResultBox) {
  HoldCopies();
  StartHeldSync();
  // While the copy runs its row carries a bar and the controls are locked.
  ASSERT_TRUE(WaitUntil([&] {
    const int row = RowOf(src_ + "/big.bin");
    return row >= 0 && row < window_->Results()->rowCount() &&
           RowDataPercent(window_->Results()->Row(row).data) > 0;
  }));
  EXPECT_FALSE(Find("grpOptions")->isEnabled());
  EXPECT_FALSE(Edit("edtLeft")->isEnabled());
  EXPECT_FALSE(Button("btnSaveProfile")->isEnabled());
  EXPECT_TRUE(Button("btnOpenFolder")->isEnabled());

  window_->btnStopClick();
  EXPECT_EQ(Current(), "Stopping...");
  EXPECT_FALSE(Button("btnStop")->isEnabled());
  hold_ = false;
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(window_->LastSummary().Stopped);
  EXPECT_EQ(Current(), "Stopped by user (partial results).");
  EXPECT_FALSE(prompter_.Shown("Zemlo - synchronize finished"));
  EXPECT_TRUE(LogText().contains("Log file: "));
  EXPECT_FALSE(PathExists(dst_ + "/big.bin"));
  EXPECT_TRUE(Find("grpOptions")->isEnabled());
  // The copy was left out: its row says so, in its own colour, with no bar left behind.
  EXPECT_EQ(window_->CellText(RowOf(src_ + "/big.bin"), kColAction), "stopped");
  EXPECT_EQ(RowDataPercent(window_->Results()->Row(RowOf(src_ + "/big.bin")).data), 0);
}

TEST_F(WindowTest, CloseQueryNoKeepsTheRunAndTheWindow) {
  HoldCopies();
  StartHeldSync();
  prompter_.answer = [](const Question&) { return 0; };  // No
  EXPECT_FALSE(window_->close());
  EXPECT_EQ(prompter_.questions.back().title, "Zemlo");
  EXPECT_EQ(prompter_.questions.back().text, "An operation is still running. Stop it and exit?");
  EXPECT_TRUE(window_->Running());
  hold_ = false;
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(prompter_.Shown("Zemlo - synchronize finished"));
  EXPECT_TRUE(PathExists(dst_ + "/big.bin"));
  EXPECT_TRUE(window_->close());
}

TEST_F(WindowTest, CloseQueryYesStopsTheRunAndClosesWhenItEnds) {
  HoldCopies();
  StartHeldSync();
  prompter_.answer = [](const Question&) { return 1; };  // Yes
  EXPECT_FALSE(window_->close());
  EXPECT_EQ(Current(), "Stopping, the program will close shortly...");
  EXPECT_TRUE(window_->isVisible());
  hold_ = false;
  ASSERT_TRUE(WaitUntil([&] { return !window_->isVisible(); }));
  EXPECT_FALSE(window_->Running());
  EXPECT_TRUE(prompter_.messages.empty()) << prompter_.messages[0].title;
  EXPECT_FALSE(PathExists(dst_ + "/big.bin"));
}

TEST_F(WindowTest, DestroyingTheWindowWhileTheRunWaitsOnItFinishesTheRunFirst) {
  for (int i = 0; i < 300; ++i) WriteFile(src_ + "/f" + std::to_string(i), "x");
  Open();
  window_->btnCompareClick();
  // No event is served: the run is blocked on the window's thread with its first event.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  window_.reset();
  SUCCEED();
}

TEST_F(WindowTest, DestroyingTheWindowDuringACopyStopsItAndLeavesNoPartialFile) {
  HoldCopies();
  StartHeldSync();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    hold_ = false;
  });
  window_.reset();
  release.join();
  EXPECT_FALSE(PathExists(dst_ + "/big.bin"));
  EXPECT_TRUE(zemlo::testing::ListNames(dst_).empty());
}

// --- Profiles -------------------------------------------------------------------------------

TEST_F(WindowTest, ProfileSavedAndLoadedBack) {
  Open();
  Edit("edtExclude")->setText("tmp;.git");
  Check("chkPurge")->setChecked(true);
  Check("chkDelay")->setChecked(true);
  Find<QSpinBox>("edtDays")->setValue(30);
  Find<QSpinBox>("edtThreads")->setValue(2);
  const std::string path = root_ / "profiles/nightly.zmp";
  MakeDirs(root_ / "profiles");
  prompter_.file = path;
  window_->btnSaveProfileClick();
  ASSERT_EQ(prompter_.dialogs.size(), 1u);
  EXPECT_EQ(prompter_.dialogs[0].title, "Save synchronization profile");
  EXPECT_EQ(prompter_.dialogs[0].file_name, "Zemlo_profile.zmp");
  EXPECT_EQ(prompter_.dialogs[0].default_suffix, "zmp");
  EXPECT_EQ(window_->StatusLine().toStdString(),
            "Profile saved to " + path + ". Logs will be written to nightly_<date>.log");
  EXPECT_EQ(window_->LogName(), "nightly");

  // Everything changed in the window, then loaded back.
  Edit("edtLeft")->setText("/elsewhere");
  Edit("edtExclude")->clear();
  Check("chkPurge")->setChecked(false);
  Check("chkDelay")->setChecked(false);
  Find<QSpinBox>("edtThreads")->setValue(5);
  window_->btnLoadProfileClick();
  EXPECT_EQ(prompter_.dialogs[1].title, "Load synchronization profile");
  EXPECT_EQ(Edit("edtLeft")->text().toStdString(), src_);
  EXPECT_EQ(Edit("edtExclude")->text(), "tmp;.git");
  EXPECT_TRUE(Check("chkPurge")->isChecked());
  EXPECT_TRUE(Check("chkDelay")->isChecked());
  EXPECT_TRUE(Find("edtDays")->isEnabled());
  EXPECT_EQ(Find<QSpinBox>("edtDays")->value(), 30);
  EXPECT_EQ(Find<QSpinBox>("edtThreads")->value(), 2);
  EXPECT_EQ(window_->StatusLine().toStdString(),
            "Profile loaded from " + path + ". Logs will be written to nightly_<date>.log");

  // A compare now logs under the profile's name.
  window_->btnCompareClick();
  ASSERT_TRUE(WaitIdle());
  EXPECT_NE(window_->LastSummary().LogFile.find("/nightly_"), std::string::npos);
}

TEST_F(WindowTest, ALoadedProfilesMassDeletionPermissionAndCredentialsSurviveASave) {
  TSyncOptions o;
  o.Source = src_;
  o.Destination = dst_;
  o.AllowMassDeletion = true;
  o.SourceUser = "alice";
  o.SourcePassword = " secret ";
  const std::string in = root_ / "in.zmp", out = root_ / "out.zmp";
  std::string error;
  ASSERT_TRUE(SaveProfile(in, o, &error)) << error;
  Open();
  prompter_.file = in;
  window_->btnLoadProfileClick();
  EXPECT_EQ(Button("btnCreds")->text(), "Credentials (set)");
  prompter_.file = out;
  window_->btnSaveProfileClick();
  TSyncOptions back;
  ASSERT_TRUE(LoadProfile(out, &back, &error)) << error;
  EXPECT_TRUE(back.AllowMassDeletion);
  EXPECT_EQ(back.SourceUser, "alice");
  EXPECT_EQ(back.SourcePassword, " secret ");
}

TEST_F(WindowTest, AProfileThatCannotBeLoadedLeavesTheWindowAsItWas) {
  Open();
  Check("chkVerify")->setChecked(true);
  const std::string before_status = window_->StatusLine().toStdString();
  for (const std::string& bad : {root_ / "missing.zmp", root_.path()}) {
    prompter_.messages.clear();
    prompter_.file = bad;
    window_->btnLoadProfileClick();
    ASSERT_EQ(prompter_.messages.size(), 1u) << bad;
    EXPECT_EQ(prompter_.messages[0].title, "Zemlo");
    EXPECT_EQ(prompter_.messages[0].icon, BoxIcon::kError);
    EXPECT_FALSE(prompter_.messages[0].text.empty());
    EXPECT_EQ(Edit("edtLeft")->text().toStdString(), src_);
    EXPECT_TRUE(Check("chkVerify")->isChecked());
    EXPECT_EQ(window_->LogName(), "");
    EXPECT_EQ(window_->StatusLine().toStdString(), before_status);
  }
}

TEST_F(WindowTest, ExportWritesTheRowsInTheirShownOrder) {
  DecimalSeparatorScope point('.');
  MakeSampleTrees();
  Open();
  window_->btnCompareClick();
  ASSERT_TRUE(WaitIdle());
  window_->lvDiffColumnClick(kColSize);
  window_->lvDiffColumnClick(kColSize);  // descending
  const std::string csv = root_ / "out.csv";
  prompter_.file = csv;
  window_->btnExportClick();
  EXPECT_EQ(prompter_.dialogs.back().title, "Export results as CSV");
  const std::string content = ReadFile(csv);
  EXPECT_EQ(content.rfind("#,Side,Status,Size,Action,Path,Progress\r\n", 0), 0u);
  const std::size_t first = content.find("\r\n") + 2;
  EXPECT_EQ(content.substr(first, content.find("\r\n", first) - first),
            "5,\"Right\",\"Right-only\",\"3.00 MB\",\"none\",\"" + dst_ + "/gone.txt\",\"\"");
  EXPECT_EQ(window_->StatusLine().toStdString(), "Results exported to " + csv);
}

}  // namespace
}  // namespace zemlo::gui

#ifdef ZEMLO_TSAN_SUPPRESSIONS
// ThreadSanitizer reads its options before main: the suppressions for Qt's own threads.
extern "C" const char* __tsan_default_options() { return "suppressions=" ZEMLO_TSAN_SUPPRESSIONS; }
#endif

int main(int argc, char** argv) {
  // The tests need no display: Qt draws into memory.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Windows closed by the tests must not end the application.
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
