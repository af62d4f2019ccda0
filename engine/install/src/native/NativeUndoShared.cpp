// The undo steps of shared files: a count lowered, the original handed over to the products
// that still share the file or given back by the last of them.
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

void UndoUnshare(TUndoRun& r, const std::string& file, bool selfRegistering) {
    const TSharedCount shared = SharedCountOf(file);
    const std::string& path = shared.Path();
    if (r.resume) {
        // The killed run lowered the count (it is never lowered again). When that was the last
        // count, the run may have ended before the original that waits in the keeper came back:
        // what follows the last count is done now. Without a kept original nothing is done:
        // whether the file there is still the product's cannot be told. A run killed once the
        // original was back (its copy's entry left, the list of counts left empty) has only
        // the keeper and the list to take away.
        if (shared.Exists()) return;
        if (KeptOriginal(file).empty()) {
            RemoveEmptyKeeper();
            RemoveEmptySharedCountList();
            return;
        }
    } else {
        r.Progress(path);
        if (r.stop || !shared.Exists()) return;
        uint32_t count = 10000;
        if (!shared.Read(count)) count = 10000;
        // A stored count of 0 counts as 1: the entry is the last user, never 4294967295 users.
        const uint32_t next = count == 0 ? 0 : count - 1;
        r.Step(
            [&](DWORD& code) {
                return r.Applied(code, [&] { return next == 0 ? shared.Remove(code) : shared.Write(code, next); });
            },
            path, "");
        if (r.stop || r.failed) return;
        // The count dropped: a run after a kill from here on never lowers it again.
        r.MarkDone();
        if (next != 0) {
            WriteSetupLog("        < " + file + " >");
            return;
        }
        if (selfRegistering) {
            const int64_t weight = r.weight;
            r.weight = 0;
            UnregisterFile(r, file, true);
            r.weight = weight;
        }
    }
    // The original a product that went before kept for the last one comes back in the
    // file's place; without one the file goes.
    std::vector<std::string> kept;
    const std::string original = KeptOriginal(file, &kept);
    // A product that replaced the file unshared after the original was kept (or, with none
    // kept, after this one shared it) is still installed: the file in place is that
    // product's, and the original goes to it in the place of the file it took for the
    // original.
    std::optional<std::filesystem::file_time_type> keptAt;
    if (!original.empty()) {
        std::error_code ec;
        keptAt = std::filesystem::last_write_time(HostOf(original + kEntrySuffix), ec);
        if (ec) keptAt.reset();
    }
    const std::string other = original.empty() || keptAt ? OtherProductsCopy(r, file, keptAt) : std::string();
    if (!other.empty()) {
        if (!original.empty()) {
            r.Step(
                [&](DWORD& code) {
                    if (MoveFileExA(original.c_str(), other.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
                        return true;
                    code = GetLastError();
                    return false;
                },
                file + "\r\r(the original of the shared file cannot be kept for the product that installed it last)",
                "          < " + file + " stays: its original waits in " + other + " for the product that installed it >");
            if (!r.failed) {
                TakeAttributes(other, kept.size() > 2 ? kept[2] : std::string());
                RemoveSlot(original);
                RemoveEmptyKeeper();
            }
        } else {
            WriteSetupLog("          < " + file + " stays: another installed product's file >");
        }
    } else if (original.empty()) {
        r.DeleteFileStep(file);
    } else if (PutBack(r, file, original, kept.size() > 2 ? kept[2] : std::string())) {
        RemoveEmptyKeeper();
    } else {
        // Still the product's file: it stays counted, for the uninstall that mends this.
        DWORD code = 0;
        shared.Write(code, 1);
    }
    if (r.stop) return;
    // The last count gone, an emptied list of shared files goes too.
    RemoveEmptySharedCountList();
    WriteSetupLog("        < " + file + " >");
}
// A shared file's original whose product goes while other products still count the file
// moves to the keeper, with its entry, for the last of them to put back.
void HandOver(TUndoRun& r, const std::string& file, const std::string& backup, const std::vector<std::string>& items) {
    if (!KeptOriginal(file).empty()) {
        WriteSetupLog("          < " + file + " is still shared: its original is kept already >");
        return;
    }
    const std::string folder = KeeperFolder();
    std::string slot;
    r.Step(
        [&](DWORD& code) {
            namespace fs = std::filesystem;
            if (folder.empty()) {
                code = ERROR_PATH_NOT_FOUND;
                return false;
            }
            const std::string level = WithoutBackslash(folder);
            if (!FolderThere(level) && !CreateDirectoryA(level.c_str(), nullptr) && !FolderThere(level)) {
                code = GetLastError();
                return false;
            }
            slot = FreeSlot(folder);
            std::vector<std::string> kept = items;
            kept[1] = slot;
            TNativeUndoEntry entry;
            entry.data = rtl::ToCommaText(kept);
            entry.platform = GetTargetPlatform();
            int error = 0;
            // The entry first: a copy in the keeper is always one the last product finds.
            if (slot.empty() || !WriteWholeFile(HostOf(slot + kEntrySuffix), EntryText(entry), error)) {
                code = error == ENOSPC ? ERROR_DISK_FULL : kErrorWriteFault;
                RemoveEmptyKeeper();
                return false;
            }
            if (MoveFileExA(backup.c_str(), slot.c_str(), MOVEFILE_COPY_ALLOWED)) return true;
            code = GetLastError();
            RemoveSlot(slot);
            RemoveEmptyKeeper();
            return false;
        },
        file + "\r\r(the original of the shared file cannot be kept for the products that still share it)",
        "          < " + file + " is still shared: its original waits in " + folder + " for the last product >");
    if (!slot.empty() && FileThere(slot)) {
        // The kept original keeps the time its copy was made: later copies are told by it.
        std::error_code ec;
        const auto made = std::filesystem::last_write_time(HostOf(backup + kEntrySuffix), ec);
        if (!ec) std::filesystem::last_write_time(HostOf(slot + kEntrySuffix), made, ec);
        RemoveSlot(backup);
    }
    // A copy came into the keeper: the run reads the kept copies again when it next asks.
    if (r.allCopies) r.allCopies->reset();
}

}  // namespace undo

}  // namespace tarvex
