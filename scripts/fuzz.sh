#!/usr/bin/env bash
# Builds every libFuzzer target with clang (everything instrumented, ASan+UBSan) and runs each
# with its seed corpus for FUZZ_SECONDS (default 60), as many side by side as there are cores.
# Prints per target the runs, the coverage reached and the findings; findings are saved under
# <build>/findings/<target>/. Exits 1 when anything was found.
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build/fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}

bash scripts/install-deps.sh
if [[ ! -f $build/CMakeCache.txt ]]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -g1" \
    "-DCMAKE_C_FLAGS_RELEASE=-O1 -g1" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTVX_FUZZ=ON
fi
cmake --build "$build" -j "$jobs" --target tvx_fuzzers

run_one() {  # name program corpus dictionary
  local name=$1 program=$2 seeds=$3 dict=$4
  local work=$build/work/$name findings=$build/findings/$name tmp=$build/tmp/$name log=$build/logs/$name.log
  mkdir -p "$work" "$findings" "$tmp" "$(dirname "$log")"
  local args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$findings/")
  [[ -n $dict ]] && args+=(-dict="$dict")
  TMPDIR=$tmp ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$program" "${args[@]}" "$work" "$seeds" >"$log" 2>&1 || true
  local runs cov ft found
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  found=$(find "$findings" -type f ! -name 'slow-unit-*' | wc -l)
  slow=$(find "$findings" -type f -name 'slow-unit-*' | wc -l)
  printf '%-28s runs %-10s cov %-6s ft %-7s findings %s' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$found"
  ((slow)) && printf ' (slow inputs kept: %s)' "$slow"
  printf '\n'
  rm -rf "$tmp"
}
export -f run_one
export build seconds

list=$build/fuzz/targets.txt
selected=("$@")
lines=()
while IFS='|' read -r name program corpus dict; do
  [[ -z $name ]] && continue
  if ((${#selected[@]})) && [[ ! " ${selected[*]} " == *" $name "* ]]; then continue; fi
  lines+=("$name|$program|$corpus|$dict")
done <"$list"
echo "fuzz: ${#lines[@]} targets, ${seconds} s each, ${jobs} side by side"
printf '%s\n' "${lines[@]}" | xargs -P "$jobs" -I{} bash -c 'IFS="|" read -r n p c d <<<"{}"; run_one "$n" "$p" "$c" "$d"'

# Crashes, leaks, time-outs and memory blow-ups count; inputs that were merely slow (over 10 s,
# often from a loaded machine) are kept beside them for a look but fail nothing.
total=$(find "$build/findings" -type f ! -name 'slow-unit-*' 2>/dev/null | wc -l)
if ((total)); then
  echo "fuzz: $total finding(s), saved under $build/findings/ (logs under $build/logs/)"
  exit 1
fi
echo "fuzz: no findings"
