#!/usr/bin/env bash
# Zemlo against its peers, in one run: scan+compare, MD5, synchronize into an empty folder and an
# incremental synchronize; and the window's results filter. See bench/README.md for what every
# figure means.
#
#   bench/run_bench.sh [scan] [md5] [sync] [incr] [sparse] [cold] [moves] [filter]   (none named: all eight)
#
# Environment:
#   ZEMLO_BENCH_DIR  where the trees live and the runs write (default /tmp/zemlo-bench)
#   BUILD_DIR        Zemlo's build folder (default <repo>/build, RelWithDebInfo)
#   QUICK=1          trees about 20 times smaller: a smoke run
#   RUNS_SCAN (5), RUNS_MD5 (5), RUNS_SYNC (5), RUNS_INCR (5), RUNS_FILTER (5), RUNS_COLD (5),
#   RUNS_MOVES (3)   timed runs per figure
#   SYNC_TREES       trees of the sync section (default "small big mixed")
#   ZEMLO_FACE       "cli" (build/ZemloGUI with a generated profile) or "engine"
#                    (zemlo_sync_bench); default: cli when the command-line face answers --help
#   ENGINE_ROW=0     with the cli face, leave out the extra row of the engine alone
#   CORES            a CPU list for taskset (e.g. "0,1"): every timed command runs under
#                    taskset -c $CORES; default: all the cores the script may use
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
export ZEMLO_BENCH_DIR=${ZEMLO_BENCH_DIR:-/tmp/zemlo-bench}
QUICK=${QUICK:-0}
RUNS_SCAN=${RUNS_SCAN:-5}
RUNS_MD5=${RUNS_MD5:-5}
RUNS_SYNC=${RUNS_SYNC:-5}
RUNS_INCR=${RUNS_INCR:-5}
RUNS_FILTER=${RUNS_FILTER:-5}
RUNS_MOVES=${RUNS_MOVES:-3}
SYNC_TREES=${SYNC_TREES:-small big mixed}
ENGINE_ROW=${ENGINE_ROW:-1}
BENCH=$BUILD_DIR/bench
GUI=$BUILD_DIR/ZemloGUI
MAKE_TREE=(python3 "$ROOT/bench/make_tree.py")
INCR=(python3 "$ROOT/bench/incr_files.py")
PREFIX=""
if [[ $QUICK == 1 ]]; then
  MAKE_TREE+=(--quick)
  PREFIX="quick-"
fi
export RCLONE_CONFIG=$ZEMLO_BENCH_DIR/rclone.conf  # an empty config: local paths only
# Every timed command (and its warm-up) runs as "${PIN[@]}" CMD...: under taskset when CORES is set.
PIN=()
if [[ -n ${CORES:-} ]]; then
  if ! taskset -c "$CORES" true 2>/dev/null; then
    echo "CORES='$CORES' is no CPU list taskset can use here" >&2
    exit 1
  fi
  PIN=(taskset -c "$CORES")
fi
USABLE_CORES=$("${PIN[@]}" nproc)  # nproc counts the cores of the affinity it runs with
# The floor of a scan spread over the cores: that many walkers, at most 16 (as the engine).
WALKERS=$(( USABLE_CORES < 16 ? USABLE_CORES : 16 ))
# The targets of a machine with many cores (8 or more usable) are tighter than those of two.
MANY_CORES=0
(( USABLE_CORES >= 8 )) && MANY_CORES=1

SECTIONS=("$@")
[[ ${#SECTIONS[@]} -eq 0 ]] && SECTIONS=(scan md5 sync incr sparse cold moves filter)
for s in "${SECTIONS[@]}"; do
  case $s in scan | md5 | sync | incr | sparse | cold | moves | filter) ;; *)
    echo "unknown section '$s' (scan md5 sync incr sparse cold moves filter)" >&2
    exit 1
    ;;
  esac
done
want() {
  local s
  for s in "${SECTIONS[@]}"; do [[ $s == "$1" ]] && return 0; done
  return 1
}

mkdir -p "$ZEMLO_BENCH_DIR/logs"
: >"$RCLONE_CONFIG"
WORK=$(mktemp -d "$ZEMLO_BENCH_DIR/run.XXXXXX")
CLEANUPS=()
cleanup() {
  local c
  for c in "${CLEANUPS[@]}"; do eval "$c" || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

note() { echo "note: $*"; }
have() { command -v "$1" >/dev/null 2>&1; }

# --- Build -----------------------------------------------------------------------------------
need_bins=("$BENCH/zemlo_scan_bench" "$BENCH/md5_bench" "$BENCH/zemlo_sync_bench" "$BENCH/zemlo_bench_profile" "$BENCH/results_filter_bench" "$BENCH/plain_walk")
for b in "${need_bins[@]}"; do
  if [[ ! -x $b ]]; then
    echo "building the benchmarks in $BUILD_DIR ..."
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD_DIR" -j "$(nproc)" --target md5_bench zemlo_scan_bench zemlo_sync_bench zemlo_bench_profile results_filter_bench plain_walk ZemloGUI
    break
  fi
done

# --- Helpers ---------------------------------------------------------------------------------
# median of the numbers given as arguments
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{ if (NR%2) printf "%.3f", a[(NR+1)/2]; else printf "%.3f", (a[NR/2]+a[NR/2+1])/2 }'; }
calc() { awk "BEGIN{ printf \"$1\", $2 }"; }
avail_kib() { df -Pk "$ZEMLO_BENCH_DIR" | awk 'NR==2{print $4}'; }
# enough_space GIB what: true when the bench folder has GIB GiB free plus 1 GiB to spare
enough_space() {
  local need=$(( ($1 + 1) * 1024 * 1024 ))
  if (( $(avail_kib) < need )); then
    note "SKIPPED $2: needs about $1 GiB free in $ZEMLO_BENCH_DIR, $(( $(avail_kib) / 1024 / 1024 )) GiB free"
    return 1
  fi
}
# get_tree KIND GIB: prints the path of the tree (making it on first use), or fails when short of space
get_tree() {
  local dir=$ZEMLO_BENCH_DIR/$PREFIX$1
  if [[ ! -e $dir/.complete ]]; then
    enough_space "$2" "the '$1' tree" || return 1
    echo "making the '$1' tree in $dir (once) ..." >&2
    "${MAKE_TREE[@]}" "$1" >/dev/null
  fi
  echo "$dir/tree"
}
# Reads every file of a tree once so that the timed runs find the source in the page cache.
warm() { find "$1" -type f -print0 | xargs -0 -r cat >/dev/null; }
file_count() { find "$1" -type f | wc -l; }
byte_count() { du -sb --apparent-size "$1" | awk '{print $1}'; }

# measure CMD...: runs it once (pinned to CORES when set); sets SECS (wall), KIB (peak RSS of the
# largest process) and CPU (user + system seconds of all its processes).
# Output goes to $WORK/out; a failing command ends the script with its output shown.
measure() {
  local t0 t1 rc=0
  t0=$(date +%s%N)
  /usr/bin/time -f '%M %U %S' -o "$WORK/time" "${PIN[@]}" "$@" >"$WORK/out" 2>&1 || rc=$?
  t1=$(date +%s%N)
  if [[ $rc != 0 ]]; then
    echo "FAILED (exit $rc): $*" >&2
    tail -20 "$WORK/out" >&2
    return $rc
  fi
  SECS=$(calc "%.3f" "($t1 - $t0) / 1e9")
  KIB=$(tail -1 "$WORK/time" | awk '{print $1}')
  CPU=$(tail -1 "$WORK/time" | awk '{printf "%.2f", $2 + $3}')
}

TARGETS=()  # lines of the closing target table
target() { TARGETS+=("$(printf '%-46s %-24s %-22s %s' "$1" "$2" "$3" "$4")"); }
verdict() { if awk "BEGIN{exit !($1)}"; then echo MET; else echo MISSED; fi; }

hr() { printf '%*s\n' 100 '' | tr ' ' '-'; }
title() {
  echo
  echo "== $* =="
}

echo "Zemlo benchmark -- $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores, $(awk '/MemTotal/{printf "%.0f GiB", $2/1048576}' /proc/meminfo) RAM, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "file system: $(df -PT "$ZEMLO_BENCH_DIR" | awk 'NR==2{print $2}') at $ZEMLO_BENCH_DIR;  Zemlo build: $BUILD_DIR ($(grep -m1 CMAKE_BUILD_TYPE: "$BUILD_DIR/CMakeCache.txt" | cut -d= -f2))"
echo "peers: $(rsync --version | head -1 | awk '{print $1, $3}'), $(cp --version | head -1), $(have rclone && rclone version 2>/dev/null | head -1 || echo 'rclone missing'), $(openssl version)"
if [[ -n ${CORES:-} ]]; then
  echo "cores: CORES=$CORES: every timed command runs under taskset -c $CORES ($USABLE_CORES usable)"
else
  echo "cores: all $USABLE_CORES usable (CORES unset)"
fi
echo "targets: $([[ $MANY_CORES == 1 ]] && echo "those of a machine with many cores (8 or more usable)" || echo "those of two cores (fewer than 8 usable)")"
if [[ $QUICK == 1 ]]; then echo "QUICK=1: small trees, a smoke run; the figures are not the product's"; fi
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine adds noise)"
echo "page cache: warm but in the cold-cache section (dropping caches needs root); each"
echo "timed figure is the median of its runs after an untimed warm-up."

# --- Scan + sort + compare -------------------------------------------------------------------
section_scan() {
  title "Scan + sort + compare of two identical trees (warm cache, median of $RUNS_SCAN)"
  local left right
  left=$(get_tree small 3) || return 0
  right=$ZEMLO_BENCH_DIR/${PREFIX}small/copy
  if [[ ! -e $ZEMLO_BENCH_DIR/${PREFIX}small/.copy-complete ]]; then
    enough_space 3 "the copy of the small tree" || return 0
    rm -rf "$right"
    cp -a "$left" "$right"
    touch "$ZEMLO_BENCH_DIR/${PREFIX}small/.copy-complete"
  fi
  local files; files=$(file_count "$left")
  echo "left: $left ($files files); right: its copy by cp -a (same mtimes)"

  "${PIN[@]}" "$BENCH/zemlo_scan_bench" "$left" "$right" 1 >/dev/null  # warm-up
  "${PIN[@]}" "$BENCH/zemlo_scan_bench" "$left" "$right" "$RUNS_SCAN" >"$WORK/scan.txt"
  sed 's/^/  zemlo_scan_bench: /' "$WORK/scan.txt"
  local z_med entries
  z_med=$(awk '/^median:/{print $2}' "$WORK/scan.txt")
  entries=$(awk '/^median:/{print $5}' "$WORK/scan.txt")
  local z_kib; z_kib=$(awk '/^peak RSS:/{print $3}' "$WORK/scan.txt")

  local times=() i r_kib=0
  if have rsync; then
    "${PIN[@]}" rsync -a --dry-run --delete "$left/" "$right/" >/dev/null  # warm-up
    for ((i = 0; i < RUNS_SCAN; i++)); do
      measure rsync -a --dry-run --delete "$left/" "$right/"
      times+=("$SECS")
      r_kib=$KIB
    done
    echo "  rsync -a --dry-run --delete runs: ${times[*]} s"
  else
    note "rsync missing: no peer for the scan figure"
  fi

  echo
  printf '%-34s %10s %10s %12s %10s %12s\n' "tool" "median s" "entries" "entries/s" "vs rsync" "peak RSS"
  hr
  printf '%-34s %10s %10s %12s %10s %9s KiB\n' "zemlo scan+sort+compare" "$z_med" "$entries" \
    "$(calc "%.0f" "$entries / $z_med")" \
    "$([[ ${#times[@]} -gt 0 ]] && calc "%.2fx" "$z_med / $(median "${times[@]}")" || echo -)" "$z_kib"
  if [[ ${#times[@]} -gt 0 ]]; then
    local r_med; r_med=$(median "${times[@]}")
    printf '%-34s %10s %10s %12s %10s %9s KiB\n' "rsync -a --dry-run --delete" "$r_med" "$entries" \
      "$(calc "%.0f" "$entries / $r_med")" "1.00x" "$r_kib"
    local ratio; ratio=$(calc "%.2f" "$z_med / $r_med") goal=0.28
    [[ $MANY_CORES == 1 ]] && goal=0.12
    target "scan+compare time / rsync dry-run time" "${ratio}x" "<= ${goal}x" "$(verdict "$ratio <= $goal")"
  fi
  # The floor: both trees walked with one statx per entry and nothing kept; once with a walker
  # per tree, once with WALKERS walkers sharing the folders of both.
  local w walk_med=() walk_label walkers=(1)
  (( WALKERS > 1 )) && walkers+=("$WALKERS")
  for w in "${walkers[@]}"; do
    "${PIN[@]}" "$BENCH/plain_walk" "$left" "$right" 1 "$w" >/dev/null  # warm-up
    "${PIN[@]}" "$BENCH/plain_walk" "$left" "$right" "$RUNS_SCAN" "$w" >"$WORK/walk.txt"
    walk_med+=("$(awk '/^median:/{print $2}' "$WORK/walk.txt")")
    if [[ $w == 1 ]]; then walk_label="plain C walk, a walker per tree"; else walk_label="plain C walk, $w walkers sharing"; fi
    echo "  plain_walk ($w): runs $(awk '/^run/{printf "%s ", $3}' "$WORK/walk.txt")s"
    printf '%-34s %10s %10s %12s %10s\n' "$walk_label" "${walk_med[-1]}" "$entries" \
      "$(calc "%.0f" "$entries / ${walk_med[-1]}")" \
      "$([[ ${#times[@]} -gt 0 ]] && calc "%.2fx" "${walk_med[-1]} / $(median "${times[@]}")" || echo -)"
  done
  local floor; floor=$(calc "%.2f" "$z_med / ${walk_med[0]}")
  target "scan+compare / plain walk, a walker per tree" "${floor}x" \
    "$([[ $MANY_CORES == 1 ]] && echo - || echo "<= 1.10x")" \
    "$([[ $MANY_CORES == 1 ]] && echo - || verdict "$floor <= 1.10")"
  if [[ ${#walk_med[@]} -gt 1 ]]; then
    floor=$(calc "%.2f" "$z_med / ${walk_med[1]}")
    target "scan+compare / plain walk, $WALKERS walkers" "${floor}x" \
      "$([[ $MANY_CORES == 1 ]] && echo "<= 1.50x" || echo -)" \
      "$([[ $MANY_CORES == 1 ]] && verdict "$floor <= 1.50" || echo -)"
  fi
  # Twenty exclude patterns of the kinds users write, of which none matches the tree: the cost
  # of asking them about every entry.
  local patterns='*.tmp;~$*;*.iso;*.bak;Thumbs.db;.DS_Store;*.swp;*~;/build/;node_modules/;.git/;**/cache/**;*.o;Downloads/*.iso;*.py[co];desktop.ini;*.part;*.crdownload;/tmp/;*.log.[0-9]'
  "${PIN[@]}" "$BENCH/zemlo_scan_bench" "$left" "$right" "$RUNS_SCAN" --exclude "$patterns" >"$WORK/scanpat.txt"
  local p_med; p_med=$(awk '/^median:/{print $2}' "$WORK/scanpat.txt")
  echo "  with 20 exclude patterns: runs $(awk '/^run/{printf "%s ", $3}' "$WORK/scanpat.txt")s"
  printf '%-34s %10s %10s %12s\n' "zemlo, 20 exclude patterns" "$p_med" "$entries" \
    "$(calc "%.0f" "$entries / $p_med")"
  local pat_ratio; pat_ratio=$(calc "%.2f" "$p_med / $z_med")
  target "scan+compare, 20 exclude patterns / none" "${pat_ratio}x" "<= 1.05x" "$(verdict "$pat_ratio <= 1.05")"
  echo "(zemlo's time is measured inside the process: scan of both sides in parallel, both sorts,"
  echo " the comparison; rsync's is the whole process, start and exit included -- a few ms.)"

  title "Memory per entry: scan+sort+compare of the 1,000,000-entry tree"
  local mtree
  mtree=$(get_tree million 1) || return 0
  local empty=$WORK/empty; mkdir -p "$empty"
  "${PIN[@]}" "$BENCH/zemlo_scan_bench" "$mtree" "$mtree" 1 >/dev/null  # warm-up
  local label
  for label in "both sides the same tree" "left vs an empty right"; do
    local r=$mtree; [[ $label == left* ]] && r=$empty
    "${PIN[@]}" "$BENCH/zemlo_scan_bench" "$mtree" "$r" 1 --memory >"$WORK/mem.txt"
    echo "-- $label:"
    grep -E '^(memory|run 1|peak)' "$WORK/mem.txt" | sed 's/^/  /'
    local bpe; bpe=$(awk '/peak bytes per entry, texts included:/{print $NF}' "$WORK/mem.txt")
    target "peak bytes/entry, texts included ($([[ $label == both* ]] && echo both || echo left only))" \
      "$bpe B" "<= 70 B" "$(verdict "$bpe <= 70")"
  done
}

# --- MD5 ---------------------------------------------------------------------------------------
section_md5() {
  title "MD5 of one $([[ $QUICK == 1 ]] && echo 25 || echo 512) MiB file (warm cache, median of $RUNS_MD5)"
  local dir file size
  dir=$(get_tree md5 1) || return 0
  file=$dir/md5.bin
  size=$(stat -c %s "$file")
  ZEMLO_MD5_FILE=$file "${PIN[@]}" "$BENCH/md5_bench" --benchmark_repetitions="$RUNS_MD5" \
    --benchmark_out="$WORK/md5.json" --benchmark_out_format=json >"$WORK/md5.txt" 2>&1
  sed 's/^/  /' "$WORK/md5.txt"
  local z_med mem_med
  z_med=$(python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
for b in d["benchmarks"]:
    if b.get("aggregate_name") == "median" and b["run_name"].startswith(sys.argv[2]):
        unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
        print("%.4f" % (b["real_time"] * unit))
' "$WORK/md5.json" BM_FileMD5)
  mem_med=$(python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
for b in d["benchmarks"]:
    if b.get("aggregate_name") == "median" and b["run_name"].startswith("BM_Md5Memory"):
        print("%.1f" % (b["bytes_per_second"] / 1048576))
' "$WORK/md5.json")
  local times=() i o_kib=0
  "${PIN[@]}" openssl md5 "$file" >/dev/null  # warm-up
  for ((i = 0; i < RUNS_MD5; i++)); do
    measure openssl md5 "$file"
    times+=("$SECS")
    o_kib=$KIB
  done
  local o_med; o_med=$(median "${times[@]}")
  local z_sum o_sum
  z_sum=$(grep -o '[0-9a-f]\{32\}' "$WORK/md5.txt" | head -1 || true)
  o_sum=$(awk '{print $NF}' "$WORK/out")
  echo "  openssl md5 runs: ${times[*]} s"
  echo
  printf '%-34s %10s %12s %10s %12s\n' "tool" "median s" "MiB/s" "vs openssl" "peak RSS"
  hr
  printf '%-34s %10s %12s %10s %12s\n' "zemlo FileMD5 (1 MiB reads)" "$z_med" \
    "$(calc "%.1f" "$size / 1048576 / $z_med")" "$(calc "%.2fx" "$z_med / $o_med")" "-"
  printf '%-34s %10s %12s %10s %9s KiB\n' "openssl md5" "$o_med" \
    "$(calc "%.1f" "$size / 1048576 / $o_med")" "1.00x" "$o_kib"
  printf '%-34s %10s %12s\n' "zemlo Md5::Update, in memory" "-" "$mem_med"
  [[ -n $z_sum && $z_sum != "$o_sum" ]] && note "DIGESTS DIFFER: zemlo $z_sum, openssl $o_sum"
  echo "(FileMD5 is timed in-process; openssl md5 as a whole process, start included.)"
  local ratio; ratio=$(calc "%.3f" "$z_med / $o_med")
  target "FileMD5 time / openssl md5 time" "${ratio}x" "<= 1.10x" "$(verdict "$ratio <= 1.10")"
  md5_compare
}

# A compare by content of the 8 big files against an identical copy: Zemlo's compare run with
# CompareMD5=1 against rclone check (MD5 as well, 8 checkers) and rsync -c (xxh128).
md5_compare() {
  local each; each=$([[ $QUICK == 1 ]] && echo 25 || echo 512)
  title "Compare by content, 8 x $each MiB per side, identical (warm cache, median of $RUNS_MD5)"
  local left right base=$ZEMLO_BENCH_DIR/${PREFIX}big
  left=$(get_tree big 9) || return 0
  right=$base/copy
  if [[ ! -e $base/.copy-complete ]]; then
    enough_space "$(( $(byte_count "$left") / 1073741824 + 1 ))" "the copy of the big tree" || return 0
    rm -rf "$right"
    cp -a "$left" "$right"
    touch "$base/.copy-complete"
  fi
  local bytes; bytes=$(byte_count "$left")
  warm "$left"
  warm "$right"
  echo "left: $left; right: its copy by cp -a; $(calc "%.1f" "2 * $bytes / 1048576") MiB hashed in all"
  printf '%-40s %9s %10s %9s %11s  %s\n' "tool" "median s" "MiB/s" "CPU s" "peak RSS" "runs (s)"
  hr
  # md5_row LABEL CMD...: an untimed warm-up, RUNS_MD5 runs; MiB/s counts both sides' bytes
  md5_row() {
    local label=$1; shift
    local times=() kibs=() cpus=() i
    "${PIN[@]}" "$@" >/dev/null 2>&1 || true
    for ((i = 0; i < RUNS_MD5; i++)); do
      measure "$@"
      times+=("$SECS")
      kibs+=("$KIB")
      cpus+=("$CPU")
    done
    ROW_MED=$(median "${times[@]}")
    printf '%-40s %9s %10s %9s %11s  %s\n' "$label" "$ROW_MED" \
      "$(calc "%.1f" "2 * $bytes / 1048576 / $ROW_MED")" "$(median "${cpus[@]}")" \
      "$(median "${kibs[@]}" | cut -d. -f1) KiB" "${times[*]}"
  }
  local z="" r=""
  if zemlo_cmd "$left" "$right" --compare CompareMD5=1; then
    md5_row "zemlo (profile /q /c), CompareMD5=1" "${ZCMD[@]}"
    z=$ROW_MED
  else
    note "the zemlo row needs the cli face (a profile with CompareMD5=1)"
  fi
  if have rclone; then
    md5_row "rclone check --checkers 8 (MD5)" rclone check -q --checkers 8 "$left" "$right"
    r=$ROW_MED
  else note "rclone missing: row skipped"; fi
  if have rsync; then
    md5_row "rsync -a -n -c --delete (xxh128)" rsync -a -n -c --delete "$left/" "$right/"
  else note "rsync missing: row skipped"; fi
  echo "(CPU s: user + system time of all the tool's processes; whole processes, start included.)"
  if [[ -n $z && -n $r ]]; then
    local x; x=$(calc "%.2f" "$z / $r")
    target "compare by MD5 time / rclone check time" "${x}x" \
      "$([[ $MANY_CORES == 1 ]] && echo "<= 1.00x" || echo -)" \
      "$([[ $MANY_CORES == 1 ]] && verdict "$x <= 1.0" || echo -)"
  fi
}

# --- Synchronize -------------------------------------------------------------------------------
FACE=${ZEMLO_FACE:-}
if [[ -z $FACE ]]; then
  if [[ -x $GUI ]] && timeout 20 "$GUI" --help 2>/dev/null | grep -qi profile; then FACE=cli; else FACE=engine; fi
fi
# zemlo_cmd SRC DEST [--compare] [KEY=VALUE]...: sets ZCMD to the command that runs one Zemlo
# synchronize (a compare run with --compare) from SRC into DEST, the profile's KEY set to VALUE
# (CompareMD5=1, Verify=1). Fails for KEY=VALUE with the engine face, which has no such options.
zemlo_cmd() {
  local src=$1 dest=$2 compare=0 settings=() kv
  shift 2
  for kv in "$@"; do
    if [[ $kv == --compare ]]; then compare=1; else settings+=("$kv"); fi
  done
  if [[ $FACE == cli ]]; then
    local name; name=$(basename "$(dirname "$src")")
    for kv in "${settings[@]}"; do name+="-${kv%%=*}"; done
    local prof=$WORK/bench-$name.zmp
    "$BENCH/zemlo_bench_profile" "$prof" "$src" "$dest" "$ZEMLO_BENCH_DIR/logs" 4
    for kv in "${settings[@]}"; do
      grep -q "^${kv%%=*}=" "$prof" || { echo "no ${kv%%=*} in the profile" >&2; exit 1; }
      sed -i "s|^${kv%%=*}=.*|$kv|" "$prof"
    done
    ZCMD=("$GUI" "$prof" /q)
    [[ $compare == 1 ]] && ZCMD+=(/c)
  else
    [[ ${#settings[@]} -eq 0 ]] || return 1
    ZCMD=("$BENCH/zemlo_sync_bench" "$src" "$dest" --log "$ZEMLO_BENCH_DIR/logs" --threads 4)
    [[ $compare == 1 ]] && ZCMD+=(--compare)
  fi
  return 0
}
zemlo_label() { [[ $FACE == cli ]] && echo "zemlo (ZemloGUI profile /q)" || echo "zemlo (zemlo_sync_bench)"; }

# sync_row LABEL FILES BYTES SRC DEST CMD...: RUNS_SYNC runs into an emptied DEST; prints a row
sync_row() {
  local label=$1 files=$2 bytes=$3 src=$4 dest=$5
  shift 5
  local times=() kibs=() i
  # An untimed warm-up: the first run that writes a tree's worth of new files after other work
  # also pays for reclaiming the memory it needs (up to twice the time of the runs after it),
  # which would fall on whichever tool comes first.
  rm -rf "$dest"
  sync
  "${PIN[@]}" "$@" >/dev/null 2>&1 || true
  for ((i = 0; i < RUNS_SYNC; i++)); do
    rm -rf "$dest"
    sync
    measure "$@"
    times+=("$SECS")
    kibs+=("$KIB")
  done
  local got; got=$(file_count "$dest")
  [[ $got != "$files" ]] && note "$label: the destination holds $got files, the source $files"
  rm -rf "$dest"
  local med; med=$(median "${times[@]}")
  ROW_MED=$med
  printf '%-32s %9s %11s %10s %11s  %s\n' "$label" "$med" "$(calc "%.0f" "$files / $med")" \
    "$(calc "%.1f" "$bytes / 1048576 / $med")" "$(median "${kibs[@]}" | cut -d. -f1) KiB" "${times[*]}"
}

section_sync() {
  title "Synchronize into an empty destination (warm source cache, median of $RUNS_SYNC; destination removed and 'sync' before each run)"
  echo "zemlo runs as: $(zemlo_label); copy threads 4; log folder $ZEMLO_BENCH_DIR/logs"
  local kind gib
  for kind in $SYNC_TREES; do
    case $kind in small) gib=3 ;; big) gib=9 ;; mixed) gib=4 ;; *) note "unknown tree $kind"; continue ;; esac
    local src; src=$(get_tree "$kind" "$gib") || continue
    # room for one destination copy of the tree
    enough_space "$(( $(byte_count "$src") / 1073741824 + 1 ))" "sync of the '$kind' tree" || continue
    local files bytes dest=$ZEMLO_BENCH_DIR/sync-dest
    files=$(file_count "$src")
    bytes=$(byte_count "$src")
    warm "$src"
    echo
    echo "-- tree '$kind': $files files, $(calc "%.1f" "$bytes / 1048576") MiB"
    printf '%-32s %9s %11s %10s %11s  %s\n' "tool" "median s" "files/s" "MiB/s" "peak RSS" "runs (s)"
    hr
    local z r c zv="" rv=""
    zemlo_cmd "$src" "$dest"
    sync_row "$(zemlo_label)" "$files" "$bytes" "$src" "$dest" "${ZCMD[@]}"
    z=$ROW_MED
    if [[ $FACE == cli && $ENGINE_ROW == 1 ]]; then
      sync_row "zemlo engine (zemlo_sync_bench)" "$files" "$bytes" "$src" "$dest" \
        "$BENCH/zemlo_sync_bench" "$src" "$dest" --log "$ZEMLO_BENCH_DIR/logs" --threads 4 --quiet
    fi
    r="" c=""
    if have rsync; then
      sync_row "rsync -a" "$files" "$bytes" "$src" "$dest" rsync -a "$src/" "$dest/"
      r=$ROW_MED
    else note "rsync missing: row skipped"; fi
    if have cp; then
      sync_row "cp -a" "$files" "$bytes" "$src" "$dest" cp -a "$src" "$dest"
      c=$ROW_MED
    else note "cp missing: row skipped"; fi
    if have rclone; then
      sync_row "rclone copy --transfers 4" "$files" "$bytes" "$src" "$dest" rclone copy -q --transfers 4 "$src" "$dest"
    else note "rclone missing: row skipped"; fi
    if [[ $kind == big ]]; then
      # A verified copy: Zemlo's with Verify=1 (each file hashed on both sides after its copy)
      # against rclone copy, which checks the MD5 of both sides of every file it copies.
      if zemlo_cmd "$src" "$dest" Verify=1; then
        sync_row "zemlo (profile /q), Verify=1" "$files" "$bytes" "$src" "$dest" "${ZCMD[@]}"
        zv=$ROW_MED
      else note "the verified-copy row needs the cli face (a profile with Verify=1)"; fi
      if have rclone; then
        sync_row "rclone copy --transfers 8" "$files" "$bytes" "$src" "$dest" rclone copy -q --transfers 8 "$src" "$dest"
        rv=$ROW_MED
      fi
    fi
    if [[ $kind == small && -n $r ]]; then
      local x; x=$(calc "%.2f" "$r / $z")
      target "small-file sync files/s vs rsync -a" "${x}x rsync" ">= 3.00x" "$(verdict "$x >= 3")"
    fi
    if [[ $kind == small && -n $c ]]; then
      local x; x=$(calc "%.2f" "$c / $z")
      target "small-file sync files/s vs cp -a" "${x}x cp" ">= 1.90x" "$(verdict "$x >= 1.9")"
    fi
    if [[ $kind == big && -n $c ]]; then
      local x; x=$(calc "%.2f" "$z / $c")
      target "8 x 512 MiB sync time / cp -a time" "${x}x" "<= 1.10x" "$(verdict "$x <= 1.10")"
    fi
    if [[ $kind == big && -n $zv && -n $rv ]]; then
      local x; x=$(calc "%.2f" "$zv / $rv")
      target "copy+Verify / rclone copy --transfers 8" "${x}x" \
        "$([[ $MANY_CORES == 1 ]] && echo "<= 1.50x" || echo -)" \
        "$([[ $MANY_CORES == 1 ]] && verdict "$x <= 1.5" || echo -)"
    fi
    if [[ $kind == mixed && -n $r ]]; then
      target "mixed tree sync time / rsync -a (no target)" "$(calc "%.2fx" "$z / $r")" "-" "-"
    fi
  done
  echo "(peak RSS: /usr/bin/time %M, the largest single process; rsync runs 2-3 processes.)"
}

# --- Incremental synchronize ------------------------------------------------------------------
section_incr() {
  title "Incremental synchronize: 1% of the small files changed (median of $RUNS_INCR; the change restored and re-applied before each run)"
  local src; src=$(get_tree small 3) || return 0
  local base=$ZEMLO_BENCH_DIR/${PREFIX}incr
  local dest=$base/dest work=$base/change
  if [[ ! -e $base/.dest-complete ]]; then
    enough_space 3 "the incremental destination" || return 0
    rm -rf "$dest"
    mkdir -p "$base"
    cp -a "$src" "$dest"
    touch "$base/.dest-complete"
  fi
  "${INCR[@]}" prepare "$src" "$work" 1
  local list=$work/list.txt changed; changed=$(grep -c . "$list")
  # Whatever happens, the source gets its original files back.
  CLEANUPS+=("python3 '$ROOT/bench/incr_files.py' apply '$work/orig' '$src' '$list'")
  local files; files=$(file_count "$src")
  warm "$src"
  warm "$dest"
  echo "source: $src ($files files); $changed files changed (new bytes, same size, mtime +1 h)"
  printf '%-32s %9s %11s  %s\n' "tool" "median s" "peak RSS" "runs (s)"
  hr
  incr_row() {
    local label=$1; shift
    local times=() kibs=() i
    "${INCR[@]}" apply "$work/orig" "$dest" "$list"
    "${INCR[@]}" apply "$work/mod" "$src" "$list"
    "${PIN[@]}" "$@" >/dev/null 2>&1  # warm-up run (brings the destination up to date)
    for ((i = 0; i < RUNS_INCR; i++)); do
      "${INCR[@]}" apply "$work/orig" "$dest" "$list"
      sync
      measure "$@"
      times+=("$SECS")
      kibs+=("$KIB")
    done
    ROW_MED=$(median "${times[@]}")
    printf '%-32s %9s %11s  %s\n' "$label" "$ROW_MED" "$(median "${kibs[@]}" | cut -d. -f1) KiB" "${times[*]}"
  }
  local z r=""
  zemlo_cmd "$src" "$dest"
  incr_row "$(zemlo_label)" "${ZCMD[@]}"
  z=$ROW_MED
  if [[ $FACE == cli && $ENGINE_ROW == 1 ]]; then
    incr_row "zemlo engine (zemlo_sync_bench)" "$BENCH/zemlo_sync_bench" "$src" "$dest" \
      --log "$ZEMLO_BENCH_DIR/logs" --threads 4 --quiet
  fi
  if have rsync; then incr_row "rsync -a" rsync -a "$src/" "$dest/"; r=$ROW_MED; else note "rsync missing: row skipped"; fi
  if have rclone; then incr_row "rclone sync" rclone sync -q "$src" "$dest"; else note "rclone missing: row skipped"; fi
  "${INCR[@]}" apply "$work/orig" "$src" "$list"
  "${INCR[@]}" apply "$work/orig" "$dest" "$list"
  if [[ -n $r ]]; then
    local x goal=0.30; x=$(calc "%.2f" "$z / $r")
    [[ $MANY_CORES == 1 ]] && goal=0.15
    target "incremental time / rsync -a time" "${x}x" "<= ${goal}x" "$(verdict "$x <= $goal")"
  fi
}

# --- Sparse files ------------------------------------------------------------------------------
# A 50 MiB file with 5 MiB of data must take about 5 MiB on the destination; a 4 GiB file that is
# mostly hole must copy in a fraction of the time of a dense 4 GiB file.
section_sparse() {
  title "Sparse files: holes stay holes (warm source cache, median of $RUNS_SYNC)"
  local mib=4096; [[ $QUICK == 1 ]] && mib=256
  enough_space $(( mib / 1024 * 2 + 1 )) "the sparse section" || return 0
  local base=$ZEMLO_BENCH_DIR/${PREFIX}sparse
  local small=$base/small big=$base/big dense=$base/dense
  if [[ ! -e $base/.complete ]]; then
    rm -rf "$base"
    mkdir -p "$small" "$big" "$dense"
    # 50 MiB with 5 islands of 1 MiB of data (every 12th MiB), the rest holes
    truncate -s 50M "$small/disk.img"
    local i
    for i in 0 12 24 36 48; do
      dd if=/dev/urandom of="$small/disk.img" bs=1M count=1 seek=$i conv=notrunc status=none
    done
    # mib MiB with 16 islands of 1 MiB of data
    truncate -s "${mib}M" "$big/disk.img"
    for ((i = 0; i < 16; i++)); do
      dd if=/dev/urandom of="$big/disk.img" bs=1M count=1 seek=$(( i * mib / 16 )) conv=notrunc status=none
    done
    # the same size written out (zeros are data here: they were written)
    dd if=/dev/zero of="$dense/disk.img" bs=4M count=$(( mib / 4 )) status=none
    sync
    touch "$base/.complete"
  fi
  warm "$small"; warm "$big"
  local dest=$ZEMLO_BENCH_DIR/sync-dest
  printf '%-44s %9s %14s %14s  %s
' "copy" "median s" "apparent MiB" "on disk MiB" "runs (s)"
  hr
  sparse_row() {
    local label=$1 src=$2; shift 2
    local times=() i
    rm -rf "$dest"  # an untimed warm-up, as in the sync section
    sync
    "${PIN[@]}" "$@" >/dev/null 2>&1 || true
    for ((i = 0; i < RUNS_SYNC; i++)); do
      rm -rf "$dest"
      sync
      measure "$@"
      times+=("$SECS")
    done
    ROW_MED=$(median "${times[@]}")
    ROW_DISK=$(du -sk "$dest" | awk '{printf "%.1f", $1 / 1024}')
    printf '%-44s %9s %14s %14s  %s
' "$label" "$ROW_MED" \
      "$(calc "%.1f" "$(byte_count "$dest") / 1048576")" "$ROW_DISK" "${times[*]}"
  }
  local z_small z_big z_dense
  zemlo_cmd "$small" "$dest"; sparse_row "zemlo: 50 MiB, 5 MiB of data" "$small" "${ZCMD[@]}"
  z_small=$ROW_DISK
  sparse_row "cp -a (sparse=auto): the same" "$small" cp -a "$small" "$dest"
  zemlo_cmd "$big" "$dest"; sparse_row "zemlo: $mib MiB, 16 MiB of data" "$big" "${ZCMD[@]}"
  z_big=$ROW_MED
  sparse_row "cp -a (sparse=auto): the same" "$big" cp -a "$big" "$dest"
  if have rsync; then sparse_row "rsync -a --sparse: the same" "$big" rsync -a --sparse "$big/" "$dest/"; fi
  warm "$dense"
  zemlo_cmd "$dense" "$dest"; sparse_row "zemlo: $mib MiB dense" "$dense" "${ZCMD[@]}"
  z_dense=$ROW_MED
  rm -rf "$dest"
  target "50 MiB sparse file on disk after sync" "$z_small MiB" "~5 MiB (its data)" \
    "$(verdict "$z_small <= 8")"
  target "mostly-hole file / dense file copy time" "$(calc "%.2f" "$z_big / $z_dense")x" \
    "a fraction" "$(verdict "$z_big / $z_dense <= 0.25")"
}

# --- One big file, cold page cache -----------------------------------------------------------
# A 4 GiB file copied with the page cache dropped before every run of either tool, so that both
# read it from the disk: a guard that the copy stays at the disk's pace. Dropping the cache needs
# root; elsewhere the section is skipped.
section_cold() {
  local gib=4 runs=${RUNS_COLD:-5}
  [[ $QUICK == 1 ]] && gib=1
  title "One $gib GiB file, cold page cache for both (median of $runs)"
  if ! { sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
    note "SKIPPED: dropping the page cache needs root"
    return 0
  fi
  local dir=$ZEMLO_BENCH_DIR/${PREFIX}cold
  if [[ ! -e $dir/.complete ]]; then
    enough_space $((2 * gib + 1)) "the cold-cache file" || return 0
    rm -rf "$dir"
    mkdir -p "$dir/tree"
    echo "making the $gib GiB file in $dir (once) ..."
    head -c "$((gib * 1073741824))" /dev/urandom >"$dir/tree/big.bin"
    touch "$dir/.complete"
  fi
  enough_space $((gib + 1)) "the copy of the cold-cache file" || return 0
  local src=$dir/tree dest=$ZEMLO_BENCH_DIR/cold-dest bytes
  bytes=$(byte_count "$src")
  zemlo_cmd "$src" "$dest"
  local z=() c=() i
  for ((i = 0; i < runs; i++)); do
    rm -rf "$dest"; sync; echo 3 >/proc/sys/vm/drop_caches
    measure "${ZCMD[@]}"
    z+=("$SECS")
    rm -rf "$dest"; sync; echo 3 >/proc/sys/vm/drop_caches
    measure cp -a "$src" "$dest"
    c+=("$SECS")
  done
  rm -rf "$dest"
  local zm cm
  zm=$(median "${z[@]}")
  cm=$(median "${c[@]}")
  printf '%-32s %9s %10s  %s\n' "tool" "median s" "MiB/s" "runs"
  hr
  printf '%-32s %9s %10s  %s\n' "$(zemlo_label)" "$zm" "$(calc "%.1f" "$bytes / 1048576 / $zm")" "${z[*]}"
  printf '%-32s %9s %10s  %s\n' "cp -a" "$cm" "$(calc "%.1f" "$bytes / 1048576 / $cm")" "${c[*]}"
  local x; x=$(calc "%.2f" "$zm / $cm")
  target "$gib GiB file, cold cache, time / cp -a time" "${x}x" "<= 1.05x" "$(verdict "$x <= 1.05")"
}

# --- Moved folder -----------------------------------------------------------------------------
# A folder of 2,000 files of 1 MiB, mirrored, then moved one level down in the source: the
# synchronize with DetectMoves=1 renames the destination's files, the one with DetectMoves=0
# copies 2 GiB and purges the old folder. The engine runs it (zemlo_sync_bench --purge
# [--detect-moves]) whatever the face, as the benchmark profile has no purge.
section_moves() {
  local count=2000; [[ $QUICK == 1 ]] && count=100
  local gib=$(( count / 1024 + 1 ))
  title "Moved folder: $count files of 1 MiB moved one level down (median of $RUNS_MOVES; destination restored before each run)"
  local base=$ZEMLO_BENCH_DIR/${PREFIX}moves
  local src=$base/src mirror=$base/mirror dest=$base/dest
  if [[ ! -e $base/.complete ]]; then
    # the source and its mirror, plus room for the copies of the run without moves
    enough_space $(( 3 * gib )) "the moves section" || return 0
    rm -rf "$base"
    mkdir -p "$src/album"
    python3 -c '
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
rnd = os.urandom(1 << 20)
for i in range(count):
    with open(os.path.join(folder, "img_%05d.jpg" % i), "wb") as f:
        f.write(rnd[i:] + rnd[:i])  # 1 MiB, each file its own content
' "$src/album" "$count"
    cp -a "$src" "$mirror"  # the first mirror: the same files with the same times
    touch "$base/.complete"
  fi
  enough_space $(( gib + 1 )) "the moves section's copies" || return 0
  # The move in the source, undone however the script ends.
  mkdir -p "$src/archive"
  mv "$src/album" "$src/archive/album"
  CLEANUPS+=("mv '$src/archive/album' '$src/album' && rmdir '$src/archive'; rm -rf '$dest'")
  local files bytes; files=$(file_count "$src"); bytes=$(byte_count "$src")
  warm "$src"
  echo "source: $src ($files files, $(calc "%.1f" "$bytes / 1048576") MiB); album/ moved to archive/album/"
  echo "destination restored before each run as hard links to the mirror (cp -al): the runs rename,"
  echo "unlink and write new files, never into the mirror's files"
  printf '%-34s %9s %9s %9s %14s  %s
' "zemlo_sync_bench --purge" "median s" "moved" "copied" "bytes copied" "runs (s)"
  hr
  local dm times line moved copied copied_bytes i med_on="" med_off=""
  for dm in 1 0; do
    local args=("$BENCH/zemlo_sync_bench" "$src" "$dest" --log "$ZEMLO_BENCH_DIR/logs" --threads 4 --quiet --purge)
    [[ $dm == 1 ]] && args+=(--detect-moves)
    times=()
    for ((i = 0; i < RUNS_MOVES; i++)); do
      rm -rf "$dest"
      cp -al "$mirror" "$dest"
      sync
      measure "${args[@]}"
      times+=("$SECS")
      line=$(cat "$WORK/out")
    done
    moved=$(sed -n 's/.* moved \([0-9]*\).*/\1/p' <<<"$line")
    copied=$(sed -n 's/.* copied \([0-9]*\).*/\1/p' <<<"$line")
    copied_bytes=$(sed -n 's/.* bytes \([0-9]*\).*/\1/p' <<<"$line")
    local got; got=$(file_count "$dest")
    [[ $got != "$files" ]] && note "DetectMoves=$dm: the destination holds $got files, the source $files"
    [[ -d $dest/album ]] && note "DetectMoves=$dm: the old folder album/ is still on the destination"
    local med; med=$(median "${times[@]}")
    if [[ $dm == 1 ]]; then med_on=$med; else med_off=$med; fi
    printf '%-34s %9s %9s %9s %14s  %s
' "DetectMoves=$dm" "$med" "$moved" "$copied" \
      "$(calc "%.1f MiB" "$copied_bytes / 1048576")" "${times[*]}"
  done
  rm -rf "$dest"
  target "moved folder: DetectMoves=1 time / DetectMoves=0" "$(calc "%.3fx" "$med_on / $med_off")" "-" "-"
}

# --- The results list's filter ---------------------------------------------------------------
# No peer: the window's own figure. The slowest change of the filter over 50,000 rows (the model
# alone, and with a shown list that lays out and paints) against the 100 ms a keystroke may take.
section_filter() {
  title "Results list filter over 50,000 rows (median of $RUNS_FILTER)"
  "${PIN[@]}" "$BENCH/results_filter_bench" --benchmark_repetitions="$RUNS_FILTER" \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$WORK/filter.json" --benchmark_out_format=json >"$WORK/filter.txt" 2>&1
  grep -E '_median' "$WORK/filter.txt" | sed 's/^/  /'
  local worst
  worst=$(python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}
print("%.2f" % max(b["real_time"] * unit[b["time_unit"]] * 1e3 for b in d["benchmarks"]
                   if b.get("aggregate_name") == "median" and b["run_name"].startswith("BM_SetFilter")))
' "$WORK/filter.json")
  target "slowest filter change, 50,000 rows" "$worst ms" "< 100 ms" "$(verdict "$worst < 100")"
}

# (if-blocks, not '&&' lists: set -e stays in force inside the sections)
if want scan; then section_scan; fi
if want md5; then section_md5; fi
if want sync; then section_sync; fi
if want incr; then section_incr; fi
if want sparse; then section_sparse; fi
if want cold; then section_cold; fi
if want moves; then section_moves; fi
if want filter; then section_filter; fi

title "Targets"
printf '%-46s %-24s %-22s %s\n' "figure" "measured" "target" "verdict"
hr
for t in "${TARGETS[@]}"; do echo "$t"; done
