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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guard_scan import code_lines, read_code, scan, verdict  # noqa: E402

PATTERNS = {
    # Opening a file for update (it keeps its bytes and takes writes).
    # (any mode with a '+' or an 'a': "r+b", "rb+", "w+bx", "ab" ...; a blank before the parenthesis too)
    "update open": re.compile(r"\b(open_image_file|open_host_file|fopen|fdopen|freopen|open_tiff|TIFFOpen)\s*\(.*\"[rwa]?[bt]?(\+|a)[bt+x]*\""),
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
    ("imaging/components/common/src/component_core.cpp", "update open"): (
        1, "the component log: text appended to a log file the caller named, never an image"),
    ("imaging/runtime/gravix/src/qx_critical_errors.cpp", "update open"): (
        1, "the critical-error log: text appended to a log file, never an image"),
    ("imaging/codec/src/jpeg_codec.cpp", "update open"): (
        1, "the JFIF density of the JPEG file the writer has just made (a staged or temporary file, "
           "never the caller's file in place)"),
}
MEETING = ("directories_stand_alone", "tiff_edit_undo")
EDITORS = ["imaging/codec/src/tiff_tags.cpp", "imaging/codec/src/tiff_append.cpp", "imaging/codec/src/tiff_replace.cpp"]

ROOTS = ["imaging"]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    source = sys.argv[1]
    found, where = scan(source, ROOTS, PATTERNS)
    failures = verdict(found, where, ALLOWED, lambda rel, kind, count, lines, allowed: (
        f"{rel}: {count} {kind}(s) (lines {lines}), {allowed} allowed: a write into an existing file outside the "
        f"TIFF editors' meeting point; go through directories_stand_alone and tiff_edit_undo, or list it in "
        f"{os.path.basename(__file__)} with why no byte a reader reads changes and a failure leaves the file as "
        f"it was"))
    for rel in EDITORS:
        text = "\n".join(code_lines(read_code(os.path.join(source, rel))))
        for name in MEETING:
            if name not in text:
                failures.append(f"{rel}: edits an existing TIFF without {name}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
