#!/usr/bin/env bash
# Zemlo against smbclient on an SMB share on the loopback: a private smbd on 127.0.0.1:4450
# (needs root: it adds the system user "zemlosmb" when missing), then
#   1. TINY files of 4 KiB (default 10000) into an empty folder on the share: Zemlo
#      (zemlo_sync_bench, THREADS copy threads, default 4) against smbclient "mput";
#   2. FILES files of 1 MiB (default 1000): the same;
#   3. one file of BIG_MIB MiB (default 1024): Zemlo against smbclient "put";
#   4. a compare of the TINY files on the share against the identical local tree (zemlo_sync_bench
#      --compare) against smbclient "recurse; ls" of the same folder;
#   5. the listing of a share tree of LIST_DIRS x 10 folders of 20 files (default 50: 550 folders,
#      10000 files): a compare against the identical local tree on one connection (--threads 1)
#      against one on THREADS connections (the share side's listing workers), and smbclient
#      "recurse; ls" of the same tree.
# Each figure is the median of RUNS (default 5) wall-clock runs; Zemlo and its peer take turns,
# run by run, so that both see the same noise of a shared machine. Copies go into a fresh folder
# each time. The password lives only in an authentication file of mode 0600 that both tools read.
#
#   bench/smb_bench.sh            BUILD_DIR (default <repo>/build), ZEMLO_BENCH_DIR (/tmp/zemlo-bench)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
BENCH_DIR=${ZEMLO_BENCH_DIR:-/tmp/zemlo-bench}
TINY=${TINY:-10000}
FILES=${FILES:-1000}
BIG_MIB=${BIG_MIB:-1024}
RUNS=${RUNS:-5}
THREADS=${THREADS:-4}
LIST_DIRS=${LIST_DIRS:-50}
SYNC=$BUILD_DIR/bench/zemlo_sync_bench
[[ -x $SYNC ]] || cmake --build "$BUILD_DIR" --target zemlo_sync_bench
[[ $(id -u) -eq 0 ]] || { echo "run as root (smbd and the test user need it)" >&2; exit 1; }
command -v smbd >/dev/null || { echo "smbd is missing: scripts/install-deps.sh installs it" >&2; exit 1; }

W=$(mktemp -d "$BENCH_DIR.smb.XXXXXX")
SMBD_PID=""
cleanup() {
  if [[ -n $SMBD_PID ]]; then
    kill "$SMBD_PID" 2>/dev/null || true
    wait "$SMBD_PID" 2>/dev/null || true
  fi
  rm -rf "$W"
}
trap cleanup EXIT
chmod 755 "$W"
mkdir -p "$W"/{private,lock,state,cache,pid,ncalrpc,share,logs} "$W/src/tiny" "$W/src/small" "$W/src/big"
id zemlosmb >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin zemlosmb
chown zemlosmb "$W/share"
cat >"$W/smb.conf" <<CONF
[global]
  server role = standalone server
  smb ports = 4450
  interfaces = 127.0.0.1
  bind interfaces only = yes
  private dir = $W/private
  lock directory = $W/lock
  state directory = $W/state
  cache directory = $W/cache
  pid directory = $W/pid
  ncalrpc dir = $W/ncalrpc
  log file = $W/smbd.log
  passdb backend = tdbsam:$W/private/passdb.tdb
  disable netbios = yes
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[data]
  path = $W/share
  read only = no
  valid users = zemlosmb
CONF
PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
umask 077
printf 'username = zemlosmb\npassword = %s\n' "$PASSWORD" >"$W/auth"
umask 022
printf '%s\n%s\n' "$PASSWORD" "$PASSWORD" | smbpasswd -c "$W/smb.conf" -s -a zemlosmb >/dev/null
unset PASSWORD
setsid smbd --foreground --no-process-group -s "$W/smb.conf" >"$W/smbd.out" 2>&1 &
SMBD_PID=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/4450) 2>/dev/null && break; sleep 0.1; done

echo "Making $TINY files of 4 KiB, $FILES of 1 MiB and one of $BIG_MIB MiB in $W/src ..."
python3 - "$W/src/tiny" "$TINY" <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
block = os.urandom(4096)
for i in range(n):
    with open(os.path.join(folder, "t%05d.bin" % i), "wb") as f:
        f.write(block[i % 4096:] + block[:i % 4096])
PY
for i in $(seq 1 "$FILES"); do head -c 1048576 /dev/urandom >"$W/src/small/f$i.bin"; done
head -c $((BIG_MIB * 1048576)) /dev/urandom >"$W/src/big/big.bin"
# The share's copy of the tiny files for the compare, with the same times.
cp -a "$W/src/tiny" "$W/share/cmp"
chown -R zemlosmb "$W/share/cmp"
# The tree whose listing is timed, on the share and beside it locally.
python3 - "$W/src/tree" "$LIST_DIRS" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for d in range(n):
    for e in range(10):
        folder = os.path.join(root, "d%03d" % d, "e%02d" % e)
        os.makedirs(folder)
        for f in range(20):
            with open(os.path.join(folder, "f%02d.txt" % f), "w") as out:
                out.write("x" * f)
PY
cp -a "$W/src/tree" "$W/share/tree"
chown -R zemlosmb "$W/share/tree"
sync

# timed <command...>: the wall time of one run in seconds.
timed() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >"$W/cmd.out" 2>&1 || { cat "$W/cmd.out" >&2; return 1; }
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
# fresh: a new empty folder on the share; prints its name.
n=0
fresh() {
  n=$((n + 1))
  mkdir "$W/share/run$n" && chown zemlosmb "$W/share/run$n"
  echo "run$n"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

zemlo() { "$SYNC" "$W/src/$1" "//127.0.0.1:4450/data/$2" --log "$W/logs" --threads "$THREADS" --dest-user zemlosmb --dest-auth "$W/auth" --quiet; }
zemlo_compare() { "$SYNC" "$W/src/tiny" "//127.0.0.1:4450/data/cmp" --log "$W/logs" --compare --dest-user zemlosmb --dest-auth "$W/auth" --quiet; }
smb_mput() { smbclient //127.0.0.1/data -p 4450 -A "$W/auth" -c "lcd $W/src/$1; cd $2; prompt off; mput *"; }
smb_put() { smbclient //127.0.0.1/data -p 4450 -A "$W/auth" -c "lcd $W/src/big; cd $1; put big.bin"; }
smb_ls() { smbclient //127.0.0.1/data -p 4450 -A "$W/auth" -c "cd cmp; recurse; ls"; }
zemlo_list() { "$SYNC" "$W/src/tree" "//127.0.0.1:4450/data/tree" --log "$W/logs" --compare --threads "$1" --dest-user zemlosmb --dest-auth "$W/auth" --quiet; }
smb_ls_tree() { smbclient //127.0.0.1/data -p 4450 -A "$W/auth" -c "cd tree; recurse; ls"; }

# pair <label> <count> <unit> <zemlo fn and args> -- <peer fn and args>: RUNS turns of both; a
# copy gets a fresh folder as its last argument. Prints both medians, the rates and the ratio.
pair() {
  local label=$1 count=$2 unit=$3
  shift 3
  local z=() p=() zs=() ps=() i=0 d
  while [[ $1 != -- ]]; do z+=("$1"); shift; done
  shift
  p=("$@")
  for _ in $(seq "$RUNS"); do
    i=$((i + 1))
    if [[ ${z[0]} == zemlo_compare ]]; then
      zs+=("$(timed "${z[@]}")")
      ps+=("$(timed "${p[@]}")")
    else
      d=$(fresh); zs+=("$(timed "${z[@]}" "$d")"); rm -rf "${W:?}/share/$d"
      d=$(fresh); ps+=("$(timed "${p[@]}" "$d")"); rm -rf "${W:?}/share/$d"
    fi
  done
  local zm pm
  zm=$(median "${zs[@]}")
  pm=$(median "${ps[@]}")
  printf '%-40s %9.2f s %10.1f %s/s   (runs: %s)\n' "$label, Zemlo" "$zm" "$(echo "$count / $zm" | bc -l)" "$unit" "${zs[*]}"
  printf '%-40s %9.2f s %10.1f %s/s   (runs: %s)\n' "$label, ${p[0]}" "$pm" "$(echo "$count / $pm" | bc -l)" "$unit" "${ps[*]}"
  printf '%-40s %9.2fx the peer'"'"'s rate, %.2fx its time\n\n' "$label" "$(echo "$pm / $zm" | bc -l)" "$(echo "$zm / $pm" | bc -l)"
}

echo
echo "Into the loopback share, median of $RUNS (Zemlo with $THREADS copy threads); load: $(cut -d' ' -f1-3 /proc/loadavg)"
pair "$TINY x 4 KiB" "$TINY" files zemlo tiny -- smb_mput tiny
pair "$FILES x 1 MiB" "$FILES" MiB zemlo small -- smb_mput small
pair "1 x $BIG_MIB MiB" "$BIG_MIB" MiB zemlo big -- smb_put
pair "compare $TINY files" "$TINY" files zemlo_compare -- smb_ls

# The listing of the tree on one connection and on THREADS, in turns with smbclient.
one=() many=() peer=()
for _ in $(seq "$RUNS"); do
  one+=("$(timed zemlo_list 1)")
  many+=("$(timed zemlo_list "$THREADS")")
  peer+=("$(timed smb_ls_tree)")
done
folders=$((LIST_DIRS * 11 + 1))
for row in "1 connection:${one[*]}" "$THREADS connections:${many[*]}" "smbclient recurse ls:${peer[*]}"; do
  label=${row%%:*}
  runs=${row#*:}
  # shellcheck disable=SC2086
  m=$(median $runs)
  printf '%-40s %9.3f s %10.1f folders/s   (runs: %s)\n' "list $folders folders, $label" "$m" "$(echo "$folders / $m" | bc -l)" "$runs"
done
printf '%-40s %9.2fx faster on %s connections than on one\n' "list $folders folders" "$(echo "$(median "${one[@]}") / $(median "${many[@]}")" | bc -l)" "$THREADS"
