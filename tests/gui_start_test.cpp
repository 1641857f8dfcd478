// The window started with a profile (the program's window switch, as a desktop opens a .zmp
// file): the profile is loaded as "Load profile..." loads the file a user picks, with the same
// boxes for a file that is no profile, and no dialog shown; the user's own dialogs afterwards are
// real ones. On Qt's offscreen platform.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <optional>
#include <string>
#include <vector>

#include "gui/start_profile.h"
#include "gui/umain.h"
#include "profiles/profile.h"
#include "tests/support/temp_dir.h"

namespace zemlo::gui {
namespace {

using zemlo::testing::MakeDirs;
using zemlo::testing::ScopedEnv;
using zemlo::testing::TempDir;
using zemlo::testing::WriteFile;

// Records the boxes and dialogs the window would have shown; every dialog is cancelled.
class RecordingPrompter final : public Prompter {
 public:
  void Message(const std::string& title, const std::string& text, BoxIcon icon) override {
    messages.push_back({title, text});
    icons.push_back(icon);
  }
  int Ask(const Question& q) override { return q.buttons[q.default_index].result; }
  std::optional<std::string> PickFolder(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> SaveFile(const FileDialogSpec&) override { return std::nullopt; }
  std::optional<std::string> OpenFile(const FileDialogSpec& spec) override {
    open_dialogs.push_back(spec.title);
    return std::nullopt;
  }
  std::optional<std::string> PromptText(const std::string&, const std::string&,
                                        const std::string&) override {
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<BoxIcon> icons;
  std::vector<std::string> open_dialogs;
};

// Runs in a folder of its own, so that a relative profile path is found there.
class StartWithProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (root_ / "config").c_str());
    MakeDirs(root_ / "src");
    MakeDirs(root_ / "dst");
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(root_.path().c_str()), 0);
    window_ = std::make_unique<TfrmMain>(&boxes_);
    window_->show();
  }
  void TearDown() override {
    window_.reset();
    EXPECT_EQ(chdir(cwd_), 0);
  }
  QString Text(const char* edit) {
    auto* w = window_->findChild<QLineEdit*>(QString::fromLatin1(edit));
    EXPECT_NE(w, nullptr) << edit;
    return w ? w->text() : QString();
  }
  bool Checked(const char* box) {
    auto* w = window_->findChild<QCheckBox*>(QString::fromLatin1(box));
    EXPECT_NE(w, nullptr) << box;
    return w != nullptr && w->isChecked();
  }
  void ClickLoad() {
    auto* load = window_->findChild<QPushButton*>(QStringLiteral("btnLoadProfile"));
    ASSERT_NE(load, nullptr);
    load->click();
  }

  TempDir root_;
  std::unique_ptr<ScopedEnv> config_;
  char cwd_[4096] = {};
  RecordingPrompter boxes_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(StartWithProfileTest, TheProfileIsLoadedAsTheLoadButtonLoadsIt) {
  TSyncOptions o;
  o.Source = root_ / "src";
  o.Destination = root_ / "dst";
  o.Purge = true;
  o.Exclude = "tmp;.git";
  std::string error;
  MakeDirs(root_ / "profiles");
  ASSERT_TRUE(SaveProfile(root_ / "profiles/nightly.zmp", o, &error)) << error;

  // As a file manager gives it, or typed relative to the current folder.
  ASSERT_TRUE(OpenStartProfile(*window_, "profiles/nightly.zmp"));
  EXPECT_EQ(Text("edtLeft").toStdString(), root_ / "src");
  EXPECT_EQ(Text("edtRight").toStdString(), root_ / "dst");
  EXPECT_EQ(Text("edtExclude"), QStringLiteral("tmp;.git"));
  EXPECT_TRUE(Checked("chkPurge"));
  EXPECT_EQ(window_->LogName(), "nightly");
  EXPECT_EQ(window_->StatusText().toStdString(),
            "Profile loaded from " + (root_ / "profiles/nightly.zmp") +
                ". Logs will be written to nightly_<date>.log");
  EXPECT_TRUE(boxes_.open_dialogs.empty()) << "no dialog was shown";
  EXPECT_TRUE(boxes_.messages.empty());

  // The user's own "Load profile..." afterwards shows the dialog.
  ClickLoad();
  EXPECT_EQ(boxes_.open_dialogs, std::vector<std::string>{"Load synchronization profile"});
}

TEST_F(StartWithProfileTest, AFileThatIsNoProfileGetsTheLoadButtonsErrorBox) {
  WriteFile(root_ / "other.zmp", "[Settings]\r\nSource=/tmp\r\n");
  for (const std::string& bad : {root_ / "missing.zmp", root_ / "other.zmp"}) {
    SCOPED_TRACE(bad);
    boxes_.messages.clear();
    boxes_.icons.clear();
    EXPECT_FALSE(OpenStartProfile(*window_, bad));
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0].first, "Zemlo");
    EXPECT_NE(boxes_.messages[0].second.find(bad), std::string::npos) << boxes_.messages[0].second;
    EXPECT_EQ(boxes_.icons[0], BoxIcon::kError);
    EXPECT_EQ(Text("edtLeft"), QString());
    EXPECT_EQ(window_->LogName(), "");
  }
  ClickLoad();
  EXPECT_EQ(boxes_.open_dialogs.size(), 1u) << "nothing was left to answer the user's dialog";
}

}  // namespace
}  // namespace zemlo::gui

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
