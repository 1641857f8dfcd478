#!/usr/bin/env bash
# Checks the files installed beside the executable: installs the build into a scratch prefix
# holding a blank and a "%" and looks at what landed where, then validates the desktop entry,
# the profiles' file type, the software centres' description, the icons, the manual page and the
# systemd user units with their own tools.
#
#   dist_check.sh <source dir> <build dir> <project version>
#
# A check whose tool is missing (scripts/install-deps.sh installs them all but systemd) is
# skipped with a line saying so; every other problem fails the test.
set -uo pipefail

src=${1:?source dir} build=${2:?build dir} version=${3:?project version}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/my prefix%1"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
skip() { echo "SKIP: $*"; }
have() { command -v "$1" >/dev/null 2>&1; }

# --- Install ----------------------------------------------------------------------------------
if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  echo "FAIL: cmake --install into $prefix failed" >&2
  exit 1
fi

# The window's module goes to the library folder the build was configured with.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
expected=(
  bin/ZemloGUI
  "${libdir:-lib}/zemlo/zemlo_window.so"
  share/applications/zemlo.desktop
  share/metainfo/org.example.zemlo.metainfo.xml
  share/mime/packages/zemlo.xml
  share/icons/hicolor/128x128/apps/zemlo.png
  share/icons/hicolor/256x256/apps/zemlo.png
  share/icons/hicolor/48x48/apps/zemlo.png
  share/icons/hicolor/scalable/apps/zemlo.svg
  share/man/man1/ZemloGUI.1
  share/systemd/user/zemlo@.service
  share/systemd/user/zemlo@.timer
)
printf '%s\n' "${expected[@]}" | LC_ALL=C sort >"$tmp/expected"
(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) >"$tmp/installed"
if ! diff -u "$tmp/expected" "$tmp/installed" >"$tmp/diff"; then
  fail "the installed files differ from the expected list (- expected, + installed):"
  cat "$tmp/diff" >&2
fi

same() {  # same <installed path below prefix> <source path below the source dir>
  [ -f "$prefix/$1" ] || return 0  # already reported as missing
  cmp -s "$prefix/$1" "$src/$2" || fail "$1 is not a copy of $2"
  local mode
  mode=$(stat -c %a "$prefix/$1")
  [ "$mode" = 644 ] || fail "$1 has mode $mode, not 644"
}
same share/applications/zemlo.desktop dist/applications/zemlo.desktop
same share/mime/packages/zemlo.xml dist/mime/zemlo.xml
same share/metainfo/org.example.zemlo.metainfo.xml dist/metainfo/org.example.zemlo.metainfo.xml
same share/icons/hicolor/scalable/apps/zemlo.svg dist/icons/zemlo.svg
for size in 48 128 256; do
  same "share/icons/hicolor/${size}x${size}/apps/zemlo.png" "dist/icons/zemlo-$size.png"
done
same share/man/man1/ZemloGUI.1 dist/man/ZemloGUI.1
same share/systemd/user/zemlo@.timer dist/systemd/zemlo@.timer
[ -x "$prefix/bin/ZemloGUI" ] || fail "bin/ZemloGUI is not executable"
# The installed program finds its installed window module: without a display the module's own
# check answers (a program without its module says that it could not load it).
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/ZemloGUI" 2>&1)
case $out in
  "Zemlo: no display to open the window on;"*) ;;
  *) fail "bin/ZemloGUI without a display: $out" ;;
esac

# --- Desktop entry ------------------------------------------------------------------------------
desktop="$prefix/share/applications/zemlo.desktop"
if have desktop-file-validate; then
  if ! out=$(desktop-file-validate "$desktop" 2>&1); then
    fail "desktop-file-validate: $out"
  elif [ -n "$out" ]; then
    fail "desktop-file-validate says: $out"
  fi
else
  skip "desktop-file-validate not installed (desktop-file-utils)"
fi
entry() { sed -n "/^\[Desktop Entry\]/,/^\[/s/^$1=//p" "$desktop"; }
[ "$(entry Type)" = Application ] || fail "desktop entry: Type is not Application"
[ "$(entry Name)" = Zemlo ] || fail "desktop entry: Name is not Zemlo"
# The window switch before the file opened: a profile alone would run on the console.
[ "$(entry Exec)" = "ZemloGUI --window %f" ] || fail "desktop entry: Exec is not ZemloGUI --window %f"
case ";$(entry MimeType)" in
  *";application/x-zemlo-profile;"*) ;;
  *) fail "desktop entry: MimeType lacks application/x-zemlo-profile" ;;
esac
[ "$(entry Terminal)" = false ] || fail "desktop entry: Terminal is not false"
[ -n "$(entry GenericName)" ] || fail "desktop entry: no GenericName"
[ -n "$(entry Comment)" ] || fail "desktop entry: no Comment"
[ -n "$(entry Keywords)" ] || fail "desktop entry: no Keywords"
for category in Utility FileTools; do
  case ";$(entry Categories)" in *";$category;"*) ;; *) fail "desktop entry: Categories lack $category" ;; esac
done
icon=$(entry Icon)
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
  fail "desktop entry: Icon=$icon names no installed scalable icon"
exec_line=$(entry Exec)
program=${exec_line%% *}
[ -x "$prefix/bin/$program" ] || fail "desktop entry: Exec names no installed program"
# What the desktop starts for a profile opened in the file manager, with no display: the window's
# own message, and the profile is not run.
mkdir -p "$tmp/open/left" "$tmp/open/right"
echo one >"$tmp/open/left/a.txt"
printf '[Zemlo Profile]\r\nSource=%s\r\nDestination=%s\r\nLogFolder=%s\r\n' \
  "$tmp/open/left" "$tmp/open/right" "$tmp/open/logs" >"$tmp/open/sync me.zmp"
read -r -a words <<<"${exec_line/\%f/}"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/$program" "${words[@]:1}" \
  "$tmp/open/sync me.zmp" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "the desktop entry's command without a display exits $status, not 1"
case $out in
  "Zemlo: no display to open the window on; run the profile on the console with:"*) ;;
  *) fail "the desktop entry's command without a display: $out" ;;
esac
[ -e "$tmp/open/right/a.txt" ] && fail "the desktop entry's command ran the profile"

# --- The profiles' file type ---------------------------------------------------------------------
mime="$prefix/share/mime"
if have update-mime-database; then
  # The database is built in a copy: the installed tree stays as the package has it.
  mkdir -p "$tmp/mime"
  cp -r "$mime/packages" "$tmp/mime/"
  if ! out=$(update-mime-database -V "$tmp/mime" 2>&1); then
    fail "update-mime-database: $out"
  elif printf '%s\n' "$out" | grep -qi 'warning\|error'; then
    fail "update-mime-database says: $(printf '%s\n' "$out" | grep -i 'warning\|error')"
  fi
  grep -qx '50:application/x-zemlo-profile:\*.zmp' "$tmp/mime/globs2" ||
    fail "the file type database has no *.zmp glob: $(grep zemlo "$tmp/mime/globs2")"
  if have gio; then
    # A profile by its name, one saved under another name by its first line (with and without a
    # byte order mark), and a text file that is none.
    mkdir -p "$tmp/types"
    printf 'anything\n' >"$tmp/types/named.zmp"
    printf '[Zemlo Profile]\r\nSource=/a\r\n' >"$tmp/types/nightly"
    printf '\357\273\277[Zemlo Profile]\r\n' >"$tmp/types/with-bom"
    printf '[Other]\r\nSource=/a\r\n' >"$tmp/types/other"
    type_of() {
      XDG_DATA_HOME="$tmp/no-data" XDG_DATA_DIRS="$tmp:/usr/share" gio info -a standard::content-type "$1" 2>/dev/null |
        sed -n 's/^ *standard::content-type: //p'
    }
    for f in named.zmp nightly with-bom; do
      t=$(type_of "$tmp/types/$f")
      [ "$t" = application/x-zemlo-profile ] || fail "gio gives $f the type '$t'"
    done
    t=$(type_of "$tmp/types/other")
    [ "$t" = text/plain ] || fail "gio gives a text file that is no profile the type '$t'"
  else
    skip "gio not installed (libglib2.0-bin): the file type is not looked up"
  fi
else
  skip "update-mime-database not installed (shared-mime-info)"
fi

# --- The software centres' description -----------------------------------------------------------
if have appstreamcli; then
  out=$(appstreamcli validate --no-net --pedantic --no-color \
    "$prefix/share/metainfo/org.example.zemlo.metainfo.xml" 2>&1) || fail "appstreamcli validate: $out"
  printf '%s\n' "$out" | grep -q '^[EWIP]: ' && fail "appstreamcli validate: $out"
else
  skip "appstreamcli not installed (appstream)"
fi

# --- Icons --------------------------------------------------------------------------------------
# hex <file> <offset> <count>: the bytes as one hexadecimal word.
hex() { od -An -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n'; }
for size in 48 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -f "$png" ] || { fail "no $size px icon"; continue; }
  [ "$(hex "$png" 0 8)" = 89504e470d0a1a0a ] || fail "$png: not a PNG file"
  [ "$(hex "$png" 12 4)" = 49484452 ] || fail "$png: no IHDR chunk first"
  want=$(printf '%08x%08x' "$size" "$size")
  [ "$(hex "$png" 16 8)" = "$want" ] || fail "$png: not $size x $size pixels"
  # Colour type 6 (RGBA): a transparent background.
  [ "$(hex "$png" 25 1)" = 06 ] || fail "$png: not an RGBA image"
  if have pngcheck; then
    out=$(pngcheck -q "$png" 2>&1) || fail "pngcheck: $out"
  else
    skip "pngcheck not installed: $png checked by its header only"
  fi
done
svg="$prefix/share/icons/hicolor/scalable/apps/$icon.svg"
if have rsvg-convert; then
  for size in 16 48; do
    if ! rsvg-convert -w "$size" -h "$size" "$svg" -o "$tmp/icon-$size.png" 2>"$tmp/rsvg.err" ||
      [ -s "$tmp/rsvg.err" ]; then
      fail "rsvg-convert cannot render $svg at $size px: $(cat "$tmp/rsvg.err")"
    elif [ "$(hex "$tmp/icon-$size.png" 16 8)" != "$(printf '%08x%08x' "$size" "$size")" ]; then
      fail "$svg renders to the wrong size at $size px"
    fi
  done
else
  skip "rsvg-convert not installed (librsvg2-bin): the SVG is not rendered"
fi
grep -q 'viewBox="0 0 64 64"' "$svg" || fail "$svg: not a square 64 x 64 drawing"

# --- Manual page --------------------------------------------------------------------------------
page="$prefix/share/man/man1/ZemloGUI.1"
if have groff; then
  out=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$out" ] || fail "groff -man -ww warns: $out"
else
  skip "groff not installed (groff-base)"
fi
if have man; then
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$out" ] || fail "man --warnings warns: $out"
  out=$(MANPATH="$prefix/share/man" man -w ZemloGUI 2>&1)
  [ "$out" = "$page" ] || fail "man does not find the page below the prefix: $out"
else
  skip "man not installed (man-db)"
fi
grep -q "^\.TH ZemloGUI 1 [0-9-]* \"Zemlo $version\" " "$page" ||
  fail "the page's .TH line does not name Zemlo $version"
headings=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" PROFILE FILES SIGNALS EXAMPLES "SEE ALSO")
for heading in "${headings[@]}"; do
  grep -qx "\.SH $heading" "$page" || fail "the page has no $heading section"
done
# section <heading>: the source lines of that section of the page.
section() { awk -v h=".SH $1" '$0 == h { on = 1; next } /^\.SH / { on = 0 } on' "$page"; }
# Every key the profile code reads or writes has its own paragraph in PROFILE.
section PROFILE | awk 'prev == ".TP" { print } { prev = $0 }' | tr -c 'A-Za-z\n' ' ' |
  tr ' ' '\n' >"$tmp/documented-keys"
for key in $(grep -oE '"[A-Z][A-Za-z]+"' "$src/profiles/profile.cpp" | tr -d '"' | sort -u); do
  grep -qx "$key" "$tmp/documented-keys" || fail "the page's PROFILE section lacks the key $key"
done
# Every switch the command line knows is named in OPTIONS.
section OPTIONS >"$tmp/options"
for switch in $(grep -oE 'IsAnyOf\(arg, \{[^}]*\}' "$src/cli/ucli.cpp" | grep -oE '"[^"]+"' |
  tr -d '"'); do
  grep -qF -- "${switch//-/\\-}" "$tmp/options" || fail "the page's OPTIONS section lacks $switch"
done
# And the window switch, which the program reads before the console does.
for switch in $(grep -oE 'SameTextIgnoringAsciiCase\(arg, "[^"]+"\)' "$src/app/window_switch.cpp" |
  grep -oE '"[^"]+"' | tr -d '"'); do
  grep -qF -- "${switch//-/\\-}" "$tmp/options" || fail "the page's OPTIONS section lacks $switch"
done
for code in 0 1 2 3; do
  section "EXIT STATUS" | grep -qx "\.B $code" || fail "the page's EXIT STATUS lacks $code"
done

# --- systemd user units -------------------------------------------------------------------------
units="$prefix/share/systemd/user"
service="$units/zemlo@.service"
# The service starts the program installed with it, wherever the prefix is: the path quoted for
# the blank, its "%" doubled so that systemd does not take it for a placeholder.
want="ExecStart=\"${prefix//%/%%}/bin/ZemloGUI\" \"%h/.config/Zemlo GUI/profiles/%i.zmp\" /q"
grep -qxF -- "$want" "$service" || fail "$service: no line $want"
grep -qx 'Type=oneshot' "$service" || fail "$service: not Type=oneshot"
grep -q '^Restart=' "$service" && fail "$service: restarts"
grep -q '^SuccessExitStatus=' "$service" && fail "$service: exit codes 2 and 3 must fail the unit"
grep -qx 'Persistent=true' "$units/zemlo@.timer" || fail "zemlo@.timer: not Persistent=true"
grep -q '^OnCalendar=' "$units/zemlo@.timer" || fail "zemlo@.timer: no OnCalendar"
grep -qx 'WantedBy=timers.target' "$units/zemlo@.timer" || fail "zemlo@.timer: not WantedBy=timers.target"
if have systemd-analyze; then
  # An instance, as "systemctl --user enable --now zemlo@nightly.timer" makes it: both templates
  # load for it from their folder, the service's program must exist, its Documentation= page
  # must be found by man.
  export XDG_RUNTIME_DIR="$tmp/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  if ! out=$(MANPATH="$prefix/share/man" HOME="$tmp/home" systemd-analyze --user verify --man=yes \
    "$units/zemlo@nightly.timer" "$units/zemlo@nightly.service" 2>&1); then
    fail "systemd-analyze verify failed: $out"
  elif [ -n "$out" ]; then
    fail "systemd-analyze verify says: $out"
  fi
else
  skip "systemd-analyze not installed (systemd): the units are checked by their text only"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "dist_check: all checks passed"
