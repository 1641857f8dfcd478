#!/usr/bin/env bash
# Zemlo against smbclient, synchronizing into an SMB share on the loopback: a private smbd on
# 127.0.0.1:4450 (needs root: it adds the system user "zemlosmb" when missing), then
#   1. FILES files of 1 MiB (default 1000) into an empty folder on the share: Zemlo
#      (zemlo_sync_bench, 4 copy threads) against smbclient "mput";
#   2. one file of BIG_MIB MiB (default 1024): Zemlo against smbclient "put".
# Each figure is the best of RUNS (default 3) wall-clock runs into a fresh folder. The password
# lives only in an authentication file of mode 0600 that both tools read.
#
#   bench/smb_bench.sh            BUILD_DIR (default <repo>/build), ZEMLO_BENCH_DIR (/tmp/zemlo-bench)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
BENCH_DIR=${ZEMLO_BENCH_DIR:-/tmp/zemlo-bench}
FILES=${FILES:-1000}
BIG_MIB=${BIG_MIB:-1024}
RUNS=${RUNS:-3}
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
mkdir -p "$W"/{private,lock,state,cache,pid,ncalrpc,share,logs} "$W/src/small" "$W/src/big"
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

echo "Making $FILES files of 1 MiB and one of $BIG_MIB MiB in $W/src ..."
for i in $(seq 1 "$FILES"); do head -c 1048576 /dev/urandom >"$W/src/small/f$i.bin"; done
head -c $((BIG_MIB * 1048576)) /dev/urandom >"$W/src/big/big.bin"
sync

# best <command...>: the shortest wall time of RUNS runs, in seconds; the command gets a fresh
# folder name on the share as its last argument.
n=0
best() {
  local b="" t0 t1 s
  for _ in $(seq "$RUNS"); do
    n=$((n + 1))
    mkdir "$W/share/run$n" && chown zemlosmb "$W/share/run$n"
    t0=$(date +%s.%N)
    "$@" "run$n" >"$W/cmd.out" 2>&1 || { cat "$W/cmd.out" >&2; return 1; }
    t1=$(date +%s.%N)
    rm -rf "$W/share/run$n"
    s=$(echo "$t1 - $t0" | bc)
    if [[ -z $b ]] || (($(echo "$s < $b" | bc))); then b=$s; fi
  done
  echo "$b"
}
zemlo() { "$SYNC" "$W/src/$1" "//127.0.0.1:4450/data/$2" --log "$W/logs" --dest-user zemlosmb --dest-auth "$W/auth" --quiet; }
smb_mput() { smbclient //127.0.0.1/data -p 4450 -A "$W/auth" -c "lcd $W/src/small; cd $1; prompt off; mput *"; }
smb_put() { smbclient //127.0.0.1/data -p 4450 -A "$W/auth" -c "lcd $W/src/big; cd $1; put big.bin"; }

z_small=$(best zemlo small)
s_small=$(best smb_mput)
z_big=$(best zemlo big)
s_big=$(best smb_put)
mb_small=$FILES
printf '\n%-34s %10s %10s\n' "Into the loopback share (best of $RUNS)" "seconds" "MiB/s"
printf '%-34s %10.2f %10.1f\n' "$FILES x 1 MiB, Zemlo" "$z_small" "$(echo "$mb_small / $z_small" | bc -l)"
printf '%-34s %10.2f %10.1f\n' "$FILES x 1 MiB, smbclient mput" "$s_small" "$(echo "$mb_small / $s_small" | bc -l)"
printf '%-34s %10.2f %10.1f\n' "1 x $BIG_MIB MiB, Zemlo" "$z_big" "$(echo "$BIG_MIB / $z_big" | bc -l)"
printf '%-34s %10.2f %10.1f\n' "1 x $BIG_MIB MiB, smbclient put" "$s_big" "$(echo "$BIG_MIB / $s_big" | bc -l)"
