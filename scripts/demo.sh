#!/usr/bin/env bash
# The main job: the bundled example setup built and run end to end on a fresh machine root,
# after a short walk through the machine's registry views.
set -euo pipefail
build=${1:-build/release}
if [[ -x "$build/bin/regwalk" ]]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-regwalk-XXXXXX")
  trap 'rm -rf "$root"' EXIT
  echo "== registry views of a fresh machine"
  TARVEX_MACHINE="$root/machine" "$build/bin/regwalk"
  echo
fi
bash "$(dirname "$0")/../examples/run-demo.sh" "$build"
