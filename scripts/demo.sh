#!/usr/bin/env bash
# Builds a small demonstration in ./demo: two sample folders, a profile, and a compare run of that
# profile from the command line. Every run starts from a fresh ./demo.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
if [ ! -x build/ZemloGUI ]; then
  echo "demo: build/ZemloGUI is missing; build first (make build)."
  exit 1
fi

demo="$root/demo"
rm -rf "$demo"
mkdir -p "$demo/left/docs" "$demo/right/docs" "$demo/logs"

# Equal on both sides, with equal modification times.
printf 'Zemlo demo: this file is the same on both sides.\n' > "$demo/left/readme.txt"
printf 'Shopping list: milk, bread, apples\n' > "$demo/left/docs/list.txt"
cp "$demo/left/readme.txt" "$demo/right/readme.txt"
cp "$demo/left/docs/list.txt" "$demo/right/docs/list.txt"
for f in readme.txt docs/list.txt; do
  touch -d '2024-01-10 09:00:00' "$demo/left/$f" "$demo/right/$f"
done
# Only on the left: a synchronize would copy it.
printf 'A new note, not yet on the right.\n' > "$demo/left/docs/new-note.txt"
# Newer on the left than on the right.
printf 'Report, second draft\n' > "$demo/left/report.txt"
printf 'Report, first draft\n' > "$demo/right/report.txt"
touch -d '2024-03-01 12:00:00' "$demo/left/report.txt"
touch -d '2024-02-01 12:00:00' "$demo/right/report.txt"
# Only on the right: a synchronize with Purge would remove it.
printf 'Left over from an old copy.\n' > "$demo/right/old-copy.txt"
touch -d '2024-01-05 08:00:00' "$demo/right/old-copy.txt"

profile="$demo/demo.zmp"
{
  printf '[Zemlo Profile]\r\n'
  printf 'Version=1\r\n'
  printf 'Source=%s\r\n' "$demo/left"
  printf 'Destination=%s\r\n' "$demo/right"
  printf 'LogFolder=%s\r\n' "$demo/logs"
  printf 'Exclude=\r\n'
  printf 'Overwrite=0\r\nPurge=0\r\nCopyEmptyDirs=0\r\nVerify=0\r\nIgnoreDate=0\r\n'
  printf 'CompareMD5=0\r\nIgnoreAgeErrors=0\r\nShowSame=0\r\nDelayDeletions=0\r\n'
  printf 'DelayDays=7\r\nCopyThreads=0\r\n'
  printf 'SourceUser=\r\nSourcePassword=\r\nDestUser=\r\nDestPassword=\r\n'
} > "$profile"

echo "\$ build/ZemloGUI demo/demo.zmp /c"
code=0
build/ZemloGUI demo/demo.zmp /c || code=$?
echo
echo "Exit code: $code (0 success, 1 usage/profile error, 2 completed with errors, 3 could not run)"
echo "Sample folders, profile, log and report: $demo"
