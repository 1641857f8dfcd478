#include "gui/gui_app.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gui/desktop_look.h"
#include "gui/prompter.h"
#include "gui/start_profile.h"
#include "gui/umain.h"

namespace zemlo::gui {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Whether a Unix socket path accepts a connection.
bool SocketAnswers(const std::string& path, bool abstract) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path + offset, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const socklen_t len =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
  close(fd);
  return ok;
}

// A local X display (":N" or "unix:N") opens when its socket answers; any other display (a remote
// host) is left for the toolkit to try.
bool X11DisplayMayOpen(const std::string& display) {
  std::string rest = display;
  if (rest.rfind("unix:", 0) == 0) rest.erase(0, 4);
  if (rest.empty() || rest[0] != ':') return true;
  const std::string number =
      rest.substr(1, rest.find('.') == std::string::npos ? std::string::npos : rest.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
  const std::string socket_path = "/tmp/.X11-unix/X" + number;
  return SocketAnswers(socket_path, false) || SocketAnswers(socket_path, true);
}

// A Wayland compositor answers on its socket and Qt has its Wayland platform to talk to it.
bool WaylandMayOpen(const std::string& display) {
  std::string socket_path = display;
  if (socket_path[0] != '/') {
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    socket_path = runtime + "/" + socket_path;
  }
  if (!SocketAnswers(socket_path, false)) return false;
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                       QStringLiteral("/platforms"));
  return !platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

}  // namespace

bool WindowCanOpen() {
  if (!Env("QT_QPA_PLATFORM").empty()) return true;
  const std::string x11 = Env("DISPLAY");
  if (!x11.empty() && X11DisplayMayOpen(x11)) return true;
  const std::string wayland = Env("WAYLAND_DISPLAY");
  return !wayland.empty() && WaylandMayOpen(wayland);
}

int RunWindow(char* program, const std::optional<std::string>& profile) {
  // The toolkit is given the program's name alone; argc and argv outlive the application, as Qt
  // wants.
  int argc = 1;
  char* argv[] = {program, nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zemlo GUI"));
  // No application display name: Qt would append it to every window title, and the main
  // window's title already begins with the product's name.
  // The desktop entry zemlo.desktop names the program and its icon in the desktop's menus and
  // task switcher; the window carries the same icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("zemlo"));
  QApplication::setWindowIcon(ProgramIcon());
  FollowDesktopColours(app);
  QtPrompter boxes;
  TfrmMain window(&boxes);
  boxes.set_parent(&window);
  window.show();
  // Once the loop runs, so that a box about the profile opens over the shown window.
  if (profile) {
    QTimer::singleShot(0, &window, [&window, path = *profile] { OpenStartProfile(window, path); });
  }
  return QApplication::exec();
}

}  // namespace zemlo::gui

// The module's entry (kWindowEntry), looked up by name by the program that loads the module.
extern "C" __attribute__((visibility("default"))) int ZemloWindowMain(int argc, char** argv) {
  if (!zemlo::gui::WindowCanOpen()) return zemlo::gui::kNoWindow;
  std::optional<std::string> profile;
  if (argc >= 2 && argv[1] != nullptr) profile = argv[1];
  return zemlo::gui::RunWindow(argv[0], profile);
}
