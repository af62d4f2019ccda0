#!/usr/bin/env python3
"""Fails when code outside the wizard's waits runs a loop of its own or waits for a window.

The run's cancel from outside (a signal) and a window destroyed from outside reach a waiting
window only where the wait asks after them at every turn: the Qt back end's one modal loop
(TQtBackend::RunModal, with the closing of every window that has a loop of its own on the
cancel), and the page waits of the dialog pool and the retry dialogs (which ask
SignalCancelRequested and FormWindowGone at every turn). A nested loop started anywhere else
(a Qt exec(), a QEventLoop, a static Qt box, a loop over processEvents or HandleMessage(true))
would wait past the cancel. Each site below is allowed with the reason it is safe; a new one
fails the check until it goes through the meeting point or is listed here with its reason.

Usage: modal-loop-guard.py SOURCE_DIR
"""
import os
import re
import sys

PATTERNS = {
    # Qt's own nested loops.
    "exec": re.compile(r"(\.|->|::)exec\s*\("),
    "QEventLoop": re.compile(r"\bQEventLoop\b(?!::)"),
    "processEvents": re.compile(r"\bprocessEvents\s*\("),
    "static Qt box": re.compile(
        r"\b(QMessageBox::(warning|information|critical|question|about)|"
        r"Q(File|Input|Color|Font)Dialog::get\w*)\s*\("),
    # Waits on the back end's events.
    "HandleMessage(true)": re.compile(r"\bHandleMessage\s*\(\s*true\s*\)"),
    "WaitForEvents": re.compile(r"\bWaitForEvents\s*\("),
    "RunModal": re.compile(r"\bRunModal\s*\("),
    # A wait on a window's visibility outside the modal loop.
    "visibility wait": re.compile(r"\bwhile\s*\(.*[Vv]isible"),
}

QT = "platform/vcl/qt/QtBackend.cpp"
LOOP = "platform/vcl/src/MessageLoop.cpp"
ALLOWED = {
    (QT, "processEvents"): (3, "DeliverEvents and WaitForEvents are the back end's event pump, the one every wait "
                               "turns through (RunModal asks the cancel and the window's end between turns); "
                               "PresentDialog's single pass only lays the dialog out before its picture is saved"),
    (QT, "WaitForEvents"): (3, "the pump itself, its ProcessEvents, and RunModal's turn"),
    (QT, "RunModal"): (5, "the meeting point and its callers: popup menu, message box, picker, dialog window"),
    (LOOP, "WaitForEvents"): (1, "HandleMessage's own wait, woken by the cancel (CancelModalLoops wakes the loop)"),
    ("platform/vcl/include/vcl/MessageLoop.h", "WaitForEvents"): (1, "the pump's interface"),
    ("engine/dialogs/src/DialogPool.cpp", "HandleMessage(true)"): (
        2, "the page's wait: every turn asks SignalCancelRequested and FormWindowGone"),
    ("engine/dialogs/src/RetryDialogs.cpp", "HandleMessage(true)"): (
        1, "the retry dialog's wait: every turn asks SignalCancelRequested and FormWindowGone"),
}

SKIP_DIRS = {"tests", "testing", "fuzz", "bench", "build", ".git", "examples", "docs"}
ROOTS = ["platform", "outside", "engine", "tools", "imaging"]


# A file holding none of these cannot match: it is not read line by line.
QUICK = re.compile(r"exec|QEventLoop|processEvents|QMessageBox::|Dialog::get|HandleMessage|WaitForEvents|RunModal|"
                   r"while\s*\(.*[Vv]isible")


def code_lines(text):
    in_block = False
    for line in text.splitlines():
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
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                if not QUICK.search(text):
                    continue
                for number, line in enumerate(code_lines(text), 1):
                    for kind, pattern in PATTERNS.items():
                        if pattern.search(line):
                            key = (rel, kind)
                            found[key] = found.get(key, 0) + 1
                            where.setdefault(key, []).append(number)
    failures = []
    for key, count in sorted(found.items()):
        allowed = ALLOWED.get(key, (0, None))[0]
        if count > allowed:
            failures.append(f"{key[0]}: {count} use(s) of {key[1]} (lines {where[key]}), {allowed} allowed: a nested loop "
                            f"or a wait for a window outside the modal loop; go through RunModal or the page wait, "
                            f"or list it in {os.path.basename(__file__)} with why the cancel and a window's end "
                            f"still reach it")
    for key, (count, _) in sorted(ALLOWED.items()):
        if found.get(key, 0) < count:
            failures.append(f"{key[0]}: {found.get(key, 0)} use(s) of {key[1]}, {count} listed: lower the allowed count")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
