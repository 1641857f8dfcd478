// Saves a picture of the window after a compare of two small sample trees, as the README shows
// it: zemlo_gui_screenshot <out.png> [work folder]. Runs on any Qt platform (offscreen included);
// boxes are answered without showing them.
#include <sys/stat.h>
#include <utime.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>
#include <fstream>
#include <string>

#include "gui/desktop_look.h"
#include "gui/prompter.h"
#include "gui/umain.h"

namespace {

using zemlo::gui::SilentPrompter;

// Creates the file's folder, writes size bytes of 'x' and then dates the file mtime, in seconds
// since 1970. The temporary stream closes at the end of its statement, so the last write is over
// before utime; a later flush would date the file anew.
void Write(const std::string& path, std::size_t size, long mtime) {
  QDir().mkpath(QString::fromStdString(path.substr(0, path.find_last_of('/'))));
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  utimbuf times{mtime, mtime};
  utime(path.c_str(), &times);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zemlo_gui_screenshot <out.png> [work folder]\n");
    return 1;
  }
  QApplication app(argc, argv);
  // As the program does: GTK_THEME=Adwaita:dark shows the window in dark colours.
  zemlo::gui::FollowDesktopColours(app);
  const std::string work = argc > 2 ? argv[2] : QDir::tempPath().toStdString() + "/zemlo-shot";
  QDir(QString::fromStdString(work)).removeRecursively();
  const std::string src = work + "/Projects", dst = work + "/Backup";
  const long t0 = 1700000000, t1 = t0 + 86400;
  Write(src + "/README.md", 2300, t1);
  Write(dst + "/README.md", 2100, t0);
  Write(src + "/budget-2024.xlsx", 48213, t0);
  Write(dst + "/budget-2024.xlsx", 48213, t1);
  Write(src + "/photos/holiday/IMG_0412.jpg", 3481221, t0);
  Write(src + "/photos/holiday/IMG_0413.jpg", 2974410, t0);
  Write(src + "/photos/holiday/IMG_0414.jpg", 3107733, t0);
  Write(src + "/notes/meeting-notes.txt", 1536, t0);
  Write(src + "/notes/todo.txt", 412, t1);
  Write(dst + "/notes/todo.txt", 380, t0);
  Write(src + "/src/main.cpp", 10877, t0);
  Write(dst + "/src/main.cpp", 10877, t0);
  Write(dst + "/old-draft.docx", 73521, t0);
  Write(dst + "/tmp/cache.bin", 1048576 * 12, t0);
  QDir().mkpath(QString::fromStdString(src + "/archive/2023"));

  // A settings file of its own: the window the picture shows never takes the size, the folders
  // or the profile a user's last start left.
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(work + "/config"));
  SilentPrompter prompter;
  zemlo::gui::TfrmMain window(&prompter);
  window.show();
  window.findChild<QLineEdit*>(QStringLiteral("edtLeft"))->setText(QString::fromStdString(src));
  window.findChild<QLineEdit*>(QStringLiteral("edtRight"))->setText(QString::fromStdString(dst));
  window.findChild<QLineEdit*>(QStringLiteral("edtLog"))
      ->setText(QString::fromStdString(work + "/logs"));
  window.findChild<QCheckBox*>(QStringLiteral("chkPurge"))->setChecked(true);
  window.findChild<QCheckBox*>(QStringLiteral("chkEmptyDirs"))->setChecked(true);
  window.findChild<QPushButton*>(QStringLiteral("btnCompare"))->click();
  QElapsedTimer timer;
  timer.start();
  while (window.Running() && timer.elapsed() < 30000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
  return saved ? 0 : 1;
}
