#!/bin/sh
# Installs a payload of 10,000 files (mixed sizes, about 200 MB, made here) through one
# Install Files statement of a built setup run silently on a fresh machine, copies the same
# tree with `cp -r`, and prints both times and their ratio.
#   [ROUNDS=N] bench/install/native_install.sh BUILD_DIR [FILES] [MEGABYTES]
set -eu
build=$(cd "$1" && pwd)
files=${2:-10000}
megabytes=${3:-200}
work=$(mktemp -d "${TMPDIR:-/tmp}/tvx-install-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$files" "$megabytes" <<'PY'
import os, random, sys
work, count, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(16)
# Mostly small files, some medium, a few large: scaled to the total asked for.
weights = [rng.choice([1] * 70 + [8] * 25 + [80] * 5) * rng.uniform(0.5, 1.5) for _ in range(count)]
scale = mb * 1024 * 1024 / sum(weights)
os.makedirs(os.path.join(work, "support"))
open(os.path.join(work, "support", "readme.txt"), "w").write("support\n")
lines = []
for i, w in enumerate(weights):
    folder = "%02d" % (i % 100)
    base = os.path.join(work, "data", "OFFLINE", "0000000A", folder)
    os.makedirs(base, exist_ok=True)
    name = "f%05d.bin" % i
    with open(os.path.join(base, name), "wb") as f:
        f.write(os.urandom(max(1, int(w * scale))))
    lines += ["Line = OFFLINE\\0000000A\\%s\\%s" % (folder, name), "Line = %s" % folder]
with open(os.path.join(work, "setup.tvs"), "w") as f:
    f.write("[Setup]\nProductCode = {B0B0B0B0-0000-4000-8000-000000000001}\nProductTitle = Bench\n"
            "Version = 1.0\nRevisionCode = {B0B0B0B0-0000-4000-8000-000000000002}\n"
            "DefaultLanguage = English\n"
            "[Statement]\nCommand = Set Variable\nParam = NATIVE_ENGINE\nParam = TRUE\n"
            "[Statement]\nCommand = Install Files\nParam =\nParam =\nParam = C:\\Bench\n"
            + "".join("Param = FALSE\n" for _ in range(9)) +
            "[CommandHeaders]\n0000000A = 1\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n"
            + "\n".join(lines) + "\n")
PY

"$build/bin/tvxbuild" --support "$work/support" "$work/setup.tvs" "$work/setup" >/dev/null
# Each round installs on a fresh machine and copies into a fresh folder; on a shared machine
# the best time of each over ROUNDS rounds (default 1) gives the steadier ratio.
rounds=${ROUNDS:-1}
now() { date +%s.%N; }
best_setup=
best_cp=
round=0
while [ "$round" -lt "$rounds" ]; do
  rm -rf "$work/machine" "$work/cp-copy"
  export TARVEX_MACHINE="$work/machine"
  sync
  t0=$(now)
  ${TVX_BENCH_WRAP:-} "$work/setup" /s
  t1=$(now)
  cp -r "$work/data/OFFLINE/0000000A" "$work/cp-copy"
  t2=$(now)
  installed=$(find "$work/machine/drive_c/Bench" -type f | wc -l)
  [ "$installed" -eq "$files" ] || { echo "installed $installed of $files files" >&2; exit 1; }
  best_setup=$(python3 -c "import sys; a=float(sys.argv[1])-float(sys.argv[2]); b=sys.argv[3]; print(min(a, float(b)) if b else a)" "$t1" "$t0" "$best_setup")
  best_cp=$(python3 -c "import sys; a=float(sys.argv[1])-float(sys.argv[2]); b=sys.argv[3]; print(min(a, float(b)) if b else a)" "$t2" "$t1" "$best_cp")
  round=$((round + 1))
done

python3 - "$best_setup" "$best_cp" "$files" "$megabytes" "$rounds" <<'PY'
import sys
setup, cp = float(sys.argv[1]), float(sys.argv[2])
print("files: %s, payload: %s MB, rounds: %s (best of each)" % (sys.argv[3], sys.argv[4], sys.argv[5]))
print("setup (Install Files): %.2f s" % setup)
print("cp -r:                 %.2f s" % cp)
print("ratio:                 %.2f" % (setup / cp))
PY
