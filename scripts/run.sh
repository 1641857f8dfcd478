#!/usr/bin/env bash
# Starts the program after a build. Where there is a display, the program itself starts (until
# its window exists it explains its command line); a compare run of the demonstration profile
# follows in any case, so that a first start shows a real run.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "\$ build/ZemloGUI"
  ./build/ZemloGUI || true
  echo
fi
./scripts/demo.sh
