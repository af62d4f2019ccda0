#!/usr/bin/env bash
# Builds every libFuzzer target with clang (everything instrumented, ASan+UBSan) and runs each
# with its seed corpus for FUZZ_SECONDS (default 60), JOBS side by side (default: the cores).
# Prints per target the runs, the coverage reached and the verdict; inputs that crashed, leaked,
# timed out, ran slow or ran out of memory are saved under <build>/findings/<target>/, the
# target's output under <build>/logs/<target>.log.
# A target fails the run when it did not start, stopped before its time was up, exited with a
# failure, or left any such input; the run then ends with status 1, naming each failed target and
# its inputs.
# Each target runs in a machine of its own (TARVEX_MACHINE) and with a home folder of its own,
# both in a temporary folder (TMPDIR) that goes afterwards: the user's home and machine are not
# touched. A target's whole run is bounded (FUZZ_SECONDS plus FUZZ_GRACE, default 300 s, for
# starting and loading its corpus): one that blocks outside a unit, in its initialisation for
# instance, is killed and named. The bound holds for every process the target starts: the
# target runs in a process group of its own, which the bound signals whole (SIGTERM, then
# SIGKILL FUZZ_KILL_AFTER seconds later, default 10), and every process that carries the
# target's mark in its environment (TVX_FUZZ_RUN, which its children inherit, also those that
# leave the group) is killed when the target ends, finished or stopped, and when this script is
# stopped (Ctrl-C, SIGTERM). A seed generator run at build time is bounded the same way
# (cmake/run-seed-generator.sh, FUZZ_SEED_SECONDS, default 300) and named when it overruns.
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh [TARGET...]
# With FUZZ_TARGETS=FILE, the targets are those FILE lists ("name|program|corpus|dictionary" a
# line) and nothing is installed or built.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${FUZZ_BUILD:-build/fuzz}")
seconds=${FUZZ_SECONDS:-60}
grace=${FUZZ_GRACE:-300}
kill_after=${FUZZ_KILL_AFTER:-10}
jobs=${JOBS:-$(nproc)}
# The mark of this run's processes in TVX_FUZZ_RUN: "<run>-t-<target>" for a target and what it
# starts, "<run>-d" for the processes that start the targets.
run_mark="tvx-fuzz-$$-$(date +%s%N)"

# Kills every process whose environment's TVX_FUZZ_RUN matches $1 (a pattern from the start of
# the value: "<mark>$" for one target, "<run>-" for all), until none is left
# (a process may start another while the first are killed); prints how many it killed.
reap() {
  local prefix=$1 killed=0 round pids pid
  for ((round = 0; round < 50; round++)); do
    pids=()
    for pid in $(grep -lzs -- "^TVX_FUZZ_RUN=$prefix" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
      [[ $pid == "$$" || $pid == "$BASHPID" ]] || pids+=("$pid")
    done
    ((${#pids[@]})) || break
    kill -KILL "${pids[@]}" 2>/dev/null || true
    killed=$((killed + ${#pids[@]}))
    sleep 0.1
  done
  echo "$killed"
}

# Stopping this script stops every target and what it started.
stop_all() {
  trap - INT TERM
  echo "fuzz: stopped; ending every target's processes" >&2
  reap "$run_mark-" >/dev/null
  exit 130
}
trap stop_all INT TERM

if [[ -n ${FUZZ_TARGETS:-} ]]; then
  list=$(realpath "$FUZZ_TARGETS")
elif ! bash scripts/install-deps.sh; then
  exit 1
fi
if [[ -n ${FUZZ_TARGETS:-} ]]; then
  :
elif [[ ! -f $build/CMakeCache.txt ]]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -g1" \
    "-DCMAKE_C_FLAGS_RELEASE=-O1 -g1" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTVX_FUZZ=ON
fi
# Named targets are built alone; without names, every target is.
if [[ -n ${FUZZ_TARGETS:-} ]]; then
  :
elif (($#)); then
  cmake --build "$build" -j "$jobs" --target "$@"
else
  cmake --build "$build" -j "$jobs" --target tvx_fuzzers
fi

# Runs one target; writes its verdict to <build>/results/<name>: "ok", or "FAIL <why>" followed by
# one line per input it left. Its own exit status is that verdict's too.
run_one() {  # name program corpus dictionary
  local name=$1 program=$2 seeds=$3 dict=$4 mark=$run_mark-t-$1
  local work=$build/work/$name findings=$build/findings/$name tmp=$build/tmp/$name log=$build/logs/$name.log
  local result=$build/results/$name
  rm -rf "$findings" "$tmp"
  mkdir -p "$work" "$findings" "$tmp/home" "$(dirname "$log")" "$(dirname "$result")"
  local args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$findings/")
  [[ -n $dict ]] && args+=(-dict="$dict")
  local status=0
  if [[ ! -x $program ]]; then
    echo "fuzz: $name: $program is missing" >"$log"
    status=127
  elif [[ ! -d $seeds ]] || [[ -z $(ls -A "$seeds") ]]; then
    echo "fuzz: $name: no seeds in $seeds" >"$log"
    status=126
  else
    # timeout puts the target in a process group of its own and signals the whole group at the
    # bound: SIGTERM (libFuzzer then stops and says so), SIGKILL kill_after seconds later; either
    # way its status is 124 or 137. Whatever the target started and left running is killed
    # afterwards by its mark. Ctrl-C stops this script, which stops the targets (stop_all).
    TVX_FUZZ_RUN=$mark TMPDIR=$tmp HOME=$tmp/home XDG_DATA_HOME=$tmp/home/.local/share \
      XDG_CONFIG_HOME=$tmp/home/.config XDG_CACHE_HOME=$tmp/home/.cache TARVEX_MACHINE=$tmp/machine \
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      timeout --kill-after="$kill_after" $((seconds + grace)) \
      "$program" "${args[@]}" "$work" "$seeds" >"$log" 2>&1 </dev/null || status=$?
  fi
  local left
  left=$(reap "$mark\$")
  local runs cov ft done_seconds
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  done_seconds=$(grep -o '^Done [0-9]* runs in [0-9]* second' "$log" | tail -1 | awk '{print $5}' || true)
  local inputs=() why=""
  while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$findings" -type f -print0 | sort -z)
  if ((status == 127)); then
    why="program missing"
  elif ((status == 126)); then
    why="no seeds"
  elif ((status == 124 || status == 137)); then
    if [[ -n $runs ]]; then
      why="killed after $((seconds + grace)) s: it blocked after $runs units"
    else
      why="killed after $((seconds + grace)) s: it blocked before its first unit ended"
    fi
  elif [[ -z $runs ]] && ((${#inputs[@]} == 0)); then
    why="did not start (exit status $status)"
  elif ((status != 0)); then
    why="exit status $status"
  elif [[ -z $done_seconds ]] || ((done_seconds + 1 < seconds)); then
    why="stopped after ${done_seconds:-?} of $seconds s"
  fi
  ((${#inputs[@]})) && why="${why:+$why, }${#inputs[@]} input(s) left"
  # Processes the target left running are killed and said, but they fail no target by themselves.
  local note=""
  ((left)) && note=" ($left process(es) it started were still running; killed)"
  {
    if [[ -z $why ]]; then echo "ok$note"; else echo "FAIL $why$note"; fi
    printf '%s\n' "${inputs[@]+"${inputs[@]}"}" | sed '/^$/d'
  } >"$result"
  printf '%-32s runs %-10s cov %-6s ft %-7s %s\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$(head -1 "$result")"
  rm -rf "$tmp"
  [[ -z $why ]]
}
export -f run_one reap
export build seconds grace kill_after run_mark

[[ -n ${FUZZ_TARGETS:-} ]] || list=$build/fuzz/targets.txt
[[ -f $list ]] || { echo "fuzz: $list is missing" >&2; exit 1; }
selected=("$@")
lines=() names=()
while IFS='|' read -r name program corpus dict; do
  [[ -z $name ]] && continue
  if ((${#selected[@]})) && [[ ! " ${selected[*]} " == *" $name "* ]]; then continue; fi
  lines+=("$name|$program|$corpus|$dict")
  names+=("$name")
done <"$list"
for want in "${selected[@]+"${selected[@]}"}"; do
  [[ " ${names[*]} " == *" $want "* ]] || { echo "fuzz: no target named $want" >&2; exit 1; }
done
((${#lines[@]})) || { echo "fuzz: no targets" >&2; exit 1; }
rm -rf "$build/results"
mkdir -p "$build/results"
echo "fuzz: ${#lines[@]} targets, ${seconds} s each, ${jobs} side by side"
# Each target's verdict is read from its result file below; xargs' own status only says that one
# failed. The targets are started in the background and waited for, so that a signal to this
# script is handled at once (stop_all), and the starters carry the mark that stop_all reaps.
(
  export TVX_FUZZ_RUN=$run_mark-d
  printf '%s\n' "${lines[@]}" |
    xargs -P "$jobs" -I{} bash -c 'IFS="|" read -r n p c d <<<"{}"; run_one "$n" "$p" "$c" "$d"' || true
) &
wait $! || true
# Nothing of any target stays behind (each run_one reaped its own; this is for a run_one killed).
reap "$run_mark-" >/dev/null

failed=0 ran=0
for name in "${names[@]}"; do
  result=$build/results/$name
  if [[ ! -f $result ]]; then
    echo "fuzz: $name: FAIL did not run"
    failed=$((failed + 1))
    continue
  fi
  ran=$((ran + 1))
  if [[ $(head -1 "$result") != ok* ]]; then
    failed=$((failed + 1))
    echo "fuzz: $name: $(head -1 "$result") (log: $build/logs/$name.log)"
    tail -n +2 "$result" | sed 's/^/  input: /'
  fi
done
if ((failed)); then
  echo "fuzz: $failed of ${#names[@]} target(s) failed"
  exit 1
fi
echo "fuzz: all ${ran} targets ran for ${seconds} s each; no findings"
