// The window driving real runs on small temporary trees, on Qt's offscreen platform: the list a
// compare fills, sorting, reuse of the last comparison by a synchronize, the confirmation, Stop,
// the close query, tearing the window down mid-run, and profiles. Boxes and dialogs are answered
// by a scripted prompter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "gui/held_versions_dialog.h"
#include "gui/options_form.h"
#include "gui/prompter.h"
#include "gui/results_model.h"
#include "gui/ucreds.h"
#include "gui/umain.h"
#include "gui/window_logic.h"
#include "platform/thread.h"
#include "platform/xdg.h"
#include "profiles/profile.h"
#include "tests/support/fault_file_system.h"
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

// The older and newer of the fixed times the trees are given. Setting them by hand lets the status
// of a pair depend on these numbers and not on the clock or on the order in which the test wrote
// its files.
constexpr int64_t kT0 = 1600000000;
constexpr int64_t kT1 = kT0 + 86400;

// Answers every box as scripted and remembers what it was shown.
class FakePrompter final : public Prompter {
 public:
  // One box as the window asked for it. The class also has a method called Shown, which hides this
  // type's plain name, so the vector below has to spell it as struct Shown.
  struct Shown {
    std::string title, text;
    BoxIcon icon;
  };
  // Records the box and returns at once, so a result box at the end of a run does not hold up the
  // window's event processing the way a real modal box would.
  void Message(const std::string& title, const std::string& text, BoxIcon icon) override {
    messages.push_back({title, text, icon});
  }
  // The question is recorded before it is answered, so an answer callback, or the test afterwards,
  // finds it in questions.back(). With no callback set, the result of the default button is
  // returned, which needs a question with at least one button and a default_index inside the list.
  int Ask(const Question& q) override {
    questions.push_back(q);
    if (answer) return answer(q);
    return q.buttons[q.default_index].result;  // Enter
  }
  // Returns whatever picked holds, and an empty optional stands for a cancelled dialog. The value
  // is not used up: later pickers get the same folder until the test sets or resets it.
  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& start) override {
    pickers.push_back({title, start});
    return picked;
  }
  // Shares both the dialogs list and the file answer with OpenFile. The list is therefore one
  // sequence of saves and loads: a test that saves a profile and then loads one finds the save at
  // index 0 and the load at index 1.
  std::optional<std::string> SaveFile(const FileDialogSpec& spec) override {
    dialogs.push_back(spec);
    return file;
  }
  // Because the answer is the same file member that SaveFile returns, a test can save to a path
  // and load it back without setting the path a second time.
  std::optional<std::string> OpenFile(const FileDialogSpec& spec) override {
    dialogs.push_back(spec);
    return file;
  }
  // Keeps the title, the prompt and the initial value in that order, which is the order the tests
  // index them by. An empty typed answers as a cancelled prompt does.
  std::optional<std::string> PromptText(const std::string& title, const std::string& prompt,
                                        const std::string& initial) override {
    prompts.push_back({title, prompt, initial});
    return typed;
  }
  // Compares whole titles, so asking for "Zemlo" is not satisfied by "Zemlo - compare finished".
  // It looks at what has been recorded since a test last cleared messages.
  bool Shown(const std::string& title) const {
    for (const auto& m : messages)
      if (m.title == title) return true;
    return false;
  }

  // Left empty, questions get their default button. A callback may do work before it returns, such
  // as waiting for a run to end while the question is open, because it is called inside Ask.
  std::function<int(const Question&)> answer;
  // The lists below grow through the whole test unless it clears them. A reference taken with
  // back() can be left dangling by the next box, since a push may move the vector's elements.
  std::vector<struct Shown> messages;
  std::vector<Question> questions;
  std::vector<std::pair<std::string, std::string>> pickers;
  std::vector<FileDialogSpec> dialogs;
  std::vector<std::array<std::string, 3>> prompts;  // title, prompt, initial value
  std::optional<std::string> picked;
  std::optional<std::string> file;
  std::optional<std::string> typed;
};

// Processes the window's events until pred holds; false after timeout_ms.
bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 30000) {
  // The timeout is looked at between two rounds of events, so one handler that runs long can carry
  // the wait past timeout_ms.
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so a condition that already holds returns true
  // without serving a single event, and one that becomes true in the last round still counts as
  // success.
  while (!pred()) {
    if (timer.elapsed() > timeout_ms) return false;
    // The call returns as soon as no event is pending, or after about 20 ms of them. The loop
    // therefore polls, which lets it notice conditions that another thread changes without posting
    // an event, such as the chunk counter.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Fixture with a source and a destination folder in a temporary root, a scripted prompter and, on
// request, a file system that can fail or hold copies. The window is not made in SetUp: a test
// first writes its files or settings and then calls Open, or builds the window itself when Open's
// filled-in folders would hide what it checks.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // settings.ini of the compare program lives below here, never in the user's own folder.
    config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (root_ / "config").c_str());
    // Both paths are kept without a trailing delimiter; the tests build file names as src_ +
    // "/name" and compare them with the paths shown in the list.
    src_ = root_ / "src";
    dst_ = root_ / "dst";
    MakeDirs(src_);
    MakeDirs(dst_);
  }
  // The chunk hook of HoldCopies loops while hold_ is set, so the flag is cleared before the
  // window is destroyed. Otherwise a test that left early at a failed ASSERT would tear the window
  // down while its copy is still being held.
  void TearDown() override {
    hold_ = false;
    window_.reset();
  }

  // Creates the window and fills in the three folders. The fields are set after construction, so
  // they win over folders the window restored from its settings. Called a second time without a
  // reset, it constructs the new window before the old one is destroyed by the assignment.
  void Open(FileSystem* fs = FileSystem::Default()) {
    window_ = std::make_unique<TfrmMain>(&prompter_, nullptr, fs);
    window_->show();
    Edit("edtLeft")->setText(QString::fromStdString(src_));
    Edit("edtRight")->setText(QString::fromStdString(dst_));
    Edit("edtLog")->setText(QString::fromStdString(root_ / "logs"));
  }
  // Looks a control up by its object name and type. A missing name or a control of another type
  // fails the test and gives null, and the short helpers below use the result straight away, so
  // the names in the tests must match the window's.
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
  QString StatusLine() { return window_->StatusText(); }
  QTableView* List() { return Find<QTableView>("lvDiff"); }
  // The cast gives null if the table were ever put on another model, for instance a proxy. The
  // tests reach rows through this pointer, so the list has to stay directly on a ResultsModel.
  ResultsModel* Model() { return qobject_cast<ResultsModel*>(List()->model()); }
  // The row is a position in the whole list, as RowOf returns it, and not a row of the view. The
  // two agree as long as no filter hides a row; with hidden rows the model's ShownRowOfPosition
  // converts one into the other.
  std::string Cell(int row, int column) { return Model()->CellText(row, column); }
  QMenu* Menu() { return List()->findChild<QMenu*>("FRowMenu"); }
  // Clicks a button as the user does: a disabled one does nothing.
  void Click(const char* name) { Button(name)->click(); }
  // Sorts by a column as a click on its header does.
  void SortBy(int column) { emit List()->horizontalHeader()->sectionClicked(column); }
  // Opens the row menu (its items follow the selected row) and chooses an item of it.
  void Choose(const char* item) {
    // The window decides which items are enabled when the menu is about to show. Emitting the
    // signal by hand runs that step for the row now selected without popping up a menu that would
    // then have to be closed.
    emit Menu()->aboutToShow();
    auto* action = Menu()->findChild<QAction*>(QString::fromLatin1(item));
    // A failed ASSERT leaves this helper and not the test that called it, so the test goes on with
    // the item not chosen.
    ASSERT_NE(action, nullptr) << item;
    action->trigger();
  }
  QString LogText() {
    // The window collects log lines and shows them in batches, so the text box can lag behind the
    // run. Flushing first makes the text complete up to this moment.
    window_->FlushPending();
    return Find<QPlainTextEdit>("memoLog")->toPlainText();
  }
  // True as well when nothing was running to begin with, so it does not prove that a run took
  // place. Tests that need this check Running(), the rows or the last summary.
  bool WaitIdle() {
    return WaitUntil([&] { return !window_->Running(); });
  }

  // Source and destination with one entry of each kind:
  //   a.txt (1536 B, New), newer.txt (Newer), older.txt (Older), same.txt (Same),
  //   gone.txt and gone-dir (Right-only).
  void MakeSampleTrees() {
    // 1536 bytes are one and a half times 1024, which the list shows as "1.50 KB" with a point as
    // the decimal separator.
    WriteFile(src_ + "/a.txt", std::string(1536, 'a'));
    SetMtime(src_ + "/a.txt", kT0);
    // The pairs get the same four bytes on both sides, so size and content are equal and the
    // modification times set below are what tells Newer, Older and Same apart.
    for (const char* name : {"newer.txt", "older.txt", "same.txt"}) {
      WriteFile(src_ + "/" + name, "left");
      WriteFile(dst_ + "/" + name, "left");
    }
    // The later time on the source side makes the pair Newer, on the destination side Older. With
    // a.txt the source holds four files; the destination holds the three pairs, gone.txt and
    // gone-dir, which gives the counts "Left: 4   Right: 5" the tests look for.
    SetMtime(src_ + "/newer.txt", kT1);
    SetMtime(dst_ + "/newer.txt", kT0);
    SetMtime(src_ + "/older.txt", kT0);
    SetMtime(dst_ + "/older.txt", kT1);
    SetMtime(src_ + "/same.txt", kT0);
    SetMtime(dst_ + "/same.txt", kT0);
    // Three megabytes plus ten bytes: the size still reads "3.00 MB", and it is the largest in the
    // sample, which the export test uses to have this row come first when sorted downwards.
    WriteFile(dst_ + "/gone.txt", std::string(3 * 1048576 + 10, 'g'));
    MakeDirs(dst_ + "/gone-dir");
  }

  // Gives the position of a path in the whole list, and a negative number while it has no row.
  // Sorting changes positions, so look the row up again after a sort or a new run.
  int RowOf(const std::string& path) { return Model()->FindRow(path); }

  // A file of three copy chunks, and a file system that holds its copy after the second chunk
  // while hold_ is set.
  void HoldCopies() {
    // 12 << 20 is 12,582,912 bytes, three chunks of 4 MB each, so the hook sees 4, 8 and 12 MB
    // done.
    WriteFile(src_ + "/big.bin", std::string(12 << 20, 'b'));
    // The hook runs while the test's own thread keeps serving window events, so it is called on
    // another thread. That is why hold_ and chunks_ are atomic.
    fs_.OnCopyChunk([this](const std::string&, std::int64_t done) {
      ++chunks_;
      // The first chunk passes after a moment, so that the copy reports its progress; the copy
      // is held after the second.
      if (done <= (4 << 20)) {
        // The first call reports 4,194,304 bytes, which is not above 4 << 20, and passes after
        // this pause. The second reports 8,388,608 and goes on to the loop below.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
      }
      // An upper limit for the hold: if nothing clears hold_, the copy goes on after 30 seconds
      // instead of blocking the test program for good.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (hold_ && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    // The window is opened here, on the file system with the hook, so a test that calls HoldCopies
    // must not call Open as well. Files may still be added afterwards, as the folders are read
    // when a run starts.
    Open(&fs_);
  }
  // Starts a synchronize (confirmed) and waits until the copy is held.
  void StartHeldSync() {
    // Confirms the synchronize and answers other questions with their default. The callback stays
    // installed after the start, so a test that wants another answer to the close question has to
    // replace it.
    prompter_.answer = [](const Question& q) {
      return q.title == "Zemlo - confirm synchronize" ? 1 : q.buttons[q.default_index].result;
    };
    Click("btnSync");
    // A run that never started would show up here at once instead of as a timeout in the wait
    // below.
    ASSERT_TRUE(window_->Running());
    // The counter goes up when the hook is entered, so a value above 1 means that the second chunk
    // has arrived and the copy is in, or about to enter, the holding loop.
    ASSERT_TRUE(WaitUntil([&] { return chunks_ > 1; }));
  }

  TempDir root_;
  std::unique_ptr<ScopedEnv> config_;
  std::string src_, dst_;
  FakePrompter prompter_;
  // Used by the window through a pointer when a test opens it with HoldCopies or Open(&fs_). Tests
  // that call Open without an argument run on the real file system.
  FaultFileSystem fs_;
  // Starts set, so the copies are held from the first run on. A test that runs several held copies
  // has to set it again.
  std::atomic<bool> hold_{true};
  std::atomic<int> chunks_{0};
  // Declared last and so destroyed first: the window holds pointers to the prompter and possibly
  // to the file system above.
  std::unique_ptr<TfrmMain> window_;
};

// --- The window at start --------------------------------------------------------------------

TEST_F(WindowTest, StartsWithTheDesignedControlsCaptionsAndLimits) {
  // The window is built directly and not with Open, which would put its own folder into the log
  // field. XDG_STATE_HOME points into a fresh folder, so the default log folder has a value the
  // test can predict.
  TempDir state;
  ScopedEnv xdg("XDG_STATE_HOME", state.path().c_str());
  window_ = std::make_unique<TfrmMain>(&prompter_);
  EXPECT_EQ(window_->windowTitle(), "Zemlo GUI v1.0.9 - directory compare / synchronize");
  EXPECT_EQ(Edit("edtLog")->text().toStdString(), state.path() + "/Zemlo_Logs");
  EXPECT_EQ(DefaultLogFolder(), state.path() + "/Zemlo_Logs");
  EXPECT_EQ(Current(), "Idle.");
  EXPECT_EQ(StatusLine(),
            "Ready. Pick a source and destination, then Compare before you Synchronize. Click a "
            "column header to sort.");
  auto* days = Find<QSpinBox>("edtDays");
  EXPECT_EQ(days->minimum(), 1);
  EXPECT_EQ(days->maximum(), 3650);
  EXPECT_EQ(days->value(), 7);
  // The day count belongs to "Delayed deletion", which is unticked at the start, so the number and
  // its label are greyed until that box is ticked.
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
      {"chkDetectMoves", "Detect moved files"},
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
      {"btnHeldVersions", "Held versions..."},
      {"btnBrowseLeft", "..."}};
  // The accelerator mark is taken out before the comparison, so moving an "&" to another letter
  // does not break this test. isChecked is false for the plain buttons too, so the same loop shows
  // that no option starts ticked.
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
  const QStringList headers = {"#",
                               "Side",
                               "Status",
                               "Size",
                               "Source size",
                               "Source modified",
                               "Destination size",
                               "Destination modified",
                               "Action",
                               "Path",
                               "Progress"};
  // Runs over the model's column count, so a column added to the list also needs its caption in
  // the table above.
  for (int c = 0; c < kColumnCount; ++c) {
    EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
  }
}

// Checks two things against one list of names: that a screen reader has something to say for each
// control, and that the Tab key meets them in the order of the layout. A control added to the
// window belongs in the list at its place.
TEST_F(WindowTest, EveryControlHasANameForAssistiveTechnologyAndTabOrderFollowsTheLayout) {
  Open();
  const QList<QLabel*> labels = window_->findChildren<QLabel*>();
  // A label whose buddy is the control gives the control its name, so edits with a label in front
  // of them need no accessible name of their own.
  auto has_buddy = [&](QWidget* w) {
    for (QLabel* l : labels)
      if (l->buddy() == w) return true;
    return false;
  };
  const char* order[] = {"edtLeft",         "btnBrowseLeft",   "edtRight",
                         "btnBrowseRight",  "edtLog",          "btnBrowseLog",
                         "edtExclude",      "btnFilters",      "btnCreds",
                         "btnLoadProfile",  "btnSaveProfile",  "chkOverwrite",
                         "chkPurge",        "chkDetectMoves",  "chkEmptyDirs",
                         "chkVerify",       "chkDelay",        "edtDays",
                         "chkHoldReplaced", "chkCompareMD5",   "chkIgnoreDate",
                         "chkIgnoreAge",    "chkShowSame",     "edtThreads",
                         "btnCompare",      "btnSync",         "btnStop",
                         "btnMirror",       "btnFilterNew",    "btnFilterNewer",
                         "btnFilterOlder",  "btnFilterSame",   "btnFilterRightOnly",
                         "edtFilter",       "chkShowExcluded", "btnHeldVersions",
                         "lvDiff",          "memoLog",         "btnExport",
                         "btnOpenReport",   "btnOpenFolder"};
  for (const char* name : order) {
    QWidget* w = Find(name);
    ASSERT_NE(w, nullptr);
    auto* button = qobject_cast<QAbstractButton*>(w);
    // A control passes with an explicit name, a buddy label or a caption. The caption "..." does
    // not count, since it says nothing when read aloud, so the browse buttons need an explicit
    // name.
    const bool named = !w->accessibleName().isEmpty() || has_buddy(w) ||
                       (button != nullptr && button->text() != "...");
    EXPECT_TRUE(named) << name << " has no accessible name";
  }
  for (const char* name : {"pbProgress", "statusBar"}) {
    EXPECT_FALSE(Find(name)->accessibleName().isEmpty()) << name;
  }
  // Walk the focus chain from the first edit: the focusable controls come in layout order.
  QWidget* w = Find("edtLeft");
  // The focus chain is a ring of all the window's widgets, including ones Tab skips, so those
  // without Tab focus or a listed name are passed over. Disabled controls stay in the chain and
  // are met too. The guard of 400 steps ends the walk if a listed control is missing.
  std::vector<std::string> seen;
  for (int guard = 0; guard < 400 && seen.size() < std::size(order); ++guard) {
    if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty() &&
        std::find(std::begin(order), std::end(order), w->objectName().toStdString()) !=
            std::end(order)) {
      seen.push_back(w->objectName().toStdString());
    }
    w = w->nextInFocusChain();
  }
  // Comparing the whole sequence catches a control out of order as well as a missing one, since a
  // second trip round the ring would then add names that do not match.
  EXPECT_EQ(seen, std::vector<std::string>(std::begin(order), std::end(order)));
}

TEST_F(WindowTest, WhatTheStatusLineAndTheActivityLabelSayIsReadByAssistiveTools) {
  MakeSampleTrees();
  Open();
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());

  // Reads the name as an assistive tool gets it, through the accessibility interface, and not from
  // the widget's property. No interface reads as an empty text, which fails the comparisons below.
  auto spoken = [&](const char* name) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(Find(name));
    return face == nullptr ? QString() : face->text(QAccessible::Name);
  };
  EXPECT_EQ(spoken("lblCurrent"), "Done.");
  EXPECT_TRUE(spoken("lblStatus").startsWith("Left: 4   Right: 5"))
      << spoken("lblStatus").toStdString();
  EXPECT_EQ(spoken("lblStatus"), StatusLine());
  // They have no names of their own: the label's text is its name, and the label announces each
  // change of it (once: the window adds no announcement of its own).
  EXPECT_TRUE(Find("lblCurrent")->accessibleName().isEmpty());
  EXPECT_TRUE(Find("lblStatus")->accessibleName().isEmpty());
  // What they are is said apart from what they say.
  EXPECT_EQ(Find("lblCurrent")->accessibleDescription(), "Current activity");
  EXPECT_EQ(Find("lblStatus")->accessibleDescription(), "Status line");
}

TEST_F(WindowTest, NoTwoControlsShareAnAccelerator) {
  Open();
  // The letter after "&" in a caption (a button, or a label that focuses its buddy); Alt and a
  // letter that two controls share only moves between them instead of acting.
  std::map<QChar, std::vector<std::string>> owners;
  // Collects the accelerators of one caption. "&&" stands for a literal ampersand, so both
  // characters are stepped over, and an "&" at the very end has no letter after it. Letters are
  // put in lower case so that "&S" and "&s" count as the same key.
  auto take = [&](const QString& text, const QObject* w) {
    for (int i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != '&') continue;
      if (text[i + 1] == '&') {
        ++i;
        continue;
      }
      owners[text[i + 1].toLower()].push_back(w->objectName().toStdString() + " \"" +
                                              text.toStdString() + "\"");
    }
  };
  for (const QAbstractButton* b : window_->findChildren<QAbstractButton*>()) take(b->text(), b);
  // A label's accelerator works by focusing its buddy, so labels without one are left out even if
  // their text holds an "&".
  for (const QLabel* l : window_->findChildren<QLabel*>()) {
    if (l->buddy() != nullptr) take(l->text(), l);
  }
  // Keeps the test from passing on nothing: with no accelerators found, the loop below would have
  // nothing to object to.
  ASSERT_GE(owners.size(), 10u);
  for (const auto& [letter, controls] : owners) {
    EXPECT_EQ(controls.size(), 1u)
        << "Alt+" << QString(letter).toStdString() << ": " << ::testing::PrintToString(controls);
  }
}

// Uses the box itself, without a window. The text is written with CR LF line ends and blank lines
// at its end, as the runs' results are; a reader should hear the inner break as a new line and
// nothing after the last count.
TEST(MessageBoxTest, AResultBoxIsAnAlertAssistiveToolsReadWithoutTrailingBlankLines) {
  const std::unique_ptr<QMessageBox> box(MakeMessageBox("Zemlo - compare finished",
                                                        "Left: 4   Right: 5\r\nNew: 1\r\n\r\n",
                                                        BoxIcon::kInformation, nullptr));
  box->show();
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(box.get());
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->role(), QAccessible::AlertMessage);
  EXPECT_EQ(face->text(QAccessible::Name), "Zemlo - compare finished");
  EXPECT_EQ(face->text(QAccessible::Value), "Left: 4   Right: 5\nNew: 1");
}

TEST_F(WindowTest, TabLeavesTheListAndReachesTheLogAndTheButtonsBelowIt) {
  MakeSampleTrees();
  Open();
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  // Focus queries return null while no window is active, and offscreen there is no window manager
  // to activate one.
  QApplication::setActiveWindow(window_.get());
  // Sends one key press and release to the widget that has the focus and returns the object name
  // of the widget that has it afterwards. The release goes to the old widget even if the press
  // moved the focus away.
  auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focused = QApplication::focusWidget();
    EXPECT_NE(focused, nullptr);
    if (focused == nullptr) return std::string();
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(focused, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(focused, &up);
    QWidget* now = QApplication::focusWidget();
    return now == nullptr ? std::string() : now->objectName().toStdString();
  };
  List()->setFocus();
  List()->setCurrentIndex(Model()->index(0, 0));
  ASSERT_EQ(QApplication::focusWidget(), List());
  // The arrow keys move within the list and keep the focus there.
  EXPECT_EQ(press(Qt::Key_Down), "lvDiff");
  // The name alone would also match a list that ignores the key, so the current row is checked as
  // well: from row 0 it has moved to row 1.
  EXPECT_EQ(List()->currentIndex().row(), 1);
  EXPECT_EQ(press(Qt::Key_Tab), "memoLog");
  EXPECT_EQ(press(Qt::Key_Tab), "btnExport");
  EXPECT_EQ(press(Qt::Key_Tab), "btnOpenReport");
  EXPECT_EQ(press(Qt::Key_Tab), "btnOpenFolder");
  EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), "btnOpenReport");
  // Back to the list to try the way up: from here Shift+Tab has to pass the button and the
  // controls of the filter bar in reverse.
  List()->setFocus();
  EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), "btnHeldVersions");
  EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), "chkShowExcluded");
  EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), "edtFilter");
  // Ctrl+F reaches the filter's text from anywhere in the window.
  Button("btnOpenFolder")->setFocus();
  const QKeySequence sequence(QKeySequence::Find);
  ASSERT_FALSE(sequence.isEmpty());
  // The shortcut's signal is emitted by hand, so this checks that a shortcut with the platform's
  // Find key exists and what it does, not how the key reaches it.
  for (QShortcut* shortcut : window_->findChildren<QShortcut*>()) {
    if (shortcut->key() == sequence) emit shortcut->activated();
  }
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "edtFilter");
}

TEST_F(WindowTest, TheFilterCountsCombinesAndTheRowActionsFollowTheShownRow) {
  MakeSampleTrees();
  Open();
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  // a.txt, newer.txt, older.txt, gone.txt and gone-dir. same.txt has no row, because identical
  // files are not shown by default.
  ASSERT_EQ(Model()->rowCount(), 5);
  auto* newer = Find<QAbstractButton>("btnFilterNewer");
  auto* older = Find<QAbstractButton>("btnFilterOlder");
  auto* right_only = Find<QAbstractButton>("btnFilterRightOnly");
  EXPECT_EQ(Find<QAbstractButton>("btnFilterNew")->text(), "New (1)");
  EXPECT_EQ(right_only->text(), "Right-only (2)");
  // Only the Older row, then only rows whose path holds "gone" among the right-only ones.
  for (QAbstractButton* b : {Find<QAbstractButton>("btnFilterNew"), newer, right_only}) b->click();
  ASSERT_EQ(Model()->rowCount(), 1);
  // The view's row 0 is now older.txt, which is not the first row of the whole list. A window that
  // mixed up view rows and positions would act on another file from here on.
  List()->selectRow(0);
  emit Menu()->aboutToShow();
  // The menu and the copy act on the row shown, not on the first row of the whole list.
  EXPECT_TRUE(Menu()->findChild<QAction*>("FMenuCopyToLeft")->isEnabled());
  prompter_.answer = [](const Question&) { return 1; };
  Choose("FMenuCopyToRight");
  ASSERT_FALSE(prompter_.questions.empty());
  // The confirmation names the file that will be copied, so it shows which row the window took
  // before anything is written.
  EXPECT_NE(prompter_.questions.back().text.find(src_ + "/older.txt"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return !window_->ManualCopyRunning(); }));
  EXPECT_EQ(Cell(RowOf(src_ + "/older.txt"), kColAction), "copied to right");
  // The row stays selected while the filter changes and it remains shown.
  Edit("edtFilter")->setText("older");
  ASSERT_EQ(Model()->rowCount(), 1);
  EXPECT_EQ(List()->currentIndex().row(), 0);
  // Right-only rows are shown again and Older ones hidden, and "GONE" in capitals still matches
  // gone.txt and gone-dir: the switches and the text have to agree on a row, and the text ignores
  // letter case.
  right_only->click();
  older->click();
  Edit("edtFilter")->setText("GONE");
  EXPECT_EQ(Model()->rowCount(), 2);
  // A new run shows every row again.
  Click("btnCompare");
  // The run resets the switches and the text as it starts, before any wait, so that no result of
  // the new run stays hidden behind an old filter.
  EXPECT_TRUE(Find<QAbstractButton>("btnFilterNew")->isChecked());
  EXPECT_TRUE(Edit("edtFilter")->text().isEmpty());
  ASSERT_TRUE(WaitIdle());
  // older.txt was copied by hand: four differences are left.
  EXPECT_EQ(Model()->rowCount(), 4);
}

TEST_F(WindowTest, OpensWithinEveryScreenDownTo1024By600) {
  Open();
  // The title bar and border a desktop adds around the window.
  const QSize frame(8, 36);
  // The larger of what the layout needs and what was set on the window, taken separately for width
  // and height. With the frame added it has to fit 1024 by 600, which leaves 1016 by 564 for the
  // window itself.
  const QSize minimum = window_->minimumSizeHint().expandedTo(window_->minimumSize());
  EXPECT_LE(minimum.width() + frame.width(), 1024) << minimum.width();
  EXPECT_LE(minimum.height() + frame.height(), 600) << minimum.height();
  // At that size every control is inside the window, none cut off or covered by another.
  window_->resize(1024 - frame.width(), 600 - frame.height());
  // The layout follows a resize when events are served, so the positions below would be the old
  // ones without this.
  QApplication::processEvents();
  // The positions are compared in the window's own coordinates, whose rectangle starts at 0, 0 and
  // leaves the frame out.
  const QRect inside = window_->rect();
  // Goes over what the user would see: hidden widgets, nameless ones, Qt's own helpers with "qt_"
  // names and separate windows are skipped, then whatever is not a button, an edit or a spin box.
  for (QWidget* w : window_->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window_.get()) || w->objectName().isEmpty() ||
        w->objectName().startsWith("qt_") || w->isWindow()) {
      continue;
    }
    if (qobject_cast<QAbstractButton*>(w) == nullptr && qobject_cast<QLineEdit*>(w) == nullptr &&
        qobject_cast<QSpinBox*>(w) == nullptr) {
      continue;
    }
    const QRect where(w->mapTo(window_.get(), QPoint(0, 0)), w->size());
    EXPECT_TRUE(inside.contains(where)) << w->objectName().toStdString();
    // A width the layout may not go below: one set on the control, else the one it needs.
    const int least = w->minimumWidth() > 0 ? w->minimumWidth() : w->minimumSizeHint().width();
    EXPECT_GE(w->width(), least) << w->objectName().toStdString();
  }
}

TEST_F(WindowTest, MirrorPresetAndDelayedDeletion) {
  Open();
  // Unticked beforehand to show that the preset sets its three options and leaves the others as
  // the user had them.
  Check("chkVerify")->setChecked(false);
  Click("btnMirror");
  EXPECT_TRUE(Check("chkOverwrite")->isChecked());
  EXPECT_TRUE(Check("chkPurge")->isChecked());
  EXPECT_TRUE(Check("chkEmptyDirs")->isChecked());
  EXPECT_FALSE(Check("chkVerify")->isChecked());
  EXPECT_EQ(StatusLine(),
            "Mirror preset applied: Overwrite + Purge + Copy empty directories are now ticked.");
  // Ticking the box enables the day count and its label together, and the second click takes that
  // back.
  Check("chkDelay")->click();
  EXPECT_TRUE(Find("edtDays")->isEnabled());
  EXPECT_TRUE(Find("lblDays")->isEnabled());
  Check("chkDelay")->click();
  EXPECT_FALSE(Find("edtDays")->isEnabled());
}

TEST_F(WindowTest, DetectMovedFilesIsOfferedWithPurgeAndMovesTheFileInASynchronize) {
  MakeDirs(src_ + "/new-home");
  WriteFile(src_ + "/new-home/photo.jpg", std::string(5000, 'p'));
  // Both copies get the same size, content and time, so the file under old-home can be recognised
  // as the one now under new-home.
  SetMtime(src_ + "/new-home/photo.jpg", kT0);
  MakeDirs(dst_ + "/old-home");
  WriteFile(dst_ + "/old-home/photo.jpg", std::string(5000, 'p'));
  SetMtime(dst_ + "/old-home/photo.jpg", kT0);
  Open();
  EXPECT_FALSE(Check("chkDetectMoves")->isEnabled());
  // Detecting moves is offered together with Purge: a move takes the file away from its old place
  // on the destination, which is something a synchronize without Purge leaves alone.
  Check("chkPurge")->setChecked(true);
  EXPECT_TRUE(Check("chkDetectMoves")->isEnabled());
  Check("chkDetectMoves")->setChecked(true);
  // The comparison's bool becomes the button's result: 1 for the confirmation and 0 for other
  // questions. StartHeldSync differs in that it gives other questions their default.
  prompter_.answer = [](const Question& q) { return q.title == "Zemlo - confirm synchronize"; };
  Click("btnSync");
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(PathExists(dst_ + "/new-home/photo.jpg"));
  // The folder is gone with its last file, as Purge removes what the source does not have.
  EXPECT_FALSE(PathExists(dst_ + "/old-home"));
  // The file counts as moved and not as copied, which shows that its bytes were not sent again.
  EXPECT_EQ(window_->LastSummary().MovedCount, 1);
  EXPECT_EQ(window_->LastSummary().CopiedCount, 0);
  EXPECT_EQ(Cell(RowOf(src_ + "/new-home/photo.jpg"), kColAction), "moved");
  ASSERT_FALSE(prompter_.messages.empty());
  EXPECT_NE(prompter_.messages.back().text.find("Moved: 1"), std::string::npos);
}

TEST_F(WindowTest, BrowseStartsInTheEditsFolderAndTakesThePickedOneWithoutItsDelimiter) {
  Open();
  // The picker answers with a trailing delimiter, and the field is expected to drop it, so that
  // the path looks the same whether it was typed or picked.
  prompter_.picked = root_.path() + "/";
  Click("btnBrowseLeft");
  ASSERT_EQ(prompter_.pickers.size(), 1u);
  EXPECT_EQ(prompter_.pickers[0].first, "Select the SOURCE (left) folder");
  EXPECT_EQ(prompter_.pickers[0].second, src_);
  EXPECT_EQ(Edit("edtLeft")->text().toStdString(), root_.path());

  // A folder that does not exist cannot be opened by the picker, so the window hands over an empty
  // start instead of the typed path.
  Edit("edtRight")->setText("/no/such/folder");
  prompter_.picked.reset();  // cancelled: nothing changes
  Click("btnBrowseRight");
  EXPECT_EQ(prompter_.pickers[1].first, "Select the DESTINATION (right) folder");
  EXPECT_EQ(prompter_.pickers[1].second, "");  // the picker keeps its last folder
  EXPECT_EQ(Edit("edtRight")->text(), "/no/such/folder");
  Click("btnBrowseLog");
  EXPECT_EQ(prompter_.pickers[2].first, "Select the folder for logs and reports");
}

// --- Compare and the list -------------------------------------------------------------------

TEST_F(WindowTest, CompareListsEveryDifferenceWithItsCodeAndColour) {
  // Sizes are written with the decimal separator of the locale; the point is fixed here so that
  // "1.50 KB" matches on a machine set to another language.
  DecimalSeparatorScope point('.');
  MakeSampleTrees();
  Open();
  Click("btnCompare");
  // No event has been served since the click, so the run counts as started and the buttons are
  // locked by the time the click returns. Otherwise a fast second click could start another run.
  EXPECT_TRUE(window_->Running());
  EXPECT_FALSE(Button("btnCompare")->isEnabled());
  EXPECT_TRUE(Button("btnStop")->isEnabled());
  ASSERT_TRUE(WaitIdle());

  ResultsModel* model = Model();
  // One row per difference. The order of the rows is left open: the loop below finds each one by
  // its path.
  ASSERT_EQ(model->rowCount(), 5);  // same.txt is not shown
  struct Expect {
    std::string path, side, status, size, action;
    TRowCode code;
    QColor colour;
  } expected[] = {
      {src_ + "/a.txt", "Left", "New", "1.50 KB", "to copy", TRowCode::New, QColor(0, 128, 0)},
      {src_ + "/newer.txt", "Left", "Newer", "4 B", "to copy", TRowCode::Newer,
       QColor(0, 128, 128)},
      {src_ + "/older.txt", "Left", "Older", "4 B", "none", TRowCode::Older, QColor(115, 115, 0)},
      {dst_ + "/gone-dir", "Right", "Right-only", "<dir>", "none", TRowCode::RightOnly,
       QColor(128, 0, 0)},
      {dst_ + "/gone.txt", "Right", "Right-only", "3.00 MB", "none", TRowCode::RightOnly,
       QColor(128, 0, 0)},
  };
  for (const Expect& e : expected) {
    const int row = RowOf(e.path);
    ASSERT_GE(row, 0) << e.path;
    EXPECT_EQ(Cell(row, kColSide), e.side);
    EXPECT_EQ(Cell(row, kColStatus), e.status);
    EXPECT_EQ(Cell(row, kColSize), e.size);
    EXPECT_EQ(Cell(row, kColAction), e.action);
    EXPECT_EQ(Cell(row, kColPath), e.path);
    EXPECT_EQ(Cell(row, kColProgress), "");
    // The list has not been sorted, so the number in "#" and the position agree, with "#" counting
    // from 1.
    EXPECT_EQ(std::stoi(Cell(row, kColNumber)), row + 1);
    const QModelIndex cell = model->index(row, kColPath);
    // One role carries both the row's code and its copy percentage in a 16-bit number, and
    // RowDataCode takes the code out of it.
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
  EXPECT_EQ(StatusLine(),
            "Left: 4   Right: 5   |   New: 1   Newer: 1   Older: 1   Same: 1   Unknown: 0   "
            "Right-only: 2");
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0].title, "Zemlo - compare finished");
  // The counts, then how long the compare took.
  const std::string& text = prompter_.messages[0].text;
  // The counts are compared exactly, but the time at the end differs from run to run, so the text
  // is split where the counts stop and the rest is matched by a pattern that takes a point or a
  // comma.
  const std::string counts =
      "Left: 4   Right: 5\r\nNew: 1   Newer: 1   Older: 1   Same: 1   Unknown: 0   "
      "Right-only: 2\r\n\r\n";
  EXPECT_EQ(text.substr(0, counts.size()), counts);
  EXPECT_TRUE(QString::fromStdString(text.substr(counts.size()))
                  .contains(QRegularExpression("^Time: [0-9]+[.,][0-9] s$")))
      << text;
  EXPECT_EQ(prompter_.messages[0].icon, BoxIcon::kInformation);
  // The log names the file the summary names, so a user can find the log of the run just made.
  EXPECT_TRUE(
      LogText().contains("Log file: " + QString::fromStdString(window_->LastSummary().LogFile)));
  // A finished compare is kept for the next synchronize; the tests of the synchronize below build
  // on this.
  EXPECT_TRUE(window_->HasStoredComparison());
}

TEST_F(WindowTest, CompareWithNoDifferencesLeavesExportDisabled) {
  Open();
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Model()->rowCount(), 0);
  EXPECT_FALSE(Button("btnExport")->isEnabled());
}

TEST_F(WindowTest, OptionsThatFailTheCheckStartNothingAndKeepTheList) {
  MakeSampleTrees();
  Open();
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  prompter_.messages.clear();
  // The folder does not exist, so the options are refused before a run starts. One error box
  // explains it, and the five rows of the earlier compare stay, since clearing the list belongs to
  // a run that really starts.
  Edit("edtLeft")->setText(QString::fromStdString(root_ / "missing"));
  Click("btnCompare");
  EXPECT_FALSE(window_->Running());
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0].title, "Zemlo");
  EXPECT_EQ(prompter_.messages[0].icon, BoxIcon::kError);
  EXPECT_EQ(Model()->rowCount(), 5);
}

// The cells of one column from top to bottom. It counts the rows shown but reads by position, so
// it gives the list as seen as long as no filter hides a row.
std::vector<std::string> Column(const ResultsModel& model, int column) {
  std::vector<std::string> texts;
  for (int r = 0; r < model.rowCount(); ++r) texts.push_back(model.CellText(r, column));
  return texts;
}

TEST_F(WindowTest, SortsByNumberSizeAndPathBothWaysWithTheArrowInTheHeader) {
  DecimalSeparatorScope point('.');
  // Twelve rows so that "#" must order 2 before 10; sizes from a folder up to megabytes; paths
  // whose letter case differs.
  for (int i = 0; i < 10; ++i) {
    // Even numbers give capitals and odd ones small letters: A, b, C, d and so on to j. The sizes
    // are 1 << (2 * i), from 1 byte for A.bin to 262,144 for j.bin, which the list shows as
    // "256.00 KB".
    const std::string name = std::string(1, static_cast<char>(i % 2 ? 'a' + i : 'A' + i));
    WriteFile(src_ + "/" + name + ".bin", std::string(static_cast<size_t>(1) << (i * 2), 'x'));
  }
  // With the ten files, this folder and zz.txt on the other side make twelve rows, enough for "#"
  // to tell sorting by value from sorting by text.
  MakeDirs(src_ + "/dir");
  WriteFile(dst_ + "/zz.txt", std::string(1500, 'z'));
  Open();
  QHeaderView* header = Find<QTableView>("lvDiff")->horizontalHeader();
  // The header's own arrow: "" when no column is sorted, else the column and "up" or "down".
  auto arrow = [&] {
    // Reads the arrow from the header widget. Asking for the shown flag first matters, because the
    // header reports a section and an order even while it draws no arrow.
    if (!header->isSortIndicatorShown()) return std::string();
    return std::to_string(header->sortIndicatorSection()) +
           (header->sortIndicatorOrder() == Qt::AscendingOrder ? " up" : " down");
  };
  const auto at = [](int column, const char* way) { return std::to_string(column) + way; };
  // An empty list does not sort and shows no arrow.
  emit header->sectionClicked(kColSize);
  EXPECT_EQ(arrow(), "");

  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(Model()->rowCount(), 12);

  emit header->sectionClicked(kColSize);
  EXPECT_EQ(arrow(), at(kColSize, " up"));
  // The arrow is drawn by the header: the captions (the columns' accessible names) stay plain.
  for (int c = 0; c < kColumnCount; ++c) {
    EXPECT_EQ(Model()->headerData(c, Qt::Horizontal).toString(), DesignedColumnCaptions()[c]);
  }
  std::vector<std::string> sizes = Column(*Model(), kColSize);
  // A folder has no size to show and sorts before files of any size, here before the one-byte
  // A.bin.
  EXPECT_EQ(sizes.front(), "<dir>");
  EXPECT_EQ(sizes.back(), "256.00 KB");
  // By the bytes themselves, folders first.
  const auto bytes = [&](int position) {
    // Mirrors the order the list should have: a folder counts as -1, so it stays below even an
    // empty file, and files count by their bytes and not by the rounded text.
    const TRow& r = Model()->Row(position).row;
    return r.Kind == TEntryKind::Directory ? int64_t{-1} : r.Bytes;
  };
  for (int i = 1; i < Model()->RowTotal(); ++i) EXPECT_LE(bytes(i - 1), bytes(i)) << i;
  // A second click on the same column turns the order round, and so moves the folder from the top
  // to the bottom.
  emit header->sectionClicked(kColSize);
  EXPECT_EQ(arrow(), at(kColSize, " down"));
  sizes = Column(*Model(), kColSize);
  EXPECT_EQ(sizes.front(), "256.00 KB");
  EXPECT_EQ(sizes.back(), "<dir>");

  SortBy(kColNumber);
  EXPECT_EQ(arrow(), at(kColNumber, " up"));
  std::vector<std::string> numbers = Column(*Model(), kColNumber);
  // By value the order is 1, 2, 3 up to 12; compared as text, 10 would come right after 1.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(numbers[i], std::to_string(i + 1));
  SortBy(kColNumber);
  numbers = Column(*Model(), kColNumber);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(numbers[i], std::to_string(12 - i));

  SortBy(kColPath);
  std::vector<std::string> paths = Column(*Model(), kColPath);
  // The same collator the list uses, so the check holds for the rules of whatever language the
  // test runs under, while the fixed names after it settle the cases that matter.
  const QCollator collator = ListCollator();
  for (std::size_t i = 1; i < paths.size(); ++i) {
    EXPECT_LE(
        collator.compare(QString::fromStdString(paths[i - 1]), QString::fromStdString(paths[i])), 0)
        << paths[i - 1] << " / " << paths[i];
  }
  // ".../dst/..." before ".../src/...", then letter case ignored: A, b, C, ...
  EXPECT_EQ(paths[0], dst_ + "/zz.txt");
  // A plain comparison of character codes would put A.bin and C.bin before b.bin, as capitals have
  // the smaller codes. Finding b.bin second shows that letter case is ignored.
  EXPECT_EQ(paths[1], src_ + "/A.bin");
  EXPECT_EQ(paths[2], src_ + "/b.bin");
  SortBy(kColPath);
  paths = Column(*Model(), kColPath);
  EXPECT_EQ(paths.front(), src_ + "/j.bin");
  EXPECT_EQ(paths.back(), dst_ + "/zz.txt");
  EXPECT_EQ(arrow(), at(kColPath, " down"));

  // The row map follows the rows to their new places.
  EXPECT_EQ(Cell(RowOf(src_ + "/b.bin"), kColPath), src_ + "/b.bin");
  // A new run keeps the order the user chose: its rows are sorted the same way when it ends.
  prompter_.answer = [](const Question& q) { return q.title == "Zemlo - confirm synchronize"; };
  Click("btnSync");
  ASSERT_TRUE(WaitIdle());
  // The arrow is looked at again after the run, together with the rows: the order must hold for
  // rows that arrived during the run and not merely be displayed in the header.
  EXPECT_EQ(arrow(), at(kColPath, " down"));
  paths = Column(*Model(), kColPath);
  ASSERT_EQ(paths.size(), 12u);
  EXPECT_EQ(paths.front(), src_ + "/j.bin");
  EXPECT_EQ(paths.back(), dst_ + "/zz.txt");
}

// --- Synchronize ----------------------------------------------------------------------------

TEST_F(WindowTest, ConfirmationIsCancelledByItsDefaultButton) {
  MakeSampleTrees();
  Open();
  // With no answer set, the prompter returns the default button, which is what pressing Enter
  // does.
  Click("btnSync");  // the prompter presses Enter
  ASSERT_EQ(prompter_.questions.size(), 1u);
  const Question& q = prompter_.questions[0];
  EXPECT_EQ(q.title, "Zemlo - confirm synchronize");
  EXPECT_EQ(q.icon, BoxIcon::kWarning);
  ASSERT_EQ(q.buttons.size(), 2u);
  EXPECT_EQ(q.buttons[0].caption, "Synchronize");
  // Both Enter and Escape lead to Cancel, so an absent-minded key press cannot start changing
  // files.
  EXPECT_EQ(q.buttons[q.default_index].caption, "Cancel");
  EXPECT_EQ(q.buttons[q.escape_index].caption, "Cancel");
  EXPECT_FALSE(window_->Running());
  EXPECT_EQ(Current(), "Synchronize cancelled.");
  EXPECT_EQ(StatusLine(), "Synchronize cancelled by user. Nothing was changed.");
  // The new file is still missing on the destination, which backs up what the status line says.
  EXPECT_FALSE(PathExists(dst_ + "/a.txt"));
}

// Tests the real message box that the scripted prompter stands in for elsewhere: that the two
// indexes of a question end up on the right buttons, and that CR LF in its text becomes a plain
// line break.
TEST(QuestionBoxTest, EnterPressesTheDefaultButtonAndEscapeTheEscapeButton) {
  Question q;
  q.title = "Zemlo - confirm synchronize";
  q.text = "line 1\r\nline 2";
  q.icon = BoxIcon::kWarning;
  q.buttons = {{"Synchronize", 1}, {"Cancel", 0}};
  q.default_index = 1;
  q.escape_index = 1;
  // A fresh box for each key, because a box that has been answered keeps its clicked button. Both
  // indexes are 1, so both keys must end on "Cancel".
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
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  // Appears after the comparison: a synchronize that applies it does not see this file.
  WriteFile(src_ + "/late.txt", "late");
  // Folders in another letter case and Overwrite ticked keep the key.
  Edit("edtLeft")->setText(QString::fromStdString(src_ + "/"));
  // Overwrite decides what is done with the differences and not what the differences are, so a
  // stored comparison still fits after it changes.
  Check("chkOverwrite")->setChecked(true);
  prompter_.answer = [](const Question& q) { return q.title == "Zemlo - confirm synchronize"; };
  Click("btnSync");
  ASSERT_FALSE(prompter_.questions.empty());
  // The confirmation tells the user beforehand which of the two ways the synchronize will go, so
  // the text and the flag checked next have to agree.
  EXPECT_NE(prompter_.questions.back().text.find(
                "- It will apply the results of your last comparison (no re-scan or re-hash)."),
            std::string::npos);
  EXPECT_TRUE(window_->LastRunReusedComparison());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(PathExists(dst_ + "/a.txt"));
  EXPECT_EQ(ReadFile(dst_ + "/older.txt"), "left");
  // late.txt works as a probe: it would have been copied by a new scan, so its absence proves that
  // the stored list was applied.
  EXPECT_FALSE(PathExists(dst_ + "/late.txt"));
  EXPECT_TRUE(prompter_.Shown("Zemlo - synchronize finished"));
  // The run has changed the destination, so the comparison no longer describes it and is dropped.
  EXPECT_FALSE(window_->HasStoredComparison());
  EXPECT_EQ(Cell(RowOf(src_ + "/a.txt"), kColAction), "copied");

  // The next synchronize scans again.
  Click("btnSync");
  EXPECT_NE(prompter_.questions.back().text.find("- It will scan and compare the folders first."),
            std::string::npos);
  EXPECT_FALSE(window_->LastRunReusedComparison());
  ASSERT_TRUE(WaitIdle());
  // The scan picks up the file that the first synchronize could not know about.
  EXPECT_TRUE(PathExists(dst_ + "/late.txt"));
}

// A synchronize that takes over the stored comparison but whose thread cannot start gives it
// back: the next synchronize still applies it.
TEST_F(WindowTest, ASynchronizeThatCannotStartKeepsTheStoredComparison) {
  MakeSampleTrees();
  Open();
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  WriteFile(src_ + "/late.txt", "late");
  prompter_.answer = [](const Question& q) { return q.title == "Zemlo - confirm synchronize"; };
  // Makes thread starts fail while it is set. It is taken out again straight after the click,
  // since the setting is not tied to this window and would also fail the next run.
  Thread::SetStartFailureForTesting([](const Thread&) { return true; });
  Click("btnSync");
  Thread::SetStartFailureForTesting({});
  EXPECT_TRUE(prompter_.Shown("Zemlo"));
  // Starting the synchronize takes the comparison over, and the failed start has to hand it back;
  // a window that lost it here would scan again on the next try.
  EXPECT_TRUE(window_->HasStoredComparison());
  Click("btnSync");
  EXPECT_TRUE(window_->LastRunReusedComparison());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(PathExists(dst_ + "/a.txt")) << "the stored comparison was applied";
  EXPECT_FALSE(PathExists(dst_ + "/late.txt")) << "and nothing was scanned again";
}

TEST_F(WindowTest, ChangingIgnoreDateForcesANewScan) {
  MakeSampleTrees();
  Open();
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  WriteFile(src_ + "/late.txt", "late");
  // Unlike Overwrite, this option changes which files count as different, so the stored comparison
  // no longer answers the question and has to be made again.
  Check("chkIgnoreDate")->setChecked(true);
  prompter_.answer = [](const Question& q) { return q.title == "Zemlo - confirm synchronize"; };
  Click("btnSync");
  EXPECT_NE(prompter_.questions.back().text.find("- It will scan and compare the folders first."),
            std::string::npos);
  EXPECT_FALSE(window_->LastRunReusedComparison());
  ASSERT_TRUE(WaitIdle());
  // Present this time, where the synchronize that reused its comparison left it out.
  EXPECT_TRUE(PathExists(dst_ + "/late.txt"));
}

TEST_F(WindowTest, StopDuringACopyEndsTheRunAsStoppedWithoutAResultBox) {
  HoldCopies();
  StartHeldSync();
  // While the copy runs its row carries a bar and the controls are locked.
  ASSERT_TRUE(WaitUntil([&] {
    // The row may not have arrived yet, in which case the position is negative, or may not be
    // shown yet, so both ends are checked before it is read.
    const int row = RowOf(src_ + "/big.bin");
    return row >= 0 && row < Model()->rowCount() && RowDataPercent(Model()->Row(row).data) > 0;
  }));
  // The options and folders belong to the run while it goes on, so they cannot be edited, but
  // looking at the log folder stays possible.
  EXPECT_FALSE(Find("grpOptions")->isEnabled());
  EXPECT_FALSE(Edit("edtLeft")->isEnabled());
  EXPECT_FALSE(Button("btnSaveProfile")->isEnabled());
  EXPECT_TRUE(Button("btnOpenFolder")->isEnabled());
  // The overall bar follows the one big file too, a third of which is copied.
  auto* bar = Find<QProgressBar>("pbProgress");
  EXPECT_TRUE(bar->isVisible());
  // The bar has to move within the file: with one file to copy, a bar that counted finished files
  // would stand at its minimum until the end.
  EXPECT_TRUE(WaitUntil([&] { return bar->value() > bar->minimum(); }, 5000)) << bar->maximum();
  EXPECT_LT(bar->value(), bar->maximum());

  Click("btnStop");
  // Stop is a request. The activity says so and the button is disabled at once, while the run
  // itself ends later, after the copy is let go.
  EXPECT_EQ(Current(), "Stopping...");
  EXPECT_FALSE(Button("btnStop")->isEnabled());
  hold_ = false;
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(window_->LastSummary().Stopped);
  EXPECT_EQ(Current(), "Stopped by user (partial results).");
  // The box for a finished run would claim too much here; the activity text above tells the user
  // that the results are partial.
  EXPECT_FALSE(prompter_.Shown("Zemlo - synchronize finished"));
  EXPECT_TRUE(LogText().contains("Log file: "));
  // The copy was cut off between its chunks, and nothing of it is left under the final name.
  EXPECT_FALSE(PathExists(dst_ + "/big.bin"));
  EXPECT_TRUE(Find("grpOptions")->isEnabled());
  // The copy was left out: its row says so, in its own colour, with no bar left behind.
  EXPECT_EQ(Cell(RowOf(src_ + "/big.bin"), kColAction), "stopped");
  // A percentage of 0 draws no bar, so the row does not look as if it were still copying.
  EXPECT_EQ(RowDataPercent(Model()->Row(RowOf(src_ + "/big.bin")).data), 0);
}

TEST_F(WindowTest, CloseQueryNoKeepsTheRunAndTheWindow) {
  HoldCopies();
  StartHeldSync();
  prompter_.answer = [](const Question&) { return 0; };  // No
  // A false result means the window refused the close event. With the answer No, the window and
  // its run go on as if nothing had been asked.
  EXPECT_FALSE(window_->close());
  EXPECT_EQ(prompter_.questions.back().title, "Zemlo");
  EXPECT_EQ(prompter_.questions.back().text, "An operation is still running. Stop it and exit?");
  EXPECT_TRUE(window_->Running());
  hold_ = false;
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(prompter_.Shown("Zemlo - synchronize finished"));
  EXPECT_TRUE(PathExists(dst_ + "/big.bin"));
  // The prompter would still answer No, so this close can succeed only because the window does not
  // ask once the run has ended.
  EXPECT_TRUE(window_->close());
}

TEST_F(WindowTest, CloseQueryYesStopsTheRunAndClosesWhenItEnds) {
  HoldCopies();
  StartHeldSync();
  prompter_.answer = [](const Question&) { return 1; };  // Yes
  // Even with Yes the first close is refused, because the run has to end before the window can go.
  // The window remembers the wish and closes itself, which the wait below observes.
  EXPECT_FALSE(window_->close());
  EXPECT_EQ(Current(), "Stopping, the program will close shortly...");
  EXPECT_TRUE(window_->isVisible());
  hold_ = false;
  ASSERT_TRUE(WaitUntil([&] { return !window_->isVisible(); }));
  EXPECT_FALSE(window_->Running());
  // No result box, as nobody is left to read it. The first message is printed if the check fails;
  // the streamed part is not evaluated when it passes.
  EXPECT_TRUE(prompter_.messages.empty()) << prompter_.messages[0].title;
  EXPECT_FALSE(PathExists(dst_ + "/big.bin"));
}

// The run ends while the close question waits for its answer: Yes closes at once with no box;
// No keeps the window and only then shows the run's result.
TEST_F(WindowTest, ARunThatEndsWhileTheCloseQuestionWaitsChangesNothingOfTheAnswer) {
  // Both answers are played in one test, so what the first pass leaves behind is put back: the
  // hold, the chunk counter and the destination, where a copied big.bin would leave the second run
  // nothing to copy.
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    hold_ = true;
    chunks_ = 0;
    std::filesystem::remove_all(dst_);
    MakeDirs(dst_);
    HoldCopies();
    StartHeldSync();
    prompter_.messages.clear();
    // Stands in for a user who takes time: while the question is open, the callback releases the
    // copy and serves events until the run has ended. It runs inside close(), so the window sees
    // its run end in the middle of its own question.
    prompter_.answer = [&](const Question& q) {
      if (q.text != "An operation is still running. Stop it and exit?") return 0;
      hold_ = false;
      EXPECT_TRUE(WaitIdle());
      EXPECT_TRUE(prompter_.messages.empty()) << "a box over the question";
      return yes ? 1 : 0;
    };
    // Yes closes at once this time, where a run still going would first have had to stop. So the
    // window must look again at whether it is running after the answer, and not rely on what held
    // when it asked.
    EXPECT_EQ(window_->close(), yes);
    EXPECT_EQ(window_->isVisible(), !yes);
    EXPECT_FALSE(window_->Running());
    if (yes) {
      EXPECT_TRUE(prompter_.messages.empty()) << prompter_.messages[0].title;
    } else {
      // The result was held back while the question was open and is shown now, once.
      ASSERT_EQ(prompter_.messages.size(), 1u);
      EXPECT_EQ(prompter_.messages[0].title, "Zemlo - synchronize finished");
    }
    // In both cases the run reached its end by itself before the answer was given, so the copy is
    // complete even after Yes.
    EXPECT_TRUE(PathExists(dst_ + "/big.bin"));
    // Destroyed before the next pass, which opens another window on the same file system and
    // installs the hook again.
    window_.reset();
  }
}

TEST_F(WindowTest, DestroyingTheWindowWhileTheRunWaitsOnItFinishesTheRunFirst) {
  // Enough files that the run still has events to deliver when the window is destroyed.
  for (int i = 0; i < 300; ++i) WriteFile(src_ + "/f" + std::to_string(i), "x");
  Open();
  Click("btnCompare");
  // No event is served: the run is blocked on the window's thread with its first event.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The destructor has to let the run get past the event it is waiting with and then wait for its
  // thread. If it simply waited, both threads would wait for each other.
  window_.reset();
  // Getting here is the result; a deadlock would show as a test that does not end.
  SUCCEED();
}

TEST_F(WindowTest, DestroyingTheWindowDuringACopyStopsItAndLeavesNoPartialFile) {
  HoldCopies();
  StartHeldSync();
  // The reset below blocks this thread until the run is over, so another thread has to release the
  // copy. The 200 ms let the destructor get under way first.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    hold_ = false;
  });
  window_.reset();
  // Joined before the test returns, because the thread writes to a member of the fixture.
  release.join();
  EXPECT_FALSE(PathExists(dst_ + "/big.bin"));
  // An empty listing also rules out a temporary file under another name, which the check for
  // big.bin alone would miss.
  EXPECT_TRUE(zemlo::testing::ListNames(dst_).empty());
}

// --- Profiles -------------------------------------------------------------------------------

// Every row of the options table reaches the control it names and comes back: a loaded profile
// with only that field set shows it in that control (and no other box ticked), and the window's
// options carry it again.
TEST_F(WindowTest, EveryOptionRowRoundTripsThroughItsControl) {
  Open();
  const std::string path = root_ / "one-field.zmp";
  // Driven by the table the window itself uses, so a new option is covered as soon as it has a row
  // there.
  for (const OptionField& f : OptionFields()) {
    SCOPED_TRACE(f.control);
    TSyncOptions o;
    o.Source = src_;
    o.Destination = dst_;
    const std::string text = "/round/trip/" + std::string(f.control);
    // Picks a value that differs from the initial one, or the test could not tell a loaded number
    // from an untouched control. With a minimum of 1 and an initial value of 7 it is 2; with an
    // initial value of 2 it is 3.
    const int number = f.initial == f.min + 1 ? f.min + 2 : f.min + 1;
    // The arrow binds tighter than the ".*": the row points to an option record whose member
    // pointer is then applied to o. The number goes through the row's store function instead of a
    // member pointer.
    if (f.kind == ControlKind::kText) o.*f.option->text = text;
    if (f.kind == ControlKind::kCheck) o.*f.option->flag = true;
    if (f.kind == ControlKind::kNumber) f.store(number, &o);
    std::string error;
    // The same file is rewritten for each row. The profile goes through the disk on purpose, so a
    // key that is saved under one name and read under another fails too.
    ASSERT_TRUE(SaveProfile(path, o, &error)) << error;
    prompter_.file = path;
    Click("btnLoadProfile");
    const TSyncOptions back = window_->OptionsFromWindow();
    switch (f.kind) {
      case ControlKind::kText:
        EXPECT_EQ(Edit(f.control)->text().toStdString(), text);
        EXPECT_EQ(back.*f.option->text, text);
        break;
      case ControlKind::kCheck:
        // Looks at all the check boxes and not just the one set, to catch two rows wired to the
        // same control. Rows are told apart by address, which works because OptionFields() gives
        // the same table each time.
        for (const OptionField& g : OptionFields()) {
          if (g.kind == ControlKind::kCheck) {
            EXPECT_EQ(Check(g.control)->isChecked(), &g == &f) << g.control;
            EXPECT_EQ(back.*g.option->flag, &g == &f) << g.control;
          }
        }
        break;
      case ControlKind::kNumber:
        EXPECT_EQ(Find<QSpinBox>(f.control)->value(), number);
        EXPECT_EQ(f.show(back, -1), number);
        break;
    }
  }
}

TEST_F(WindowTest, ProfileSavedAndLoadedBack) {
  Open();
  Edit("edtExclude")->setText("tmp;.git");
  Check("chkPurge")->setChecked(true);
  Check("chkDelay")->setChecked(true);
  Find<QSpinBox>("edtDays")->setValue(30);
  Find<QSpinBox>("edtThreads")->setValue(2);
  // The file's name without its ending becomes the name of the logs, here "nightly".
  const std::string path = root_ / "profiles/nightly.zmp";
  MakeDirs(root_ / "profiles");
  prompter_.file = path;
  Click("btnSaveProfile");
  // The dialog suggests a name, and its default suffix is for a name typed without one.
  ASSERT_EQ(prompter_.dialogs.size(), 1u);
  EXPECT_EQ(prompter_.dialogs[0].title, "Save synchronization profile");
  EXPECT_EQ(prompter_.dialogs[0].file_name, "Zemlo_profile.zmp");
  EXPECT_EQ(prompter_.dialogs[0].default_suffix, "zmp");
  EXPECT_EQ(StatusLine().toStdString(),
            "Profile saved to " + path + ". Logs will be written to nightly_<date>.log");
  EXPECT_EQ(window_->LogName(), "nightly");

  // Everything changed in the window, then loaded back.
  Edit("edtLeft")->setText("/elsewhere");
  // Each field checked below is changed first, apart from the day count, so that a load that did
  // nothing cannot pass.
  Edit("edtExclude")->clear();
  Check("chkPurge")->setChecked(false);
  Check("chkDelay")->setChecked(false);
  Find<QSpinBox>("edtThreads")->setValue(5);
  Click("btnLoadProfile");
  EXPECT_EQ(prompter_.dialogs[1].title, "Load synchronization profile");
  EXPECT_EQ(Edit("edtLeft")->text().toStdString(), src_);
  EXPECT_EQ(Edit("edtExclude")->text(), "tmp;.git");
  EXPECT_TRUE(Check("chkPurge")->isChecked());
  EXPECT_TRUE(Check("chkDelay")->isChecked());
  // Loading ticks "Delayed deletion" from the file, and the day count has to be enabled along with
  // it, just as when the user ticks the box.
  EXPECT_TRUE(Find("edtDays")->isEnabled());
  EXPECT_EQ(Find<QSpinBox>("edtDays")->value(), 30);
  EXPECT_EQ(Find<QSpinBox>("edtThreads")->value(), 2);
  EXPECT_EQ(StatusLine().toStdString(),
            "Profile loaded from " + path + ". Logs will be written to nightly_<date>.log");

  // A compare now logs under the profile's name.
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  // The log's name is taken from the profile that was loaded last, with the delimiter in front to
  // make sure that the file name starts with it.
  EXPECT_NE(window_->LastSummary().LogFile.find("/nightly_"), std::string::npos);
}

TEST_F(WindowTest, ALoadedProfilesMassDeletionPermissionAndCredentialsSurviveASave) {
  TSyncOptions o;
  o.Source = src_;
  o.Destination = dst_;
  // Options like these have to pass through the window unharmed: a save that wrote just what the
  // controls show would drop a permission or a metrics file that was set in the profile.
  o.AllowMassDeletion = true;
  o.AllowMassChanges = true;
  o.MetricsFile = root_ / "nightly.prom";
  o.SourceUser = "alice";
  // The spaces around the password are part of it, so neither the file nor the window may trim
  // them.
  o.SourcePassword = " secret ";
  const std::string in = root_ / "in.zmp", out = root_ / "out.zmp";
  std::string error;
  ASSERT_TRUE(SaveProfile(in, o, &error)) << error;
  Open();
  prompter_.file = in;
  Click("btnLoadProfile");
  EXPECT_EQ(Button("btnCreds")->text(), "Credentials (set)");
  // The save goes to another file, so what is read back below was written by the window and is not
  // the profile the test made.
  prompter_.file = out;
  Click("btnSaveProfile");
  TSyncOptions back;
  ASSERT_TRUE(LoadProfile(out, &back, &error)) << error;
  EXPECT_TRUE(back.AllowMassDeletion);
  EXPECT_TRUE(back.AllowMassChanges);
  EXPECT_EQ(back.MetricsFile, root_ / "nightly.prom");
  EXPECT_EQ(back.SourceUser, "alice");
  EXPECT_EQ(back.SourcePassword, " secret ");
  // The window's runs of the profile write its results for monitoring too.
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  const std::string metrics = ReadFile(root_ / "nightly.prom");
  // The profile's label is "out", the name it was saved under last, and the value 0 is the result
  // of a compare that went through.
  EXPECT_NE(metrics.find("\nzemlo_run_result{profile=\"out\"} 0\n"), std::string::npos) << metrics;
}

// "Keep replaced versions" is offered while "Delayed deletion" is ticked, and a profile carries it
// both ways.
TEST_F(WindowTest, KeepReplacedVersionsFollowsDelayedDeletionAndRoundTripsThroughAProfile) {
  Open();
  QCheckBox* delay = Check("chkDelay");
  QCheckBox* hold = Check("chkHoldReplaced");
  EXPECT_EQ(hold->text(), "Keep replaced versions");
  EXPECT_TRUE(hold->isVisibleTo(window_.get()));
  // Ticked and unticked twice, so that both controls are seen to follow in both directions and not
  // just the first time.
  for (const bool ticked : {false, true, false, true}) {
    delay->setChecked(ticked);
    EXPECT_EQ(hold->isEnabled(), ticked);
    EXPECT_EQ(Find("edtDays")->isEnabled(), ticked);
  }
  hold->setChecked(true);
  const std::string path = root_ / "hold.zmp";
  prompter_.file = path;
  Click("btnSaveProfile");
  TSyncOptions saved;
  std::string error;
  ASSERT_TRUE(LoadProfile(path, &saved, &error)) << error;
  EXPECT_TRUE(saved.HoldReplaced);
  EXPECT_TRUE(saved.DelayDeletions);
  // Reads the raw file besides loading it: the loaded options would agree even if both the writing
  // and the reading used another key.
  EXPECT_EQ(ReadFile(path).find("HoldReplaced=1\r\n") != std::string::npos, true);

  // The hold box is unticked before the delay box, while it is still enabled. Both are then off
  // when the profile is loaded.
  hold->setChecked(false);
  delay->setChecked(false);
  EXPECT_FALSE(hold->isEnabled());
  Click("btnLoadProfile");
  EXPECT_TRUE(delay->isChecked());
  EXPECT_TRUE(hold->isChecked());
  EXPECT_TRUE(hold->isEnabled());
  EXPECT_TRUE(window_->OptionsFromWindow().HoldReplaced);
  // A profile that keeps replaced versions without delayed deletion shows the box ticked but not
  // offered, and saves it as it was.
  saved.DelayDeletions = false;
  ASSERT_TRUE(SaveProfile(path, saved, &error)) << error;
  Click("btnLoadProfile");
  EXPECT_TRUE(hold->isChecked());
  EXPECT_FALSE(hold->isEnabled());
  // Disabled is not the same as off: the option is carried as the box shows it, so saving does not
  // quietly change a profile that was written by hand.
  EXPECT_TRUE(window_->OptionsFromWindow().HoldReplaced);
}

// --- Held versions --------------------------------------------------------------------------

class HeldVersionsWindowTest : public WindowTest {
 protected:
  // The times the held files get, in rising order: the first version, the second an hour later and
  // the purged file a day after the first. Sorting by time then has one right answer.
  static constexpr int64_t kOld = kT0;
  static constexpr int64_t kNewer = kT0 + 3600;
  static constexpr int64_t kPurged = kT1;

  // Two versions of docs/report.txt held (the destination holds it again) and one of gone.txt
  // (purged).
  void MakeHeldVersions() {
    // The file still exists on the destination, which is why its held versions are listed as
    // "replaced" and that of gone.txt, which does not, as "purged".
    WriteFile(dst_ + "/docs/report.txt", "current");
    WriteFile(Held("docs/report.txt"), "oldest");
    SetMtime(Held("docs/report.txt"), kOld);
    // A second version of the same path gets "(held ...)" before its extension to keep the names
    // apart. The dialog has to read this as another version of docs/report.txt and not as a file
    // of its own.
    WriteFile(Held("docs/report (held 20201024-120000).txt"), "newer");
    SetMtime(Held("docs/report (held 20201024-120000).txt"), kNewer);
    WriteFile(Held("gone.txt"), "gone");
    SetMtime(Held("gone.txt"), kPurged);
  }
  // Held files keep their path below the holding folder inside the destination.
  std::string Held(const std::string& rel) const { return dst_ + "/Zemlo_DelayedDeletion/" + rel; }
  // Opens the dialog as the button does; null when it did not open.
  HeldVersionsDialog* OpenDialog() {
    // The dialog is modal to the window but does not block this call, so the test can look it up
    // by name right after the click and then work in it.
    Click("btnHeldVersions");
    return window_->findChild<HeldVersionsDialog*>(QStringLiteral("dlgHeldVersions"));
  }
  template <typename T = QWidget>
  T* In(QWidget* dialog, const char* name) {
    T* w = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // The list's cells of a column, row by row.
  static std::vector<std::string> Column(QTableView* list, int column) {
    std::vector<std::string> out;
    for (int r = 0; r < list->model()->rowCount(); ++r) {
      out.push_back(list->model()->index(r, column).data().toString().toStdString());
    }
    return out;
  }
  static void SelectRow(QTableView* list, int row) {
    // Replaces the previous selection and takes the whole row, as a click with the mouse does.
    list->selectionModel()->select(list->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  static void Press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(w, &up);
  }
};

TEST_F(HeldVersionsWindowTest, TheDialogListsFiltersAndSortsTheDestinationsHeldVersions) {
  MakeHeldVersions();
  Open();
  HeldVersionsDialog* dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->windowTitle(), "Zemlo - held versions");
  auto* list = In<QTableView>(dialog, "lvHeldVersions");
  auto* count = In<QLabel>(dialog, "lblHeldCount");
  ASSERT_EQ(list->model()->columnCount(), 4);
  EXPECT_EQ(list->model()->headerData(1, Qt::Horizontal).toString(), "Held at");
  // The first order is by path, so the two versions of the report stand together.
  EXPECT_EQ(Column(list, 0),
            (std::vector<std::string>{"docs/report.txt", "docs/report.txt", "gone.txt"}));
  EXPECT_EQ(Column(list, 3), (std::vector<std::string>{"replaced", "replaced", "purged"}));
  EXPECT_EQ(count->text(), "3 held versions");
  // Nothing selected, nothing to restore.
  EXPECT_FALSE(In(dialog, "btnRestoreOriginal")->isEnabled());
  EXPECT_FALSE(In(dialog, "btnRestoreToFolder")->isEnabled());

  // By time, newest first, from the header; again for oldest first; the sort control follows.
  auto* order = In<QComboBox>(dialog, "cmbHeldOrder");
  // The first click on the time column puts the newest on top, unlike the main list, whose columns
  // start upwards.
  emit list->horizontalHeader()->sectionClicked(1);
  EXPECT_EQ(Column(list, 1), (std::vector<std::string>{HeldTimeText(kPurged), HeldTimeText(kNewer),
                                                       HeldTimeText(kOld)}));
  EXPECT_EQ(order->currentText(), "Newest first");
  emit list->horizontalHeader()->sectionClicked(1);
  EXPECT_EQ(Column(list, 1), (std::vector<std::string>{HeldTimeText(kOld), HeldTimeText(kNewer),
                                                       HeldTimeText(kPurged)}));
  EXPECT_EQ(order->currentText(), "Oldest first");
  // Index 0 is the order by path the dialog opened with. The box and the header drive the same
  // sort, so each has to show what the other one set.
  order->setCurrentIndex(0);
  EXPECT_EQ(Column(list, 0),
            (std::vector<std::string>{"docs/report.txt", "docs/report.txt", "gone.txt"}));

  In<QLineEdit>(dialog, "edtHeldFilter")->setText("GONE");
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"gone.txt"}));
  // The caption changes its form while a filter is active, so that hidden versions are not taken
  // for missing ones.
  EXPECT_EQ(count->text(), "1 of 3 held versions shown");
  Press(list, Qt::Key_Escape);
  // The dialog is deleted when events are served and not inside the key press, so its
  // disappearance has to be waited for.
  EXPECT_TRUE(WaitUntil([&] {
    return window_->findChild<HeldVersionsDialog*>(QStringLiteral("dlgHeldVersions")) == nullptr;
  }));
}

TEST_F(HeldVersionsWindowTest, RestoresToTheOriginalPlaceAndToAPickedFolder) {
  MakeHeldVersions();
  Open();
  HeldVersionsDialog* dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  auto* list = In<QTableView>(dialog, "lvHeldVersions");

  // The oldest version of the report back at its place; the file there is held first.
  SelectRow(list, 0);
  ASSERT_TRUE(In(dialog, "btnRestoreOriginal")->isEnabled());
  In<QPushButton>(dialog, "btnRestoreOriginal")->click();
  EXPECT_EQ(ReadFile(dst_ + "/docs/report.txt"), "oldest");
  ASSERT_FALSE(prompter_.messages.empty());
  // A reference into the prompter's list: good until the next box is recorded, so the later checks
  // ask for back() again.
  const auto& box = prompter_.messages.back();
  EXPECT_EQ(box.title, "Zemlo - restore");
  EXPECT_EQ(box.icon, BoxIcon::kInformation);
  // rfind with position 0 tests for a beginning: it returns 0 if the text starts with this, and
  // otherwise no match. What follows depends on the case and is checked on its own.
  EXPECT_EQ(box.text.rfind("Restored 1 of 1 held version(s) to their original places in " + dst_ +
                               ".\r\n1 file(s) that stood in the way were held first",
                           0),
            0u)
      << box.text;
  EXPECT_NE(box.text.find("use Restore to folder..."), std::string::npos);
  EXPECT_NE(
      LogText().indexOf("Info -- Restored: " + QString::fromStdString(dst_) + "/docs/report.txt"),
      -1);
  // Listed again: the version that stood in the way is held now.
  EXPECT_EQ(list->model()->rowCount(), 4);
  EXPECT_EQ(In<QLabel>(dialog, "lblHeldCount")->text(), "4 held versions");

  // Every version below a folder the user picks, from the keyboard: Ctrl+A, then the button.
  const std::string out = root_ / "recovered";
  // The delimiter at the end is dropped from the message later, as with the folders of the main
  // window.
  prompter_.picked = out + "/";
  list->setFocus();
  Press(list, Qt::Key_A, Qt::ControlModifier);
  // All four rows are selected, but they belong to two paths.
  ASSERT_EQ(list->selectionModel()->selectedRows().size(), 4);
  In<QPushButton>(dialog, "btnRestoreToFolder")->click();
  ASSERT_FALSE(prompter_.pickers.empty());
  EXPECT_EQ(prompter_.pickers.back().first, kPickRestoreFolderTitle);
  // The latest of each path: the file that stood in the way, and the purged one.
  EXPECT_EQ(ReadFile(out + "/docs/report.txt"), "current");
  EXPECT_EQ(ReadFile(out + "/gone.txt"), "gone");
  // Two and not four: three of the selected versions are docs/report.txt, and a folder can hold
  // one file under that name. The latest is written, "current", which was held last.
  EXPECT_EQ(prompter_.messages.back().text, "Restored 2 of 2 held version(s) below " + out + ".");
  EXPECT_EQ(ReadFile(dst_ + "/docs/report.txt"), "oldest");  // the destination as it was

  // A folder inside the destination is refused with a box, and nothing is restored.
  const std::size_t boxes = prompter_.messages.size();
  prompter_.picked = dst_ + "/docs";
  SelectRow(list, 0);
  In<QPushButton>(dialog, "btnRestoreToFolder")->click();
  ASSERT_EQ(prompter_.messages.size(), boxes + 1);
  EXPECT_EQ(prompter_.messages.back().icon, BoxIcon::kWarning);
  // Restoring docs/report.txt below the folder docs would have made this second docs.
  EXPECT_FALSE(PathExists(dst_ + "/docs/docs"));
}

TEST_F(HeldVersionsWindowTest, TheButtonWaitsForARunToEnd) {
  HoldCopies();
  StartHeldSync();
  // A run with delayed deletion moves files into the holding folder, so the dialog is kept closed
  // until the run is over.
  EXPECT_FALSE(Button("btnHeldVersions")->isEnabled());
  hold_ = false;
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(Button("btnHeldVersions")->isEnabled());
}

TEST_F(HeldVersionsWindowTest,
       NoDestinationNoDialogAndEveryControlOfTheDialogIsNamedAndInTabOrder) {
  Open();
  Edit("edtRight")->clear();
  // Without a destination there is no holding folder to look in: an error box takes the place of
  // the dialog.
  EXPECT_EQ(OpenDialog(), nullptr);
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0].title, "Zemlo - held versions");
  EXPECT_EQ(prompter_.messages[0].icon, BoxIcon::kError);

  // An empty holding folder opens the dialog, which says so.
  Edit("edtRight")->setText(QString::fromStdString(dst_));
  HeldVersionsDialog* dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  // An empty list and a list that could not be read look alike, so the label names the folder that
  // was looked in.
  EXPECT_EQ(In<QLabel>(dialog, "lblHeldCount")->text().toStdString(),
            "Nothing is held in the holding folder of " + dst_ + ".");
  const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
  const char* order[] = {"edtHeldFilter",      "cmbHeldOrder",       "lvHeldVersions",
                         "btnRestoreOriginal", "btnRestoreToFolder", "btnHeldClose"};
  for (const char* name : order) {
    QWidget* w = In(dialog, name);
    ASSERT_NE(w, nullptr);
    bool has_buddy = false;
    for (QLabel* l : labels) has_buddy = has_buddy || l->buddy() == w;
    auto* button = qobject_cast<QAbstractButton*>(w);
    // The same rule as for the main window: an own name, a label in front or a caption. The dialog
    // has no button with the caption "...".
    EXPECT_TRUE(!w->accessibleName().isEmpty() || has_buddy ||
                (button != nullptr && !button->text().isEmpty()))
        << name;
    EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus) << name;
  }
  EXPECT_FALSE(dialog->accessibleName().isEmpty());
  EXPECT_EQ(In(dialog, "lblHeldCount")->accessibleDescription(), "Held versions shown");
  QWidget* w = In(dialog, "edtHeldFilter");
  std::vector<std::string> seen;
  // Walks the ring of focusable widgets from the filter, stopping after 100 steps if one of the
  // names does not turn up.
  for (int guard = 0; guard < 100 && seen.size() < std::size(order); ++guard) {
    if (std::find(std::begin(order), std::end(order), w->objectName().toStdString()) !=
        std::end(order)) {
      seen.push_back(w->objectName().toStdString());
    }
    w = w->nextInFocusChain();
  }
  EXPECT_EQ(seen, std::vector<std::string>(std::begin(order), std::end(order)));
  In<QPushButton>(dialog, "btnHeldClose")->click();
  EXPECT_TRUE(WaitUntil([&] {
    return window_->findChild<HeldVersionsDialog*>(QStringLiteral("dlgHeldVersions")) == nullptr;
  }));
}

TEST_F(WindowTest, AProfileThatCannotBeLoadedLeavesTheWindowAsItWas) {
  Open();
  // Set as a marker: a load that cleared the controls before reading the file would untick it.
  Check("chkVerify")->setChecked(true);
  const std::string before_status = StatusLine().toStdString();
  // Two ways to fail: a file that is not there, and a folder, which exists but cannot be read as a
  // profile.
  for (const std::string& bad : {root_ / "missing.zmp", root_.path()}) {
    prompter_.messages.clear();
    prompter_.file = bad;
    Click("btnLoadProfile");
    ASSERT_EQ(prompter_.messages.size(), 1u) << bad;
    EXPECT_EQ(prompter_.messages[0].title, "Zemlo");
    EXPECT_EQ(prompter_.messages[0].icon, BoxIcon::kError);
    EXPECT_FALSE(prompter_.messages[0].text.empty());
    EXPECT_EQ(Edit("edtLeft")->text().toStdString(), src_);
    EXPECT_TRUE(Check("chkVerify")->isChecked());
    // The log name stays empty, so later runs do not log under the name of a profile that was not
    // loaded.
    EXPECT_EQ(window_->LogName(), "");
    EXPECT_EQ(StatusLine().toStdString(), before_status);
  }
}

TEST_F(WindowTest, ExportWritesTheRowsInTheirShownOrder) {
  DecimalSeparatorScope point('.');
  MakeSampleTrees();
  Open();
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  SortBy(kColSize);
  // Two clicks give the largest first, an order that differs from that of the row numbers, so the
  // export can be seen to follow the list.
  SortBy(kColSize);  // descending
  const std::string csv = root_ / "out.csv";
  prompter_.file = csv;
  Click("btnExport");
  EXPECT_EQ(prompter_.dialogs.back().title, "Export results as CSV");
  const std::string content = ReadFile(csv);
  // The file has seven columns, fewer than the list on the screen. Checking from position 0 also
  // makes sure that nothing stands before the header line.
  EXPECT_EQ(content.rfind("#,Side,Status,Size,Action,Path,Progress\r\n", 0), 0u);
  // Steps over the two characters of the line end to the first data line, which is then cut at the
  // next line end.
  const std::size_t first = content.find("\r\n") + 2;
  EXPECT_EQ(content.substr(first, content.find("\r\n", first) - first),
            "5,\"Right\",\"Right-only\",\"3.00 MB\",\"none\",\"" + dst_ + "/gone.txt\",\"\"");
  EXPECT_EQ(StatusLine().toStdString(), "Results exported to " + csv);
}

// --- Row actions: the context menu, copies by hand, Skip, the compare program ---------------

// Source and destination with a pair of each status the menu cares about: newer.txt (Newer,
// different content on each side), new.txt (New), gone.txt (Right-only).
class RowActionTest : public WindowTest {
 protected:
  // The source side is later and has other content, so each of the actions has a visible effect:
  // copying to the right leaves "new content" on both sides, copying to the left leaves "old". The
  // name can be chosen for tests with awkward file names.
  void MakePairTrees(const std::string& newer_name = "newer.txt") {
    newer_ = newer_name;
    WriteFile(src_ + "/" + newer_, "new content");
    WriteFile(dst_ + "/" + newer_, "old");
    SetMtime(src_ + "/" + newer_, kT1);
    SetMtime(dst_ + "/" + newer_, kT0);
    WriteFile(src_ + "/new.txt", "n");
    WriteFile(dst_ + "/gone.txt", "g");
  }
  // A compare, after which only what the row actions show is left to look at.
  void CompareNow() {
    Click("btnCompare");
    ASSERT_TRUE(WaitIdle());
    window_->FlushPending();
    // Confirms that the compare went through before its traces are cleared. The clearing lets a
    // test count boxes and questions from zero; dialogs and prompts stay as they were.
    ASSERT_TRUE(prompter_.Shown("Zemlo - compare finished"));
    prompter_.messages.clear();
    prompter_.questions.clear();
  }
  // A right button press on the row, as the mouse gives it.
  void RightClick(int row) {
    QTableView* list = List();
    // The point below is computed in the viewport's coordinates, so the row has to be scrolled
    // into view first. The row is used as a view row here, which agrees with RowOf while nothing
    // is hidden.
    list->scrollTo(list->model()->index(row, 0));
    const QPoint at = list->visualRect(list->model()->index(row, kColPath)).center();
    // Sent to the viewport and not to the table, because that is the widget the mouse hits. It
    // holds just the press, as the selection has to change then, before a menu opens.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), list->viewport()->mapToGlobal(at),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
  }
  int SelectedRow() {
    // -1 stands for no selection, which keeps it apart from the first row.
    const QModelIndexList rows = List()->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
  }
  QAction* Item(const char* name) {
    auto* item = Menu()->findChild<QAction*>(QString::fromLatin1(name));
    EXPECT_NE(item, nullptr) << name;
    return item;
  }
  // The menu's items as the user finds them when it opens: enabled ones listed.
  std::vector<std::string> OfferedItems() {
    // The window sets the items' state as the menu opens, so without the signal the list would
    // show the state from the last time.
    emit Menu()->aboutToShow();
    std::vector<std::string> offered;
    for (const char* name : {"FMenuCompareView", "FMenuCopyToRight", "FMenuCopyToLeft", "FMenuSkip",
                             "FMenuConfigureTool"}) {
      if (Item(name)->isEnabled()) offered.push_back(name);
    }
    return offered;
  }
  // Answers the copy confirmation with Yes and everything else with its default.
  void ConfirmCopies() {
    // The two confirmations get a yes. Others, such as the question about closing, keep their
    // default, so an unexpected question is not agreed to by accident.
    prompter_.answer = [](const Question& q) {
      if (q.title == "Zemlo - copy file" || q.title == "Zemlo - confirm synchronize") return 1;
      return q.buttons[q.default_index].result;
    };
  }
  std::string newer_;
};

TEST_F(RowActionTest, TheMenuHasItsFiveItemsInOrderEachNamed) {
  Open();
  const QList<QAction*> actions = Menu()->actions();
  std::vector<std::string> seen;
  for (QAction* a : actions) {
    // Separators are noted as "-", so that the grouping of the items is checked together with
    // their order.
    seen.push_back(a->isSeparator() ? "-" : a->text().remove('&').toStdString());
    if (!a->isSeparator()) {
      EXPECT_FALSE(a->objectName().isEmpty()) << a->text().toStdString();
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Compare / View", "-", "Copy Left \u2192 Right",
                                            "Copy Right \u2192 Left", "Skip (exclude from sync)",
                                            "-", "Configure compare tool\u2026"}));
  EXPECT_FALSE(Menu()->accessibleName().isEmpty());
  // The window carries the program's icon, built in, so that it shows uninstalled too.
  EXPECT_FALSE(window_->windowIcon().isNull());
  // The path starts with ":", so the picture comes out of the program's own resources and not from
  // an installed icon theme.
  EXPECT_FALSE(QIcon(":/icons/zemlo-256.png").pixmap(256).isNull());
}

TEST_F(RowActionTest, RightClickSelectsTheRowAndTheMenuFollowsItsStatus) {
  MakePairTrees();
  Open();
  CompareNow();
  const int newer = RowOf(src_ + "/" + newer_);
  const int added = RowOf(src_ + "/new.txt");
  const int right_only = RowOf(dst_ + "/gone.txt");
  ASSERT_GE(newer, 0);
  RightClick(added);
  EXPECT_EQ(SelectedRow(), added);
  // A row with a file on one side only has no pair to compare, copy by hand or skip. Choosing the
  // compare program does not depend on the row, so it stays.
  EXPECT_EQ(OfferedItems(), std::vector<std::string>{"FMenuConfigureTool"});
  RightClick(right_only);
  EXPECT_EQ(SelectedRow(), right_only);
  EXPECT_EQ(OfferedItems(), std::vector<std::string>{"FMenuConfigureTool"});
  RightClick(newer);
  EXPECT_EQ(SelectedRow(), newer);
  EXPECT_EQ(OfferedItems(),
            (std::vector<std::string>{"FMenuCompareView", "FMenuCopyToRight", "FMenuCopyToLeft",
                                      "FMenuSkip", "FMenuConfigureTool"}));
  // Over empty space the selection stays.
  QTableView* list = List();
  // Two pixels above the lower edge of the list: with three rows, that is empty space.
  const QPoint below(5, list->viewport()->height() - 2);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(below), list->viewport()->mapToGlobal(below),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &press);
  EXPECT_EQ(SelectedRow(), newer);
}

TEST_F(RowActionTest, ShiftF10OpensTheMenuOnTheCurrentRow) {
  MakePairTrees();
  Open();
  CompareNow();
  const int newer = RowOf(src_ + "/" + newer_);
  QTableView* list = List();
  window_->activateWindow();
  list->setFocus();
  list->setCurrentIndex(list->model()->index(newer, 0));
  // Clearing the selection leaves the current index in place. The menu has to select the current
  // row itself, or its actions would have no row to act on.
  list->clearSelection();
  for (const QKeySequence& key :
       {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
    const QKeyCombination combo = key[0];
    QKeyEvent down(QEvent::KeyPress, combo.key(), combo.keyboardModifiers());
    QApplication::sendEvent(list, &down);
    // The menu may open from a later event, so the test waits for it instead of looking at once.
    ASSERT_TRUE(WaitUntil([&] { return Menu()->isVisible(); }, 5000))
        << key.toString().toStdString();
    EXPECT_EQ(SelectedRow(), newer);
    EXPECT_TRUE(Item("FMenuCopyToRight")->isEnabled());
    // Closed and deselected before the next key, so that the second key starts from the same state
    // as the first.
    Menu()->hide();
    list->clearSelection();
  }
}

TEST_F(RowActionTest, DuringARunEveryItemIsDisabledAndSkipNeedsAStoredComparison) {
  MakePairTrees();
  Open();
  CompareNow();
  RightClick(RowOf(src_ + "/" + newer_));
  // A pair with a stored comparison behind it can be skipped, since a skip is a note in that
  // comparison.
  EXPECT_TRUE(Item("FMenuSkip")->isEnabled());
  // A synchronize drops the stored comparison: Skip stays off until the next compare.
  ConfirmCopies();
  Check("chkOverwrite")->setChecked(false);
  WriteFile(src_ + "/newer2.txt", "x");
  Click("btnSync");
  // Not even the compare program can be configured while the run goes on. The items are asked for
  // right after the click, without serving events, so the run cannot have ended yet.
  EXPECT_TRUE(OfferedItems().empty());  // running
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(window_->HasStoredComparison());
}

TEST_F(RowActionTest, CopyLeftToRightThenSynchronizeDoesNotCopyItAgain) {
  MakePairTrees();
  Open();
  CompareNow();
  const int newer = RowOf(src_ + "/" + newer_);
  // The actions work on the selected row, so the row has to be clicked before an item is chosen.
  RightClick(newer);
  ConfirmCopies();
  Choose("FMenuCopyToRight");
  ASSERT_FALSE(prompter_.questions.empty());
  const Question& q = prompter_.questions.back();
  EXPECT_EQ(q.title, "Zemlo - copy file");
  // The whole text is compared, because it is the user's last chance to see which file replaces
  // which.
  EXPECT_EQ(q.text, "Copy this file (left \u2192 right)?\r\n\r\nFrom:  " + src_ + "/" + newer_ +
                        "\r\nTo:    " + dst_ + "/" + newer_ +
                        "\r\n\r\nThe destination file will be overwritten, and this pair will be "
                        "excluded from the synchronization.");
  ASSERT_TRUE(WaitUntil([&] { return !window_->ManualCopyRunning(); }));
  EXPECT_EQ(ReadFile(dst_ + "/" + newer_), "new content");
  EXPECT_EQ(Cell(newer, kColAction), "copied to right");
  // The row takes the code of a finished action instead of Newer, and with it another look in the
  // list.
  EXPECT_EQ(RowDataCode(Model()->Row(newer).data), static_cast<int>(TRowCode::Done));
  EXPECT_EQ(RowDataPercent(Model()->Row(newer).data), 0);
  EXPECT_EQ(StatusLine().toStdString(), "Copied " + src_ + "/" + newer_ + "  \u2192  " + dst_ +
                                            "/" + newer_ + " (excluded from sync).");
  EXPECT_TRUE(LogText().contains(QString::fromStdString("Manual copy: " + src_ + "/" + newer_ +
                                                        " ==> " + dst_ + "/" + newer_)));

  // The source changes again; a synchronize that reuses the comparison leaves the pair alone.
  WriteFile(src_ + "/" + newer_, "changed after the copy");
  // Later than the copied file, so that a new scan would find the pair different and copy it
  // again. That the destination keeps "new content" shows the exclusion at work.
  SetMtime(src_ + "/" + newer_, kT1 + 60);
  Click("btnSync");
  EXPECT_TRUE(window_->LastRunReusedComparison());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadFile(dst_ + "/" + newer_), "new content");
  // The rest of the comparison is still applied: the run did copy, just not this pair.
  EXPECT_TRUE(PathExists(dst_ + "/new.txt"));
}

TEST_F(RowActionTest, CopyRightToLeftOverwritesTheSourceSideFile) {
  MakePairTrees();
  Open();
  CompareNow();
  RightClick(RowOf(src_ + "/" + newer_));
  ConfirmCopies();
  Choose("FMenuCopyToLeft");
  // The direction stands in the first line of the question, where it differs from a copy to the
  // right in the sides and the arrow.
  EXPECT_EQ(prompter_.questions.back().text.rfind("Copy this file (right \u2192 left)?", 0), 0u);
  ASSERT_TRUE(WaitUntil([&] { return !window_->ManualCopyRunning(); }));
  EXPECT_EQ(ReadFile(src_ + "/" + newer_), "old");
  EXPECT_EQ(Cell(RowOf(src_ + "/" + newer_), kColAction), "copied to left");
}

TEST_F(RowActionTest, DecliningOrAMissingSourceChangesNothing) {
  MakePairTrees();
  Open();
  CompareNow();
  const int newer = RowOf(src_ + "/" + newer_);
  RightClick(newer);
  // No answer is set, so the question gets its default, which is No for a copy that overwrites a
  // file.
  Choose("FMenuCopyToRight");  // Enter: No
  EXPECT_FALSE(window_->ManualCopyRunning());
  EXPECT_EQ(ReadFile(dst_ + "/" + newer_), "old");
  EXPECT_EQ(Cell(newer, kColAction), "to copy");

  // Deleted after the compare, so the list still has the row. The window has to look at the disk
  // before it asks, as a confirmation for a file that is gone would be pointless.
  std::remove((src_ + "/" + newer_).c_str());
  const std::size_t asked = prompter_.questions.size();
  Choose("FMenuCopyToRight");
  EXPECT_EQ(prompter_.questions.size(), asked);  // no confirmation
  ASSERT_FALSE(prompter_.messages.empty());
  EXPECT_EQ(prompter_.messages.back().text,
            "The source file no longer exists:\r\n" + src_ + "/" + newer_);
}

TEST_F(RowActionTest, AFailedCopyKeepsTheRowsActionAndTheOldFile) {
  MakePairTrees();
  Open(&fs_);
  // The fault is set on this one source path, so the compare before the copy is not disturbed.
  fs_.FailOn(FaultFileSystem::Op::kCopy, src_ + "/" + newer_, "Injected failure");
  CompareNow();
  const int newer = RowOf(src_ + "/" + newer_);
  RightClick(newer);
  ConfirmCopies();
  Choose("FMenuCopyToRight");
  ASSERT_TRUE(WaitUntil([&] { return !window_->ManualCopyRunning(); }));
  ASSERT_FALSE(prompter_.messages.empty());
  EXPECT_EQ(prompter_.messages.back().text,
            "The copy failed:\r\n" + src_ + "/" + newer_ + "\r\n==> " + dst_ + "/" + newer_);
  EXPECT_EQ(ReadFile(dst_ + "/" + newer_), "old");
  EXPECT_EQ(Cell(newer, kColAction), "to copy");
  // The row's data is what the compare had put there, with a percentage of 0: neither a bar nor a
  // finished look may remain after a failure.
  EXPECT_EQ(Model()->Row(newer).data, MakeRowData(1, 0));
  // The controls are locked during a copy by hand and have to come back after a failed one as
  // well.
  EXPECT_TRUE(Button("btnCompare")->isEnabled());
}

TEST_F(RowActionTest, ABigCopyShowsItsBarWhileTheWindowKeepsWorking) {
  HoldCopies();  // big.bin: held after its second chunk while hold_ is set
  // With a file on both sides and the later time on the source, the row is a pair that the menu
  // offers to copy. A file on the source side alone would not do.
  WriteFile(dst_ + "/big.bin", "old");
  SetMtime(dst_ + "/big.bin", kT0);
  SetMtime(src_ + "/big.bin", kT1);
  CompareNow();
  const int big = RowOf(src_ + "/big.bin");
  ASSERT_GE(big, 0);
  RightClick(big);
  ConfirmCopies();
  Choose("FMenuCopyToRight");
  // The click returned while the copy goes on; the row's bar grows as the window serves events.
  EXPECT_TRUE(window_->ManualCopyRunning());
  // The position is looked up anew in each round, since it is the path and not the number that
  // identifies the row.
  ASSERT_TRUE(WaitUntil([&] {
    const int row = RowOf(src_ + "/big.bin");
    return RowDataPercent(Model()->Row(row).data) > 1;
  }));
  // A copy by hand locks the runs and the menu just as a run does, so the two cannot write to the
  // same file.
  EXPECT_FALSE(Button("btnCompare")->isEnabled());
  EXPECT_TRUE(OfferedItems().empty());
  EXPECT_FALSE(List()->isColumnHidden(kColProgress)) << "the bar's column shows while it copies";
  // Sorting while the copy runs moves the row; the bar and the result follow it.
  SortBy(kColPath);
  SortBy(kColPath);
  hold_ = false;
  ASSERT_TRUE(WaitUntil([&] { return !window_->ManualCopyRunning(); }));
  const int row = RowOf(src_ + "/big.bin");
  EXPECT_EQ(Cell(row, kColAction), "copied to right");
  EXPECT_EQ(RowDataPercent(Model()->Row(row).data), 0);
  // The complete 12 MB, so releasing the hold let the copy go to its end.
  EXPECT_EQ(ReadFile(dst_ + "/big.bin").size(), std::size_t{12} << 20);
  EXPECT_TRUE(Button("btnCompare")->isEnabled());
  EXPECT_TRUE(List()->isColumnHidden(kColProgress));
}

TEST_F(RowActionTest, ClosingDuringACopyStopsItKeepsTheOldFileAndCloses) {
  HoldCopies();
  WriteFile(dst_ + "/big.bin", "old");
  SetMtime(dst_ + "/big.bin", kT0);
  SetMtime(src_ + "/big.bin", kT1);
  CompareNow();
  RightClick(RowOf(src_ + "/big.bin"));
  ConfirmCopies();
  Choose("FMenuCopyToRight");
  ASSERT_TRUE(WaitUntil([&] { return chunks_ > 1; }));
  // Replaces the callback of ConfirmCopies, which would have given the close question its default.
  prompter_.answer = [](const Question&) { return 1; };  // Yes: stop and exit
  // As with a run, the close is put off until the copy has ended, and the window then hides by
  // itself.
  EXPECT_FALSE(window_->close());
  EXPECT_EQ(prompter_.questions.back().text, "An operation is still running. Stop it and exit?");
  hold_ = false;
  ASSERT_TRUE(WaitUntil([&] { return !window_->isVisible(); }));
  EXPECT_FALSE(window_->ManualCopyRunning());
  EXPECT_EQ(ReadFile(dst_ + "/big.bin"), "old");
  // The listing holds the old file alone, so the part copied so far is gone, whatever name it had.
  EXPECT_EQ(zemlo::testing::ListNames(dst_), std::vector<std::string>{"big.bin"});
  // Prints each box that should not have been shown, which says more than a count in a failed
  // check.
  for (const auto& m : prompter_.messages) ADD_FAILURE() << "box shown: " << m.text;
}

TEST_F(RowActionTest, DestroyingTheWindowDuringACopyLeavesTheOldFileAndNoTemporaryFile) {
  HoldCopies();
  WriteFile(dst_ + "/big.bin", "old");
  SetMtime(dst_ + "/big.bin", kT0);
  SetMtime(src_ + "/big.bin", kT1);
  CompareNow();
  RightClick(RowOf(src_ + "/big.bin"));
  ConfirmCopies();
  Choose("FMenuCopyToRight");
  ASSERT_TRUE(WaitUntil([&] { return chunks_ > 1; }));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    hold_ = false;
  });
  // Blocks until the copy has ended, so the release has to come from the other thread, as in the
  // test that destroys the window during a synchronize.
  window_.reset();
  release.join();
  EXPECT_EQ(ReadFile(dst_ + "/big.bin"), "old");
  EXPECT_EQ(zemlo::testing::ListNames(dst_), std::vector<std::string>{"big.bin"});
}

TEST_F(RowActionTest, SkipThenSynchronizeReusingTheComparisonLeavesThePairAlone) {
  MakePairTrees();
  Open();
  CompareNow();
  const int newer = RowOf(src_ + "/" + newer_);
  RightClick(newer);
  Choose("FMenuSkip");
  // Skipping works at once, without a question, as it changes no file.
  EXPECT_EQ(Cell(newer, kColAction), "skipped");
  // The row gets the code of identical files, so it looks like one that needs nothing done.
  EXPECT_EQ(RowDataCode(Model()->Row(newer).data), static_cast<int>(TRowCode::Same));
  EXPECT_EQ(StatusLine().toStdString(), "Skipped " + newer_ + " -- excluded from the sync queue.");
  EXPECT_TRUE(LogText().contains(QString::fromStdString("Skip (excluded from sync): " + newer_)));
  ConfirmCopies();
  Click("btnSync");
  EXPECT_TRUE(window_->LastRunReusedComparison());
  ASSERT_TRUE(WaitIdle());
  // The source is later and a synchronize would have replaced this file; new.txt below shows that
  // the run did its other work.
  EXPECT_EQ(ReadFile(dst_ + "/" + newer_), "old");
  EXPECT_TRUE(PathExists(dst_ + "/new.txt"));
}

TEST_F(RowActionTest, SkipThenSynchronizeWithOtherExclusionsScansAndCopiesIt) {
  MakePairTrees();
  Open();
  CompareNow();
  RightClick(RowOf(src_ + "/" + newer_));
  Choose("FMenuSkip");
  // The text matches none of the files. It is enough that the exclusions differ from those of the
  // stored comparison, which then no longer fits.
  Edit("edtExclude")->setText("nothing-by-that-name");
  ConfirmCopies();
  Click("btnSync");
  EXPECT_FALSE(window_->LastRunReusedComparison());
  ASSERT_TRUE(WaitIdle());
  // The skip was kept in the old comparison and went with it, so the fresh scan treats the pair
  // like any other.
  EXPECT_EQ(ReadFile(dst_ + "/" + newer_), "new content");
}

// The compare program: a script that writes each argument it gets, NUL-terminated, to a file.
class CompareToolTest : public RowActionTest {
 protected:
  std::string MakeRecorder() {
    // The blank in the name checks that the program's path is passed on whole. The script writes
    // to a ".tmp" file and renames it at the end, so a test that waits for args.out cannot read it
    // half written.
    const std::string tool = root_ / "bin/record args";
    MakeDirs(root_ / "bin");
    WriteFile(tool, "#!/bin/sh\nout='" + std::string(root_ / "args.out") +
                        ".tmp'\n: > \"$out\"\nfor a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\" "
                        ">> \"$out\"; done\nmv \"$out\" '" +
                        std::string(root_ / "args.out") + "'\n");
    chmod(tool.c_str(), 0755);
    return tool;
  }
  std::vector<std::string> RecordedArgs() {
    std::vector<std::string> args;
    const std::string text = ReadFile(root_ / "args.out");
    std::size_t start = 0;
    // Cuts the text at each NUL, so an argument may hold blanks, quotes or line breaks and still
    // come back as one. An empty argument gives an empty entry, and text after the last NUL is
    // left out.
    for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
      args.push_back(text.substr(start, nul - start));
    }
    return args;
  }
  void Configure(const std::string& tool, const std::string& typed) {
    // Sets both answers the item asks for, first the file dialog and then the prompt. They stay
    // set, so a test that wants the next dialog cancelled has to reset them.
    prompter_.file = tool;
    prompter_.typed = typed;
    Choose("FMenuConfigureTool");
  }
};

TEST_F(CompareToolTest, ConfiguredProgramGetsTheArgumentVectorAndIsKeptInSettings) {
  // A leading dash, two blanks in a row, double quotes and an apostrophe: a command line put
  // together as text and split again would break on at least one of them.
  const std::string name = "-n \"two  words\" it's.txt";
  MakePairTrees(name);
  const std::string tool = MakeRecorder();
  Open();
  Configure(tool, "  --diff  -L  ");
  ASSERT_EQ(prompter_.prompts.size(), 1u);
  EXPECT_EQ(prompter_.prompts[0][0], "Compare tool arguments");
  EXPECT_EQ(prompter_.prompts[0][1],
            "Optional extra arguments to place BEFORE the two file names (leave blank for none):");
  // The blanks at both ends are trimmed and the two in the middle kept, as the setting holds the
  // text the way it was typed. It is split into arguments when the program is launched.
  EXPECT_EQ(window_->ToolArgs(), "--diff  -L");
  EXPECT_EQ(StatusLine().toStdString(), "Compare tool set to " + tool);
  const std::string settings = ReadFile(root_ / "config/Zemlo GUI/settings.ini");
  EXPECT_EQ(settings, "[CompareTool]\r\nPath=" + tool + "\r\nExtraArgs=--diff  -L\r\n");

  CompareNow();
  RightClick(RowOf(src_ + "/" + name));
  Choose("FMenuCompareView");
  EXPECT_EQ(StatusLine().toStdString(), "Launched record args on " + name);
  // The program runs on its own and is not waited for by the window, so the test waits for the
  // file that the script renames into place last.
  ASSERT_TRUE(WaitUntil([&] { return PathExists(root_ / "args.out"); }, 10000));
  // The program first, then the extra arguments and then the left and the right file. Both files
  // are given with their full path, so the name that starts with a dash cannot be read as an
  // option.
  EXPECT_EQ(RecordedArgs(),
            (std::vector<std::string>{tool, "--diff", "-L", src_ + "/" + name, dst_ + "/" + name}));

  // A new window reads the settings back.
  window_.reset();
  // The settings file is the one thing the two windows share here, so values found in the second
  // must have come from it.
  Open();
  EXPECT_EQ(window_->ToolPath(), tool);
  EXPECT_EQ(window_->ToolArgs(), "--diff  -L");
}

TEST_F(CompareToolTest, WithNoProgramItAsksAndNoDoesNothingElse) {
  MakePairTrees();
  Open();
  CompareNow();
  RightClick(RowOf(src_ + "/" + newer_));
  // Declining the offer ends the action there: no file dialog and no error box follow.
  prompter_.answer = [](const Question&) { return 0; };  // No
  Choose("FMenuCompareView");
  ASSERT_EQ(prompter_.questions.size(), 1u);
  EXPECT_EQ(prompter_.questions[0].text,
            "No external compare tool is configured (or it could not be found). Configure it "
            "now?");
  EXPECT_TRUE(prompter_.dialogs.empty());
  EXPECT_TRUE(prompter_.messages.empty());

  // Yes, then the file dialog cancelled: nothing is set and nothing written.
  prompter_.answer = [](const Question&) { return 1; };
  // An empty file answer is a cancelled dialog. The question about the arguments must not come
  // after it, as there is no program they could belong to.
  prompter_.file.reset();
  Choose("FMenuCompareView");
  EXPECT_EQ(prompter_.dialogs.size(), 1u);
  EXPECT_TRUE(prompter_.prompts.empty());
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_EQ(window_->ToolPath(), "");
  // Setting up nothing also writes nothing, so the file does not appear with empty values.
  EXPECT_FALSE(PathExists(root_ / "config/Zemlo GUI/settings.ini"));
}

TEST_F(CompareToolTest, AMissingFileOrAProgramThatCannotStartIsReported) {
  MakePairTrees();
  const std::string tool = MakeRecorder();
  Open();
  Configure(tool, "");
  CompareNow();
  RightClick(RowOf(src_ + "/" + newer_));
  // The program is still there, so it passes for configured, and the failure comes from starting
  // it. The 13 expected below is EACCES on Linux, permission denied.
  chmod(tool.c_str(), 0644);  // no longer executable
  Choose("FMenuCompareView");
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0].text.rfind("Could not launch the compare tool:\r\n", 0), 0u);
  EXPECT_NE(prompter_.messages[0].text.find("error code 13"), std::string::npos);
  // The files are looked at before the program is started, so the message is about the missing
  // file although the program cannot run either.
  std::remove((dst_ + "/" + newer_).c_str());
  Choose("FMenuCompareView");
  ASSERT_EQ(prompter_.messages.size(), 2u);
  EXPECT_EQ(prompter_.messages[1].text, "One or both files no longer exist on disk.");
}

// --- Passwords: private profiles, the warning, the keyring ----------------------------------

TEST_F(WindowTest, SavingAPasswordOverAReadableProfileNarrowsItAndTheStatusLineSaysSo) {
  Open();
  const std::string path = root_ / "nightly.zmp";
  WriteFile(path, "[Zemlo Profile]\r\nSource=/a\r\n");
  // Set explicitly, because the mode of a new file depends on the umask of whoever runs the tests.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  TSyncOptions o;
  o.Source = src_;
  o.Destination = dst_;
  o.DestUser = "bob";
  o.DestPassword = "Nas-s3cret";
  // SaveProfile itself writes a file with a password so that others cannot read it, which is why
  // loading this one brings no warning.
  ASSERT_TRUE(SaveProfile(root_ / "in.zmp", o, nullptr));
  prompter_.file = root_ / "in.zmp";
  Click("btnLoadProfile");
  ASSERT_TRUE(prompter_.messages.empty());  // saved private: nothing to warn about
  prompter_.file = path;
  Click("btnSaveProfile");
  EXPECT_EQ(StatusLine().toStdString(),
            "Profile saved to " + path +
                ". Logs will be written to nightly_<date>.log. It holds a password, so the save "
                "narrowed its mode from 0644 to 0600: other users can no longer read it.");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mode is read from the disk with its type bits masked off, so the status line is not taken
  // at its word.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Saved again, there is nothing left to narrow.
  Click("btnSaveProfile");
  // The sentence about the mode is gone, as 0600 has nothing left to narrow: it reports a change
  // and is not shown with each save.
  EXPECT_EQ(StatusLine().toStdString(),
            "Profile saved to " + path + ". Logs will be written to nightly_<date>.log");
}

TEST_F(WindowTest, AReadablePasswordIsShownOnceWhenLoadedAndRefusedWhereTheProfileSaysSo) {
  TSyncOptions o;
  o.Source = src_;
  o.Destination = dst_;
  o.DestPassword = "Nas-s3cret";
  const std::string path = root_ / "open.zmp";
  ASSERT_TRUE(SaveProfile(path, o, nullptr));
  // The save made the file private, so it has to be opened up again for the warning to have a
  // cause.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Open();
  prompter_.file = path;
  Click("btnLoadProfile");
  const std::string warning =
      "Warning -- This profile holds a password that other users can read: " + path +
      " (chmod 600 " + path + ")";
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0].text, warning);
  EXPECT_EQ(prompter_.messages[0].icon, BoxIcon::kWarning);
  // A warning and not a refusal: the profile is loaded with its password, unless it asks for more
  // itself, as below.
  EXPECT_EQ(window_->OptionsFromWindow().DestPassword, "Nas-s3cret");  // loaded all the same
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  // Starts at 1, since the first box is the warning from loading. What follows are the boxes of
  // the compare.
  for (std::size_t i = 1; i < prompter_.messages.size(); ++i) {
    EXPECT_NE(prompter_.messages[i].text, warning) << "shown again by the run";
  }
  EXPECT_FALSE(LogText().contains("Nas-s3cret"));

  // RefuseReadableSecrets=1: the error box, and the window keeps what it had.
  WriteFile(path, ReadFile(path) + "RefuseReadableSecrets=1\r\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // A marker: if the refused profile were applied even in part, the folder of the profile would
  // replace this text.
  Edit("edtLeft")->setText("/elsewhere");
  prompter_.messages.clear();
  Click("btnLoadProfile");
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0].icon, BoxIcon::kError);
  EXPECT_NE(prompter_.messages[0].text.find("RefuseReadableSecrets=1 refuses to run it"),
            std::string::npos)
      << prompter_.messages[0].text;
  EXPECT_EQ(Edit("edtLeft")->text(), "/elsewhere");
}

// A keyring in memory: items by identifier; Lookup fails with missing for others.
class MemoryKeyring final : public Keyring {
 public:
  std::string Name() const override { return "Memory keyring"; }
  // Storing under an identifier that exists replaces its password, so saving a profile twice does
  // not pile up items.
  KeyringStatus Store(const KeyringItem& item, std::string_view password, std::string*) override {
    items[item.id] = std::string(password);
    return KeyringStatus::kOk;
  }
  // Finds the password by identifier. For an unknown one it gives a reason, empties the password
  // so that no earlier value is mistaken for an answer, and returns kMissing.
  KeyringStatus Lookup(std::string_view id, std::string* password, std::string* reason) override {
    const auto it = items.find(std::string(id));
    if (it == items.end()) {
      *reason = "no such item";
      password->clear();
      return KeyringStatus::kMissing;
    }
    *password = it->second;
    return KeyringStatus::kOk;
  }
  KeyringStatus Remove(std::string_view id, std::string*) override {
    // erase returns how many items it removed, 0 or 1 here, and that decides between the two
    // statuses.
    return items.erase(std::string(id)) ? KeyringStatus::kOk : KeyringStatus::kMissing;
  }
  std::string StoreCommand(std::string_view id, std::string_view) const override {
    return "store " + std::string(id);
  }
  // Public, so that a test can see what was stored and can empty the keyring behind the window's
  // back.
  std::map<std::string, std::string> items;
};

TEST_F(WindowTest, TheKeyringChoiceOfTheCredentialsDialogKeepsPasswordsOutOfTheProfile) {
  Open();
  MemoryKeyring keyring;
  window_->SetKeyring(&keyring);
  // The click on the credentials button does not return until the dialog is closed. The timer
  // fires inside the dialog's own event loop, so it has to be set before the click, and the OK at
  // its end is what lets the test go on.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>("edtDstUser")->setText("bob");
    dialog->findChild<QLineEdit*>("edtDstPass")->setText("Nas-s3cret");
    auto* keep = dialog->findChild<QCheckBox*>("chkKeyring");
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(keep->text(), "&Keep passwords in the system keyring");
    EXPECT_FALSE(keep->isChecked());
    keep->click();
    dialog->findChild<QPushButton*>("btnOK")->click();
  });
  Click("btnCreds");
  const std::string path = root_ / "desk.zmp";
  prompter_.file = path;
  Click("btnSaveProfile");
  ASSERT_TRUE(prompter_.messages.empty()) << prompter_.messages[0].text;
  // The password goes to the keyring when the profile is saved, as one item whose identifier the
  // window made up, so the test reads it from there.
  ASSERT_EQ(keyring.items.size(), 1u);
  const std::string id = keyring.items.begin()->first;
  EXPECT_EQ(keyring.items.begin()->second, "Nas-s3cret");
  const std::string text = ReadFile(path);
  // The profile holds a reference where the password would stand. The check after it looks for the
  // password anywhere in the file.
  EXPECT_NE(text.find("DestPassword=keyring:" + id + "\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Nas-s3cret"), std::string::npos);

  // Loaded into another window, the password comes from the keyring and the choice is kept.
  window_.reset();
  Open();
  // A new window does not know the keyring of the last one, so it is set before the profile is
  // loaded, when the password is looked up.
  window_->SetKeyring(&keyring);
  prompter_.file = path;
  Click("btnLoadProfile");
  ASSERT_TRUE(prompter_.messages.empty()) << prompter_.messages[0].text;
  EXPECT_EQ(window_->OptionsFromWindow().DestPassword, "Nas-s3cret");
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->findChild<QCheckBox*>("chkKeyring")->isChecked());
    dialog->findChild<QPushButton*>("btnCancel")->click();
  });
  Click("btnCreds");

  // Its item gone, the profile is not loaded: a run would connect without the password.
  keyring.items.clear();
  Edit("edtLeft")->setText("/elsewhere");
  Click("btnLoadProfile");
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0].icon, BoxIcon::kError);
  EXPECT_EQ(prompter_.messages[0].text.rfind("Error -- Could not read the destination password "
                                             "from the keyring (Memory keyring): it has no item " +
                                                 id,
                                             0),
            0u)
      << prompter_.messages[0].text;
  EXPECT_EQ(Edit("edtLeft")->text(), "/elsewhere");
}

// --- Credentials dialog, export, report and log folder ---------------------------------------

// Fills the credentials dialog once it is open and closes it with the given button.
void AnswerCredentialsDialog(const std::array<const char*, 4>& texts, const char* button,
                             bool* checked) {
  // The lambda takes copies, because this function returns before the timer fires. The pointers it
  // copies must outlive the dialog: the texts are literals, and checked belongs to the calling
  // test, which can tell by it that the steps ran to the end.
  QTimer::singleShot(0, [=] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    const char* names[] = {"edtSrcUser", "edtSrcPass", "edtDstUser", "edtDstPass"};
    for (int i = 0; i < 4; ++i) {
      auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(names[i]));
      ASSERT_NE(edit, nullptr) << names[i];
      // User names and passwords alternate in the list of names, so the odd indexes are the
      // password fields.
      if (i % 2 == 1) {
        // Passwords start masked with "*".
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << names[i];
        EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit),
                  '*');
      }
      edit->setText(QString::fromUtf8(texts[i]));
    }
    auto* show = dialog->findChild<QCheckBox*>("chkShow");
    EXPECT_FALSE(show->isChecked());
    // Shows the passwords and hides them again, so the dialog is left as it was found before it is
    // closed.
    show->click();
    EXPECT_EQ(dialog->findChild<QLineEdit*>("edtDstPass")->echoMode(), QLineEdit::Normal);
    show->click();
    EXPECT_EQ(dialog->findChild<QLineEdit*>("edtDstPass")->echoMode(), QLineEdit::Password);
    dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    *checked = true;
  });
}

TEST_F(WindowTest, CredentialsDialogOkTrimsUserNamesAndCancelKeepsEverything) {
  Open();
  bool checked = false;
  // The user name loses its blanks, while the passwords keep theirs: a blank can be part of a
  // password.
  AnswerCredentialsDialog({"  alice  ", " pass word ", "", " p2"}, "btnOK", &checked);
  Click("btnCreds");
  ASSERT_TRUE(checked);
  EXPECT_EQ(Button("btnCreds")->text(), "Credentials (set)");
  EXPECT_EQ(StatusLine(),
            "Network credentials updated. They are applied to UNC paths when you Compare or "
            "Synchronize, and saved (hidden, not encrypted) with the profile.");
  TSyncOptions o = window_->OptionsFromWindow();
  EXPECT_EQ(o.SourceUser, "alice");
  EXPECT_EQ(o.SourcePassword, " pass word ");
  EXPECT_EQ(o.DestUser, "");
  EXPECT_EQ(o.DestPassword, " p2");

  // Kept to compare with, as a cancelled dialog must leave the status line alone along with the
  // stored values.
  const QString status = StatusLine();
  checked = false;
  AnswerCredentialsDialog({"bob", "x", "carol", "y"}, "btnCancel", &checked);
  Click("btnCreds");
  ASSERT_TRUE(checked);
  o = window_->OptionsFromWindow();
  EXPECT_EQ(o.SourceUser, "alice");
  EXPECT_EQ(o.DestUser, "");
  EXPECT_EQ(o.DestPassword, " p2");
  EXPECT_EQ(Button("btnCreds")->text(), "Credentials (set)");
  EXPECT_EQ(StatusLine(), status);

  // Passwords alone do not count as set credentials.
  checked = false;
  // The user name is a blank, which is trimmed to nothing. With both names empty, the caption goes
  // back to its first form although passwords were typed.
  AnswerCredentialsDialog({" ", "secret", "", "secret"}, "btnOK", &checked);
  Click("btnCreds");
  EXPECT_EQ(Button("btnCreds")->text(), "Credentials...");
}

TEST_F(WindowTest, CredentialsDialogHasNoGapAboveItsButtonsAndItsButtonKeepsItsWidth) {
  TfrmCreds dialog;
  dialog.show();
  QApplication::processEvents();
  // The keyring choice is the last control above the buttons.
  auto* last = dialog.findChild<QWidget*>("chkKeyring");
  auto* ok = dialog.findChild<QWidget*>("btnOK");
  ASSERT_NE(last, nullptr);
  ASSERT_NE(ok, nullptr);
  // The distance from the lower edge of the check box to the upper edge of the button, both in the
  // dialog's coordinates.
  const int gap =
      ok->mapTo(&dialog, QPoint(0, 0)).y() - last->mapTo(&dialog, QPoint(0, last->height())).y();
  // A spacing below 6 counts as 6, so the limit is at least 22 pixels: 3 * 6 + 4. It grows with
  // the layout's own spacing, so a roomier style does not fail the test.
  EXPECT_LE(gap, 3 * std::max(dialog.layout()->spacing(), 6) + 4) << gap;
  EXPECT_GE(gap, 0);

  Open();
  QPushButton* creds = Button("btnCreds");
  // Measured under the first caption. The button is expected to be wide enough for both captions,
  // or its neighbours would jump when credentials are set.
  const int width = creds->width();
  const QPoint load = Button("btnLoadProfile")->pos();
  ASSERT_EQ(creds->text(), "Credentials...");
  prompter_.file = root_ / "p.zmp";
  TSyncOptions options;
  options.Source = src_;
  options.Destination = dst_;
  options.SourceUser = "alice";
  SaveProfile(*prompter_.file, options);
  Click("btnLoadProfile");
  ASSERT_EQ(creds->text(), "Credentials (set)");
  // A change of caption can trigger a new layout that is done when events are served, so the
  // widths are compared after that.
  QApplication::processEvents();
  EXPECT_EQ(creds->width(), width);
  EXPECT_EQ(Button("btnLoadProfile")->pos(), load);
}

TEST_F(WindowTest, ExportOfOneRowReadsBackAsTwoLines) {
  // A name with a comma and quotes, which CSV has to put in quotes and, for the quotes inside,
  // double: "b" becomes ""b"".
  WriteFile(src_ + "/a, \"b\".txt", std::string(1536, 'a'));
  DecimalSeparatorScope point('.');
  Open();
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  prompter_.file = root_ / "one.csv";
  Click("btnExport");
  const std::string& name = prompter_.dialogs.back().file_name;
  // The suggested name carries the date and time, so its length and its beginning are checked and
  // not its digits.
  EXPECT_EQ(name.size(), std::string("Zemlo_yyyymmdd-hhnnss.csv").size()) << name;
  EXPECT_EQ(name.rfind("Zemlo_", 0), 0u);
  // The whole file: the header, one row and a line end after each, with nothing before or after
  // them.
  EXPECT_EQ(ReadFile(root_ / "one.csv"),
            "#,Side,Status,Size,Action,Path,Progress\r\n1,\"Left\",\"New\",\"1.50 KB\",\"to "
            "copy\",\"" +
                src_ + "/a, \"\"b\"\".txt\",\"\"\r\n");
}

TEST_F(WindowTest, ExportToAPlaceThatCannotBeWrittenShowsWhyAndKeepsTheStatusLine) {
  MakeSampleTrees();
  Open();
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  const QString status = StatusLine();
  // A file where the path needs a folder gives a failure that does not depend on permissions, so
  // the test also works for a user who may write anywhere.
  WriteFile(root_ / "a-file", "x");
  prompter_.file = root_ / "a-file/out.csv";  // a file stands where the folder should be
  Click("btnExport");
  ASSERT_EQ(prompter_.messages.size(), 2u);  // the compare's result box, then the error
  EXPECT_EQ(prompter_.messages[1].title, "Zemlo");
  EXPECT_EQ(prompter_.messages[1].icon, BoxIcon::kError);
  EXPECT_NE(prompter_.messages[1].text.find("Not a directory"), std::string::npos);
  // The status line keeps the counts of the compare, as it must not speak of an export that did
  // not happen.
  EXPECT_EQ(StatusLine(), status);
}

// Records what the window asks the desktop to open.
class OpenedUrls : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;
 public slots:
  // QDesktopServices calls this by its name, "Open", so it has to be a slot and keep that name.
  // This is why the class carries Q_OBJECT and the generated code is included at the end.
  void Open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(WindowTest, ReportAndLogFolderOpenWithTheDesktopOrTheFolderIsReportedMissing) {
  OpenedUrls opened;
  // The handler is registered for the whole process and points to a local object, so it is taken
  // out again at the end of the test.
  QDesktopServices::setUrlHandler("file", &opened, "Open");
  MakeSampleTrees();
  Open();
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  Click("btnOpenReport");
  ASSERT_EQ(opened.urls.size(), 1u);
  EXPECT_EQ(opened.urls[0].toLocalFile().toStdString(), window_->LastSummary().ReportFile);
  Click("btnOpenFolder");
  ASSERT_EQ(opened.urls.size(), 2u);
  EXPECT_EQ(opened.urls[1].toLocalFile().toStdString(), root_ / "logs");

  // An empty edit means the default folder; missing, it is reported, and nothing is created.
  TempDir state;
  ScopedEnv xdg("XDG_STATE_HOME", state.path().c_str());
  // Blanks count as no entry, so the default folder below XDG_STATE_HOME applies. That variable
  // now points to a fresh folder in which no run has written a log.
  Edit("edtLog")->setText("  ");
  Click("btnOpenFolder");
  // Still two: a folder that does not exist is not handed to the desktop.
  EXPECT_EQ(opened.urls.size(), 2u);
  ASSERT_FALSE(prompter_.messages.empty());
  EXPECT_EQ(prompter_.messages.back().text,
            "The log folder does not exist yet:\r\n" + state.path() + "/Zemlo_Logs");
  EXPECT_EQ(prompter_.messages.back().icon, BoxIcon::kInformation);
  EXPECT_FALSE(PathExists(state.path() + "/Zemlo_Logs"));
  QDesktopServices::unsetUrlHandler("file");
}

TEST_F(WindowTest, OpenReportWhereNoProgramOpensItSaysSo) {
  // Qt's offscreen platform has no desktop to hand files to, as a machine without a handler.
  MakeSampleTrees();
  Open();
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  // Removes the box of the finished compare, so that the first one counted is about the report.
  prompter_.messages.clear();
  Click("btnOpenReport");
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0].text,
            "Could not open the report: no program to open it is set up on this desktop.\r\n" +
                window_->LastSummary().ReportFile);
  EXPECT_EQ(prompter_.messages[0].icon, BoxIcon::kWarning);
  Click("btnOpenFolder");
  ASSERT_EQ(prompter_.messages.size(), 2u);
  EXPECT_NE(prompter_.messages[1].text.find("Could not open the log folder"), std::string::npos);
}

// --- Updates at a human rate, progress a person reads ----------------------------------------

// The run's events come as fast as the run makes them, one per file; what the window shows of
// them changes at most ten times a second. (Offscreen, Qt has no platform accessibility to send
// the changes to; what an assistive client hears follows these changes: bench/ measures it.)
TEST_F(WindowTest, ARunOfManyFilesChangesTheBarTitleAndLogAtAHumanRate) {
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) WriteFile(src_ + "/f" + std::to_string(i) + ".txt", "x");
  Open();
  int bar_changes = 0, title_changes = 0, log_changes = 0;
  // Counts the signals themselves and not the calls that lead to them: what is measured is how
  // often the shown value changes.
  QObject::connect(Find<QProgressBar>("pbProgress"), &QProgressBar::valueChanged,
                   [&] { ++bar_changes; });
  QObject::connect(window_.get(), &QWidget::windowTitleChanged, [&] { ++title_changes; });
  QObject::connect(Find<QPlainTextEdit>("memoLog")->document(), &QTextDocument::contentsChange,
                   [&] { ++log_changes; });
  prompter_.answer = [](const Question& q) {
    return q.title == "Zemlo - confirm synchronize" ? 1 : q.buttons[q.default_index].result;
  };
  QElapsedTimer clock;
  clock.start();
  Click("btnSync");
  ASSERT_TRUE(WaitIdle());
  // The elapsed time in tenths of a second. A run of two seconds has 20 ticks and may change each
  // of the three 28 times, although it handles 3000 files.
  const double ticks = static_cast<double>(clock.elapsed()) / 100.0;
  ASSERT_EQ(window_->LastSummary().CopiedCount, kFiles);
  // A few changes at the run's start and end come on their own; the rest at most one a tick.
  const double most = ticks + 8;
  EXPECT_LE(bar_changes, most);
  EXPECT_LE(title_changes, most);
  EXPECT_LE(log_changes, most);
  // The upper limits would also hold for a window that shows nothing, so the bar must have moved
  // at least once.
  EXPECT_GE(bar_changes, 1);
  // Every file reached the list and the log all the same.
  window_->FlushPending();
  // Collecting the changes must not lose any of them: the list has a row for each file.
  EXPECT_EQ(Model()->RowTotal(), kFiles);
  EXPECT_EQ(Cell(RowOf(src_ + "/f0.txt"), kColAction), "copied");
  EXPECT_TRUE(LogText().contains("f2999.txt"));
  EXPECT_EQ(Current(), "Done.");
}

TEST_F(WindowTest, TheBarWeighsBytesTheLabelSaysAmountsAndTheTitleThePercentage) {
  DecimalSeparatorScope point('.');
  // Twenty empty files and one of 12 MB, held with 4 MB counted: the files barely weigh, the
  // bytes do.
  for (int i = 0; i < 20; ++i) WriteFile(src_ + "/e" + std::to_string(i), "");
  HoldCopies();
  // Read before the run, since the percentage is put in front of it and has to disappear again
  // afterwards.
  const QString title = window_->windowTitle();
  auto* list = List();
  EXPECT_TRUE(list->isColumnHidden(kColProgress)) << "no copy goes: no bar column";
  StartHeldSync();
  auto* bar = Find<QProgressBar>("pbProgress");
  ASSERT_TRUE(
      WaitUntil([&] { return Current().contains("4.00 of 12.00 MB \u00b7 20 of 21"); }, 10000))
      << Current().toStdString();
  // 4 MB of 12 MB, with 20 of 21 files done at a small cost each: over a third.
  const double share = static_cast<double>(bar->value()) / bar->maximum();
  // Each file weighs its bytes plus 32,768. That gives 4,849,664 of 13,271,040, about 0.365. By
  // bytes alone it would be 0.333, and by files 20 of 21.
  EXPECT_NEAR(share, (4.0 * 1048576 + 20 * 32768) / (12.0 * 1048576 + 21 * 32768), 0.01);
  // The speed and the remaining time are optional in the pattern, as there may be nothing yet to
  // estimate them from. Amounts and file counts have to be there.
  EXPECT_TRUE(Current().contains(
      QRegularExpression("^4\\.00 of 12\\.00 MB \u00b7 20 of 21 files( \u00b7 [0-9.]+ [KMG]?B/s)?"
                         "( \u00b7 about .* left)?$")))
      << Current().toStdString();
  // The bar counts in tenths of a percent, so a value of 365 gives "36%" in the title.
  const int percent = bar->value() / 10;
  EXPECT_EQ(window_->windowTitle(), QString::number(percent) + "% - " + title);
  EXPECT_FALSE(list->isColumnHidden(kColProgress)) << "the copy's bar column is shown";
  // ... within the list's width, the path's column having made room for it.
  QHeaderView* header = list->horizontalHeader();
  // The right edge of the column must not lie beyond the visible part of the list, or the bar
  // would be there but out of sight.
  EXPECT_LE(header->sectionViewportPosition(kColProgress) + header->sectionSize(kColProgress),
            header->viewport()->width());
  EXPECT_GE(header->sectionSize(kColProgress), 100);

  hold_ = false;
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(window_->windowTitle(), title);
  // The column appears and goes with the copies, and so leaves its width to the paths the rest of
  // the time.
  EXPECT_TRUE(list->isColumnHidden(kColProgress));
  ASSERT_FALSE(prompter_.messages.empty());
  const std::string& text = prompter_.messages.back().text;
  EXPECT_TRUE(QString::fromStdString(text).contains(
      QRegularExpression("Time: [0-9.]+ s; copied 12\\.00 MB at [0-9.]+ [KMG]?B/s$")))
      << text;
}

TEST_F(WindowTest, StopReachesAHeldCopyAndTheActivitySaysItStopsUntilTheRunHasEnded) {
  HoldCopies();
  StartHeldSync();
  Click("btnStop");
  EXPECT_EQ(Current(), "Stopping...");
  // The copy stays held: only the stop ends it. The ticks meanwhile keep the activity as it is.
  ASSERT_TRUE(WaitUntil([&] {
    // Until the run's result says how it ended.
    EXPECT_TRUE(window_->LastSummary().Stopped || Current() == "Stopping...")
        << Current().toStdString();
    // The check above runs in each round of the wait, so an activity text that a progress update
    // overwrote for a moment would be caught, which a look at the end would miss.
    return !window_->Running();
  }));
  EXPECT_TRUE(hold_);
  EXPECT_EQ(Current(), "Stopped by user (partial results).");
}

// --- The list and the filter bar --------------------------------------------------------------

TEST_F(WindowTest, APathTooLongForItsCellLosesItsStart) {
  Open();
  // The end of a path holds the file's name, which tells the rows apart, so the cut is made at the
  // beginning.
  EXPECT_EQ(List()->textElideMode(), Qt::ElideLeft);
}

TEST_F(WindowTest, ShownSwitchesLookRaisedHiddenOnesSunkenAndTheBarCountsTheRowsShown) {
  MakeSampleTrees();
  Open();
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  auto* shown = Find<QLabel>("lblFilterShown");
  EXPECT_FALSE(shown->isVisibleTo(window_.get())) << "every row shown: nothing to count";

  // A switch that shows its rows is checked and drawn as a button ready to be pressed; one that
  // hides them is drawn pressed in, its caption grey.
  auto* sw = Find<QToolButton>("btnFilterNew");
  ASSERT_TRUE(sw->isChecked());
  // A plain button with the same parent, text, style and size serves as the model. Comparing
  // pictures avoids naming colours that depend on the desktop's style.
  QToolButton plain(sw->parentWidget());
  plain.setText(sw->text());
  plain.setToolButtonStyle(sw->toolButtonStyle());
  plain.resize(sw->size());
  EXPECT_EQ(sw->grab().toImage(), plain.grab().toImage());
  const QImage checked = sw->grab().toImage();
  sw->click();
  EXPECT_FALSE(sw->isChecked());
  EXPECT_NE(sw->grab().toImage(), checked);
  // A checked button is usually drawn pressed in, but here checked means that rows are shown. So
  // the hidden state must differ both from the switch's checked picture and from an ordinary
  // checked button.
  plain.setCheckable(true);
  plain.setChecked(true);
  EXPECT_NE(sw->grab().toImage(), plain.grab().toImage()) << "not a plain checked button";

  EXPECT_TRUE(shown->isVisibleTo(window_.get()));
  // Just a.txt is New, so hiding New leaves four of the five rows.
  EXPECT_EQ(shown->text(), "4 of 5 rows shown");
  Edit("edtFilter")->setText("gone");
  EXPECT_EQ(shown->text(), "2 of 5 rows shown");
  sw->click();
  // The switch brings a.txt back, but the text "gone" still leaves it out, so the count does not
  // change.
  EXPECT_EQ(shown->text(), "2 of 5 rows shown");
  Edit("edtFilter")->clear();
  // The switch is on and the text is empty, so the whole list is visible again and the count has
  // nothing to say.
  EXPECT_FALSE(shown->isVisibleTo(window_.get()));
}

TEST_F(WindowTest, UnknownRowsAreCountedInTheFilterBarAndInTheRowsShown) {
  Open();
  auto* unknown = Find<QLabel>("lblFilterUnknown");
  EXPECT_FALSE(unknown->isVisibleTo(window_.get())) << "none yet";
  for (const auto& [status, path] : std::initializer_list<std::pair<TEntryStatus, const char*>>{
           {TEntryStatus::New, "/a/new"},
           {TEntryStatus::Unknown, "/a/odd1"},
           {TEntryStatus::Unknown, "/a/odd2"}}) {
    TRow row;
    row.Status = status;
    row.FullPath = path;
    // The rows are put into the model directly, without a run, as an Unknown status is hard to
    // bring about with real files.
    Model()->AddRow(row);
  }
  window_->FlushPending();
  EXPECT_TRUE(unknown->isVisibleTo(window_.get()));
  EXPECT_EQ(unknown->text(), "Unknown (2)");
  // No switch hides them: with New hidden, they are what is left.
  Find<QAbstractButton>("btnFilterNew")->click();
  // Three rows were added and the New one is hidden. This label is how the user learns of rows
  // that have no switch.
  EXPECT_EQ(Find<QLabel>("lblFilterShown")->text(), "2 of 3 rows shown");
}

TEST_F(WindowTest, TheFilterFieldsClearButtonIsNamedForAssistiveTools) {
  Open();
  QLineEdit* field = Edit("edtFilter");
  ASSERT_TRUE(field->isClearButtonEnabled());
  field->setText("photos");
  // The clear button is made by the line edit itself and has no name of its own in the window's
  // code, so it is found as the one tool button inside the field.
  const QList<QToolButton*> buttons = field->findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 1);
  QToolButton* button = buttons.first();
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->text(QAccessible::Name), "Clear the filter");
  button->click();
  EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(WindowTest, FolderFieldsStayWideEnoughAt1024By768AndSitBesideTheirLabelsWhereThereIsRoom) {
  Open();
  const struct {
    QSize size;
    bool beside;
  } screens[] = {{{1280, 800}, true}, {{1024, 768}, false}, {{1280, 800}, true}};
  // The wide size comes first and last, so the labels have to move above the fields when the
  // window shrinks and return beside them when it grows.
  for (const auto& screen : screens) {
    window_->resize(screen.size);
    QApplication::processEvents();
    for (const char* name : {"edtLeft", "edtRight", "edtLog", "edtExclude"}) {
      EXPECT_GE(Edit(name)->width(), 300) << name << " at " << screen.size.width();
    }
    const QLineEdit* left = Edit("edtLeft");
    QLabel* label = nullptr;
    for (QLabel* l : window_->findChildren<QLabel*>()) {
      // The label is found through its buddy, so the test does not depend on its name or its
      // caption.
      if (l->buddy() == left) label = l;
    }
    ASSERT_NE(label, nullptr);
    const QPoint label_at = label->mapTo(window_.get(), QPoint(0, 0));
    const QPoint edit_at = left->mapTo(window_.get(), QPoint(0, 0));
    if (screen.beside) {
      // Beside means that the label ends before the field begins. In the other case it has to end
      // above the field's upper edge.
      EXPECT_LT(label_at.x() + label->width(), edit_at.x()) << screen.size.width();
    } else {
      EXPECT_LE(label_at.y() + label->height(), edit_at.y()) << screen.size.width();
    }
  }
}

// --- Kept between starts, dropped onto the fields ----------------------------------------------

TEST_F(WindowTest, TheLastProfileFoldersGeometrySplitAndColumnWidthsAreKeptBetweenStarts) {
  // The compare program's settings share the file and survive.
  MakeDirs(root_ / "config/Zemlo GUI");
  // Written before the window starts and looked for again at the end, to show that saving the
  // window's state does not replace the whole file.
  WriteFile(root_ / "config/Zemlo GUI/settings.ini", "[CompareTool]\r\nPath=/usr/bin/meld\r\n");
  Open();
  Check("chkPurge")->setChecked(true);
  const std::string profile = root_ / "nightly.zmp";
  prompter_.file = profile;
  Click("btnSaveProfile");
  // The box and the right folder now differ from the saved profile. After the restart they show
  // which of the two sources each setting came from.
  Check("chkPurge")->setChecked(false);  // changed since the profile was saved
  Edit("edtRight")->setText(QString::fromStdString(root_ / "other"));
  window_->resize(1100, 700);
  List()->horizontalHeader()->resizeSection(kColSize, 133);
  List()->horizontalHeader()->resizeSection(kColStatus, 99);
  auto* split = Find<QSplitter>("splitLog");
  split->setSizes({300, 150});
  QApplication::processEvents();
  // The sizes are read back and not taken from the call above, since a splitter spreads the space
  // it really has in the proportion asked for.
  const QList<int> sizes = split->sizes();
  // The state is written when the window closes, so the second window has to be made after this.
  ASSERT_TRUE(window_->close());

  // Made without Open, whose own folders would cover up the restored ones.
  window_ = std::make_unique<TfrmMain>(&prompter_);
  window_->show();
  QApplication::processEvents();
  EXPECT_EQ(window_->size(), QSize(1100, 700));
  EXPECT_EQ(Find<QSplitter>("splitLog")->sizes(), sizes);
  EXPECT_EQ(List()->horizontalHeader()->sectionSize(kColStatus), 99);
  EXPECT_EQ(List()->horizontalHeader()->sectionSize(kColSize), 133);
  // The path's column takes what is left of the width, as the last one shown.
  // The profile's options, then the folders as they were left.
  EXPECT_EQ(window_->LogName(), "nightly");
  // Ticked, as the profile was saved with it, although it was off when the window closed: options
  // come from the profile. The right folder below is the one typed later: folders come from the
  // last state.
  EXPECT_TRUE(Check("chkPurge")->isChecked());
  EXPECT_EQ(Edit("edtLeft")->text().toStdString(), src_);
  EXPECT_EQ(Edit("edtRight")->text().toStdString(), root_ / "other");
  EXPECT_EQ(Edit("edtLog")->text().toStdString(), root_ / "logs");
  const std::string settings = ReadFile(root_ / "config/Zemlo GUI/settings.ini");
  EXPECT_NE(settings.find("Path=/usr/bin/meld"), std::string::npos) << settings;

  // A profile gone since: the window opens without it, and no box asks anything.
  window_->close();
  // With the profile deleted, the new window falls back to the remembered folders. The user did
  // not ask for a load just now, so there is no box about it.
  std::filesystem::remove(profile);
  prompter_.messages.clear();
  window_ = std::make_unique<TfrmMain>(&prompter_);
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_EQ(window_->LogName(), "");
  EXPECT_EQ(Edit("edtLeft")->text().toStdString(), src_);
}

TEST_F(WindowTest, WidthsForOtherColumnsOrBadValuesAreIgnored) {
  MakeDirs(root_ / "config/Zemlo GUI");
  // Three kinds of bad value: too few widths, a list with something in it that is no number, and
  // an empty one. In each case the designed widths have to apply as a whole, with nothing taken
  // from the usable part.
  for (const char* widths : {"60,50", "60,50,x,70,80,90,100", ""}) {
    WriteFile(root_ / "config/Zemlo GUI/settings.ini",
              std::string("[Window]\r\nColumnWidths=") + widths + "\r\nGeometry=@@@\r\n");
    window_ = std::make_unique<TfrmMain>(&prompter_);
    // The last column is left out: it is the one for the copy's bar, which is hidden while nothing
    // is copied.
    for (int c = 0; c < kColumnCount - 1; ++c) {
      EXPECT_EQ(List()->horizontalHeader()->sectionSize(c), DesignedColumnWidth(c))
          << widths << " column " << c;
    }
  }
}

TEST_F(WindowTest, AFolderDroppedOnAFolderFieldFillsItInAndAFileIsRefused) {
  MakeDirs(root_ / "dropped");
  WriteFile(root_ / "a-file.txt", "x");
  // Plays a drag in its two steps. If the field refuses the drag as it enters, no drop follows, as
  // with a real mouse, and the result is false.
  auto drag = [&](QLineEdit* edit, QMimeData* data) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &dropped);
    return dropped.isAccepted();
  };
  // Also opens the window. The hold comes into play at the end, where a run has to be going on
  // while something is dropped.
  HoldCopies();
  for (const char* name : {"edtLeft", "edtRight", "edtLog"}) {
    QLineEdit* edit = Edit(name);
    const QString was = edit->text();
    QMimeData folder;
    // The delimiter at the end is dropped when the folder is filled in, as with a folder from the
    // picker.
    folder.setUrls({QUrl::fromLocalFile(QString::fromStdString(root_ / "dropped/"))});
    EXPECT_TRUE(drag(edit, &folder)) << name;
    EXPECT_EQ(edit->text().toStdString(), root_ / "dropped") << name;

    edit->setText("kept");
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QString::fromStdString(root_ / "a-file.txt"))});
    EXPECT_FALSE(drag(edit, &file)) << name;
    QMimeData remote;
    // An address on the web ends like a folder but has no local path, so the field must refuse it.
    remote.setUrls({QUrl("https://example.com/folder/")});
    EXPECT_FALSE(drag(edit, &remote)) << name;
    EXPECT_EQ(edit->text(), "kept") << name;
    // The real folders are put back, because the synchronize below starts from these fields.
    edit->setText(was);
  }
  // A run locks the fields: nothing is dropped into them then.
  StartHeldSync();
  QMimeData folder;
  folder.setUrls({QUrl::fromLocalFile(QString::fromStdString(root_ / "dropped"))});
  const QString before = Edit("edtRight")->text();
  EXPECT_FALSE(drag(Edit("edtRight"), &folder));
  EXPECT_EQ(Edit("edtRight")->text(), before);
  hold_ = false;
  ASSERT_TRUE(WaitIdle());
}

// --- What a listening screen reader hears (on the X platform, tests/x11_session.sh) -------------

// What the window tells assistive tools, as a listening client hears it.
struct HeardEvent {
  // Empty for objects without a name. The tests ask for named controls, so such events are kept
  // but match none of them.
  std::string object;  // the object name of the control
  QAccessible::Event type;
  QString text;  // a name change: the control's name then
};
// Qt takes a plain function as its handler, which cannot carry an object with it, so the place to
// write to is passed through this variable. It is null while no ScreenReader exists.
std::vector<HeardEvent>* g_heard = nullptr;

void HearEvent(QAccessibleEvent* event) {
  if (g_heard == nullptr || event->object() == nullptr) return;
  HeardEvent heard{event->object()->objectName().toStdString(), event->type(), {}};
  // The name is read now and kept, because the event says that it changed but not to what. Read
  // later, each event would give the last name.
  if (event->type() == QAccessible::NameChanged) {
    if (QAccessibleInterface* face = event->accessibleInterface()) {
      heard.text = face->text(QAccessible::Name);
    }
  }
  g_heard->push_back(heard);
}

// Takes the window's accessibility events while it lives, where Qt's accessibility is active (a
// platform with an accessibility bridge that serves a bus); offscreen there is none.
class ScreenReader {
 public:
  // Starts listening when it is made. It stores the address of its own list in g_heard, so it must
  // stay where it was created, and two of them at a time would get in each other's way.
  ScreenReader() {
    // The bridge of tests/x11_session.sh becomes active once it has reached its bus.
    if (qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) {
      WaitUntil([] { return QAccessible::isActive(); }, 3000);
    }
    g_heard = &heard;
    // The earlier handler is kept, to be put back by the destructor.
    previous_ = QAccessible::installUpdateHandler(&HearEvent);
  }
  ~ScreenReader() {
    // The handler is taken out before the pointer is cleared, and both before the list itself is
    // destroyed.
    QAccessible::installUpdateHandler(previous_);
    g_heard = nullptr;
  }
  static bool Listening() { return QAccessible::isActive(); }
  int Count(const std::string& object, QAccessible::Event type) const {
    int n = 0;
    for (const HeardEvent& e : heard) n += e.object == object && e.type == type ? 1 : 0;
    return n;
  }
  // Name changes of object that repeat the name before them.
  int Repeats(const std::string& object) const {
    // Counts the times a reader would say the same thing twice. For the names "Copying",
    // "Copying", "Done." it gives 1; a name that comes back after another one is not counted.
    int n = 0;
    std::optional<QString> last;
    for (const HeardEvent& e : heard) {
      if (e.object != object || e.type != QAccessible::NameChanged) continue;
      if (last && *last == e.text) ++n;
      last = e.text;
    }
    return n;
  }
  // In the order in which the events arrived, which Repeats relies on.
  std::vector<HeardEvent> heard;

 private:
  QAccessible::UpdateHandler previous_ = nullptr;
};

TEST_F(WindowTest, AScreenReaderHearsARunOfManyFilesAtAHumanRateAndEachChangeOnce) {
  Open();
  ScreenReader reader;
  // Offscreen there is nothing to listen to, and the limits below would hold for no events at all,
  // so the test is skipped instead of passing emptily.
  if (!ScreenReader::Listening()) GTEST_SKIP() << "no accessibility bridge on this platform";
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) WriteFile(src_ + "/f" + std::to_string(i) + ".txt", "x");
  prompter_.answer = [](const Question& q) {
    return q.title == "Zemlo - confirm synchronize" ? 1 : q.buttons[q.default_index].result;
  };
  QElapsedTimer clock;
  clock.start();
  Click("btnSync");
  ASSERT_TRUE(WaitIdle());
  const double ticks = static_cast<double>(clock.elapsed()) / 100.0;
  ASSERT_EQ(window_->LastSummary().CopiedCount, kFiles);
  // The same allowance as for the signals: one change for each tenth of a second and eight more
  // for the start and the end.
  const double most = ticks + 8;
  for (const auto& [object, type] :
       std::initializer_list<std::pair<const char*, QAccessible::Event>>{
           {"pbProgress", QAccessible::ValueChanged},
           {"lblCurrent", QAccessible::NameChanged},
           {"lblStatus", QAccessible::NameChanged},
           {"memoLog", QAccessible::TextInserted}}) {
    EXPECT_LE(reader.Count(object, type), most) << object << " in " << ticks << " ticks";
  }
  // The list: its new rows and its rows' results in a few changes a tick, not one per file.
  int list_changes = 0;
  for (const HeardEvent& e : reader.heard) list_changes += e.object == "lvDiff" ? 1 : 0;
  // A tick may bring new rows as well as changed ones, so the list gets four events per tick. With
  // 3000 files this is still far from one for each.
  EXPECT_LE(list_changes, 4 * most);
  // The activity was heard from the start to the end, each change once.
  EXPECT_GE(reader.Count("lblCurrent", QAccessible::NameChanged), 2);
  for (const char* label : {"lblCurrent", "lblStatus"}) {
    EXPECT_EQ(reader.Repeats(label), 0) << label << ": a name change sent twice";
  }
  EXPECT_EQ(Current(), "Done.");
}

// --- Filters --------------------------------------------------------------------------------

TEST_F(WindowTest, TheFiltersDialogTriesPathsRefusesABadPatternAndKeepsTheListsInTheProfile) {
  Open();
  Edit("edtExclude")->setText("node_modules");
  // Set before the click for the same reason as with the credentials: the dialog runs its own
  // event loop inside the click, and the steps have to be waiting there.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Filters");
    auto* excludes = dialog->findChild<QPlainTextEdit*>("memoExcludePatterns");
    auto* includes = dialog->findChild<QPlainTextEdit*>("memoIncludePatterns");
    auto* path = dialog->findChild<QLineEdit*>("edtTryPath");
    auto* folder = dialog->findChild<QCheckBox*>("chkTryFolder");
    auto* answer = dialog->findChild<QLabel*>("lblTryAnswer");
    auto* error = dialog->findChild<QLabel*>("lblPatternError");
    auto* ok = dialog->findChild<QPushButton*>("btnFiltersOk");
    for (QWidget* w :
         std::initializer_list<QWidget*>{excludes, includes, path, folder, answer, error, ok}) {
      ASSERT_NE(w, nullptr);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{excludes, includes, answer, error}) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
    // Tab moves on from a list, as everywhere in the window.
    EXPECT_TRUE(excludes->tabChangesFocus());
    excludes->setPlainText("*.tmp\n/cache/\n");
    includes->setPlainText("*.jpg\n");
    // The ending is in capitals and the pattern in small letters, so the answer also shows that
    // patterns ignore letter case.
    path->setText("a/x.TMP");
    EXPECT_EQ(answer->text(), "This file is left out by the ExcludePatterns pattern \"*.tmp\".");
    // The file itself would match the include pattern "*.jpg", but its folder is excluded, and
    // what lies in an excluded folder is left out with it. The name comes from the Exclude field
    // of the window.
    path->setText("web/node_modules/x.jpg");
    EXPECT_EQ(answer->text(),
              "This file is left out: its folder \"web/node_modules\" is excluded "
              "by the Exclude name \"node_modules\".");
    path->setText("a/b.png");
    EXPECT_EQ(answer->text(), "This file is left out: not matched by any IncludePatterns.");
    folder->click();
    // The same path, now tried as a folder, is taken: include patterns choose files, and a folder
    // that does not match may still hold some that do.
    EXPECT_EQ(answer->text(), "This folder is taken: no rule leaves it out.");
    // A pattern that cannot be used: the engine's message, and OK refused until it is fixed.
    includes->setPlainText("*.jpg\n[ab\n");
    EXPECT_TRUE(error->isVisibleTo(dialog));
    EXPECT_EQ(error->text(),
              "IncludePatterns: the pattern \"[ab\" cannot be used: it has a "
              "\"[\" that is never closed by \"]\".");
    EXPECT_FALSE(ok->isEnabled());
    // Calls the slot that the disabled button would have led to, so the refusal is seen to lie in
    // the dialog and not just in the button. The dialog is still open afterwards.
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_TRUE(dialog->isVisible());
    includes->setPlainText("*.jpg\n[ab]\n");
    EXPECT_FALSE(error->isVisibleTo(dialog));
    EXPECT_TRUE(ok->isEnabled());
    ok->click();
  });
  Click("btnFilters");
  // The lines are joined with ";", and the empty one after the last line break is dropped.
  EXPECT_EQ(Edit("edtExcludePatterns")->text(), "*.tmp;/cache/");
  EXPECT_EQ(Edit("edtIncludePatterns")->text(), "*.jpg;[ab]");
  EXPECT_FALSE(Edit("edtExcludePatterns")->isVisible()) << "edited in the dialog only";
  // Saved with the profile and read back into a new window.
  const std::string path = root_ / "filters.zmp";
  prompter_.file = path;
  Click("btnSaveProfile");
  TSyncOptions saved;
  std::string error;
  ASSERT_TRUE(LoadProfile(path, &saved, &error)) << error;
  EXPECT_EQ(saved.ExcludePatterns, "*.tmp;/cache/");
  EXPECT_EQ(saved.IncludePatterns, "*.jpg;[ab]");
  // Replaces the window, so the patterns found below must have come from the profile.
  Open();
  prompter_.file = path;
  Click("btnLoadProfile");
  EXPECT_EQ(Edit("edtExcludePatterns")->text(), "*.tmp;/cache/");
  // The dialog shows the lists one pattern a line; Cancel keeps them as they were.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* excludes = dialog->findChild<QPlainTextEdit*>("memoExcludePatterns");
    EXPECT_EQ(excludes->toPlainText(), "*.tmp\n/cache/");
    excludes->setPlainText("other");
    // Cancels after the text was changed, so that the check afterwards can tell a kept list from
    // one that was taken over.
    dialog->reject();
  });
  Click("btnFilters");
  EXPECT_EQ(Edit("edtExcludePatterns")->text(), "*.tmp;/cache/");
}

TEST_F(WindowTest, ShowExcludedListsWhatTheFiltersLeftOutGreyedWithTheRuleAndASyncLeavesIt) {
  MakeSampleTrees();
  WriteFile(src_ + "/x.tmp", "left out");
  WriteFile(dst_ + "/old.tmp", "left out on the destination");
  Open();
  // Catches one file on each side. Both are listed with the reason, though neither takes part in
  // the comparison.
  Edit("edtExcludePatterns")->setText("*.tmp");
  Click("btnCompare");
  ASSERT_TRUE(WaitIdle());
  window_->FlushPending();
  auto* show = Check("chkShowExcluded");
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(show->text(), "Show excluded (2)");
  EXPECT_FALSE(show->isChecked());
  const int all = Model()->RowTotal();
  // Two rows fewer are shown than the list holds, and the switch names that number in its caption.
  EXPECT_EQ(Model()->ShownCount(), all - 2) << "hidden until asked for";
  show->click();
  EXPECT_EQ(Model()->ShownCount(), all);
  for (const std::string& path : {src_ + "/x.tmp", dst_ + "/old.tmp"}) {
    const int position = RowOf(path);
    ASSERT_GE(position, 0) << path;
    // The model's index needs a row of the view, while the cells are read by position, so the one
    // is converted to the other here.
    const int view_row = Model()->ShownRowOfPosition(position);
    ASSERT_GE(view_row, 0);
    EXPECT_EQ(Model()->CellText(position, kColStatus), "Excluded");
    EXPECT_EQ(Model()->CellText(position, kColAction), "pattern *.tmp");
    const QModelIndex index = Model()->index(view_row, kColPath);
    const QColor colour = Model()->data(index, Qt::ForegroundRole).value<QBrush>().color();
    // Grey means equal parts of red, green and blue. This way the shade itself is left open.
    EXPECT_EQ(colour.red(), colour.green());
    EXPECT_EQ(colour.green(), colour.blue()) << "greyed";
    EXPECT_TRUE(Model()->data(index, Qt::FontRole).value<QFont>().italic());
    // Colour and slant say nothing to someone who listens, so the reason is also put into the
    // description.
    EXPECT_EQ(Model()->data(index, Qt::AccessibleDescriptionRole).toString().toStdString(),
              path + " - excluded: pattern *.tmp");
  }
  // Its row menu offers nothing to do with it.
  List()->setCurrentIndex(Model()->index(Model()->ShownRowOfPosition(RowOf(src_ + "/x.tmp")), 0));
  emit Menu()->aboutToShow();
  for (const char* item : {"FMenuCopyToRight", "FMenuCopyToLeft", "FMenuSkip"}) {
    auto* action = Menu()->findChild<QAction*>(QString::fromLatin1(item));
    ASSERT_NE(action, nullptr) << item;
    EXPECT_FALSE(action->isEnabled()) << item;
  }
  // A synchronize copies and purges what it listed, never what the filters left out.
  Check("chkPurge")->setChecked(true);
  prompter_.answer = [](const Question& q) { return q.title == "Zemlo - confirm synchronize"; };
  Click("btnSync");
  ASSERT_TRUE(WaitIdle());
  window_->FlushPending();
  EXPECT_TRUE(std::filesystem::exists(dst_ + "/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(dst_ + "/x.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dst_ + "/old.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dst_ + "/gone.txt"));
  // Unlike the status switches and the filter text, which a new run resets, this choice is kept.
  EXPECT_TRUE(show->isChecked()) << "the switch is the user's, kept across runs";
  for (const std::string& path : {src_ + "/x.tmp", dst_ + "/old.tmp"}) {
    const int position = RowOf(path);
    ASSERT_GE(position, 0) << path;
    // The run reports the excluded files again and with the same reason, so the list does not lose
    // them when it is filled anew.
    EXPECT_EQ(Model()->Row(position).row.Code, TRowCode::Excluded);
    EXPECT_EQ(Model()->CellText(position, kColAction), "pattern *.tmp");
  }
}

}  // namespace
}  // namespace zemlo::gui

#ifdef ZEMLO_TSAN_SUPPRESSIONS
// ThreadSanitizer reads its options before main: the suppressions for Qt's own threads.
extern "C" const char* __tsan_default_options() { return "suppressions=" ZEMLO_TSAN_SUPPRESSIONS; }
#endif

// Sets up Qt and then GoogleTest, each taking its own arguments out of the command line. The
// platform has to be chosen before the application object is made, since that is when Qt loads it;
// a platform set from outside is kept, which the screen reader test needs.
int main(int argc, char** argv) {
  // The tests need no display: Qt draws into memory.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Windows closed by the tests must not end the application.
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  // Runs while the application object above is alive, as widgets cannot be made without one.
  return RUN_ALL_TESTS();
}

#include "gui_window_test.moc"
