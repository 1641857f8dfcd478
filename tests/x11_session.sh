#!/usr/bin/env bash
# Runs a program on the X platform with assistive technology listening: a display of its own
# (Xvfb), a session bus of its own (dbus-run-session) and AT-SPI's accessibility bus on it, so
# that Qt's accessibility is active as it is under a screen reader. Exits 77 (skipped) where one
# of them is not installed.
#   x11_session.sh <program> [arguments...]
set -euo pipefail
launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && launcher=$candidate && break
done
if ! command -v Xvfb >/dev/null || ! command -v dbus-run-session >/dev/null || [ -z "$launcher" ]; then
  echo "skipped: Xvfb, dbus-run-session or at-spi-bus-launcher is not installed"
  exit 77
fi
# Xvfb picks a free display and writes its number to the pipe once it accepts clients.
displayfile=$(mktemp)
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$displayfile"' EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$displayfile" ] && break
  sleep 0.1
done
[ -s "$displayfile" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$displayfile")"
export QT_QPA_PLATFORM=xcb
# Qt's bridge then serves the accessibility bus without waiting for a screen reader to ask.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# The session's own bus ends with the program; the accessibility bus goes with it.
exec dbus-run-session -- bash -c '"$0" --launch-immediately >/dev/null 2>&1 & exec "$@"' \
  "$launcher" "$@"
