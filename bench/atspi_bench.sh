#!/usr/bin/env bash
# The window's synchronize of many small files with and without a listening assistive client
# (bench/atspi_bench.py): an X display of its own (Xvfb), a session bus of its own
# (dbus-run-session) on which the accessibility bus starts, and the tree, made once.
#
#   bench/atspi_bench.sh                  # 100,000 files, one run per mode
#   FILES=20000 RUNS=3 bench/atspi_bench.sh
#   BUILD_DIR=/tmp/zb bench/atspi_bench.sh  # the program of another build folder
#
# Needs xvfb, dbus-bin (dbus-run-session), at-spi2-core and python3-gi with gir1.2-atspi-2.0
# (Debian's python3: /usr/bin/python3): the benchmark's own packages, which it installs through
# scripts/install-deps.sh when they are missing (the tests need none of them). Trees go below
# $ZEMLO_BENCH_DIR (default /tmp/zemlo-bench), as atspi-<files>/tree, and are kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-$root/build}
files=${FILES:-100000}
runs=${RUNS:-1}
base=${ZEMLO_BENCH_DIR:-/tmp/zemlo-bench}
python=/usr/bin/python3

bench_packages=(xvfb dbus-bin at-spi2-core python3-gi gir1.2-atspi-2.0)
for p in "${bench_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    "$root/scripts/install-deps.sh" "${bench_packages[@]}"
    break
  fi
done
missing=()
[ -x /usr/bin/Xvfb ] || missing+=(xvfb)
command -v dbus-run-session >/dev/null 2>&1 || missing+=(dbus-bin)
[ -x /usr/libexec/at-spi-bus-launcher ] || missing+=(at-spi2-core)
"$python" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' \
  >/dev/null 2>&1 || missing+=(python3-gi gir1.2-atspi-2.0)
if [ ${#missing[@]} -gt 0 ]; then
  echo "atspi_bench: missing Debian packages: ${missing[*]} (apt-get install ${missing[*]})" >&2
  exit 1
fi
[ -x "$build/ZemloGUI" ] || { echo "atspi_bench: no $build/ZemloGUI (build first)" >&2; exit 1; }

# The tree: files of 1-4 KiB in folders of about 100 files each, depth up to 3 (deterministic).
tree="$base/atspi-$files/tree"
if [ ! -e "$base/atspi-$files/.complete" ]; then
  echo "making $tree ..." >&2
  rm -rf "$base/atspi-$files"
  mkdir -p "$tree"
  "$python" - "$here" "$tree" "$files" <<'PY'
import random, sys
sys.path.insert(0, sys.argv[1])
import make_tree
tree, n = sys.argv[2], int(sys.argv[3])
rng = random.Random(make_tree.SEED + 33)
folders = make_tree.make_folders(tree, max(1, n // 100), 3, rng)
make_tree.spread_files(tree, folders, n, lambda r: r.randint(1024, 4096), rng)
PY
  sync
  touch "$base/atspi-$files/.complete"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zemlo-atspi.XXXXXX")
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    display=$n
    break
  fi
done
[ -n "$display" ] || { echo "atspi_bench: no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
[ -e "/tmp/.X11-unix/X$display" ] || { cat "$work/xvfb.log" >&2; echo "atspi_bench: Xvfb did not start" >&2; exit 1; }

echo "atspi_bench: $(date -u +%FT%TZ), $(nproc) cores usable, load $(cut -d' ' -f1-3 /proc/loadavg)"
# The session bus starts the accessibility bus (org.a11y.Bus) when the window or the client asks
# for it; it takes DISPLAY from this environment. What the buses say about their start is left
# out of the output.
mkdir -m 700 "$work/runtime"
DISPLAY=":$display" XDG_RUNTIME_DIR="$work/runtime" dbus-run-session -- "$python" -u \
  "$here/atspi_bench.py" --program "$build/ZemloGUI" --tree "$tree" --work "$work/run" \
  --runs "$runs" "$@" 2> >(grep --line-buffered -v -e '^dbus-daemon\[' >&2) | grep --line-buffered -v '^SpiRegistry daemon'
