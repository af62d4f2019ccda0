#!/usr/bin/env python3
"""Fails when imaging code writes into an existing file outside the TIFF editors' meeting point.

An edit of a TIFF file may write only into bytes that no reader of any page or sub-image reads,
and a failed edit must leave the file byte for byte, its length included. Both hold where the
edit goes through the meeting point: directories_stand_alone (every byte any reader reads, from
reader_spans) before the first write, and a tiff_edit_undo alive from the first write to the
end (it saves what each write replaces and cuts the file back on failure). A file opened for
update, or a write at a position of a tiff_file, anywhere else would bypass both. Each site below
is allowed with the reason it is safe; a new one fails the check until it goes through the
meeting point or is listed here with its reason. A file that edits an existing TIFF must also
name both parts of the meeting point.

Usage: tiff-edit-guard.py SOURCE_DIR
"""
import os
import re
import sys

PATTERNS = {
    # Opening a file for update (it keeps its bytes and takes writes).
    "update open": re.compile(r"\b(open_image_file|open_host_file|fopen|open_tiff|TIFFOpen)\s*\(.*\"(r\+|w\+|a)b?\+?\""),
    # A write at a position of an open TIFF file.
    "positioned write": re.compile(r"\.(write_at|write16|write32|write_directory)\s*\("),
}

EDIT = "edits an existing TIFF: directories_stand_alone before, tiff_edit_undo from the first write"
ALLOWED = {
    ("imaging/codec/src/tiff_tags.cpp", "update open"): (
        2, "add_tag_value (" + EDIT + "); CodrelTiffType opens for update only to read the signature"),
    ("imaging/codec/src/tiff_tags.cpp", "positioned write"): (5, "add_tag_value: " + EDIT),
    ("imaging/codec/src/tiff_append.cpp", "update open"): (
        2, "the target (" + EDIT + "), or a new target removed again when the append fails"),
    ("imaging/codec/src/tiff_append.cpp", "positioned write"): (3, "append_page: " + EDIT),
    ("imaging/codec/src/tiff_replace.cpp", "update open"): (
        2, "the target (" + EDIT + ") and the page's own temporary file"),
    ("imaging/codec/src/tiff_replace.cpp", "positioned write"): (
        3, "the in-place link (" + EDIT + "); the rebuilt file's header, in a temporary file"),
    ("imaging/codec/src/tiff_edit.cpp", "positioned write"): (
        2, "complete_chain_end and copy_tiff_bytes, which write only past the file's end (cut back by the "
           "undo their callers hold)"),
    ("imaging/codec/src/jpeg_codec.cpp", "update open"): (
        1, "the JFIF density of the JPEG file the writer has just made (a staged or temporary file, "
           "never the caller's file in place)"),
}
MEETING = ("directories_stand_alone", "tiff_edit_undo")
EDITORS = ["imaging/codec/src/tiff_tags.cpp", "imaging/codec/src/tiff_append.cpp", "imaging/codec/src/tiff_replace.cpp"]

SKIP_DIRS = {"tests", "testing", "fuzz", "bench", "build", ".git", "examples", "docs"}
ROOTS = ["imaging"]


def code_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        in_block = False
        for line in f:
            if in_block:
                end = line.find("*/")
                if end < 0:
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


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    source = sys.argv[1]
    found = {}
    where = {}
    for root in ROOTS:
        for folder, dirs, files in os.walk(os.path.join(source, root)):
            dirs[:] = [d for d in dirs if d not in SKIP_DIRS]
            for name in files:
                if not name.endswith((".cpp", ".h", ".c", ".hpp")):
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
            failures.append(f"{key[0]}: {count} {key[1]}(s) (lines {where[key]}), {allowed} allowed: a write into an "
                            f"existing file outside the TIFF editors' meeting point; go through "
                            f"directories_stand_alone and tiff_edit_undo, or list it in {os.path.basename(__file__)} "
                            f"with why no byte a reader reads changes and a failure leaves the file as it was")
    for key, (count, _) in sorted(ALLOWED.items()):
        if found.get(key, 0) < count:
            failures.append(f"{key[0]}: {found.get(key, 0)} {key[1]}(s), {count} listed: lower the allowed count")
    for rel in EDITORS:
        text = "\n".join(code_lines(os.path.join(source, rel)))
        for name in MEETING:
            if name not in text:
                failures.append(f"{rel}: edits an existing TIFF without {name}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
