#!/usr/bin/env bash
# The main job: the bundled example setup built and run end to end on a fresh machine root.
set -euo pipefail
build=${1:-build/release}
exec bash "$(dirname "$0")/../examples/run-demo.sh" "$build"
