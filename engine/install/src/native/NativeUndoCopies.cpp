// The kept copies of replaced files (the backup folder beside the undo logs) and the keeper of
// shared files' originals.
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
#include <unordered_map>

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

// The folder that keeps the copies of files an install replaced, beside the undo logs.
std::string BackupFolder() {
    return ExtractFilePath(GetNativeLogBase()) + LoadedScript().ProductCode + ".backup\\";
}

std::string EntryText(const TNativeUndoEntry& entry) { return entry.data + "\r\n" + entry.platform + "\r\n"; }

// The "Restore File" entry kept beside the copy `slot`, read as the undo logs are read: only
// an entry that names this very copy and a safe path counts.
bool ReadSlotEntry(const std::string& slot, TNativeUndoEntry& entry, std::vector<std::string>& items) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(HostOf(slot + kEntrySuffix), ec)) return false;
    const std::vector<std::string> lines = SplitLogLines(ReadHostText(slot + kEntrySuffix));
    if (lines.size() != 2) return false;
    const TUndoLogSet set = ParseUndoLogSet("Restore File\r\n", lines[0] + "\r\n", "1024\r\n", lines[1] + "\r\n");
    if (set.shortFile || set.entries.size() != 1 || !set.entries[0].skipped.empty()) return false;
    items = set.entries[0].items;
    if (items.size() < 2 || !SameTargetFile(items[1], slot)) return false;
    entry.platform = lines[1];
    entry.action = "Restore File";
    entry.weight = 1024;
    entry.data = lines[0];
    return true;
}

namespace {
// Where the search for a free slot of a folder starts: past the last slot taken, so that the
// n-th copy a run keeps costs a look or two instead of n (an install over a thousand files
// looked at half a million slots). A slot given up lowers it again.
std::mutex g_slotsLock;
std::unordered_map<std::string, int32_t> g_nextSlot;

bool SlotFree(const std::string& slot) {
    std::error_code ec;
    namespace fs = std::filesystem;
    return !fs::exists(fs::symlink_status(HostOf(slot), ec)) &&
           !fs::exists(fs::symlink_status(HostOf(slot + kEntrySuffix), ec));
}
}  // namespace

// A slot of `folder` (ending in a backslash) that holds nothing, neither a copy nor an entry:
// a slot that holds anything is never taken again. Empty when all are taken.
std::string FreeSlot(const std::string& folder) {
    constexpr int32_t kSlots = 100000;
    int32_t start = 0;
    {
        std::lock_guard<std::mutex> g(g_slotsLock);
        start = g_nextSlot[folder];
    }
    for (int32_t i = 0; i < kSlots; ++i) {
        const int32_t n = (start + i) % kSlots;
        const std::string slot = folder + std::to_string(n);
        if (!SlotFree(slot)) continue;
        std::lock_guard<std::mutex> g(g_slotsLock);
        g_nextSlot[folder] = n + 1;
        return slot;
    }
    return {};
}

// Removes a kept copy with its entry.
void RemoveSlot(const std::string& slot) {
    std::error_code ec;
    std::filesystem::remove(HostOf(slot), ec);
    std::filesystem::remove(HostOf(slot + kEntrySuffix), ec);
    const size_t cut = slot.find_last_of('\\');
    if (cut == std::string::npos) return;
    int32_t n = 0;
    const char* first = slot.data() + cut + 1;
    const char* last = slot.data() + slot.size();
    const auto [end, error] = std::from_chars(first, last, n);
    if (error != std::errc() || end != last) return;
    std::lock_guard<std::mutex> g(g_slotsLock);
    const auto it = g_nextSlot.find(slot.substr(0, cut + 1));
    if (it != g_nextSlot.end() && n < it->second) it->second = n;
}
// A copy of a file about to be replaced, with its bytes and time, made straight on the disk
// (it is the engine's own bookkeeping, not a change of the install), with its undo entry
// (`entry`, given the copy's path) beside it; the copy's path, or empty with the error in
// `code`. A copy that cannot be completed (a full disk) leaves no fragment. A slot that holds
// anything is never taken again.
std::string BackupReplacedFile(const std::string& file, DWORD& code,
                               const std::function<TNativeUndoEntry(const std::string&)>& entry,
                               TNativeUndoEntry& made_entry) {
    namespace fs = std::filesystem;
    const std::string folder = BackupFolder();
    std::vector<std::string> made;
    for (std::string level = WithoutBackslash(folder); level.size() > 2 && !FolderThere(level);
         level = WithoutBackslash(ParentOf(level)))
        made.push_back(level);
    std::error_code ec;
    const fs::path hostFolder = HostOf(folder);
    const auto failed = [&](DWORD error) {
        code = error ? error : kErrorWriteFault;
        for (const std::string& level : made) RemoveDirectoryA(level.c_str());
        return std::string();
    };
    const auto codeOf = [](int error) {
        return error == ENOSPC ? ERROR_DISK_FULL : error == EACCES ? ERROR_ACCESS_DENIED : kErrorWriteFault;
    };
    if (hostFolder.empty()) return failed(ERROR_PATH_NOT_FOUND);
    if (!fs::is_directory(hostFolder, ec) && !fs::create_directories(hostFolder, ec))
        return failed(static_cast<DWORD>(ec.value() == ENOSPC ? ERROR_DISK_FULL : kErrorCannotMake));
    const fs::path source = HostOf(file);
    if (const std::string backup = FreeSlot(folder); !backup.empty()) {
        const fs::path host = HostOf(backup);
        made_entry = entry(backup);
        int error = 0;
        if (!WriteWholeFile(HostOf(backup + kEntrySuffix), EntryText(made_entry), error))
            return failed(codeOf(error));
        if ((error = machine::CopyFileContents(source.string(), host.string())) != 0) {
            RemoveSlot(backup);
            return failed(codeOf(error));
        }
        const auto time = fs::last_write_time(source, ec);
        if (!ec) fs::last_write_time(host, time, ec);
        std::lock_guard<std::mutex> g(Pending().lock);
        auto& levels = Pending().backupLevels;
        levels.insert(levels.end(), made.begin(), made.end());
        return backup;
    }
    return failed(kErrorCannotMake);
}

// The originals of shared files that no product holding them is left to give back: a user's
// file that a shared install replaced waits here when that product goes while others still
// count the file, and comes back when the last of them goes. Machine-wide, as the counts are.
std::string KeeperFolder() {
    // The common application data folder; a system without one has the common files folder.
    std::string root = sys::QuerySpecialFolder(35);
    if (root.empty()) root = sys::QuerySpecialFolder(43);
    if (root.empty()) return {};
    return sys::IncludeBackslash(root) + "Shared Originals\\";
}

// The kept original of `file` in the keeper (its slot path), or empty.
std::string KeptOriginal(const std::string& file, std::vector<std::string>* items) {
    const std::string folder = KeeperFolder();
    if (folder.empty() || !FolderThere(WithoutBackslash(folder))) return {};
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(HostOf(folder), ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() <= std::strlen(kEntrySuffix) || !name.ends_with(kEntrySuffix)) continue;
        const std::string slot = folder + name.substr(0, name.size() - std::strlen(kEntrySuffix));
        TNativeUndoEntry entry;
        std::vector<std::string> parsed;
        if (!ReadSlotEntry(slot, entry, parsed) || !SameTargetFile(parsed[0], file) || !FileThere(slot)) continue;
        if (items) *items = parsed;
        return slot;
    }
    return {};
}

// The keeper goes once it keeps nothing. An entry without its copy (what a hand-over killed
// between writing the one and moving the other in leaves) gives nothing back: it goes first.
void RemoveEmptyKeeper() {
    const std::string folder = WithoutBackslash(KeeperFolder());
    if (folder.empty() || !FolderThere(folder)) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> orphans;
    for (const auto& e : fs::directory_iterator(HostOf(folder), ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() <= std::strlen(kEntrySuffix) || !name.ends_with(kEntrySuffix)) continue;
        const fs::path copy = e.path().parent_path() / name.substr(0, name.size() - std::strlen(kEntrySuffix));
        if (!fs::exists(fs::symlink_status(copy, ec))) orphans.push_back(e.path());
    }
    for (const fs::path& orphan : orphans) fs::remove(orphan, ec);
    if (FolderIsEmpty(folder)) RemoveDirectoryA(folder.c_str());
}
// The kept copies in the backup folders of every revision of the engine cache (but `skip`) and,
// with `keeper`, in the keeper.
std::vector<TKeptCopy> KeptCopies(const std::string& skip, bool keeper) {
    namespace fs = std::filesystem;
    std::vector<TKeptCopy> copies;
    std::error_code ec, same;
    const auto scan = [&](const fs::path& host, const std::string& win) {
        for (const auto& e : fs::directory_iterator(host, ec)) {
            const std::string entryName = e.path().filename().string();
            if (!entryName.ends_with(kEntrySuffix)) continue;
            const std::string slot = win + entryName.substr(0, entryName.size() - std::strlen(kEntrySuffix));
            TNativeUndoEntry entry;
            std::vector<std::string> items;
            std::error_code timeError;
            const auto made = fs::last_write_time(e.path(), timeError);
            if (timeError || !ReadSlotEntry(slot, entry, items)) continue;
            copies.push_back({items[0], slot, made, items.size() > 3 && items[3] == "SHARED"});
        }
    };
    // The engine cache: the folder of the revision folders, where every product's copies lie.
    const std::string cache = ExtractFilePath(WithoutBackslash(ExtractFilePath(GetNativeLogBase())));
    const fs::path host = HostOf(cache);
    const fs::path skipped = skip.empty() ? fs::path() : HostOf(skip);
    if (cache.size() >= 4 && !host.empty() && fs::is_directory(host, ec)) {
        for (const auto& revision : fs::directory_iterator(host, ec)) {
            if (!revision.is_directory(ec)) continue;
            for (const auto& folder : fs::directory_iterator(revision.path(), ec)) {
                const std::string name = folder.path().filename().string();
                if (!name.ends_with(".backup") || !folder.is_directory(ec) ||
                    (!skipped.empty() && fs::equivalent(folder.path(), skipped, same)))
                    continue;
                scan(folder.path(), cache + revision.path().filename().string() + "\\" + name + "\\");
            }
        }
    }
    const std::string kept = KeeperFolder();
    if (keeper && !kept.empty() && FolderThere(WithoutBackslash(kept))) scan(HostOf(kept), kept);
    return copies;
}

// Of `copies`, the first made after `after` of a copy of `file` that is still there (with
// `sharedOnly`, an original of a shared file), but `ours`; empty when there is none.
std::string FirstCopyAfter(const std::vector<TKeptCopy>& copies, const std::string& file, const std::string& ours,
                           std::filesystem::file_time_type after, bool sharedOnly) {
    const TKeptCopy* first = nullptr;
    for (const TKeptCopy& c : copies)
        if (c.made > after && (!first || c.made < first->made) && (!sharedOnly || c.shared) &&
            !SameTargetFile(c.slot, ours) && SameTargetFile(c.file, file) && FileThere(c.slot))
            first = &c;
    return first ? first->slot : std::string();
}

// The copy another product kept of `file` (its slot; with `sharedOnly`, one kept as the original
// of a shared file), made after `ours` was: the product that made it found the file this product
// had put there, which it took for the original. The first such copy; empty when there is none.
std::string LaterCopy(TUndoRun& r, const std::string& file, const std::string& ours, bool sharedOnly) {
    std::error_code ec;
    const auto ourTime = std::filesystem::last_write_time(HostOf(ours + kEntrySuffix), ec);
    if (ec) return {};
    std::optional<std::vector<TKeptCopy>> once;
    auto& copies = r.allCopies ? *r.allCopies : once;
    if (!copies) copies = KeptCopies("", true);
    return FirstCopyAfter(*copies, file, ours, ourTime, sharedOnly);
}

// Rewrites the entry of the copy `slot` with the attributes `attributes` of the original now in
// it, keeping the entry's time.
void TakeAttributes(const std::string& slot, const std::string& attributes) {
    TNativeUndoEntry entry;
    std::vector<std::string> kept;
    if (!ReadSlotEntry(slot, entry, kept) || kept.size() <= 2) return;
    std::error_code ec;
    const auto made = std::filesystem::last_write_time(HostOf(slot + kEntrySuffix), ec);
    kept[2] = attributes;
    entry.data = rtl::ToCommaText(kept);
    int error = 0;
    if (WriteWholeFile(HostOf(slot + kEntrySuffix), EntryText(entry), error) && !ec)
        std::filesystem::last_write_time(HostOf(slot + kEntrySuffix), made, ec);
}

// The copy another installed product's undo puts back in the place of `file` that was made
// after `after` (the file in place is that product's, and it took what it found for the
// original); with no time, any such copy. Empty when there is none.
std::string OtherProductsCopy(TUndoRun& r, const std::string& file,
                              std::optional<std::filesystem::file_time_type> after) {
    std::optional<std::vector<TKeptCopy>> once;
    auto& copies = r.otherCopies ? *r.otherCopies : once;
    if (!copies) copies = KeptCopies(BackupFolder(), false);
    return FirstCopyAfter(*copies, file, std::string(), after.value_or(std::filesystem::file_time_type::min()), false);
}

}  // namespace undo

}  // namespace tarvex
