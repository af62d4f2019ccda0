#!/usr/bin/env bash
# Runs a fuzz target's seed generator at build time with a bound: FUZZ_SEED_SECONDS (default 300)
# for the generator and every process it starts. It runs in a process group of its own, which the
# bound signals whole (SIGTERM, SIGKILL 10 s later), and every process that carries its mark in
# the environment (TVX_FUZZ_RUN) is killed when it ends. A generator that overruns its bound or
# fails is named with its target, and the build stops.
#   run-seed-generator.sh TARGET PROGRAM ARGS...
set -uo pipefail
target=$1
shift
seconds=${FUZZ_SEED_SECONDS:-300}
mark="tvx-seeds-$target-$$"
status=0
TVX_FUZZ_RUN=$mark timeout --kill-after=10 "$seconds" "$@" </dev/null || status=$?
for ((round = 0; round < 50; round++)); do
  pids=$(grep -lzs -- "^TVX_FUZZ_RUN=$mark\$" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
  [[ -n $pids ]] || break
  kill -KILL $pids 2>/dev/null
  sleep 0.1
done
if ((status == 124 || status == 137)); then
  echo "fuzz: the seed generator of $target ($1) did not finish in $seconds s; it was killed" >&2
  exit 1
elif ((status != 0)); then
  echo "fuzz: the seed generator of $target ($1) failed (exit status $status)" >&2
  exit 1
fi
