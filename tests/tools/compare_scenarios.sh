#!/usr/bin/env bash
# Runs the synchronize scenarios (zemlo_run_scenarios) of two build trees and compares their
# transcripts: the logs, rows, results, questions, summaries and destination trees that each
# build's engine produced on the same fresh trees.
#
# Usage: compare_scenarios.sh BUILD_DIR_A BUILD_DIR_B [OUTPUT_DIR]
#   Each build dir must hold tests/zemlo_run_scenarios (cmake --build DIR --target
#   zemlo_run_scenarios). The transcripts are written to OUTPUT_DIR (a new temporary folder when
#   none is given) as a.txt and b.txt, with the diff in diff.txt when they differ.
# Exit code: 0 when the transcripts are identical, 1 when they differ, 2 when a build's program
# is missing or fails.
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
  echo "usage: $0 BUILD_DIR_A BUILD_DIR_B [OUTPUT_DIR]" >&2
  exit 2
fi

out=${3:-$(mktemp -d "${TMPDIR:-/tmp}/zemlo-scenarios.XXXXXX")}
mkdir -p "$out"

# The same environment for both: error texts, number formats and local times do not vary.
export LC_ALL=C TZ=UTC

run_one() {
  local build=$1 name=$2
  local program=$build/tests/zemlo_run_scenarios
  if [[ ! -x $program ]]; then
    echo "$program: missing (build the target zemlo_run_scenarios)" >&2
    exit 2
  fi
  rm -rf "$out/scratch-$name"
  if ! "$program" "$out/scratch-$name" >"$out/$name.txt" 2>"$out/$name.err"; then
    echo "$program failed:" >&2
    cat "$out/$name.err" >&2
    exit 2
  fi
  rm -rf "$out/scratch-$name"
}

run_one "$1" a
run_one "$2" b

lines=$(wc -l <"$out/a.txt")
if diff -u "$out/a.txt" "$out/b.txt" >"$out/diff.txt"; then
  rm -f "$out/diff.txt"
  echo "identical: $lines lines ($out/a.txt, $out/b.txt)"
  exit 0
fi
echo "DIFFERENT: $lines lines in a, $(wc -l <"$out/b.txt") in b; diff in $out/diff.txt" >&2
head -n 40 "$out/diff.txt" >&2
exit 1
