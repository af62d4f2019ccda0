#!/usr/bin/env bash
# Runs the example setup of a build folder on a machine of its own and shows what it did.
#   examples/run-demo.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
setup="$build/examples/example-setup"
[[ -x "$setup" ]] || cmake --build "$build" --target example_setup
machine_dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-demo-XXXXXX")
trap 'rm -rf "$machine_dir"' EXIT
export TARVEX_MACHINE="$machine_dir/machine"

echo "== silent run of $setup"
set +e
"$setup" /s '/l=C:\demo.log' INSTALLDIR='C:\Demo'
code=$?
set -e
echo "exit code: $code"
echo "== setup log (C:\\demo.log)"
iconv -f UTF-16LE -t UTF-8 "$TARVEX_MACHINE/drive_c/demo.log" 2>/dev/null || cat "$TARVEX_MACHINE/drive_c/demo.log"
echo "== C:\\tarvex-demo.txt, written by the script"
cat "$TARVEX_MACHINE/drive_c/tarvex-demo.txt" 2>/dev/null || echo "(not written)"
echo "== temporary folder after the run (the support folder is gone)"
ls -A "$TARVEX_MACHINE/drive_c/Users/"*/AppData/Local/Temp/ 2>/dev/null || true
exit "$code"
