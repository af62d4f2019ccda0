#!/usr/bin/env bash
# Runs one test program of the sanitized build. When the program failed only because the leak
# checker's own exit-time tracer crashed ("Tracer caught signal"; no leak was reported), the
# check did not happen rather than fail: the program runs once more and that run counts.
out=$(mktemp "${TMPDIR:-/tmp}/tvx-sanitized.XXXXXX")
trap 'rm -f "$out"' EXIT
"$@" 2>"$out"
rc=$?
cat "$out" >&2
if [ "$rc" -ne 0 ] && grep -q "Tracer caught signal" "$out" &&
   grep -q "LeakSanitizer has encountered a fatal error" "$out" &&
   ! grep -q "ERROR: LeakSanitizer: detected memory leaks" "$out"; then
  echo "sanitized-test: the leak checker's tracer failed; running the test once more" >&2
  "$@"
  exit $?
fi
exit "$rc"
