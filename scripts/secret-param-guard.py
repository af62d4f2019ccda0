#!/usr/bin/env python3
"""Fails when a statement expands a password parameter outside the secrets' meeting point.

A value that goes to a password parameter is a secret: the variables it names are hidden in
every log the installer road writes. That holds where the statement expands the parameter with
ExpandSecretParam (it marks the variables, then expands). A password expanded with ExpandVars or
a path expansion (which would also change the secret's backslashes) would leave its variables
in the clear in the setup log. Each exception is listed with why it is safe; a new site fails
the check until it goes through ExpandSecretParam or is listed here with its reason.

Usage: secret-param-guard.py SOURCE_DIR
"""
import os
import re
import sys

# A password (or a field of one) assigned from, or queued as a secret from, an expansion other
# than ExpandSecretParam.
PATTERNS = {
    "password expansion": re.compile(r"(?i)passw\w*\s*=\s*(ExpandVars|PathParam|TranslatedParam|ExpandVarsQuoted)\s*\("),
    "secret queued": re.compile(r"Queue\w*Property\s*\(.*(ExpandVars|PathParam|TranslatedParam)\s*\(.*,\s*true\s*\)"),
}
ALLOWED = {}
ROOTS = ["engine"]
SKIP_DIRS = {"tests", "fuzz", "build", ".git"}


def code_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            cut = line.find("//")
            yield line[:cut] if cut >= 0 else line


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    source = sys.argv[1]
    found, where = {}, {}
    for root in ROOTS:
        for folder, dirs, files in os.walk(os.path.join(source, root)):
            dirs[:] = [d for d in dirs if d not in SKIP_DIRS]
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, source).replace(os.sep, "/")
                for number, line in enumerate(code_lines(path), 1):
                    for kind, pattern in PATTERNS.items():
                        if pattern.search(line):
                            key = (rel, kind)
                            found[key] = found.get(key, 0) + 1
                            where.setdefault(key, []).append(number)
    failures = []
    for key, count in sorted(found.items()):
        allowed = ALLOWED.get(key, (0, None))[0]
        if count > allowed:
            failures.append(f"{key[0]}: {count} {key[1]}(s) (lines {where[key]}), {allowed} allowed: a password "
                            f"parameter expanded outside ExpandSecretParam; use it, or list the site in "
                            f"{os.path.basename(__file__)} with why no log shows the secret's variables")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
