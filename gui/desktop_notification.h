// The desktop's notice that a run has ended, for a user who looks at something else meanwhile: a
// notification through the desktop's notification service (org.freedesktop.Notifications on the
// session bus), beside the result box the window shows anyway. It never waits for the service:
// without a session bus, or with no service on it, nothing is shown and nothing else changes.
// Window thread only.
#pragma once

#include <QDBusConnection>
#include <cstdint>
#include <string>

namespace zemlo::gui {

// A run that ends sooner than this is still in the user's mind: no notification.
inline constexpr uint64_t kNotifyLongerThanMs = 10'000;

// True when the end of a run deserves a notification: it took longer than kNotifyLongerThanMs
// and the window is not the active one (minimised, behind another window, on another
// workspace). elapsed_ms: from the run's start to its end.
bool ShouldNotifyRunEnded(uint64_t elapsed_ms, bool window_active);

// Asks the notification service on bus to show title and body (CR LF line breaks as line breaks)
// under the program's name and icon. The service is asked what it understands first; a body is
// escaped where the service reads markup, so that a path with "<" or "&" shows as it is. Returns
// at once: false when bus is not connected, true when the question went out (a missing service
// answers it with an error later, which is let go). The answers arrive through the event loop.
bool NotifyRunEnded(const std::string& title, const std::string& body, QDBusConnection bus);
// The same on the session bus.
bool NotifyRunEnded(const std::string& title, const std::string& body);

}  // namespace zemlo::gui
