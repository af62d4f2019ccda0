// The undo steps of files and folders: a file made goes, a replaced file comes back, a folder
// made goes once empty.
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

// Puts the copy `backup` in the place of `file`, in one step that never takes the file away
// before the copy is whole in its place: a rename, or across file systems a copy beside the
// file moved over it. The copy's entry goes with it; the file gets its recorded attributes.
void UndoDeleteFile(TUndoRun& r, const TItems& items) {
    if (r.DeleteFileStep(items[0])) WriteSetupLog("          < " + items[0] + " >");
    r.Progress(items[0]);
}

bool PutBack(TUndoRun& r, const std::string& file, const std::string& backup, const std::string& attributesText) {
    const bool ok = r.Step(
        [&](DWORD& code) {
            // Only a read-only file needs its attributes cleared to be replaced.
            const DWORD now = GetFileAttributesA(file.c_str());
            if (now != INVALID_FILE_ATTRIBUTES && !(now & FILE_ATTRIBUTE_DIRECTORY) && (now & FILE_ATTRIBUTE_READONLY))
                SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
            // The folder the file was found in comes back with it (an undo that ran before
            // took it away once it was empty).
            if (!FolderThere(ParentOf(file))) ForceDirectories(ParentOf(file) + "\\");
            if (MoveFileExA(backup.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) return true;
            code = GetLastError();
            // A file another process holds that was never replaced (its replacement waited
            // for the next start and was cancelled) is back as it was: its copy goes.
            if (FileInUseError(code) && FileThere(file) && ReadHostText(file) == ReadHostText(backup)) return true;
            if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_READONLY) && FileThere(file))
                SetFileAttributesA(file.c_str(), now);
            return false;
        },
        file, "          < " + file + " >");
    if (!ok) return false;
    machine::fault::KillPoint("undo.copy-put-back");
    RemoveSlot(backup);
    DWORD attributes = 0;
    // Set only when the file has other ones now: the file comes back as it was, nothing more.
    if (ParseDword(attributesText, attributes) && attributes != INVALID_FILE_ATTRIBUTES &&
        GetFileAttributesA(file.c_str()) != attributes)
        SetFileAttributesA(file.c_str(), attributes);
    return true;
}
void UndoRestoreFile(TUndoRun& r, const std::vector<std::string>& items) {
    const std::string& file = items[0];
    const std::string& backup = items[1];
    r.Progress(file);
    if (r.stop) return;
    if (!FileThere(backup)) {
        WriteSetupLog("          < no backup of " + file + " >");
        return;
    }
    // A product installed later over this product's file kept that file as its original: a
    // product that shares the file now (this one replaced it unshared), or one that replaced it
    // unshared (no product counts it any more). That product gives its original back when it
    // goes: the original it gets is this product's copy (the user's file).
    const bool sharedEntry = items.size() > 3 && items[3] == "SHARED";
    const bool counted = SharedCountOf(file).Exists();
    if (!(sharedEntry && counted)) {
        const std::string later = LaterCopy(r, file, backup, counted);
        if (!later.empty()) {
            r.Step(
                [&](DWORD& code) {
                    if (MoveFileExA(backup.c_str(), later.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
                        return true;
                    code = GetLastError();
                    return false;
                },
                file + "\r\r(the original of the shared file cannot be kept for the products that share it)",
                "          < " + file + " is shared: its original waits in " + later + " for the last product >");
            if (!r.failed) {
                std::error_code ec;
                std::filesystem::remove(HostOf(backup + kEntrySuffix), ec);
                // The original comes back with its own attributes.
                if (items.size() > 2) TakeAttributes(later, items[2]);
                RemoveEmptyKeeper();
            }
            return;
        }
    }
    // A shared file another product still counts stays as that product needs it; the
    // original waits for the last of them.
    if (items.size() > 3 && items[3] == "SHARED" && SharedCountOf(file).Exists()) {
        HandOver(r, file, backup, items);
        return;
    }
    PutBack(r, file, backup, items.size() > 2 ? items[2] : std::string());
}
void UndoFolders(TUndoRun& r, const std::vector<std::string>& levels) {
    for (const std::string& folder : levels) {
        // Only a folder is taken away: what stands at its name otherwise (a link that leads
        // nowhere, a file) is not the folder the install made, which it may never have made.
        if (!FolderThere(folder)) continue;
        if (!FolderIsEmpty(folder)) break;
        r.Step(
            [&](DWORD& code) {
                if (RemoveDirectoryA(folder.c_str()) || !FolderThere(folder)) return true;
                code = GetLastError();
                return false;
            },
            folder, "          < " + folder + " >");
        if (r.stop) return;
    }
    r.Progress(levels.front());
}

}  // namespace undo

}  // namespace tarvex
