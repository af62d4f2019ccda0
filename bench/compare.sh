#!/usr/bin/env bash
# The common path beside its peers, in one run: a native install of 10,000 files beside `cp -r`,
# its rollback beside `rm -r`, and a 100-page Group 4 TIFF converted to PDF beside tiff2pdf.
# With a second build folder (the tree before a change, built the same way), each figure is
# measured for both, one after the other, so that the two are compared in the same hour.
#   [ROUNDS=N] bench/compare.sh BUILD_DIR [BEFORE_BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rounds=${ROUNDS:-3}
builds=("$1")
[ $# -ge 2 ] && builds+=("$2")

ratio() { sed -n 's/^ratio: *//p'; }
for build in "${builds[@]}"; do
  build=$(cd "$build" && pwd)
  echo "== $build"
  install=$(ROUNDS=$rounds sh "$here/install/native_install.sh" "$build")
  echo "$install" | sed 's/^/  install: /'
  rollback=$(ROUNDS=$rounds sh "$here/install/native_rollback.sh" "$build")
  echo "$rollback" | sed 's/^/  rollback: /'
  if [ -x "$build/bin/bench_pdf" ]; then
    "$build/bin/bench_pdf" 2>&1 | grep -E "^(Tiff2pdf|Pagrin)|time /|size /" | sed 's/^/  pdf: /'
  else
    echo "  pdf: $build has no bench_pdf (configure it with -DTVX_BENCH=ON)"
  fi
  echo "  install/cp -r: $(echo "$install" | ratio)   rollback/rm -r: $(echo "$rollback" | ratio)"
done
