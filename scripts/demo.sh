#!/usr/bin/env bash
# The main job: a setup run end to end on the bundled example, in a fresh machine root.
set -euo pipefail
build=${1:-build/release}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export TARVEX_MACHINE="$root/machine"
if [[ -x "$build/bin/regwalk" ]]; then
  "$build/bin/regwalk"
else
  echo "demo: nothing to run yet"
fi
