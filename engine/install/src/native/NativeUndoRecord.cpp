// Recording: every change is recorded with its undo action in a pending list, which the log
// files take at each flush.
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

TPending& Pending() {
    static TPending pending;
    return pending;
}
TOpenLogs& OpenLogs() {
    static TOpenLogs logs;
    return logs;
}

// Read before every undo entry: the name's hash is worked out once.
bool LoggingOff() {
    static const TStoredName logging("NATIVE_LOGGING");
    return rtl::SameText(logging.Value(), "FALSE");
}

}  // namespace undo

// ---- recording ----

bool LogReplacedFile(const std::string& file, DWORD& code, bool shared) {
    code = 0;
    if (undo::LoggingOff()) return true;
    // Entries of made files still pending go first: a drop takes only this call's away.
    undo::WriteThrough();
    const DWORD attributes = GetFileAttributesA(file.c_str());
    TNativeUndoEntry entry;
    const std::string backup = undo::BackupReplacedFile(
        file, code,
        [&](const std::string& copy) {
            TNativeUndoEntry made;
            made.platform = GetTargetPlatform();
            made.action = "Restore File";
            made.weight = 1024;
            // The file by its key: a folder the undo finds gone comes back under its long name.
            std::vector<std::string> items = {TargetFileKey(file), copy, std::to_string(attributes)};
            // A file taken over as a shared file comes back only once no product shares it any more.
            if (shared) items.push_back("SHARED");
            made.data = rtl::ToCommaText(items);
            return made;
        },
        entry);
    // Without its copy the file could not come back: the caller does not replace it.
    if (backup.empty()) return false;
    {
        std::lock_guard<std::mutex> g(undo::Pending().lock);
        undo::Pending().entries.push_back(std::move(entry));
    }
    // In the undo log before the file is replaced.
    undo::WriteThrough();
    return true;
}

void LogEmptiedFolder(const std::string& folder) {
    if (undo::LoggingOff()) return;
    // Entries of made files still pending go first: a drop takes only this call's away.
    undo::WriteThrough();
    TNativeUndoEntry entry;
    entry.platform = GetTargetPlatform();
    entry.action = "Delete Folder";
    entry.weight = 1024;
    entry.data = rtl::ToCommaText({undo::WithoutBackslash(folder)});
    {
        std::lock_guard<std::mutex> g(undo::Pending().lock);
        undo::Pending().entries.push_back(std::move(entry));
    }
    // In the undo log before the change is made.
    undo::WriteThrough();
}

void LogMovedFile(const std::string& file, const std::string& target) {
    if (undo::LoggingOff()) return;
    // Entries of made files still pending go first: a drop takes only this call's away.
    undo::WriteThrough();
    TNativeUndoEntry entry;
    entry.platform = GetTargetPlatform();
    entry.action = "Move File Back";
    entry.weight = 1024;
    entry.data = rtl::ToCommaText({target, file});
    {
        std::lock_guard<std::mutex> g(undo::Pending().lock);
        undo::Pending().entries.push_back(std::move(entry));
    }
    // In the undo log before the change is made.
    undo::WriteThrough();
}

void LogPendingMove(const std::string& staging, const std::string& target, const std::string& origin,
                    const std::string& keptCopy) {
    if (undo::LoggingOff()) return;
    // Entries of made files still pending go first: a drop takes only this call's away.
    undo::WriteThrough();
    TNativeUndoEntry entry;
    entry.platform = GetTargetPlatform();
    entry.action = "Cancel Pending Move";
    entry.weight = 1024;
    std::vector<std::string> items = {staging, target, origin};
    if (!keptCopy.empty()) items.push_back(keptCopy);
    entry.data = rtl::ToCommaText(items);
    {
        std::lock_guard<std::mutex> g(undo::Pending().lock);
        undo::Pending().entries.push_back(std::move(entry));
    }
    // In the undo log before the change is made.
    undo::WriteThrough();
}

void LogWaitingRegistration(const std::string& file, const std::string& root, const std::string& valueName) {
    if (undo::LoggingOff()) return;
    // Entries of made files still pending go first: a drop takes only this call's away.
    undo::WriteThrough();
    TNativeUndoEntry entry;
    entry.platform = GetTargetPlatform();
    entry.action = "Unregister File";
    entry.weight = 102400;
    entry.data = rtl::ToCommaText({file, root, valueName});
    {
        std::lock_guard<std::mutex> g(undo::Pending().lock);
        undo::Pending().entries.push_back(std::move(entry));
    }
    // In the undo log before the change is made.
    undo::WriteThrough();
}

void LogNativeAction(const std::string& action, const std::string& data) {
    if (undo::LoggingOff()) return;
    // Entries of made files still pending go into the logs first, in the one write that takes
    // this call's entries there (a drop takes only this call's away again).
    size_t own = 0;
    TNativeUndoEntry entry;
    entry.platform = GetTargetPlatform();
    std::vector<std::string> items;
    if (action == "Write Registry") {
        entry.action = "Delete Registry";
        items = rtl::FromCommaText(data);
        items.resize(3);
        entry.weight = 512;
        uintptr_t handle = 0;
        std::string rootName;
        DWORD oldType = 0;
        std::string oldBytes;
        if (UndoRootOfNumber(items[0], handle, rootName) &&
            undo::ReadRawValue(reinterpret_cast<HKEY>(handle), items[1], items[2], oldType, oldBytes)) {
            // A value the write replaces comes back as it was, type and bytes.
            entry.action = "Restore Registry";
            items.push_back(std::to_string(oldType));
            items.push_back(undo::HexOf(oldBytes));
        } else if (UndoRootOfNumber(items[0], handle, rootName)) {
            const HKEY root = reinterpret_cast<HKEY>(handle);
            std::string key = undo::WithoutBackslash(items[1]);
            while (!key.empty() && !sys::RegKeyExists(root, key)) {
                const std::string parent = undo::WithoutBackslash(undo::ParentOf(key));
                if (parent == key) break;
                items.push_back(key);
                entry.weight += 512;
                key = parent;
            }
        }
    } else if (action == "Create Folder") {
        entry.action = "Delete Folder";
        std::string folder = undo::WithoutBackslash(data);
        // A drive ("C:") always exists.
        while (folder.size() > 2 && !undo::FolderThere(folder)) {
            const std::string parent = undo::WithoutBackslash(undo::ParentOf(folder));
            if (parent == folder) break;
            items.push_back(folder);
            entry.weight += 1024;
            folder = parent;
        }
        if (items.empty()) return;
    } else {
        static const struct {
            const char* forward;
            const char* undo;
            int64_t weight;
        } kTable[] = {
            {"Create File", "Delete File", 1024},
            {"Register File", "Unregister File", 102400},
            {"Share File", "Unshare File", 512},
            {"Share Self Registering File", "Unshare Self Registering File", 102912},
            {"Install Assembly", "Remove Assembly", 102400},
            {"Create Service", "Delete Service", 5120},
            {"Install ODBC Driver", "Delete ODBC Driver", 10240},
            {"Set Environment", "Delete Environment", 1024},
            {"Edit INI File", "Remove INI Entry", 10240},
            {"Create ODBC DSN", "Remove ODBC DSN", 5120},
        };
        const auto row = std::find_if(std::begin(kTable), std::end(kTable),
                                      [&](const auto& r) { return action == r.forward; });
        if (row == std::end(kTable)) return;
        entry.action = row->undo;
        entry.weight = row->weight;
        items = {data};
        if (action == "Edit INI File") {
            std::vector<std::string> ini = rtl::FromCommaText(data);
            ini.resize(4);
            const bool safe = IsSafeUndoPath(ini[0]);
            // The entry's line as found: an entry that is there with an empty value ("Key=") is
            // an entry all the same, which comes back as it was, never one the undo removes.
            const std::string found = safe ? IniEntryLine(ini[0], ini[1], ini[2]) : std::string();
            // How the file ends its lines: the profile writer writes CR LF, the undo gives the
            // file back its own.
            const std::string ends = safe ? IniLineEnds(ini[0]) : std::string();
            if (ini[3].empty() && !found.empty()) {
                // An entry the write replaces gets its old value back, in the line as found.
                entry.action = "Restore INI Entry";
                items = {ini[0], ini[1], ini[2], ReadIniEntryText(ini[0], ini[1], ini[2]), found, ends};
            } else if (safe) {
                // A list the write adds to comes back as the line it found; an entry that was
                // not there goes.
                items = {ini[0], ini[1], ini[2], ini[3], found, ends};
                // What the write adds around its entry goes again with the undo, carried out
                // after the entry's own undo (logged first): a file the write makes, a section
                // it adds. A file or section that already held entries (another product's,
                // say) is taken away only once the undo finds it holding none: whoever made it
                // has taken their entries off by then, and would have taken it away but for
                // this product's entry.
                const auto push = [&](const std::vector<std::string>& data, const char* action) {
                    TNativeUndoEntry created;
                    created.platform = entry.platform;
                    created.action = action;
                    created.weight = 0;
                    created.data = rtl::ToCommaText(data);
                    std::lock_guard<std::mutex> g(undo::Pending().lock);
                    undo::Pending().entries.push_back(std::move(created));
                    ++own;
                };
                if (!undo::FileThere(ini[0])) {
                    push({ini[0]}, "Delete INI File");
                } else if (found.empty()) {
                    // (A write to an entry that is there adds nothing around it.)
                    std::vector<std::string> lines;
                    win32::ProfileLines(undo::ReadHostText(ini[0]), lines);
                    const size_t header = undo::IniSectionLine(lines, ini[1]);
                    bool fileEntries = false, sectionEntries = false, inSection = false;
                    for (size_t i = 0; i < lines.size(); ++i) {
                        const size_t b = lines[i].find_first_not_of(" \t");
                        if (b == std::string::npos) continue;
                        if (lines[i][b] == '[') {
                            inSection = i == header;
                            continue;
                        }
                        if (lines[i][b] == ';') continue;
                        fileEntries = true;
                        if (inSection) sectionEntries = true;
                    }
                    if (fileEntries) push({ini[0]}, "Delete INI File");
                    if (header == std::string::npos || sectionEntries)
                        push({ini[0], ini[1], ends}, "Delete INI Section");
                }
            }
        }
    }
    entry.data = rtl::ToCommaText(items);
    {
        std::lock_guard<std::mutex> g(undo::Pending().lock);
        undo::Pending().entries.push_back(std::move(entry));
        ++own;
    }
    // In the undo log before the change is made. A made file is recorded once it is there: its
    // entry goes with the next entry written before its change (or the next flush), which
    // spares an install of many files a write of the logs per file.
    if (action != "Create File") undo::WriteThrough(own);
}

void DropLastNativeLogEntry() {
    if (undo::LoggingOff()) return;
    std::string backup;
    {
        std::lock_guard<std::mutex> g(undo::Pending().lock);
        auto& entries = undo::Pending().entries;
        if (entries.empty()) {
            // Written into the log set already: the entries last written go from it again.
            const auto it = undo::Pending().runs.find(undo::RunKey(undo::Pending().writeBase));
            if (undo::Pending().writeBase.empty() || it == undo::Pending().runs.end()) return;
            undo::TRunLog& run = it->second;
            if (run.lastCount == 0 || run.lastCount > run.entries.size()) return;
            for (size_t i = run.entries.size() - run.lastCount; i < run.entries.size(); ++i) {
                if (run.entries[i].action != "Restore File") continue;
                const std::vector<std::string> items = rtl::FromCommaText(run.entries[i].data);
                if (items.size() > 1) backup = items[1];
            }
            run.entries.resize(run.entries.size() - run.lastCount);
            run.lastCount = 0;
            for (int i = 0; i < 4; ++i)
                undo::CutBack(undo::HostOf(undo::Pending().writeBase + undo::kSuffixes[i]), true, run.lastSizes[i]);
        } else {
        const TNativeUndoEntry last = entries.back();
        entries.pop_back();
        if (last.action == "Restore File") {
            const std::vector<std::string> items = rtl::FromCommaText(last.data);
            if (items.size() > 1) backup = items[1];
        } else if (last.action == "Remove INI Entry") {
            while (!entries.empty() &&
                   (entries.back().action == "Delete INI File" || entries.back().action == "Delete INI Section"))
                entries.pop_back();
        }
        }
    }
    // The file was not replaced after all: its copy is not needed.
    if (!backup.empty()) undo::RemoveSlot(backup);
}

std::vector<TNativeUndoEntry> NativeUndoEntries() {
    std::lock_guard<std::mutex> g(undo::Pending().lock);
    // The entries no flush kept yet: those written as they were recorded, then those pending.
    std::vector<TNativeUndoEntry> out;
    const auto it = undo::Pending().runs.find(undo::RunKey(undo::Pending().writeBase));
    if (!undo::Pending().writeBase.empty() && it != undo::Pending().runs.end())
        out.assign(it->second.entries.begin() + static_cast<std::ptrdiff_t>(std::min(it->second.keptEntries, it->second.entries.size())),
                   it->second.entries.end());
    out.insert(out.end(), undo::Pending().entries.begin(), undo::Pending().entries.end());
    return out;
}

void ClearPendingNativeLogs() {
    std::lock_guard<std::mutex> g(undo::Pending().lock);
    undo::Pending().entries.clear();
    undo::Pending().backupLevels.clear();
    undo::Pending().runs.clear();
    undo::Pending().writeBase.clear();
    undo::OpenLogs() = undo::TOpenLogs();
}

void DropUnflushedNativeLogs() {
    std::deque<TNativeUndoEntry> entries;
    std::vector<std::string> levels;
    {
        std::lock_guard<std::mutex> g(undo::Pending().lock);
        entries.swap(undo::Pending().entries);
        levels.swap(undo::Pending().backupLevels);
        // Entries written into a log set as they were recorded and kept by no flush go from it.
        for (auto& [key, run] : undo::Pending().runs) {
            (void)key;
            if (run.keptEntries >= run.entries.size()) continue;
            entries.insert(entries.begin(), run.entries.begin() + static_cast<std::ptrdiff_t>(run.keptEntries),
                           run.entries.end());
            run.entries.resize(run.keptEntries);
            run.lastCount = 0;
            const std::string& base = undo::Pending().writeBase;
            if (!base.empty() && undo::RunKey(base) == key)
                for (int i = 0; i < 4; ++i)
                    undo::CutBack(undo::HostOf(base + undo::kSuffixes[i]), run.existed[i] || run.keptSizes[i] > 0,
                                  run.keptSizes[i]);
            levels.insert(levels.end(), run.madeLevels.begin(), run.madeLevels.end());
        }
    }
    for (const TNativeUndoEntry& e : entries) {
        if (e.action != "Restore File") continue;
        const std::vector<std::string> items = rtl::FromCommaText(e.data);
        if (items.size() > 1 && !items[1].empty()) undo::RemoveSlot(items[1]);
    }
    // RemoveDirectory takes a level only when it is empty.
    for (const std::string& level : levels) RemoveDirectoryA(level.c_str());
}

}  // namespace tarvex
