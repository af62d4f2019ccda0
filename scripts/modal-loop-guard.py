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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guard_scan import code_lines, read_code, scan, verdict  # noqa: E402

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
    "visibility wait": re.compile(r"\bwhile\s*\(.*([Vv]isible|Showing)"),
    # A loop over the message pump, whatever it waits for.
    "pump loop": re.compile(r"\b(while|for)\s*\(.*\bProcessMessages\s*\("),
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

ROOTS = ["platform", "outside", "engine", "tools", "imaging"]


# A file holding none of these cannot match: it is not read line by line.
QUICK = re.compile(r"exec|QEventLoop|processEvents|QMessageBox::|Dialog::get|HandleMessage|WaitForEvents|RunModal|"
                   r"while\s*\(.*([Vv]isible|Showing)|ProcessMessages")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    found, where = scan(sys.argv[1], ROOTS, PATTERNS, quick=QUICK)
    failures = verdict(found, where, ALLOWED, lambda rel, kind, count, lines, allowed: (
        f"{rel}: {count} use(s) of {kind} (lines {lines}), {allowed} allowed: a nested loop or a wait for a "
        f"window outside the modal loop; go through RunModal or the page wait, or list it in "
        f"{os.path.basename(__file__)} with why the cancel and a window's end still reach it"))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
