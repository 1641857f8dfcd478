#!/usr/bin/env bash
# Starts the program after a build. Where there is a display, the window opens; a compare run of
# the demonstration profile follows in any case (after the window is closed), so that a first
# start without a display still shows a real run.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "\$ build/ZemloGUI"
  ./build/ZemloGUI || true
  echo
fi
./scripts/demo.sh
