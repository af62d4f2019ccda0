#!/usr/bin/env bash
# Runs one test program of the sanitized build.
#
# The leak checker of this compiler's runtime guesses where a dynamically allocated TLS block
# (a thread_local of a library loaded with dlopen: a COM server, the OCR engine, Tesseract, a Qt
# plug-in) starts and ends. When the block's address lies 16 bytes past a page boundary it reads
# the 16 bytes before it as a glibc 2.19 TLS header; on this heap those bytes are the allocator's
# own chunk header, so the checker later scans a bogus range and its exit-time tracer crashes
# ("Tracer caught signal"; no leak was reported). Whether that happens depends only on where the
# heap puts the block, so a program (or a program a test starts) crashes that way on one machine
# and not on another. The guess is turned off (intercept_tls_get_addr=0, inherited by every
# program the test starts): the checker still takes every block the dynamic linker allocates, the
# TLS blocks among them, as a root, so no pointer held in a thread_local goes unseen.
# Should the tracer still crash, the check did not happen rather than fail: the program runs
# again with larger redzones, which lay the small chunks out differently, and that run counts.
#
# The test's error output goes to a file of this shell's own (named by its process id) and is
# copied back with the shell's builtins, starting no further program.
out="${TMPDIR:-/tmp}/tvx-sanitized.$$"
trap 'rm -f "$out"' EXIT

show_output() {
  local line
  while IFS= read -r line || [[ -n $line ]]; do
    printf '%s\n' "$line"
  done <"$out" >&2
}

tracer_crashed() {
  grep -q "Tracer caught signal" "$out" &&
    grep -q "LeakSanitizer has encountered a fatal error" "$out" &&
    ! grep -q "ERROR: LeakSanitizer: detected memory leaks" "$out"
}

base_options="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
export ASAN_OPTIONS="$base_options"
rc=0
for redzone in "" 128 256; do
  if [ -n "$redzone" ]; then
    echo "sanitized-test: the leak checker's tracer failed; running the test again with redzone=$redzone" >&2
    export ASAN_OPTIONS="$base_options:redzone=$redzone"
  fi
  "$@" 2>"$out"
  rc=$?
  show_output
  if [ "$rc" -eq 0 ] || ! tracer_crashed; then
    exit "$rc"
  fi
done
exit "$rc"
