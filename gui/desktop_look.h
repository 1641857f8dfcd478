// The window's look on the desktop it runs on. Qt already takes the style, fonts and colours from
// the desktop's platform theme where one is installed (GTK-based desktops: qt6-gtk-platformtheme;
// KDE: its colour scheme), and Fusion where none is; what is added here is the desktop's dark
// preference, which no Qt 6.4 theme passes on for GTK-based desktops. Window thread only.
#pragma once

#include <QPalette>
#include <QString>

class QApplication;

namespace zemlo::gui {

// What the desktop says of its colours.
struct DesktopColourFacts {
  QString gtk_theme;             // GTK_THEME, e.g. "Adwaita:dark"; empty when not set
  int portal_colour_scheme = 0;  // the portal's color-scheme: 0 none, 1 prefer dark, 2 light
};

// True when the desktop asks for dark colours: the portal says so, or (without its answer) the
// GTK theme is a dark variant ("Name:dark" or a name ending in "-dark").
bool PrefersDark(const DesktopColourFacts& facts);

// A dark palette for the Fusion style, in the colours of the usual dark desktop themes.
QPalette DarkPalette();

// True for a palette whose list background is dark, where the rows take their light colours.
bool IsDarkPalette(const QPalette& palette);

// Reads the desktop's facts (the environment and, on Linux, the desktop portal over the session
// bus, with a short time limit) and, when it prefers dark colours while the theme gave light
// ones, switches the application to Fusion with DarkPalette.
void FollowDesktopColours(QApplication& app);

}  // namespace zemlo::gui
