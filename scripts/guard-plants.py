#!/usr/bin/env python3
"""The source guards' own test: each plausible line that goes around a meeting point is planted
in a copy of the tree, and the guard of that meeting point must refuse the copy (while it passes
the tree as it is).

Usage: guard-plants.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

# (guard, file the line is planted in, the line)
CASES = [
    ("tiff-edit-guard.py", "imaging/codec/src/tiff_writer.cpp", 'FILE* f = fopen(path, "rb+");'),
    ("tiff-edit-guard.py", "imaging/codec/src/tiff_writer.cpp", 'unique_file f = open_image_file (path, "ab");'),
    ("modal-loop-guard.py", "engine/dialogs/src/DialogPool.cpp",
     "while (form.Showing) vcl::Application().ProcessMessages();"),
    ("modal-loop-guard.py", "platform/vcl/src/Components.cpp",
     "for (int i = 0; i < 10; ++i) Application().ProcessMessages();"),
    ("check-boundary.sh", "imaging/codec/src/compress_entry.cpp",
     'const std::string line = "conv -d=\\"" + folder + "\\" -nodlg";'),
]
ROOTS = ["engine", "platform", "outside", "tools", "imaging"]


def run_guard(guard, tree):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), guard)
    command = ["bash", script, tree] if guard.endswith(".sh") else [sys.executable, script, tree]
    return subprocess.run(command, capture_output=True, text=True)


def main(argv):
    if len(argv) != 1:
        print(__doc__)
        return 2
    source = argv[0]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="tvx-guard-plants-") as tree:
        for root in ROOTS:
            shutil.copytree(os.path.join(source, root), os.path.join(tree, root),
                            ignore=lambda d, names: [n for n in names if not os.path.isdir(os.path.join(d, n)) and
                                                     not n.endswith((".cpp", ".h", ".c", ".hpp"))])
        for guard in sorted({c[0] for c in CASES}):
            done = run_guard(guard, tree)
            if done.returncode != 0:
                print(f"FAILED: {guard} refuses the tree as it is:\n{done.stdout}{done.stderr}")
                failures += 1
        for guard, path, line in CASES:
            target = os.path.join(tree, path)
            with open(target, encoding="utf-8", errors="replace") as f:
                kept = f.read()
            with open(target, "w", encoding="utf-8") as f:
                f.write(kept + "\n" + line + "\n")
            done = run_guard(guard, tree)
            if done.returncode == 0 or os.path.basename(path) not in done.stdout:
                print(f"FAILED: {guard} let through a line planted in {path}: {line}\n{done.stdout}")
                failures += 1
            with open(target, "w", encoding="utf-8") as f:
                f.write(kept)
    total = len(CASES) + len({c[0] for c in CASES})
    print(f"{total - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
