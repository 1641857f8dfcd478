/*
 * Sends the notice as two asynchronous D-Bus calls: GetCapabilities goes out first, and the
 * handler of its reply sends Notify. The bus and both texts travel in the handler's captures, so
 * the caller's strings may be gone by then.
 */
#include "gui/desktop_notification.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace zemlo::gui {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Turns CR LF into LF, then trims both ends: "a\r\nb\r\n" becomes "a\nb".
QString PlainText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown.trimmed();
}

void SendNotify(QDBusConnection bus, const QString& title, const QString& body) {
  QDBusMessage notify =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  // The desktop entry (zemlo.desktop) names the program and its icon to the service.
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("zemlo"));
  // Order and types make up the call's signature, so the casts matter: uint(0) replaces no earlier
  // notification, int(-1) leaves the display time to the service.
  notify << QStringLiteral("Zemlo") << uint(0) << QStringLiteral("zemlo") << title << body
         << QStringList() << hints << int(-1);
  // No answer is awaited: the id it carries is of no use to a notification never replaced.
  bus.asyncCall(notify);
}

}  // namespace

bool ShouldNotifyRunEnded(uint64_t elapsed_ms, bool window_active) {
  // Strictly longer: 10,000 ms gives no notice, 10,001 ms does if the window is inactive.
  return elapsed_ms > kNotifyLongerThanMs && !window_active;
}

bool NotifyRunEnded(const std::string& title, const std::string& body, QDBusConnection bus) {
  if (!bus.isConnected()) return false;
  const QString shown_title = PlainText(title), plain_body = PlainText(body);
  const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                          QStringLiteral("GetCapabilities"));
  // The watcher has no parent; its handler frees it, on success and error alike.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [bus, shown_title, plain_body](QDBusPendingCallWatcher* call) {
                     call->deleteLater();
                     const QDBusPendingReply<QStringList> reply = *call;
                     // No service (or one that fails): the window's own box says it all.
                     if (reply.isError()) return;
                     // With markup a body "a<b" is sent as "a&lt;b"; the title goes out unescaped
                     // either way.
                     const bool markup = reply.value().contains(QStringLiteral("body-markup"));
                     SendNotify(bus, shown_title, markup ? plain_body.toHtmlEscaped() : plain_body);
                   });
  return true;
}

bool NotifyRunEnded(const std::string& title, const std::string& body) {
  return NotifyRunEnded(title, body, QDBusConnection::sessionBus());
}

}  // namespace zemlo::gui
