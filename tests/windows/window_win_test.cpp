// The Win32 window driven in-process through its controls, as a user's clicks and keys reach it:
// texts set with WM_SETTEXT, buttons pressed with BM_CLICK, the list read with LVM_GETITEMTEXTW
// and sorted through its header's notification, the row colours asked of its custom draw, and
// every box answered by a scripted prompter. Runs under Wine on a display (Xvfb).
#include <windows.h>
// commctrl.h needs the types of windows.h first.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop/columns.h"
#include "desktop/results_store.h"
#include "desktop/window_controls.h"
#include "desktop/window_texts.h"
#include "gui/win32/control_ids.h"
#include "gui/win32/main_window.h"
#include "gui/win32/win32_util.h"
#include "gui/win32/window_main.h"
#include "tests/support/temp_dir.h"

namespace zemlo::win32 {
namespace {

using zemlo::testing::TempDir;
using zemlo::testing::WriteFile;

// Answers every box and records it: a question by the function given for its title (default:
// the escape button), a dialog as cancelled.
class ScriptedPrompter final : public desktop::Prompter {
 public:
  std::function<bool(const desktop::Question&)> yes_for;
  std::vector<desktop::Question> asked;
  std::vector<std::string> messages;

  void Message(const std::string& title, const std::string& text, desktop::BoxIcon) override {
    messages.push_back(title + ": " + text);
  }
  int Ask(const desktop::Question& q) override {
    asked.push_back(q);
    const bool yes = yes_for && yes_for(q);
    return q.buttons[yes ? 0 : q.escape_index].result;
  }
  std::optional<std::string> PickFolder(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> SaveFile(const desktop::FileDialogSpec&) override {
    return std::nullopt;
  }
  std::optional<std::string> OpenFile(const desktop::FileDialogSpec&) override {
    return std::nullopt;
  }
  std::optional<std::string> PromptText(const std::string&, const std::string&,
                                        const std::string&) override {
    return std::nullopt;
  }
  int CountTitled(const std::string& title) const {
    return static_cast<int>(std::count_if(
        asked.begin(), asked.end(), [&](const desktop::Question& q) { return q.title == title; }));
  }
};

class NoCredentials final : public CredentialsPrompter {
 public:
  bool Edit(HWND, desktop::Credentials*) override { return false; }
};

constexpr char kConfirmTitle[] = "Zemlo - confirm synchronize";
constexpr char kRunQuestionTitle[] = "Zemlo - please confirm";

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareWindowThread(); }

  void SetUp() override {
    window_ = std::make_unique<TMainWindow>(&prompter_, &creds_, FileSystem::Default(),
                                            dir_ / "settings.ini");
    ASSERT_TRUE(window_->Create());
    window_->Show(SW_SHOWNOACTIVATE);
    Pump();
  }
  void TearDown() override { window_.reset(); }

  HWND Main() const { return window_->window(); }
  HWND Ctl(const char* name) const { return GetDlgItem(Main(), ControlIdOf(name)); }
  HWND List() const { return Ctl("lvDiff"); }
  void SetText(const char* name, const std::string& text) {
    SendMessageW(Ctl(name), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(W(text).c_str()));
  }
  void Click(const char* name) {
    ASSERT_NE(Ctl(name), nullptr) << name;
    SendMessageW(Ctl(name), BM_CLICK, 0, 0);
  }
  bool Checked(const char* name) {
    return SendMessageW(Ctl(name), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }

  // Serves the window's messages until pred holds; false after timeout.
  bool PumpUntil(const std::function<bool()>& pred, int timeout_ms = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      Pump();
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchWindowMessage(Main(), window_ ? window_->Accelerators() : nullptr, &msg);
    }
  }
  // Runs a compare of the two folders to its end.
  void Compare(const std::string& left, const std::string& right) {
    SetText("edtLeft", left);
    SetText("edtRight", right);
    Click("btnCompare");
    ASSERT_TRUE(PumpUntil([&] { return !window_->Running(); }));
    window_->FlushPending();
  }

  int RowCount() { return static_cast<int>(SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0)); }
  std::string Cell(int row, int column) {
    wchar_t buffer[1024] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 1024;
    SendMessageW(List(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&item));
    return U(buffer);
  }
  // The file name of a row's path.
  std::string Name(int row) {
    const std::string path = Cell(row, desktop::kColPath);
    return path.substr(path.find_last_of("\\/") + 1);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int r = 0; r < RowCount(); ++r) names.push_back(Name(r));
    return names;
  }
  int RowNamed(const std::string& name) {
    for (int r = 0; r < RowCount(); ++r) {
      if (Name(r) == name) return r;
    }
    return -1;
  }
  // The list's header clicked on column.
  void ClickHeader(int column) {
    NMLISTVIEW click{};
    click.hdr = {List(), static_cast<UINT_PTR>(ControlIdOf("lvDiff")), LVN_COLUMNCLICK};
    click.iItem = -1;
    click.iSubItem = column;
    SendMessageW(Main(), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
  }
  // The text colour and font the list's custom draw gives a row's cell.
  COLORREF RowColour(int row, HFONT* font = nullptr) {
    HDC dc = GetDC(List());
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdr = {List(), static_cast<UINT_PTR>(ControlIdOf("lvDiff")), NM_CUSTOMDRAW};
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
    draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
    draw.nmcd.hdc = dc;
    draw.iSubItem = desktop::kColPath;
    SendMessageW(Main(), WM_NOTIFY, draw.nmcd.hdr.idFrom, reinterpret_cast<LPARAM>(&draw));
    if (font != nullptr) *font = static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT));
    ReleaseDC(List(), dc);
    return draw.clrText;
  }
  std::string Activity() { return ControlText(Ctl("lblCurrent")); }

  TempDir dir_;
  ScriptedPrompter prompter_;
  NoCredentials creds_;
  std::unique_ptr<TMainWindow> window_;
};

// The small tree of every status, and three files whose sizes sort otherwise than their names
// and their size texts ("1.50 KB" twice).
constexpr std::int64_t kT0 = 1600000000;  // a fixed file time

void MakeTree(const std::string& left, const std::string& right) {
  using zemlo::testing::SetMtime;
  // One entry of each status: new, newer, older, same, right-only, and a new file in a folder.
  WriteFile(left + "\\a.txt", "aaa");
  WriteFile(left + "\\newer.txt", "newer-left");
  WriteFile(right + "\\newer.txt", "nl");
  WriteFile(left + "\\older.txt", "o");
  WriteFile(right + "\\older.txt", "older-right");
  WriteFile(left + "\\same.txt", "same");
  WriteFile(right + "\\same.txt", "same");
  WriteFile(left + "\\sub\\deep.txt", "deep");
  zemlo::testing::MakeDirs(right + "\\sub");
  WriteFile(right + "\\gone.txt", std::string(2048, 'g'));
  for (const char* name : {"a.txt", "older.txt", "same.txt", "sub\\deep.txt"}) {
    SetMtime(left + "\\" + name, kT0);
  }
  SetMtime(left + "\\newer.txt", kT0 + 3600);
  SetMtime(right + "\\newer.txt", kT0);
  SetMtime(right + "\\older.txt", kT0 + 3600);
  SetMtime(right + "\\same.txt", kT0);
  SetMtime(right + "\\gone.txt", kT0);
  WriteFile(left + "\\a1540.bin", std::string(1540, 'x'));
  WriteFile(left + "\\b1536.bin", std::string(1536, 'x'));
  WriteFile(left + "\\c900.bin", std::string(900, 'x'));
  for (const char* name : {"a1540.bin", "b1536.bin", "c900.bin"}) {
    zemlo::testing::SetMtime(left + "\\" + name, kT0 + 60);
  }
}

TEST_F(WindowTest, CompareFillsTheListWithEachRowsStatusSidesAndColour) {
  MakeTree(dir_ / "left", dir_ / "right");
  Compare(dir_ / "left", dir_ / "right");
  // Same rows are listed only with "Show identical files".
  const std::map<std::string, std::string> expected = {
      {"a.txt", "New"},           {"newer.txt", "Newer"}, {"older.txt", "Older"},
      {"gone.txt", "Right-only"}, {"deep.txt", "New"},    {"a1540.bin", "New"},
      {"b1536.bin", "New"},       {"c900.bin", "New"}};
  std::map<std::string, std::string> listed;
  for (int r = 0; r < RowCount(); ++r) listed[Name(r)] = Cell(r, desktop::kColStatus);
  EXPECT_EQ(listed, expected);
  const int newer = RowNamed("newer.txt");
  ASSERT_GE(newer, 0);
  EXPECT_EQ(Cell(newer, desktop::kColSourceSize), "10 B");
  EXPECT_EQ(Cell(newer, desktop::kColDestSize), "2 B");
  EXPECT_FALSE(Cell(newer, desktop::kColSourceTime).empty());
  EXPECT_TRUE(Cell(RowNamed("gone.txt"), desktop::kColSourceSize).empty());
  // The filter bar counts the statuses; the status line and the activity say the run's end.
  EXPECT_EQ(ControlText(Ctl("btnFilterNew")), "New (5)");
  EXPECT_EQ(ControlText(Ctl("btnFilterRightOnly")), "Right-only (1)");
  EXPECT_EQ(Activity(), "Done.");
  EXPECT_TRUE(IsWindowEnabled(Ctl("btnExport")));
  EXPECT_FALSE(IsWindowEnabled(Ctl("btnStop")));
  // No copy runs: the Progress column is not shown.
  EXPECT_EQ(ListView_GetColumnWidth(List(), desktop::kColProgress), 0);

  // Each row is drawn in its status's colour, and the statuses' colours differ.
  std::map<std::string, COLORREF> colour_of_status;
  for (int r = 0; r < RowCount(); ++r) {
    const desktop::ResultRow& row = window_->Store().Row(window_->Store().PositionOfShownRow(r));
    const desktop::RowStyle style = desktop::RowStyleFor(desktop::RowDataCode(row.data));
    EXPECT_EQ(RowColour(r), RGB(style.red, style.green, style.blue)) << Name(r);
    colour_of_status[Cell(r, desktop::kColStatus)] = RowColour(r);
  }
  std::set<COLORREF> distinct;
  for (const auto& [status, colour] : colour_of_status) distinct.insert(colour);
  EXPECT_EQ(distinct.size(), colour_of_status.size());
}

TEST_F(WindowTest, EachColumnSortsByValueAndAgainTheOtherWay) {
  MakeTree(dir_ / "left", dir_ / "right");
  Compare(dir_ / "left", dir_ / "right");
  // Sizes by bytes: 900 B, then 1,536 before 1,540, although both read "1.50 KB".
  ClickHeader(desktop::kColSize);
  std::vector<std::string> sized;
  for (const std::string& name : Names()) {
    if (name.ends_with(".bin")) sized.push_back(name);
  }
  EXPECT_EQ(sized, (std::vector<std::string>{"c900.bin", "b1536.bin", "a1540.bin"}));
  ClickHeader(desktop::kColSize);
  sized.clear();
  for (const std::string& name : Names()) {
    if (name.ends_with(".bin")) sized.push_back(name);
  }
  EXPECT_EQ(sized, (std::vector<std::string>{"a1540.bin", "b1536.bin", "c900.bin"}));

  // Every column: the shown order is the store's value order (text for Action and Path, in the
  // user's collation), ascending on the first click and descending on the second.
  const desktop::ResultsStore& store = window_->Store();
  LocaleTextOrder order;
  for (int column = 0; column < desktop::kColProgress; ++column) {
    for (bool descending : {false, true}) {
      ClickHeader(column);
      for (int r = 0; r + 1 < RowCount(); ++r) {
        const desktop::ResultRow& a = store.Row(store.PositionOfShownRow(r));
        const desktop::ResultRow& b = store.Row(store.PositionOfShownRow(r + 1));
        int cmp = desktop::SortsByValue(column)
                      ? (desktop::SortValue(a, column) < desktop::SortValue(b, column)   ? -1
                         : desktop::SortValue(a, column) > desktop::SortValue(b, column) ? 1
                                                                                         : 0)
                      : order.Compare(store.CellText(store.PositionOfShownRow(r), column),
                                      store.CellText(store.PositionOfShownRow(r + 1), column));
        if (descending) cmp = -cmp;
        EXPECT_LE(cmp, 0) << "column " << column << (descending ? " descending" : "") << ", rows "
                          << Name(r) << " and " << Name(r + 1);
      }
    }
  }
  // The header shows the arrow on the sorted column only.
  HWND header = ListView_GetHeader(List());
  for (int column = 0; column < desktop::kColumnCount; ++column) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    Header_GetItem(header, column, &item);
    EXPECT_EQ((item.fmt & (HDF_SORTUP | HDF_SORTDOWN)) != 0, column == desktop::kColProgress - 1)
        << column;
  }
}

TEST_F(WindowTest, FilterSwitchesAndTextHideRows) {
  MakeTree(dir_ / "left", dir_ / "right");
  Compare(dir_ / "left", dir_ / "right");
  ASSERT_EQ(RowCount(), 8);
  Click("btnFilterNew");
  EXPECT_FALSE(Checked("btnFilterNew"));
  EXPECT_EQ(Names().size(), 3u);
  for (int r = 0; r < RowCount(); ++r) EXPECT_NE(Cell(r, desktop::kColStatus), "New");
  SetText("edtFilter", "OLD");  // letter case ignored
  EXPECT_EQ(Names(), std::vector<std::string>{"older.txt"});
  // The status bar says how many rows are shown.
  wchar_t note[128] = {};
  SendMessageW(Ctl("statusBar"), SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(note));
  EXPECT_EQ(U(note), desktop::ShownRowsText(1, 8));
  Click("btnFilterNew");
  SetText("edtFilter", "");
  EXPECT_EQ(RowCount(), 8);
  // A new run shows every row again.
  Click("btnFilterRightOnly");
  EXPECT_EQ(RowCount(), 7);
  Compare(dir_ / "left", dir_ / "right");
  EXPECT_TRUE(Checked("btnFilterRightOnly"));
  EXPECT_EQ(RowCount(), 8);
}

TEST_F(WindowTest, MassDeletionAnsweredNoChangesNothingAndYesPurges) {
  const std::string left = dir_ / "left", right = dir_ / "right";
  WriteFile(left + "\\keep.txt", "k");
  for (const char* name : {"x1.txt", "x2.txt", "x3.txt"}) WriteFile(right + "\\" + name, "x");
  SetText("edtLeft", left);
  SetText("edtRight", right);
  Click("chkPurge");
  ASSERT_TRUE(Checked("chkPurge"));
  // The synchronize's confirmation is answered Yes, the run's mass-deletion question No.
  prompter_.yes_for = [](const desktop::Question& q) { return q.title == kConfirmTitle; };
  Click("btnSync");
  ASSERT_TRUE(PumpUntil([&] { return !window_->Running(); }));
  window_->FlushPending();
  ASSERT_EQ(prompter_.CountTitled(kRunQuestionTitle), 1);
  EXPECT_NE(prompter_.asked.back().text.find("DELETE 3"), std::string::npos);
  EXPECT_EQ(Activity(), desktop::kCancelledText);
  for (const char* name : {"x1.txt", "x2.txt", "x3.txt"}) {
    EXPECT_TRUE(zemlo::testing::PathExists(right + "\\" + name)) << name;
  }
  EXPECT_FALSE(zemlo::testing::PathExists(right + "\\keep.txt"));

  prompter_.yes_for = [](const desktop::Question&) { return true; };
  Click("btnSync");
  ASSERT_TRUE(PumpUntil([&] { return !window_->Running(); }));
  window_->FlushPending();
  EXPECT_EQ(prompter_.CountTitled(kRunQuestionTitle), 2);
  EXPECT_EQ(prompter_.CountTitled(kConfirmTitle), 2);
  EXPECT_EQ(zemlo::testing::ListNames(right), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(window_->LastSummary().PurgedCount, 3);
  EXPECT_EQ(ListView_GetColumnWidth(List(), desktop::kColProgress), 0);  // gone with the copies
  EXPECT_EQ(window_->LastSummary().CopiedCount, 1);
}

// A tree large enough that a run is still scanning when the user acts.
void MakeLargeTree(const std::string& left) {
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 100; ++f) {
      WriteFile(left + "\\d" + std::to_string(d) + "\\f" + std::to_string(f) + ".txt", "x");
    }
  }
}

TEST_F(WindowTest, StopEndsTheRunAndTheWindowIsIdleAgain) {
  MakeLargeTree(dir_ / "left");
  zemlo::testing::MakeDirs(dir_ / "right");
  SetText("edtLeft", dir_ / "left");
  SetText("edtRight", dir_ / "right");
  Click("btnCompare");
  EXPECT_TRUE(window_->Running());
  EXPECT_TRUE(IsWindowEnabled(Ctl("btnStop")));
  EXPECT_FALSE(IsWindowEnabled(Ctl("btnCompare")));
  EXPECT_FALSE(IsWindowEnabled(Ctl("edtLeft")));
  Click("btnStop");
  EXPECT_FALSE(IsWindowEnabled(Ctl("btnStop")));
  ASSERT_TRUE(PumpUntil([&] { return !window_->Running(); }));
  window_->FlushPending();
  EXPECT_TRUE(window_->LastSummary().Stopped);
  EXPECT_EQ(Activity(), "Stopped by user (partial results).");
  EXPECT_TRUE(IsWindowEnabled(Ctl("btnCompare")));
  EXPECT_TRUE(IsWindowEnabled(Ctl("edtLeft")));
  EXPECT_FALSE(IsWindowEnabled(Ctl("btnStop")));
}

TEST_F(WindowTest, CloseDuringARunAsksAndClosesOnlyAfterYes) {
  MakeLargeTree(dir_ / "left");
  zemlo::testing::MakeDirs(dir_ / "right");
  SetText("edtLeft", dir_ / "left");
  SetText("edtRight", dir_ / "right");
  // No: the run goes on and the window stays.
  Click("btnCompare");
  SendMessageW(Main(), WM_CLOSE, 0, 0);
  ASSERT_EQ(prompter_.asked.size(), 1u);
  EXPECT_EQ(prompter_.asked[0].text, desktop::kStopAndExitQuestion);
  EXPECT_TRUE(IsWindow(Main()));
  ASSERT_TRUE(PumpUntil([&] { return !window_->Running(); }));
  EXPECT_FALSE(window_->LastSummary().Stopped);

  // Yes: the run stops, and the window closes when it has ended, with no other box.
  Click("btnCompare");
  prompter_.yes_for = [](const desktop::Question&) { return true; };
  const std::size_t messages = prompter_.messages.size();
  HWND main = Main();
  SendMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(prompter_.asked.size(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(main); }));
  EXPECT_FALSE(window_->Running());
  EXPECT_TRUE(window_->LastSummary().Stopped);
  EXPECT_EQ(prompter_.messages.size(), messages);
}

// The controls that Tab goes through, in the design's order.
const std::vector<std::string> kTabOrder = {
    "edtLeft",        "btnBrowseLeft",   "edtRight",      "btnBrowseRight",
    "edtLog",         "btnBrowseLog",    "edtExclude",    "btnCreds",
    "btnLoadProfile", "btnSaveProfile",  "chkOverwrite",  "chkPurge",
    "chkDetectMoves", "chkEmptyDirs",    "chkVerify",     "chkDelay",
    "edtDays",        "chkHoldReplaced", "chkCompareMD5", "chkIgnoreDate",
    "chkIgnoreAge",   "chkShowSame",     "edtThreads",    "btnCompare",
    "btnSync",        "btnStop",         "btnMirror",     "btnFilterNew",
    "btnFilterNewer", "btnFilterOlder",  "btnFilterSame", "btnFilterRightOnly",
    "edtFilter",      "lvDiff",          "memoLog",       "btnExport",
    "btnOpenReport",  "btnOpenFolder"};

std::string NameOfId(int id) {
  for (const std::string& name : kTabOrder) {
    if (ControlIdOf(name) == id) return name;
  }
  return "#" + std::to_string(id);
}

TEST_F(WindowTest, TabAndShiftTabGoThroughEveryEnabledControlInLayoutOrder) {
  Click("chkPurge");  // enables Detect moved files
  Click("chkDelay");  // enables the days
  std::vector<std::string> expected;
  for (const std::string& name : kTabOrder) {
    if (IsWindowEnabled(Ctl(name.c_str()))) expected.push_back(name);
  }
  // Disabled while idle with no results: Stop, Export CSV, Open report.
  EXPECT_EQ(expected.size(), kTabOrder.size() - 3);
  std::vector<std::string> forward;
  HWND at = Ctl("edtLeft");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    forward.push_back(NameOfId(GetDlgCtrlID(at)));
    at = GetNextDlgTabItem(Main(), at, FALSE);
  }
  EXPECT_EQ(forward, expected);
  EXPECT_EQ(at, Ctl("edtLeft"));  // and round again
  std::vector<std::string> backward;
  at = Ctl("btnOpenFolder");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    backward.push_back(NameOfId(GetDlgCtrlID(at)));
    at = GetNextDlgTabItem(Main(), at, TRUE);
  }
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, expected);
  // The Tab key itself leaves the list and the log (neither keeps it for itself), both ways.
  const std::pair<const char*, const char*> steps[] = {{"lvDiff", "memoLog"},
                                                       {"memoLog", "btnOpenFolder"}};
  for (const auto& [from, to] : steps) {
    SetFocus(Ctl(from));
    MSG tab{Ctl(from), WM_KEYDOWN, VK_TAB, 0, 0, {}};
    DispatchWindowMessage(Main(), window_->Accelerators(), &tab);
    EXPECT_EQ(GetFocus(), Ctl(to)) << "Tab from " << from;
  }
}

TEST_F(WindowTest, NoTwoControlsShareAnAcceleratorAndUncaptionedOnesHaveNames) {
  std::map<char, std::vector<std::string>> by_key;
  EnumChildWindows(
      Main(),
      [](HWND child, LPARAM param) -> BOOL {
        auto* keys = reinterpret_cast<std::map<char, std::vector<std::string>>*>(param);
        const std::string text = ControlText(child);
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
          if (text[i] != '&') continue;
          if (text[i + 1] == '&') {
            ++i;
            continue;
          }
          (*keys)[static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])))]
              .push_back(text);
          break;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&by_key));
  for (const auto& [key, captions] : by_key) {
    EXPECT_EQ(captions.size(), 1u) << "Alt+" << key << " is shared";
  }
  std::string keys;
  for (const auto& [key, captions] : by_key) keys += key;
  EXPECT_EQ(keys, "cdefhlmprstvxy");
  // A label's mnemonic reaches the control that follows it in the tab order (what
  // IsDialogMessage does with Alt and a label's letter): each folder label its edit, the threads
  // label its number.
  const std::pair<int, const char*> labels[] = {{ids::lblLeft, "edtLeft"},
                                                {ids::lblLeft + 1, "edtRight"},
                                                {ids::lblLeft + 2, "edtLog"},
                                                {ids::lblLeft + 3, "edtExclude"},
                                                {ids::lblThreads, "edtThreads"}};
  for (const auto& [label, edit] : labels) {
    EXPECT_EQ(GetNextDlgTabItem(Main(), GetDlgItem(Main(), label), FALSE), Ctl(edit)) << edit;
  }
  // Controls without a caption of their own are named for screen readers.
  for (const char* name : {"btnBrowseLeft", "btnBrowseRight", "btnBrowseLog", "edtDays", "lvDiff",
                           "memoLog", "pbProgress", "edtFilter", "statusBar"}) {
    EXPECT_FALSE(AccessibleNameOf(Ctl(name)).empty()) << name;
  }
  EXPECT_EQ(AccessibleNameOf(Ctl("btnBrowseLeft")), "Browse for the source folder");
}

TEST_F(WindowTest, FoldersAndGeometryAreRememberedInTheSettings) {
  SetText("edtLeft", dir_ / "left");
  SetText("edtRight", dir_ / "right");
  SetWindowPos(Main(), nullptr, 20, 30, 1100, 700, SWP_NOZORDER);
  DestroyWindow(Main());
  window_ = std::make_unique<TMainWindow>(&prompter_, &creds_, FileSystem::Default(),
                                          dir_ / "settings.ini");
  ASSERT_TRUE(window_->Create());
  EXPECT_EQ(ControlText(Ctl("edtLeft")), dir_ / "left");
  EXPECT_EQ(ControlText(Ctl("edtRight")), dir_ / "right");
  RECT frame{};
  GetWindowRect(Main(), &frame);
  EXPECT_EQ(frame.right - frame.left, 1100);
  EXPECT_EQ(frame.bottom - frame.top, 700);
}

}  // namespace
}  // namespace zemlo::win32
