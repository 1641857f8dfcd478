// The desktop notification at the end of a long run: when the window asks for one, and what it
// asks a notification service for, on a private session bus (a dbus-daemon of the test's own,
// with a fake org.freedesktop.Notifications on it), and that nothing goes wrong without a service
// or without a bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gui/desktop_notification.h"
#include "tests/support/temp_dir.h"

namespace zemlo::gui {
namespace {

using zemlo::testing::TempDir;
using zemlo::testing::WriteFile;

constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
const QString kService = QStringLiteral("org.freedesktop.Notifications");

TEST(NotifyDecision, OnlyLongRunsWhileTheWindowIsNotActive) {
  struct Case {
    uint64_t elapsed_ms;
    bool active;
    bool notify;
  };
  const Case cases[] = {
      {0, false, false},        {9'999, false, false}, {10'000, false, false},
      {10'001, false, true},    {10'001, true, false}, {3'600'000, false, true},
      {3'600'000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.elapsed_ms) + (c.active ? " active" : " not active"));
    EXPECT_EQ(ShouldNotifyRunEnded(c.elapsed_ms, c.active), c.notify);
  }
}

// Processes events until pred holds; false after timeout_ms.
bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The notification service's side of the two D-Bus methods the window calls (GetCapabilities,
// Notify).
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    QString app_name, app_icon, summary, body;
    uint replaces_id = 0;
    QStringList actions;
    QVariantMap hints;
    int expire_timeout = 0;
  };
  QStringList capabilities{QStringLiteral("body")};
  std::vector<Shown> shown;
  int capability_questions = 0;

 public slots:
  Q_SCRIPTABLE QStringList GetCapabilities() {
    ++capability_questions;
    return capabilities;
  }
  Q_SCRIPTABLE uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                           const QString& summary, const QString& body, const QStringList& actions,
                           const QVariantMap& hints, int expire_timeout) {
    shown.push_back(
        {app_name, app_icon, summary, body, replaces_id, actions, hints, expire_timeout});
    return static_cast<uint>(shown.size());
  }
};

// A session bus of the test's own: no service on it can be started by name (no service folders),
// so only what a case registers answers.
class PrivateBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kDbusDaemon, X_OK) != 0) GTEST_SKIP() << kDbusDaemon << " is not installed";
    const std::string config = dir_ / "bus.conf";
    WriteFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:dir=" +
                  dir_.path() +
                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    daemon_ = fork();
    ASSERT_GE(daemon_, 0);
    if (daemon_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(fds[1], STDOUT_FILENO);
      const std::string config_arg = "--config-file=" + config;
      execl(kDbusDaemon, kDbusDaemon, config_arg.c_str(), "--nofork", "--print-address=1",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    ASSERT_FALSE(line.empty()) << "dbus-daemon printed no address";
    address_ = QString::fromStdString(line);
  }
  void TearDown() override {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
  }
  // A connection of its own to the private bus.
  QDBusConnection Connect(const QString& name) {
    names_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }
  // Puts the fake service on the bus.
  void Serve(FakeNotifications* fake) {
    QDBusConnection service = Connect(QStringLiteral("service"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), fake,
                                       QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(service.registerService(kService));
  }
  // A round trip to the bus itself: the answers to everything asked before it on the connection
  // have arrived when it returns (the bus keeps a connection's messages in order).
  static void RoundTrip(QDBusConnection bus) {
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    EXPECT_EQ(bus.call(ping).type(), QDBusMessage::ReplyMessage);
    QCoreApplication::processEvents();
  }

  TempDir dir_;
  pid_t daemon_ = -1;
  QString address_;
  std::vector<QString> names_;
};

TEST_F(PrivateBusTest, TheServiceShowsTitleAndBodyUnderTheProgramsName) {
  FakeNotifications fake;
  Serve(&fake);
  QDBusConnection window = Connect(QStringLiteral("window"));
  ASSERT_TRUE(NotifyRunEnded("Synchronize finished",
                             "Copied: 12 (3.00 MB)\r\nLog file: /logs/<a & b>.log\r\n", window));
  ASSERT_TRUE(WaitUntil([&] { return !fake.shown.empty(); }));
  const FakeNotifications::Shown& n = fake.shown.front();
  EXPECT_EQ(n.app_name, QStringLiteral("Zemlo"));
  EXPECT_EQ(n.app_icon, QStringLiteral("zemlo"));
  EXPECT_EQ(n.summary, QStringLiteral("Synchronize finished"));
  // A service that reads no markup gets the text as it is, with its line breaks.
  EXPECT_EQ(n.body, QStringLiteral("Copied: 12 (3.00 MB)\nLog file: /logs/<a & b>.log"));
  EXPECT_EQ(n.replaces_id, 0u);
  EXPECT_TRUE(n.actions.isEmpty());
  EXPECT_EQ(n.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("zemlo"));
  EXPECT_EQ(n.expire_timeout, -1);  // as long as the service keeps notifications
  EXPECT_EQ(fake.shown.size(), 1u);
}

TEST_F(PrivateBusTest, AServiceThatReadsMarkupGetsTheBodyEscaped) {
  FakeNotifications fake;
  fake.capabilities << QStringLiteral("body-markup");
  Serve(&fake);
  QDBusConnection window = Connect(QStringLiteral("window"));
  ASSERT_TRUE(NotifyRunEnded("Done <1>", "/data/<a & b>", window));
  ASSERT_TRUE(WaitUntil([&] { return !fake.shown.empty(); }));
  EXPECT_EQ(fake.shown.front().body, QStringLiteral("/data/&lt;a &amp; b&gt;"));
  EXPECT_EQ(fake.shown.front().summary, QStringLiteral("Done <1>"));  // the title is never markup
}

TEST_F(PrivateBusTest, WithoutAServiceNothingIsShownAndNothingIsLeftWaiting) {
  QDBusConnection window = Connect(QStringLiteral("window"));
  ASSERT_TRUE(window.isConnected());
  ASSERT_FALSE(window.interface()->isServiceRegistered(kService).value());
  EXPECT_TRUE(NotifyRunEnded("Synchronize finished", "Copied: 1", window));
  RoundTrip(window);
  // A service that comes later is not asked for what went unanswered.
  FakeNotifications fake;
  Serve(&fake);
  RoundTrip(window);
  RoundTrip(Connect(QStringLiteral("other")));
  EXPECT_EQ(fake.capability_questions, 0);
  EXPECT_TRUE(fake.shown.empty());
  // The next run's end is shown by it.
  EXPECT_TRUE(NotifyRunEnded("Compare finished", "", window));
  ASSERT_TRUE(WaitUntil([&] { return !fake.shown.empty(); }));
  EXPECT_EQ(fake.shown.front().summary, QStringLiteral("Compare finished"));
}

TEST(NotifyWithoutBus, NoConnectionIsNoNotification) {
  const QDBusConnection absent = QDBusConnection::connectToBus(
      QStringLiteral("unix:path=/nonexistent/zemlo-test/bus"), QStringLiteral("absent"));
  ASSERT_FALSE(absent.isConnected());
  EXPECT_FALSE(NotifyRunEnded("Synchronize finished", "Copied: 1", absent));
  QDBusConnection::disconnectFromBus(QStringLiteral("absent"));
}

TEST(NotifyWithoutBus, TheSessionBusThatCannotBeReachedIsNoNotification) {
  // Each case runs in a process of its own (ctest), so this is the process's first session bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zemlo-test/bus", 1);
  EXPECT_FALSE(NotifyRunEnded("Synchronize finished", "Copied: 1"));
}

}  // namespace
}  // namespace zemlo::gui

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "gui_notification_test.moc"
