#!/usr/bin/env python3
"""The symbol guard's own test: plausible lines that go around a meeting point, each compiled
alone as if it stood in a file of the tree, must be refused; lines that keep to the meeting
points must pass.

Usage: symbol-guard-plants.py SOURCE_DIR CXX
"""
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

# (where the line is planted, the headers it needs, the line inside a function, what the guard
# must say; None: a line that keeps to the meeting points, which the guard lets through)
CASES = [
    ("engine/install/src/native/NativeFiles.cpp", ["filesystem"],
     "std::filesystem::permissions(host, std::filesystem::perms::owner_all);", "attributes"),
    ("platform/machine/src/paths.cpp", ["fcntl.h", "sys/stat.h"], "::fchmodat(AT_FDCWD, host, 0644, 0);",
     "attributes"),
    ("imaging/codec/src/tiff_writer.cpp", ["utime.h"], "utime(host, nullptr);", "attributes"),
    ("engine/statements/src/FileStatements.cpp", ["filesystem"], "std::filesystem::resize_file(host, 12);",
     "attributes"),
    ("engine/statements/src/ProgramStatements.cpp", ["sys/wait.h"], "int s = 0; ::waitpid(pid, &s, 0);", "waits"),
    ("engine/install/src/msi/MsiRunner.cpp", ["thread"], "std::thread helper([] {}); helper.join();", "waits"),
    ("platform/win32/src/files.cpp", ["poll.h"], "::poll(nullptr, 0, 5000);", "waits"),
    ("engine/install/src/native/NativeSpool.cpp", ["thread", "chrono"],
     "std::this_thread::sleep_for (std::chrono::milliseconds(5));", "waits"),
    ("tools/tvxmachine/main.cpp", ["sys/file.h"], "::flock(pid, LOCK_EX);", "waits"),
    ("engine/dialogs/src/DialogPool.cpp", ["vcl/MessageLoop.h"],
     "const bool showing = pid > 0; while (showing) vcl::Application().ProcessMessages();", "engine waits"),
    ("engine/statements/src/PluginStatements.cpp", ["com/variant.h"],
     "VARIANT v; VariantInit(&v); VariantClear(&v);", "freeing"),
    ("platform/machine/src/stores.cpp", ["stdlib.h"], "char name[] = \"aXXXXXX.tmp\"; ::mkstemps(name, 4);",
     "files beside"),
    ("imaging/codec/src/tiff_append.cpp", ["stdio.h"], "FILE* f = fopen(host, \"rb+\"); (void)f;",
     "image files"),
    ("engine/statements/src/FileStatements.cpp", ["machine/paths.h"],
     "machine::WalkScope held; (void)machine::WalkedFolder(host);", "walk holds"),
    ("engine/install/src/native/NativeUndo.cpp", ["sys/stat.h"], "::fchmod(pid, 0644);", None),
    ("engine/system/src/ProcessLaunch.cpp", ["signal.h"], "(void)::kill(pid, 0);", None),
    ("imaging/components/rastora/src/rastora_object.cpp", ["com/variant.h"],
     "VARIANT v; VariantInit(&v); VariantClear(&v);", None),
]


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    source, cxx = argv
    guard = os.path.join(source, "scripts", "symbol-guard.py")
    includes = []
    for module in ("platform/vcl", "platform/rtl", "platform/win32", "platform/com", "platform/machine"):
        includes += ["-I", os.path.join(source, module, "include")]
    failures = 0
    flags = ["-std=c++20", "-O2", "-w"] + includes
    with tempfile.TemporaryDirectory(prefix="tvx-symbol-guard-") as work:
        def compile_case(numbered):
            number, (path, headers, line, _) = numbered
            src = os.path.join(work, f"plant{number}.cpp")
            with open(src, "w") as f:
                f.write("".join(f"#include <{h}>\n" for h in headers) + 
                        "void planted(const char* host, int pid) {\n  " + line +
                        "\n  (void)host; (void)pid;\n}\n")
            done = subprocess.run([cxx, "-c", src, "-o", src[:-4] + ".o"] + flags, capture_output=True, text=True)
            return None if done.returncode == 0 else f"FAILED to compile the line for {path}: {line}\n{done.stderr[-2000:]}"

        with ThreadPoolExecutor(max_workers=2) as pool:
            for said in pool.map(compile_case, enumerate(CASES)):
                if said:
                    print(said)
                    failures += 1
        if failures:
            return 1
        # One run of the guard reads every object, each as the file it was planted in.
        args = [sys.executable, guard]
        for number, (path, _, _, _) in enumerate(CASES):
            args += ["--object", os.path.join(work, f"plant{number}.o"), "--as", path]
        said = subprocess.run(args, capture_output=True, text=True).stdout.splitlines()
        for path, _, line, rule in CASES:
            refused = [s for s in said if f"({path})" in s]
            if rule is None and refused:
                print(f"FAILED: a line that keeps to the meeting points was refused in {path}: {line}\n" + "\n".join(refused))
                failures += 1
            elif rule is not None and not any(s.startswith(f"symbol guard ({rule})") for s in refused):
                print(f"FAILED: planted in {path}, not refused by the rule '{rule}': {line}")
                failures += 1
    total = len(CASES)
    print(f"{total - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
