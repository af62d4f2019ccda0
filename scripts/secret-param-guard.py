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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guard_scan import code_lines, read_code, scan, verdict  # noqa: E402

# A password (or a field of one) assigned from, or queued as a secret from, an expansion other
# than ExpandSecretParam.
PATTERNS = {
    "password expansion": re.compile(r"(?i)passw\w*\s*=\s*(ExpandVars|PathParam|TranslatedParam|ExpandVarsQuoted)\s*\("),
    "secret queued": re.compile(r"Queue\w*Property\s*\(.*(ExpandVars|PathParam|TranslatedParam)\s*\(.*,\s*true\s*\)"),
}
ALLOWED = {}
ROOTS = ["engine"]
SKIP_DIRS = {"tests", "fuzz", "build", ".git"}


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    found, where = scan(sys.argv[1], ROOTS, PATTERNS, skip_dirs=SKIP_DIRS)
    failures = verdict(found, where, ALLOWED, lambda rel, kind, count, lines, allowed: (
        f"{rel}: {count} {kind}(s) (lines {lines}), {allowed} allowed: a password parameter expanded outside "
        f"ExpandSecretParam; use it, or list the site in {os.path.basename(__file__)} with why no log shows the "
        f"secret's variables"))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
