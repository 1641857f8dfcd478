#!/usr/bin/env bash
# Screenshots of the Windows window: ZemloGUI.exe under Wine, in a Wine desktop of its own on
# Xvfb, at 1280 x 800 and 1024 x 768, with a real compare of two sample folders listed. The
# folders are remembered in the program's settings.ini, the window_driver program presses
# Compare, and the screen is saved as OUT_DIR/zemlo-win-<width>x<height>.png.
#   tests/windows/screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build-win, build-win/screenshots)
# DPI=144 (or 192) takes them at 150% (200%) as well, as zemlo-win-<size>-<dpi>dpi.png.
# Needs the Windows build (make windows), Xvfb and xwd (Debian's xvfb and x11-apps).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-win}
out=${2:-$build/screenshots}
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
here=tests/windows
mkdir -p "$out"
work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Two folders with a row of every status: new, newer, older, right-only and files of a few sizes.
src=$work/Projects
dst=$work/Backup
mkdir -p "$src/reports/2026" "$src/photos/holiday" "$src/src/engine" "$dst/reports/2026" \
  "$dst/photos" "$dst/src/engine" "$dst/old"
for f in summary.odt budget.ods minutes-01.txt minutes-02.txt; do
  head -c $((RANDOM % 40000 + 900)) /dev/urandom >"$src/reports/2026/$f"
done
for i in $(seq 1 12); do head -c $((RANDOM * 40 + 1536)) /dev/urandom >"$src/photos/holiday/IMG_$((4100 + i)).jpg"; done
for f in scan.cpp compare.cpp copy_phase.cpp; do
  printf 'int %s;\n' "${f%.cpp}" >"$src/src/engine/$f"
  printf 'int old;\n' >"$dst/src/engine/$f"
done
touch -d '2026-03-01 10:00' "$dst/src/engine/scan.cpp" "$dst/src/engine/compare.cpp"
touch -d '2026-05-01 10:00' "$src/src/engine/scan.cpp" "$src/src/engine/compare.cpp"
touch -d '2026-06-01 10:00' "$dst/src/engine/copy_phase.cpp"
touch -d '2026-04-01 10:00' "$src/src/engine/copy_phase.cpp"
cp -p "$src/reports/2026/budget.ods" "$dst/reports/2026/budget.ods"
for f in notes-2019.txt draft.doc; do head -c 3000 /dev/urandom >"$dst/old/$f"; done

shot() {
  local width=$1 height=$2 dpi=${3:-96} name
  name=zemlo-win-${width}x${height}$([ "$dpi" = 96 ] || echo "-${dpi}dpi")
  rm -rf "$WINEPREFIX"
  Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=:$(cat "$work/display")
  "$wine" wineboot --init >"$work/wineboot.log" 2>&1
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >/dev/null 2>&1
  # The folders as the window remembers them, and a window that fills the screen.
  local settings="$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Zemlo GUI"
  [ -d "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}" ] || settings="$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local | grep -v Public | head -1)/Zemlo GUI"
  mkdir -p "$settings"
  printf '[Window]\r\nSource=Z:%s\r\nDestination=Z:%s\r\nMaximized=1\r\n' \
    "${src//\//\\}" "${dst//\//\\}" >"$settings/settings.ini"
  # The driver starts the program on a Wine desktop of the screen's size, which draws the
  # windows' frames, and says when the compare is listed.
  rm -f "$work/done"
  "$wine" explorer "/desktop=Zemlo,${width}x${height}" "$build/tests/windows/window_driver.exe" \
    "$build/ZemloGUI.exe" "$work/done" >"$work/run.log" 2>&1 &
  for _ in $(seq 600); do [ -e "$work/done" ] && break; sleep 0.1; done
  [ -e "$work/done" ] || echo "no compare listed at ${width}x${height}" >&2
  xwd -root -silent >"$work/screen.xwd"
  python3 "$here/xwd_to_png.py" "$work/screen.xwd" "$out/$name.png"
  echo "$out/$name.png"
  "$wineserver" -k || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  xvfb=
  rm -f "$work/display"
}

shot 1280 800
shot 1024 768
if [ -n "${DPI:-}" ]; then shot 1920 1200 "$DPI"; fi
