#!/usr/bin/env bash
# Makes the Debian package from the build tree, checks it with lintian, installs it with apt-get
# as a user would, uses the installed program, manual page and menu entry, then removes it and
# checks that none of its files is left. The machine is left as it was found: packages apt pulled
# in for it are purged again.
#
#   deb_package_test.sh <build dir> <project version>
#
# Exits 77 (skipped) when not run as root, when apt-get or dpkg cannot be used, or when a package
# named zemlo is installed already (it is not ours to replace).
set -uo pipefail

build=${1:?build dir} version=${2:?project version}
skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
failures=0

[ "$(id -u)" -eq 0 ] || skip "not root: installing a package needs root"
for tool in apt-get dpkg dpkg-query dpkg-deb cpack; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not available"
done
dpkg --audit >/dev/null 2>&1 || skip "dpkg's database needs repair (dpkg --audit)"
if dpkg-query -W -f='${Status}' zemlo 2>/dev/null | grep -q 'ok installed'; then
  skip "a package zemlo is installed already; not replacing it"
fi

tmp=$(mktemp -d)
apt_opts=(-y -q -o DPkg::Lock::Timeout=300)
installed_list() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
touch "$tmp/pulled-in"
cleanup() {
  # Whatever happened: the package and what apt installed along with it go again.
  if dpkg-query -W -f='${Status}' zemlo 2>/dev/null | grep -q 'installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_opts[@]}" zemlo >/dev/null 2>&1
  fi
  if [ -s "$tmp/pulled-in" ]; then
    # Only when purging them takes nothing else along: a package installed meanwhile (by the
    # set-up, or by another test on this machine) may have come to depend on one of them, and
    # apt would remove it too. Those are then left installed.
    # shellcheck disable=SC2046
    apt-get -s purge $(cat "$tmp/pulled-in") 2>/dev/null | awk '$1 == "Purg" { print $2 }' |
      sort >"$tmp/would-purge"
    if [ -z "$(comm -23 "$tmp/would-purge" "$tmp/pulled-in")" ]; then
      # shellcheck disable=SC2046
      DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_opts[@]}" $(cat "$tmp/pulled-in") >/dev/null 2>&1
    else
      echo "note: leaving installed what the package pulled in, as others depend on it now:" \
        $(cat "$tmp/pulled-in")
    fi
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# --- Make the package ---------------------------------------------------------------------------
if ! (cd "$build" && cpack -G DEB -B "$tmp/pkg") >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack could not make the package" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
deb="$tmp/pkg/zemlo_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$tmp/pkg" >&2; echo "FAIL: no $deb" >&2; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zemlo ] || fail "Package is not zemlo"
[ "$(field Version)" = "$version" ] || fail "Version $(field Version) is not $version"
[ "$(field Section)" = utils ] || fail "Section is not utils"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# The command line needs no Qt and no libsmbclient: those are recommended, never required.
depends=$(field Depends) recommends=$(field Recommends)
case $depends in *libc6*) ;; *) fail "Depends lacks libc6: $depends" ;; esac
case $depends in *qt6* | *smbclient*) fail "Depends names the window's or the shares' libraries: $depends" ;; esac
case $recommends in *libqt6widgets6*) ;; *) fail "Recommends lacks libqt6widgets6: $recommends" ;; esac
case $recommends in *libsmbclient*) ;; *) fail "Recommends lacks libsmbclient: $recommends" ;; esac
case $recommends in *qt6-gtk-platformtheme*) ;; *) fail "Recommends lacks qt6-gtk-platformtheme: $recommends" ;; esac
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort >"$tmp/contents"
for f in /usr/bin/ZemloGUI /usr/share/man/man1/ZemloGUI.1.gz /usr/share/doc/zemlo/copyright \
  /usr/share/applications/zemlo.desktop /usr/share/systemd/user/zemlo@.service \
  /usr/share/mime/packages/zemlo.xml /usr/share/metainfo/org.example.zemlo.metainfo.xml; do
  grep -qxF "$f" "$tmp/contents" || grep -qxF "${f%.gz}" "$tmp/contents" || fail "the package lacks $f"
done

if command -v lintian >/dev/null 2>&1; then
  lintian --tag-display-limit 0 "$deb" >"$tmp/lintian" 2>&1
  echo "lintian: $(grep -c '^E:' "$tmp/lintian") error(s), $(grep -c '^W:' "$tmp/lintian") warning(s)"
  sed 's/^/  /' "$tmp/lintian"
  grep -q '^E:' "$tmp/lintian" && fail "lintian reports errors"
else
  fail "lintian is not installed (scripts/install-deps.sh installs it)"
fi

# --- Install and use it ---------------------------------------------------------------------------
installed_list >"$tmp/before-packages"
status=0
DEBIAN_FRONTEND=noninteractive apt-get install "${apt_opts[@]}" "$deb" >"$tmp/install.log" 2>&1 || status=$?
# The packages apt installed for it (its dependencies, when the machine lacked them).
installed_list | comm -13 "$tmp/before-packages" - | grep -vx zemlo >"$tmp/pulled-in"
if [ "$status" -ne 0 ]; then
  cat "$tmp/install.log" >&2
  echo "FAIL: apt-get install $deb failed" >&2
  exit 1
fi
[ -s "$tmp/pulled-in" ] && echo "installed along with it: $(tr '\n' ' ' <"$tmp/pulled-in")"
dpkg -L zemlo | sort >"$tmp/files"
echo "dpkg -L zemlo: $(wc -l <"$tmp/files") paths"
for f in /usr/bin/ZemloGUI /usr/lib/zemlo/zemlo_window.so /usr/share/applications/zemlo.desktop; do
  grep -qxF "$f" "$tmp/files" || fail "dpkg -L zemlo lacks $f"
done

out=$(/usr/bin/ZemloGUI --help 2>&1) || fail "ZemloGUI --help exits non-zero"
[ "$(printf '%s\n' "$out" | head -1)" = "Zemlo GUI v$version" ] || fail "ZemloGUI --help: $out"

# A compare of two sample folders, through the installed program, with its metrics file.
mkdir -p "$tmp/run/left/sub" "$tmp/run/right" "$tmp/run/logs"
echo one >"$tmp/run/left/a.txt"
echo two >"$tmp/run/left/sub/b.txt"
echo one >"$tmp/run/right/a.txt"
printf '[Zemlo Profile]\r\nSource=%s\r\nDestination=%s\r\nLogFolder=%s\r\nMetricsFile=%s\r\n' \
  "$tmp/run/left" "$tmp/run/right" "$tmp/run/logs" "$tmp/run/sample.prom" >"$tmp/run/sample.zmp"
if ! out=$(/usr/bin/ZemloGUI "$tmp/run/sample.zmp" /c 2>&1); then
  fail "the compare run failed: $out"
fi
printf '%s\n' "$out" | grep -qx 'Result  : SUCCESS' || fail "the compare run did not succeed: $out"
grep -qx 'zemlo_run_result{profile="sample"} 0' "$tmp/run/sample.prom" ||
  fail "the compare run wrote no success to its metrics file"

out=$(man -w ZemloGUI 2>&1)
[ "$out" = /usr/share/man/man1/ZemloGUI.1.gz ] || fail "man -w ZemloGUI: $out"
if command -v desktop-file-validate >/dev/null 2>&1; then
  out=$(desktop-file-validate /usr/share/applications/zemlo.desktop 2>&1) && [ -z "$out" ] ||
    fail "desktop-file-validate: $out"
else
  fail "desktop-file-validate is not installed (desktop-file-utils)"
fi
grep -qxF 'Exec=ZemloGUI --window %f' /usr/share/applications/zemlo.desktop ||
  fail "the installed desktop entry does not open files in the window"
# The triggers of shared-mime-info and desktop-file-utils, where they are installed, put the
# profiles' file type into the system's database and the desktop entry down as its program.
mime_type=/usr/share/mime/application/x-zemlo-profile.xml
if [ -x /usr/bin/update-mime-database ]; then
  [ -f "$mime_type" ] || fail "installing did not add the file type to the database ($mime_type)"
fi
if [ -x /usr/bin/update-desktop-database ]; then
  grep -q '^application/x-zemlo-profile=.*zemlo\.desktop' /usr/share/applications/mimeinfo.cache ||
    fail "installing did not make zemlo.desktop the program for application/x-zemlo-profile"
fi
if command -v appstreamcli >/dev/null 2>&1; then
  out=$(appstreamcli validate --no-net --no-color /usr/share/metainfo/org.example.zemlo.metainfo.xml 2>&1) ||
    fail "appstreamcli validate: $out"
else
  fail "appstreamcli is not installed (appstream)"
fi
# The installed service starts the installed program.
grep -qxF 'ExecStart="/usr/bin/ZemloGUI" "%h/.config/Zemlo GUI/profiles/%i.zmp" /q' \
  /usr/share/systemd/user/zemlo@.service || fail "zemlo@.service does not start /usr/bin/ZemloGUI"

# --- Remove it ---------------------------------------------------------------------------------
if ! DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_opts[@]}" zemlo >"$tmp/remove.log" 2>&1; then
  cat "$tmp/remove.log" >&2
  fail "apt-get purge zemlo failed"
fi
dpkg-query -W -f='${Status}' zemlo 2>/dev/null | grep -q 'installed' && fail "zemlo is still installed"
left=0
while read -r path; do
  # Folders the package shares with others (/usr, /usr/share/man/man1, ...) stay.
  if [ -e "$path" ] && [ ! -d "$path" ]; then
    fail "left behind: $path"
    left=$((left + 1))
  fi
done <"$tmp/files"
[ -d /usr/lib/zemlo ] && fail "left behind: /usr/lib/zemlo/"
[ -d /usr/share/doc/zemlo ] && fail "left behind: /usr/share/doc/zemlo/"
echo "after removal: $left of the package's files left"
# The triggers again: the file type and its program are gone from the databases.
[ -e "$mime_type" ] && fail "left behind in the file type database: $mime_type"
if [ -f /usr/share/applications/mimeinfo.cache ] &&
  grep -q 'zemlo\.desktop' /usr/share/applications/mimeinfo.cache; then
  fail "left behind in /usr/share/applications/mimeinfo.cache: zemlo.desktop"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "deb_package_test: all checks passed"
