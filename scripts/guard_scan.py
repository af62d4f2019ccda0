"""The scan the source guards share: code lines without comments, counts of pattern hits per
file and kind, and the verdict against an allow-list of counts with reasons.

A guard names its patterns (kind -> compiled expression) and its allow-list
((file, kind) -> (count, why)); a file with more hits of a kind than listed fails, and so does a
listed count no file reaches any more (the list is kept exact, so a removed site frees no slot
for a new one).
"""
import os
import re

SOURCE_SUFFIXES = (".cpp", ".h", ".c", ".hpp")
SKIP_DIRS = {"tests", "testing", "fuzz", "bench", "build", ".git", "examples", "docs"}


def code_lines(text):
    """The lines of C or C++ text with their comments blanked (line numbers kept)."""
    in_block = False
    for line in text.splitlines():
        if in_block:
            end = line.find("*/")
            if end < 0:
                yield ""
                continue
            line = line[end + 2:]
            in_block = False
        line = re.sub(r"/\*.*?\*/", "", line)
        start = line.find("/*")
        if start >= 0:
            line = line[:start]
            in_block = True
        cut = line.find("//")
        if cut >= 0:
            line = line[:cut]
        yield line


def read_code(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def scan(source, roots, patterns, quick=None, skip_dirs=SKIP_DIRS):
    """Hits of each pattern per (file, kind): counts and line numbers. A file in which `quick`
    finds nothing is not read line by line."""
    found, where = {}, {}
    for root in roots:
        for folder, dirs, files in os.walk(os.path.join(source, root)):
            dirs[:] = [d for d in dirs if d not in skip_dirs]
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, source).replace(os.sep, "/")
                text = read_code(path)
                if quick is not None and not quick.search(text):
                    continue
                for number, line in enumerate(code_lines(text), 1):
                    for kind, pattern in patterns.items():
                        if pattern.search(line):
                            key = (rel, kind)
                            found[key] = found.get(key, 0) + 1
                            where.setdefault(key, []).append(number)
    return found, where


def verdict(found, where, allowed, over):
    """Failures: a (file, kind) with more hits than allowed (`over(file, kind, count, lines,
    allowed)` says what to do), and a listed count no longer reached."""
    failures = []
    for key, count in sorted(found.items()):
        limit = allowed.get(key, (0, None))[0]
        if count > limit:
            failures.append(over(key[0], key[1], count, where[key], limit))
    for key, (count, _) in sorted(allowed.items()):
        if found.get(key, 0) < count:
            failures.append(f"{key[0]}: {found.get(key, 0)} {key[1]}(s), {count} listed: lower the allowed count")
    return failures
