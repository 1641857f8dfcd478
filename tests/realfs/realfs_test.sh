#!/usr/bin/env bash
# The real program on real file systems, each on a loop device of its own:
#   realfs_test.sh <ZemloGUI> case <exfat-fuse|fusefat|ntfs-3g|lowntfs-3g>
#     A source holding names that differ only in letter case (Report.txt and report.txt, Docs/ and
#     docs/ with files of one name, Ä.txt and ä.txt) and names Windows forbids (a:b.txt, CON,
#     notes.) is synchronized twice onto an empty image. After each run: every file on the image
#     holds the content of the source file of exactly its name (never a twin's); a twin that is
#     not on the image is named in a line of the log and the run did not end in success; the
#     second run copies nothing and leaves the image as the first left it.
#   realfs_test.sh <ZemloGUI> crash <xfs|ext4>
#     Power cuts (xfs_io's shutdown, which loses what was not flushed) right after a run that
#     ended in success, and part way through a run that copies a few hundred new files and
#     replaces twenty: after mounting again, a run that succeeded left the destination equal to
#     the source, and otherwise every replaced file holds its old or its new content and every
#     new file is complete or absent; the next run makes the destination equal to the source.
# Needs root, loop devices and the file system's tools; exits 77 (skipped) with the reason where
# the machine cannot mount. Unmounts and detaches what it made, also when a check fails.
set -uo pipefail
# Names are compared ignoring letter case the way bash lowers them in a UTF-8 locale.
export LC_ALL=C.UTF-8

prog=$1
mode=$2
kind=$3
skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  failed=$((failed + 1))
  [ $failed -le 20 ] && echo "FAIL: $*"
  [ $failed -eq 21 ] && echo "FAIL: ... (more)"
}
failed=0

[ "$(id -u)" -eq 0 ] || skip "needs root (loop devices and mounts)"
[ -x "$prog" ] || skip "no program at $prog"
command -v losetup >/dev/null || skip "losetup is missing"

work=$(mktemp -d /tmp/zemlo-realfs-XXXXXX)
mnt=$work/mnt
loop=""
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null
  fi
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$mnt" "$work/logs"

# make_image <size> <mkfs command...>: an image file formatted by the command, on a loop device.
make_image() {
  local size=$1
  shift
  truncate -s "$size" "$work/image" || skip "cannot make an image file"
  "$@" "$work/image" >"$work/mkfs.log" 2>&1 || skip "$1 failed: $(tail -1 "$work/mkfs.log")"
  loop=$(losetup -f --show "$work/image" 2>/dev/null) || skip "no free loop device"
}

# mount_image: mounts the loop device as the kind says.
mount_image() {
  local out=$work/mount.log
  case $kind in
    exfat-fuse) mount.exfat-fuse "$loop" "$mnt" >"$out" 2>&1 ;;
    fusefat) fusefat -o rw+ "$loop" "$mnt" >"$out" 2>&1 ;;
    ntfs-3g) ntfs-3g "$loop" "$mnt" >"$out" 2>&1 ;;
    lowntfs-3g) lowntfs-3g -o ignore_case "$loop" "$mnt" >"$out" 2>&1 ;;
    xfs) mount -t xfs "$loop" "$mnt" >"$out" 2>&1 ;;
    ext4) mount -t ext4 -o noauto_da_alloc "$loop" "$mnt" >"$out" 2>&1 ;;
  esac
}

# profile <name> <source> <destination> [key=value...]: writes a profile, prints its path.
profile() {
  local file=$work/$1.zmp
  shift
  {
    echo "[Zemlo Profile]"
    echo "Version=1"
    echo "Source=$1"
    echo "Destination=$2"
    echo "LogFolder=$work/logs"
    echo "Overwrite=0"
    echo "Purge=0"
    echo "CopyThreads=2"
    # The crash cases rewrite every file of the destination on purpose.
    echo "AllowMassChanges=1"
    shift 2
    for kv in "$@"; do echo "$kv"; done
  } >"$file"
  echo "$file"
}

# run <profile>: runs the program on it; sets rc, and log to what this run added to the day log.
run() {
  local before
  before=$(cat "$work"/logs/*.log 2>/dev/null | wc -l)
  "$prog" "$1" /q >"$work/console.txt" 2>&1
  rc=$?
  log=$(cat "$work"/logs/*.log 2>/dev/null | tail -n +$((before + 1)) | tr -d '\r')
}

# refused <rel>: whether the last run's log has a failed copy of the source file rel or of a
# folder above it.
refused() {
  local part=$1
  while :; do
    grep -qF -- "Copy failed: $src/$part ==> " <<<"$log" && return 0
    [ "$part" = "${part%/*}" ] && return 1
    part=${part%/*}
  done
}

# twin_holding <rel> <file>: prints a source path that differs from rel in letter case only, was
# not refused, and whose content file holds.
twin_holding() {
  local want=${1,,} s
  while IFS= read -r -d '' s; do
    s=${s#"$src"/}
    [ "${s,,}" = "$want" ] && ! refused "$s" && cmp -s "$src/$s" "$2" && echo "$s" && return
  done < <(find "$src" -type f -print0)
}

# listing <root>: every file below root with a checksum of its content, sorted.
listing() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r md5sum); }

# ---------------------------------------------------------------------------------------------
case_test() {
  case $kind in
    exfat-fuse)
      command -v mount.exfat-fuse >/dev/null && command -v mkfs.exfat >/dev/null ||
        skip "exfat-fuse or exfatprogs is not installed"
      make_image 64M mkfs.exfat
      ;;
    fusefat)
      command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null ||
        skip "fusefat or dosfstools is not installed"
      make_image 64M mkfs.vfat
      ;;
    ntfs-3g | lowntfs-3g)
      command -v "$kind" >/dev/null && command -v mkntfs >/dev/null || skip "ntfs-3g is not installed"
      make_image 64M mkntfs -F -Q
      ;;
    *) skip "unknown kind $kind" ;;
  esac
  [ -e /dev/fuse ] || skip "no /dev/fuse"
  mount_image || skip "cannot mount $kind: $(tail -1 "$work/mount.log")"

  src=$work/src
  mkdir -p "$src/Docs" "$src/docs"
  printf 'upper report\n' >"$src/Report.txt"
  printf 'lower report\n' >"$src/report.txt"
  printf 'capital docs, one\n' >"$src/Docs/one.txt"
  printf 'small docs, one\n' >"$src/docs/one.txt"
  printf 'small docs, two\n' >"$src/docs/two.txt"
  printf 'capital a umlaut\n' >"$src/Ä.txt"
  printf 'small a umlaut\n' >"$src/ä.txt"
  printf 'colon\n' >"$src/a:b.txt"
  printf 'device\n' >"$src/CON"
  printf 'trailing dot\n' >"$src/notes."
  printf 'plain\n' >"$src/plain.txt"
  local p
  p=$(profile case "$src" "$mnt")

  local first=""
  for pass in 1 2; do
    run "$p"
    echo "run $pass: exit $rc"
    [ "$rc" -eq 0 ] || [ "$rc" -eq 2 ] || fail "run $pass: exit code $rc ($(tail -3 "$work/console.txt"))"
    [ "$(cat "$mnt/plain.txt" 2>/dev/null)" = plain ] || fail "run $pass: plain.txt was not copied"
    # Each source file, opened on the image by its own name, holds its own content; or it was
    # refused in a line (itself or a folder above it), and then what that name opens there is
    # the copy of a twin that was not refused. A file that is not there was refused, and then
    # the run did not succeed.
    while IFS= read -r -d '' f; do
      local rel=${f#"$src"/}
      if [ -f "$mnt/$rel" ] && cmp -s "$f" "$mnt/$rel"; then continue; fi
      if ! refused "$rel"; then
        fail "run $pass: $rel is not on the image as it is in the source, and no line names it"
      elif [ -f "$mnt/$rel" ] && [ -z "$(twin_holding "$rel" "$mnt/$rel")" ]; then
        fail "run $pass: $rel opens a file on the image that holds no copy of its twin"
      fi
      [ "$rc" -ne 0 ] || fail "run $pass: ended with exit code 0 although $rel was not copied"
      grep -qF "Completed successfully" <<<"$log" && fail "run $pass: reported success without $rel"
    done < <(find "$src" -type f -print0)
    # Each file on the image holds the copy of a source file of its name (letter case aside,
    # where the image lists names in other letters) that was not refused: never a twin's.
    while IFS= read -r -d '' f; do
      local rel=${f#"$mnt"/}
      if [ -f "$src/$rel" ] && ! refused "$rel" && cmp -s "$src/$rel" "$f"; then continue; fi
      [ -n "$(twin_holding "$rel" "$f")" ] ||
        fail "run $pass: $rel on the image holds what no source file of its name that was copied holds ($(head -c 40 "$f"))"
    done < <(find "$mnt" -type f -print0)
    # The second run copies nothing and leaves the image as it was.
    if [ "$pass" -eq 1 ]; then
      first=$(listing "$mnt")
    else
      [ "$(listing "$mnt")" = "$first" ] || fail "run 2 changed the image"
      grep -q "^Info -- Copied: " <<<"$log" && fail "run 2 copied again: $(grep -m1 '^Info -- Copied: ' <<<"$log")"
      grep -q "^Info -- Renamed" <<<"$log" && fail "run 2 renamed again: $(grep -m1 '^Info -- Renamed' <<<"$log")"
    fi
  done
  echo "image after both runs:"
  (cd "$mnt" && find . -type f | sort)
}

# ---------------------------------------------------------------------------------------------
# The source of the crash tests: 300 new files in ten folders and 20 that replace files the
# destination holds (older there, other content). $work/old keeps the replaced files' contents.
crash_source() {
  local src=$work/src
  mkdir -p "$src" "$work/old"
  for d in $(seq 0 9); do
    mkdir -p "$src/d$d" "$work/old/d$d"
    for i in $(seq -w 0 29); do head -c $((4096 + RANDOM)) /dev/urandom >"$src/d$d/new$i"; done
    for i in 0 1; do
      head -c $((8192 + RANDOM)) /dev/urandom >"$src/d$d/replaced$i"
      head -c $((2048 + RANDOM)) /dev/urandom >"$work/old/d$d/replaced$i"
    done
  done
  touch -d '2020-01-01' "$work"/old/d*/replaced*
}

# Puts the old files on a freshly made destination and flushes them.
crash_destination() {
  rm -rf "${mnt:?}"/*
  mkdir -p "$mnt/dst"
  cp -a "$work/old/." "$mnt/dst/"
  sync -f "$mnt"
}

# Shuts the file system down as a power cut would (what was not flushed is lost), waits for the
# program when one is given, and mounts it again. Just before, the file system's journal is
# committed (as its own timer does every few seconds) by a flush of the destination folder alone:
# the names given so far reach the disk, the content of files nobody flushed does not, which is
# the moment that leaves a file named before its content was flushed empty.
power_cut() {
  xfs_io -r -c fsync "$mnt/dst" 2>/dev/null
  xfs_io -x -c shutdown "$mnt" || fail "xfs_io shutdown failed"
  [ -n "${1:-}" ] && wait "$1"
  umount "$mnt" || umount -l "$mnt"
  mount_image || fail "cannot mount $kind again: $(tail -1 "$work/mount.log")"
}

# After a cut: every replaced file holds its old or new content, every new file is complete or
# absent, and nothing else is there.
crash_check() {
  local what=$1 src=$work/src dst=$mnt/dst
  while IFS= read -r -d '' f; do
    local rel=${f#"$dst"/}
    if [ -f "$src/$rel" ] && cmp -s "$src/$rel" "$f"; then continue; fi
    if [ -f "$work/old/$rel" ] && cmp -s "$work/old/$rel" "$f"; then continue; fi
    fail "$what: $rel holds neither its old nor its new content (size $(stat -c %s "$f"))"
  done < <(find "$dst" -type f -print0)
  for f in "$work"/old/d*/replaced*; do
    local rel=${f#"$work/old/"}
    [ -f "$dst/$rel" ] || fail "$what: the replaced file $rel is gone"
  done
}

crash_equal() {
  local what=$1
  [ "$(listing "$work/src")" = "$(listing "$mnt/dst")" ] ||
    fail "$what: the destination is not equal to the source"
}

crash_test() {
  command -v xfs_io >/dev/null || skip "xfs_io (xfsprogs) is not installed"
  case $kind in
    xfs)
      command -v mkfs.xfs >/dev/null || skip "xfsprogs is not installed"
      make_image 320M mkfs.xfs -f -q
      ;;
    ext4)
      command -v mkfs.ext4 >/dev/null || skip "e2fsprogs is not installed"
      make_image 128M mkfs.ext4 -q -F
      ;;
    *) skip "unknown kind $kind" ;;
  esac
  mount_image || skip "cannot mount $kind: $(tail -1 "$work/mount.log")"
  crash_source
  local p
  p=$(profile crash "$work/src" "$mnt/dst")

  # A cut right after a run that succeeded: everything it did is on the disk.
  crash_destination
  run "$p"
  [ "$rc" -eq 0 ] || fail "the run before the cut: exit code $rc ($(tail -3 "$work/console.txt"))"
  power_cut
  crash_check "cut after a run"
  [ "$rc" -eq 0 ] && crash_equal "cut after a run that succeeded"

  # A cut part way: once the run has put a few dozen files in place.
  crash_destination
  "$prog" "$p" /q >"$work/console.txt" 2>&1 &
  local pid=$!
  for _ in $(seq 1 20000); do
    [ "$(find "$mnt/dst" -type f 2>/dev/null | wc -l)" -ge 60 ] && break
    kill -0 "$pid" 2>/dev/null || break
  done
  kill -0 "$pid" 2>/dev/null || echo "note: the run ended before the cut"
  power_cut "$pid"
  crash_check "cut during a run"
  echo "after the cut: $(find "$mnt/dst" -type f | wc -l) files"

  # The next run settles it.
  run "$p"
  [ "$rc" -eq 0 ] || fail "the run after the cut: exit code $rc ($(tail -3 "$work/console.txt"))"
  crash_equal "the run after the cut"
}

case $mode in
  case) case_test ;;
  crash) crash_test ;;
  *) skip "unknown test $mode" ;;
esac
if [ $failed -ne 0 ]; then
  echo "--- log of the last run:"
  printf '%s\n' "$log" | tail -40
  exit 1
fi
echo "PASS"
