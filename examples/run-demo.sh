#!/usr/bin/env bash
# Runs the example setup of a build folder on machines of its own and shows what it did:
# first silently, then as a user would, on the Qt back end without a screen
# (QT_QPA_PLATFORM=offscreen), walking every page from demo-input.txt and saving a picture of
# each page shown under the build folder.
#   examples/run-demo.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
here=$(cd "$(dirname "$0")" && pwd)
setup="$build/examples/example-setup"
[[ -x "$setup" ]] || cmake --build "$build" --target example_setup
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT

show_run() {
  local machine=$1 code=$2
  echo "exit code: $code"
  echo "== variables the wizard wrote (C:\\tarvex-demo.txt)"
  cat "$machine/drive_c/tarvex-demo.txt" 2>/dev/null || echo "(not written)"
  echo
}

echo "== silent run of $setup"
export TARVEX_MACHINE="$work/silent/machine"
set +e
"$setup" /s '/l=C:\demo.log'
code=$?
set -e
echo "== setup log (C:\\demo.log)"
log="$TARVEX_MACHINE/drive_c/demo.log"
if [[ ! -f $log ]]; then
  echo "(no setup log was written)"
else
  iconv -f UTF-16LE -t UTF-8 "$log" 2>/dev/null || cat "$log"
fi
show_run "$TARVEX_MACHINE" "$code"
silent_code=$code

shots="$build/demo-shots"
rm -rf "$shots"
mkdir -p "$shots"
echo "== wizard run on Qt offscreen, driven by examples/demo-input.txt"
export TARVEX_MACHINE="$work/wizard/machine"
set +e
TARVEX_UI=qt QT_QPA_PLATFORM=offscreen TARVEX_UI_SCRIPT="$here/demo-input.txt" TARVEX_UI_SHOTS="$shots" \
  "$setup" '/l=C:\wizard.log'
code=$?
set -e
show_run "$TARVEX_MACHINE" "$code"
echo "== pictures of the pages shown ($shots)"
if compgen -G "$shots/*.png" >/dev/null; then
  ls -1 "$shots"
else
  echo "(none: this build's user interface back end saves no pictures)"
fi
# The demo fails when either setup did: its exit code is the demo's.
if ((silent_code != 0)); then
  echo "demo: the silent run ended with exit code $silent_code" >&2
  exit "$silent_code"
fi
if ((code != 0)); then
  echo "demo: the wizard run ended with exit code $code" >&2
  exit "$code"
fi
