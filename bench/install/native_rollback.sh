#!/bin/sh
# Installs a tree of 10,000 small files in 100 folders through one Install Files statement
# of a built setup run silently on a fresh machine, lets the next native action fail
# (TARVEX_NATIVE_FAULT) so that the install is rolled back, and compares the rollback's time
# with `rm -r` of the same tree.
#   [ROUNDS=N] bench/install/native_rollback.sh BUILD_DIR [FILES]
# The rollback's time is the failed run's time less the time of the same run without the
# fault (which installs and stops); `rm -r` removes the tree that run left.
set -eu
build=$(cd "$1" && pwd)
files=${2:-10000}
work=$(mktemp -d "${TMPDIR:-/tmp}/tvx-rollback-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$files" <<'PY'
import os, random, sys
work, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(19)
os.makedirs(os.path.join(work, "support"))
open(os.path.join(work, "support", "readme.txt"), "w").write("support\n")
lines = []
for i in range(count):
    folder = "%02d" % (i % 100)
    base = os.path.join(work, "data", "OFFLINE", "0000000A", folder)
    os.makedirs(base, exist_ok=True)
    name = "f%05d.bin" % i
    with open(os.path.join(base, name), "wb") as f:
        f.write(os.urandom(rng.choice([64, 512, 2048, 8192, 16384])))
    lines += ["Line = OFFLINE\\0000000A\\%s\\%s" % (folder, name), "Line = %s" % folder]
with open(os.path.join(work, "setup.tvs"), "w") as f:
    f.write("[Setup]\nProductCode = {B0B0B0B0-0000-4000-8000-000000000011}\nProductTitle = Bench\n"
            "Version = 1.0\nRevisionCode = {B0B0B0B0-0000-4000-8000-000000000012}\n"
            "DefaultLanguage = English\n"
            "[Statement]\nCommand = Set Variable\nParam = NATIVE_ENGINE\nParam = TRUE\n"
            "[Statement]\nCommand = Set Variable\nParam = NATIVE_ERROR\nParam = ABORT\n"
            "[Statement]\nCommand = Install Files\nParam =\nParam =\nParam = C:\\Bench\n"
            + "".join("Param = FALSE\n" for _ in range(9)) +
            "[Statement]\nCommand = Create Folder\nParam = C:\\Failing\n"
            "[CommandHeaders]\n0000000A = 2\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n"
            + "\n".join(lines) + "\n")
PY

"$build/bin/tvxbuild" --support "$work/support" "$work/setup.tvs" "$work/setup" >/dev/null
rounds=${ROUNDS:-1}
now() { date +%s.%N; }
best() { python3 -c "import sys; a=float(sys.argv[1])-float(sys.argv[2]); b=sys.argv[3]; print(min(a, float(b)) if b else a)" "$@"; }
best_failed=
best_install=
best_rm=
round=0
while [ "$round" -lt "$rounds" ]; do
  # Install and roll back.
  rm -rf "$work/machine"
  export TARVEX_MACHINE="$work/machine"
  sync
  t0=$(now)
  TARVEX_NATIVE_FAULT=2 ${TVX_BENCH_WRAP:-} "$work/setup" /s || true
  t1=$(now)
  left=$(find "$work/machine/drive_c/Bench" -type f 2>/dev/null | wc -l)
  [ "$left" -eq 0 ] || { echo "the rollback left $left files" >&2; exit 1; }
  # Install only.
  rm -rf "$work/machine"
  sync
  t2=$(now)
  ${TVX_BENCH_WRAP:-} "$work/setup" /s
  t3=$(now)
  installed=$(find "$work/machine/drive_c/Bench" -type f | wc -l)
  [ "$installed" -eq "$files" ] || { echo "installed $installed of $files files" >&2; exit 1; }
  # No sync here: `rm -r` meets the tree as the rollback does, just written.
  t4=$(now)
  rm -r "$work/machine/drive_c/Bench"
  t5=$(now)
  best_failed=$(best "$t1" "$t0" "$best_failed")
  best_install=$(best "$t3" "$t2" "$best_install")
  best_rm=$(best "$t5" "$t4" "$best_rm")
  round=$((round + 1))
done

python3 - "$best_failed" "$best_install" "$best_rm" "$files" "$rounds" <<'PY'
import sys
failed, install, rm = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
rollback = max(failed - install, 0.0)
print("files: %s in 100 folders, rounds: %s (best of each)" % (sys.argv[4], sys.argv[5]))
print("install + rollback: %.2f s" % failed)
print("install only:       %.2f s" % install)
print("rollback:           %.2f s" % rollback)
print("rm -r:              %.2f s" % rm)
print("ratio:              %.2f" % (rollback / rm if rm > 0 else float("inf")))
PY
