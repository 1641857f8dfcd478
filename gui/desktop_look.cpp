/*
 * Switches the application to a dark palette when the desktop prefers dark colours and the current
 * palette is light. FollowDesktopColours gathers the facts, PrefersDark decides from those facts
 * alone, and IsDarkPalette prevents the switch where the theme is already dark. Nothing goes the
 * other way: a light preference leaves a dark theme in place.
 */
#include "gui/desktop_look.h"

#include <QApplication>
#include <QColor>
#include <QStyleFactory>
#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>
#endif

namespace zemlo::gui {

namespace {

#if defined(Q_OS_LINUX)
// The portal's org.freedesktop.appearance color-scheme, or 0 when no portal answers in time. The
// value comes wrapped in one or two variants, depending on the portal's version.
int PortalColourScheme() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return 0;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  // The call blocks its thread, so this limit bounds how long the caller is held up when nothing
  // answers.
  constexpr int kTimeoutMs = 300;
  const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
  QVariant value = reply.arguments().first();
  // Stops at the first value that is not a variant: a number wrapped twice takes two passes, and
  // the bound of three ends the loop in any case.
  for (int unwrap = 0; unwrap < 3 && value.canConvert<QDBusVariant>(); ++unwrap) {
    value = value.value<QDBusVariant>().variant();
  }
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  // A reply that is not a number, or a number above 2, counts as no preference, so PrefersDark
  // then goes by the theme name.
  return ok && scheme <= 2 ? static_cast<int>(scheme) : 0;
}
#endif

}  // namespace

bool PrefersDark(const DesktopColourFacts& facts) {
  // A portal answer outranks the theme name: scheme 2 with the theme "Adwaita:dark" gives false.
  if (facts.portal_colour_scheme != 0) return facts.portal_colour_scheme == 1;
  const QString theme = facts.gtk_theme.trimmed().toLower();
  return theme.endsWith(QStringLiteral(":dark")) || theme.endsWith(QStringLiteral("-dark"));
}

QPalette DarkPalette() {
  const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230), button(55, 55, 58);
  const QColor disabled_text(130, 130, 130), highlight(53, 132, 228), link(110, 170, 255);
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, button);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled_text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, QColor(255, 90, 90));
  p.setColor(QPalette::Light, QColor(80, 80, 84));
  p.setColor(QPalette::Midlight, QColor(65, 65, 68));
  p.setColor(QPalette::Mid, QColor(40, 40, 42));
  p.setColor(QPalette::Dark, QColor(25, 25, 26));
  p.setColor(QPalette::Shadow, QColor(10, 10, 10));
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
  p.setColor(QPalette::Link, link);
  p.setColor(QPalette::LinkVisited, link.darker(120));
  // Setting a role without naming a colour group sets it for all groups, so these disabled colours
  // must come after the general ones or they would be overwritten.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabled_text);
  }
  p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 84));
  return p;
}

bool IsDarkPalette(const QPalette& palette) {
  // Lightness runs from 0 to 255. The base colour of DarkPalette, (30, 30, 32), has lightness 31
  // and so counts as dark, while white has 255.
  return palette.color(QPalette::Base).lightness() < 128;
}

void FollowDesktopColours(QApplication& app) {
  DesktopColourFacts facts;
  facts.gtk_theme = qEnvironmentVariable("GTK_THEME");
#if defined(Q_OS_LINUX)
  facts.portal_colour_scheme = PortalColourScheme();
#endif
  if (!PrefersDark(facts) || IsDarkPalette(QApplication::palette())) return;
  // The desktop's own style may draw with colours of its own; Fusion draws with the palette.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
  QApplication::setPalette(DarkPalette());
}

}  // namespace zemlo::gui
