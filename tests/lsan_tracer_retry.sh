#!/bin/sh
# Runs a test program once more when LeakSanitizer's own stop-the-world tracer crashed at exit
# after every test passed ("Tracer caught signal 11", a rare fault of the sanitizer runtime that
# a program cannot prevent). A failed test, a leak report or any other crash fails at once.
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
"$@" >"$out" 2>&1
rc=$?
cat "$out"
if [ "$rc" -ne 0 ] && grep -q '^Tracer caught signal' "$out" &&
  grep -q 'LeakSanitizer has encountered a fatal error' "$out" &&
  grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
  echo "lsan_tracer_retry: LeakSanitizer's tracer crashed after the tests passed; running again" >&2
  "$@"
  exit $?
fi
exit "$rc"
