#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those that are missing.
# Runs apt-get through sudo when not root. Extra package names may be given as arguments.
set -euo pipefail
# ninja-build is the build tool the Makefile has CMake generate for.
# desktop-file-utils, pngcheck, librsvg2-bin, groff-base and man-db check the files installed
# beside the program (tests/dist_check.sh); systemd, for systemd-analyze, is left out as too heavy
# for a container, and that one check is skipped where it is missing. dpkg-dev (dpkg-shlibdeps)
# and lintian make and check the Debian package (make deb, tests/deb_package_test.sh).
# exfat-fuse, fusefat, ntfs-3g, xfsprogs and the mkfs tools (exfatprogs, dosfstools; mkfs.ext4
# is e2fsprogs, always there) mount the real file systems of tests/realfs. fuse3 rather than
# fuse: ntfs-3g depends on fuse3, which breaks fuse and provides it for exfat-fuse and fusefat
# (their libfuse2 installs beside it). libsecret-1-dev gives the header of the keyring's library
# (itself loaded at run time); gnome-keyring with dbus-daemon and dbus-bin (dbus-run-session,
# dbus-send) is the real Secret Service of tests/keyring_test.cpp.
# python3 runs the layer check (scripts/check_layers.py). appstream (appstreamcli) validates the
# software centres' description (tests/appstream_check.sh), libxml2-utils (xmllint) reads it;
# shared-mime-info (update-mime-database) and libglib2.0-bin (gio) build and query the profiles'
# file type in tests/dist_check.sh. The window's notification test runs its own dbus-daemon.
# xvfb and at-spi2-core (AT-SPI's bus launcher) run the window on the X platform with assistive
# technology listening (tests/x11_session.sh).
# python3-jsonschema checks the command line's JSON output against its schema
# (tests/json_output_test.py).
packages=(build-essential cmake pkg-config libssl-dev libgtest-dev libgmock-dev libbenchmark-dev ninja-build
  qt6-base-dev fonts-dejavu-core desktop-file-utils pngcheck librsvg2-bin groff-base man-db
  samba smbclient libsmbclient-dev dpkg-dev lintian
  fuse3 exfat-fuse exfatprogs fusefat dosfstools ntfs-3g xfsprogs
  libsecret-1-dev gnome-keyring dbus-daemon dbus-bin python3
  appstream libxml2-utils shared-mime-info libglib2.0-bin xvfb at-spi2-core python3-jsonschema "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# apt-get's and dpkg's own output goes to build/apt.log; only its end is shown, when it fails.
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/build"
log="$root/build/apt.log"
echo "install ${missing[*]} (apt-get, log in build/apt.log)"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# The front end goes through sudo by env: with the output in the log, a question asked on the
# terminal would wait unseen.
apt() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -qq "$@"; }
if ! { apt update && apt install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  echo "apt-get failed; the end of build/apt.log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
