#!/usr/bin/env bash
# Runs the fuzz targets built in <build dir> for <seconds> each, on a scratch copy of their corpus
# (so that the corpus in the repository does not grow), and prints per target the executions and
# libFuzzer's coverage counters (cov: edges, ft: features) of its last status line.
#   run_fuzz.sh <build dir> <seconds> [target...]      FUZZ_JOBS=n runs n targets at once
set -uo pipefail
build=${1:?build dir}
seconds=${2:?seconds}
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(profile_fuzz ini_fuzz protect_fuzz cli_fuzz)
jobs=${FUZZ_JOBS:-1}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zemlo-fuzz-run-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/artifacts"
mkdir -p "$artifacts"

run_one() {
  local t=$1
  mkdir -p "$scratch/$t"
  cp -r "$here/corpus/$t/." "$scratch/$t/" 2>/dev/null || true
  "$build/tests/fuzz/$t" "$scratch/$t" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/$t-" >"$scratch/$t.log" 2>&1
  echo $? >"$scratch/$t.rc"
}

running=0
for t in "${targets[@]}"; do
  [ -x "$build/tests/fuzz/$t" ] || { echo "no such fuzz target: $build/tests/fuzz/$t"; exit 1; }
  echo "fuzzing $t for ${seconds}s ..."
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

failed=0
printf '%-14s %12s %8s %8s %s\n' target executions cov ft result
for t in "${targets[@]}"; do
  log="$scratch/$t.log"
  last=$(grep -E '^#[0-9]+' "$log" | grep -E 'cov: ' | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  execs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  rc=$(cat "$scratch/$t.rc")
  result=ok
  if [ "$rc" != 0 ]; then
    result="CRASH (exit $rc), input kept in $artifacts"
    failed=1
    echo "---- $t: end of the log" >&2
    tail -n 40 "$log" >&2
  fi
  printf '%-14s %12s %8s %8s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
[ "$failed" -eq 0 ] || echo "A crash was found: mend it and add its input to tests/fuzz/corpus/<target>/."
exit "$failed"
