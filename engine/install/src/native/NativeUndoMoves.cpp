// The undo steps of moved files: a move goes back, a replacement waiting for the next start is
// cancelled.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NativeAction.h"
#include "NativeUndoLog.h"
#include "NativeUndoParts.h"
#include "SharedFiles.h"
#include "install/ProductState.h"
#include "install/SetupLog.h"
#include "machine/database.h"
#include "machine/fault.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "script/EngineGlobals.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "system/FileUtils.h"
#include "system/ProcessLaunch.h"
#include "system/SystemInfo.h"
#include "system/kscriptexec.h"
#include "system/LibFusion.h"
#include "script/CompiledScript.h"
#include "system/uRegEx.h"
#include "win32/cmdline.h"
#include "win32/error.h"
#include "win32/desktop.h"
#include "win32/inifile.h"
#include "win32/message.h"
#include "win32/registry.h"

namespace tarvex {
namespace undo {

// A file the install moved goes back where it came from, unless something took its place.
void UndoMove(TUndoRun& r, const std::string& moved, const std::string& origin) {
    r.Progress(moved);
    if (r.stop || !FileThere(moved)) return;
    if (FileThere(origin) || FolderThere(origin)) {
        WriteSetupLog("          < " + origin + " is there again: " + moved + " stays >");
        return;
    }
    r.Step(
        [&](DWORD& code) {
            if (MoveFileExA(moved.c_str(), origin.c_str(), MOVEFILE_COPY_ALLOWED)) return true;
            code = GetLastError();
            return false;
        },
        moved + "\r->\r" + origin, "          < " + moved + " -> " + origin + " >");
}

// A replacement still waiting for the next start is cancelled and its new file taken away (a
// file the install moved goes back where it came from), with the copy kept of the file in
// place, which was never replaced. An empty target: the deletion of a file moved aside.
// Once the next start has put the new file in place, only a moved file goes back, as any moved
// file does.
// The original of a file in use that the install moved aside, left to go at the next start:
// it goes now when nothing holds it any more, and its deletion at the next start with it
// (deleted first, so that a run again finds it gone and only cancels).
void UndoAsideDeletion(TUndoRun& r, const std::string& aside) {
    r.Progress(aside);
    if (r.stop) return;
    if (FileThere(aside) && !DeleteFileA(aside.c_str()) && FileThere(aside)) {
        WriteSetupLog("          < " + aside + " is still in use: it goes at the next start >");
        return;
    }
    CancelReplaceAtReboot(aside, "");
    WriteSetupLog("          < " + aside + " >");
}

void UndoPendingMove(TUndoRun& r, const std::string& staging, const std::string& target, const std::string& origin,
                     const std::string& keptCopy) {
    if (target.empty()) {
        UndoAsideDeletion(r, staging);
        return;
    }
    if (!FileThere(staging)) {
        // Nothing of it can happen any more; a move left naming a file gone goes too.
        CancelReplaceAtReboot(staging, target);
        if (!origin.empty()) UndoMove(r, target, origin);
        else r.Progress(target);
        return;
    }
    r.Progress(target);
    if (r.stop) return;
    if (!origin.empty() && (FileThere(origin) || FolderThere(origin))) {
        WriteSetupLog("          < " + origin + " is there again: " + target + " is replaced at the next start >");
        return;
    }
    const bool cancelled = r.Step(
        [&](DWORD& code) {
            if (CancelReplaceAtReboot(staging, target)) return true;
            code = GetLastError();
            if (code == 0) code = ERROR_ACCESS_DENIED;
            return false;
        },
        target + "\r\r(its replacement at the next start cannot be cancelled)",
        "          < " + target + ": no replacement at the next start >");
    if (!cancelled || r.stop) return;
    // The target was never replaced: the copy kept of it goes (before the new file, so that a
    // run again finds that gone only once the copy is), and its "Restore File" entry leaves the
    // file as it is now, a user's change or deletion since included.
    // Only a kept copy goes: one whose entry beside it names it.
    TNativeUndoEntry kept;
    std::vector<std::string> keptItems;
    if (!keptCopy.empty() && ReadSlotEntry(keptCopy, kept, keptItems)) RemoveSlot(keptCopy);
    if (origin.empty()) {
        r.DeleteFileStep(staging);
        return;
    }
    r.Step(
        [&](DWORD& code) {
            if (MoveFileExA(staging.c_str(), origin.c_str(), MOVEFILE_COPY_ALLOWED)) return true;
            code = GetLastError();
            return false;
        },
        staging + "\r->\r" + origin, "          < " + staging + " -> " + origin + " >");
}

}  // namespace undo

}  // namespace tarvex
