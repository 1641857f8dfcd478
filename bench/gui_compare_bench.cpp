// zemlo_gui_compare_bench <ZemloGUI> [work folder] [rows] [runs]
//
// A compare that lists `rows` rows (default 50,000: new files in 100 folders against an empty
// destination), timed twice: through the command-line face (the real program with a profile and
// /c, its output thrown away) and through the window (TfrmMain on Qt's offscreen platform, from
// the click on Compare until the window is idle again, all rows in the list). While the window's
// run goes, a 5 ms timer and an event filter on the window's thread measure how long the thread
// was kept from its events: the longest gap between two timer ticks and between two events.
// Prints the median of the runs, the ratio window / command line, the gaps and the process's
// peak RSS (the window with its rows; the command-line runs are child processes).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gui/umain.h"
#include "gui/prompter.h"
#include "profiles/profile.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

using zemlo::gui::SilentPrompter;

// Records the longest pause between two events delivered on the window's thread.
class GapWatch final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent*) override {
    const auto now = Clock::now();
    if (armed) max_gap = std::max(max_gap, now - last);
    last = now;
    return false;
  }
  bool armed = false;
  Clock::time_point last = Clock::now();
  Clock::duration max_gap{};
};

long PeakRssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void MakeTree(const std::string& src, int rows) {
  if (QDir(QString::fromStdString(src)).exists()) return;
  const int folders = 100;
  const int files = rows - folders;
  for (int f = 0; f < folders; ++f) {
    const std::string folder = src + "/folder" + std::to_string(f);
    QDir().mkpath(QString::fromStdString(folder));
    for (int i = f; i < files; i += folders) {
      std::ofstream(folder + "/file" + std::to_string(i) + ".dat");
    }
  }
}

double CommandLineSeconds(const std::string& exe, const std::string& profile) {
  const char* argv[] = {exe.c_str(), profile.c_str(), "/c", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", exe.c_str());
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zemlo_gui_compare_bench <ZemloGUI> [work folder] [rows] [runs]\n");
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string exe = argv[1];
  const std::string work = argc > 2 ? argv[2] : "/tmp/zemlo-gui-bench";
  const int rows = argc > 3 ? std::atoi(argv[3]) : 50000;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
  const std::string src = work + "/src" + std::to_string(rows), dst = work + "/dst",
                    logs = work + "/logs", profile = work + "/bench.zmp";
  MakeTree(src, rows);
  QDir().mkpath(QString::fromStdString(dst));
  zemlo::TSyncOptions options;
  options.Source = src;
  options.Destination = dst;
  options.LogFolder = logs;
  options.CopyEmptyDirs = true;
  std::string error;
  if (!zemlo::SaveProfile(profile, options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  std::vector<double> cli, gui, tick_gaps, event_gaps;
  for (int r = 0; r < runs; ++r) cli.push_back(CommandLineSeconds(exe, profile));

  QApplication app(argc, argv);
  SilentPrompter prompter;
  zemlo::gui::TfrmMain window(&prompter);
  window.show();
  window.findChild<QLineEdit*>(QStringLiteral("edtLeft"))->setText(QString::fromStdString(src));
  window.findChild<QLineEdit*>(QStringLiteral("edtRight"))->setText(QString::fromStdString(dst));
  window.findChild<QLineEdit*>(QStringLiteral("edtLog"))->setText(QString::fromStdString(logs));
  window.findChild<QCheckBox*>(QStringLiteral("chkEmptyDirs"))->setChecked(true);
  QApplication::processEvents();

  GapWatch watch;
  app.installEventFilter(&watch);
  int shown_rows = 0;
  for (int r = 0; r < runs; ++r) {
    Clock::duration max_tick{};
    Clock::time_point last_tick = Clock::now();
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      max_tick = std::max(max_tick, now - last_tick);
      last_tick = now;
    });
    const auto start = Clock::now();
    window.findChild<QPushButton*>(QStringLiteral("btnCompare"))->click();
    ticker.start();
    watch.armed = true;
    watch.last = Clock::now();
    watch.max_gap = {};
    while (window.Running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    gui.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    watch.armed = false;
    ticker.stop();
    tick_gaps.push_back(std::chrono::duration<double, std::milli>(max_tick).count());
    event_gaps.push_back(std::chrono::duration<double, std::milli>(watch.max_gap).count());
    shown_rows = window.findChild<QTableView*>(QStringLiteral("lvDiff"))->model()->rowCount();
    std::printf(
        "run %d: command line %.3f s, window %.3f s, rows %d, longest gaps: timer %.1f ms, "
        "events %.1f ms\n",
        r + 1, cli[r], gui[r], shown_rows, tick_gaps[r], event_gaps[r]);
  }
  const double c = Median(cli), g = Median(gui);
  std::printf("median: command line %.3f s, window %.3f s, ratio %.2f; rows listed %d\n", c, g,
              g / c, shown_rows);
  std::printf("longest gap on the window's thread: timer %.1f ms, events %.1f ms (worst run)\n",
              *std::max_element(tick_gaps.begin(), tick_gaps.end()),
              *std::max_element(event_gaps.begin(), event_gaps.end()));
  std::printf("peak RSS of the window process: %.1f MiB\n", PeakRssKiB() / 1024.0);
  return 0;
}
