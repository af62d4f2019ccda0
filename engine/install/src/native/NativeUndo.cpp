// The undo logs of the native engine and their processor: every change is recorded with its
// undo action in pending lists, flushed to four parallel log files, and carried out from the
// newest entry to the oldest by an uninstall or a rollback.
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

namespace {

constexpr const char* kSuffixes[] = {".native.elements.log", ".native.data.log", ".native.weight.log",
                                     ".native.bitness.log"};
constexpr const char* kOdbcInst = "SOFTWARE\\ODBC\\ODBCINST.INI\\";
// "The device cannot be written to.", "The disk is full." and "The folder or file cannot be
// created."
constexpr DWORD kErrorWriteFault = 29, kErrorHandleDiskFull = 39, kErrorCannotMake = 82;

// What one run did to one log set, kept until the run ends: a rollback undoes the run's
// entries from here (never by reading back files a full disk may have cut short) and then
// puts the files back as the run found them.
struct TRunLog {
    bool existed[4] = {};   // each file was there before the run's first flush
    uintmax_t sizes[4] = {};  // and its size then
    // The folder levels the flushes made for the logs, deepest first.
    std::vector<std::string> madeLevels;
    // Every entry the run flushed into the set, oldest first.
    std::vector<TNativeUndoEntry> entries;
    // A flush of the run could not write: the files do not hold the run's entries whole.
    bool writeFailed = false;
};

struct TPending {
    std::mutex lock;  // guards entries, backupLevels and runs
    std::deque<TNativeUndoEntry> entries;
    // The folder levels made to hold backup copies of replaced files, deepest first: a
    // rollback takes them away again once the copies are back in place. They are the engine's
    // bookkeeping, never a reason to delete the undo logs beside them.
    std::vector<std::string> backupLevels;
    // The log sets this run flushed into, by upper-cased base.
    std::map<std::string, TRunLog> runs;
};

TPending& Pending() {
    static TPending pending;
    return pending;
}

// The four lists of an opened log set (Apply Changes keeps them while it clears the cache).
struct TOpenLogs {
    std::string base;
    std::string texts[4];
    bool open = false;
};

TOpenLogs& OpenLogs() {
    static TOpenLogs logs;
    return logs;
}

// Read before every undo entry: the name's hash is worked out once.
bool LoggingOff() {
    static const TStoredName logging("NATIVE_LOGGING");
    return rtl::SameText(logging.Value(), "FALSE");
}

std::string WithoutBackslash(std::string path) {
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

// The parent of a path without its trailing backslash ("" above the top).
std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::filesystem::path HostOf(const std::string& win) { return machine::ResolveAnsi(win).host; }

std::string ReadHostText(const std::string& win) {
    const machine::HostPath h = machine::ResolveAnsi(win);
    if (!h) return {};
    std::ifstream in(h.host, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool FileThere(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderThere(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ParseDword(const std::string& text, DWORD& value) {
    uint32_t parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
    value = parsed;
    return true;
}

std::string HexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

bool BytesOfHex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2) return false;
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// A value as it is stored: its type and raw bytes, read in the current registry view.
bool ReadRawValue(HKEY root, const std::string& key, const std::string& name, DWORD& type, std::string& bytes) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | sys::RegViewFlag.load(), &handle) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExA(handle, name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        bytes.assign(size, '\0');
        status = RegQueryValueExA(handle, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(bytes.data()), &size);
        bytes.resize(std::min<size_t>(size, bytes.size()));
    }
    RegCloseKey(handle);
    return status == ERROR_SUCCESS;
}

// The line of an INI file's section header ("[name]", blanks around it and case aside);
// npos when the file has no such section.
size_t IniSectionLine(const std::vector<std::string>& lines, const std::string& section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const size_t b = line.find_first_not_of(" \t"), e = line.find_last_not_of(" \t");
        if (b == std::string::npos || line[b] != '[' || line[e] != ']') continue;
        std::string name = line.substr(b + 1, e - b - 1);
        const size_t nb = name.find_first_not_of(" \t"), ne = name.find_last_not_of(" \t");
        name = nb == std::string::npos ? std::string() : name.substr(nb, ne - nb + 1);
        if (rtl::SameText(name, section)) return i;
    }
    return std::string::npos;
}


// The folder that keeps the copies of files an install replaced, beside the undo logs.
std::string BackupFolder() {
    return ExtractFilePath(GetNativeLogBase()) + LoadedScript().ProductCode + ".backup\\";
}

// Each kept copy ("<n>") has its undo entry beside it ("<n>.entry": the entry's data line and
// bitness), written before the copy: a run killed before its undo logs are written leaves
// copies whose entries a later run of the product takes over, so the originals come back.
constexpr const char* kEntrySuffix = ".entry";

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

// Removes a kept copy with its entry.
void RemoveSlot(const std::string& slot) {
    std::error_code ec;
    std::filesystem::remove(HostOf(slot), ec);
    std::filesystem::remove(HostOf(slot + kEntrySuffix), ec);
}

// Writes a whole small file beside its place and moves it there; false leaves nothing.
bool WriteWholeFile(const std::filesystem::path& host, const std::string& text, int& error);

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
    for (int32_t n = 0; n < 100000; ++n) {
        const std::string backup = folder + std::to_string(n);
        const fs::path host = HostOf(backup);
        if (fs::exists(fs::symlink_status(host, ec)) || fs::exists(fs::symlink_status(HostOf(backup + kEntrySuffix), ec)))
            continue;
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
std::string KeptOriginal(const std::string& file, std::vector<std::string>* items = nullptr) {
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

}  // namespace

// ---- recording ----

bool LogReplacedFile(const std::string& file, DWORD& code, bool shared) {
    code = 0;
    if (LoggingOff()) return true;
    const DWORD attributes = GetFileAttributesA(file.c_str());
    TNativeUndoEntry entry;
    const std::string backup = BackupReplacedFile(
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
    std::lock_guard<std::mutex> g(Pending().lock);
    Pending().entries.push_back(std::move(entry));
    return true;
}

void LogEmptiedFolder(const std::string& folder) {
    if (LoggingOff()) return;
    TNativeUndoEntry entry;
    entry.platform = GetTargetPlatform();
    entry.action = "Delete Folder";
    entry.weight = 1024;
    entry.data = rtl::ToCommaText({WithoutBackslash(folder)});
    std::lock_guard<std::mutex> g(Pending().lock);
    Pending().entries.push_back(std::move(entry));
}

void LogMovedFile(const std::string& file, const std::string& target) {
    if (LoggingOff()) return;
    TNativeUndoEntry entry;
    entry.platform = GetTargetPlatform();
    entry.action = "Move File Back";
    entry.weight = 1024;
    entry.data = rtl::ToCommaText({target, file});
    std::lock_guard<std::mutex> g(Pending().lock);
    Pending().entries.push_back(std::move(entry));
}

void LogPendingMove(const std::string& staging, const std::string& target, const std::string& origin) {
    if (LoggingOff()) return;
    TNativeUndoEntry entry;
    entry.platform = GetTargetPlatform();
    entry.action = "Cancel Pending Move";
    entry.weight = 1024;
    entry.data = rtl::ToCommaText({staging, target, origin});
    std::lock_guard<std::mutex> g(Pending().lock);
    Pending().entries.push_back(std::move(entry));
}

void LogNativeAction(const std::string& action, const std::string& data) {
    if (LoggingOff()) return;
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
            ReadRawValue(reinterpret_cast<HKEY>(handle), items[1], items[2], oldType, oldBytes)) {
            // A value the write replaces comes back as it was, type and bytes.
            entry.action = "Restore Registry";
            items.push_back(std::to_string(oldType));
            items.push_back(HexOf(oldBytes));
        } else if (UndoRootOfNumber(items[0], handle, rootName)) {
            const HKEY root = reinterpret_cast<HKEY>(handle);
            std::string key = WithoutBackslash(items[1]);
            while (!key.empty() && !sys::RegKeyExists(root, key)) {
                const std::string parent = WithoutBackslash(ParentOf(key));
                if (parent == key) break;
                items.push_back(key);
                entry.weight += 512;
                key = parent;
            }
        }
    } else if (action == "Create Folder") {
        entry.action = "Delete Folder";
        std::string folder = WithoutBackslash(data);
        // A drive ("C:") always exists.
        while (folder.size() > 2 && !FolderThere(folder)) {
            const std::string parent = WithoutBackslash(ParentOf(folder));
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
                    std::lock_guard<std::mutex> g(Pending().lock);
                    Pending().entries.push_back(std::move(created));
                };
                if (!FileThere(ini[0])) {
                    push({ini[0]}, "Delete INI File");
                } else if (found.empty()) {
                    // (A write to an entry that is there adds nothing around it.)
                    std::vector<std::string> lines;
                    win32::ProfileLines(ReadHostText(ini[0]), lines);
                    const size_t header = IniSectionLine(lines, ini[1]);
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
    std::lock_guard<std::mutex> g(Pending().lock);
    Pending().entries.push_back(std::move(entry));
}

void DropLastNativeLogEntry() {
    if (LoggingOff()) return;
    std::string backup;
    {
        std::lock_guard<std::mutex> g(Pending().lock);
        auto& entries = Pending().entries;
        if (entries.empty()) return;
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
    // The file was not replaced after all: its copy is not needed.
    if (!backup.empty()) RemoveSlot(backup);
}

std::vector<TNativeUndoEntry> NativeUndoEntries() {
    std::lock_guard<std::mutex> g(Pending().lock);
    return {Pending().entries.begin(), Pending().entries.end()};
}

void ClearPendingNativeLogs() {
    std::lock_guard<std::mutex> g(Pending().lock);
    Pending().entries.clear();
    Pending().backupLevels.clear();
    Pending().runs.clear();
    OpenLogs() = TOpenLogs();
}

void DropUnflushedNativeLogs() {
    std::deque<TNativeUndoEntry> entries;
    std::vector<std::string> levels;
    {
        std::lock_guard<std::mutex> g(Pending().lock);
        entries.swap(Pending().entries);
        levels.swap(Pending().backupLevels);
    }
    for (const TNativeUndoEntry& e : entries) {
        if (e.action != "Restore File") continue;
        const std::vector<std::string> items = rtl::FromCommaText(e.data);
        if (items.size() > 1 && !items[1].empty()) RemoveSlot(items[1]);
    }
    // RemoveDirectory takes a level only when it is empty.
    for (const std::string& level : levels) RemoveDirectoryA(level.c_str());
}

// ---- the log files ----

namespace {

// Appends `text` to a host file and checks every step, the close included.
// The file a whole new text is written to before it is renamed over `host`: beside it, taking
// only a part of a long name.
std::filesystem::path TempBeside(const std::filesystem::path& host) {
    return machine::NameBeside(host.string(), "tvx-new");
}

bool AppendHostText(const std::filesystem::path& host, const std::string& text, int& error) {
    // Opened where the name leads inside the machine, never through a link put there.
    const int fd = machine::OpenForWriting(host.string(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "ab");
    if (!f) {
        error = errno;
        if (fd >= 0) ::close(fd);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    if (!written) error = errno;
    if (std::fclose(f) != 0 && written) {
        error = errno;
        return false;
    }
    return written;
}

bool WriteWholeFile(const std::filesystem::path& host, const std::string& text, int& error) {
    if (host.empty()) {
        error = ENOENT;
        return false;
    }
    const std::filesystem::path temp = TempBeside(host);
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    if (AppendHostText(temp, text, error)) {
        std::filesystem::rename(temp, host, ec);
        if (!ec) return true;
        error = ec.value();
    }
    std::filesystem::remove(temp, ec);
    return false;
}

// Puts a log file back to the size it had (a file that was not there goes).
void CutBack(const std::filesystem::path& host, bool existed, uintmax_t size) {
    std::error_code ec;
    if (!existed) {
        std::filesystem::remove(host, ec);
        return;
    }
    if (std::filesystem::file_size(host, ec) > size && !ec) std::filesystem::resize_file(host, size, ec);
}

// The "Restore File" entries of the copies in the backup folder beside `base` that neither
// its undo logs nor `pending` name: left by a run that was killed before it wrote its logs.
// Oldest copy first. An entry file whose copy never came (killed in between) goes.
bool ReadWholeLog(const std::string& win, std::string& text);
void KeepUndoneOfLogs(const std::string& base);
bool FinishLogRewrite(const std::string& base);

// Lines appended to a set go in line with each other: a log longer than the elements log (a kill
// while a flush appended to the set, the elements log last, or while a rollback cut it back,
// the elements log first) is cut to its length, and without an elements log the others go. An
// elements log cut inside a line (a kill while it was written) loses that line first.
void AlignLogs(const std::string& base) {
    std::string elements;
    if (!ReadWholeLog(base + kSuffixes[0], elements)) return;
    const std::filesystem::path first = HostOf(base + kSuffixes[0]);
    std::error_code ec;
    const bool there = !first.empty() && std::filesystem::is_regular_file(first, ec);
    // Something else in the elements log's place: the set is left to the flush, which fails.
    if (!there && !first.empty() && std::filesystem::exists(first, ec)) return;
    if (there && !elements.empty() && elements.back() != '\n') {
        const size_t end = elements.rfind('\n');
        elements.resize(end == std::string::npos ? 0 : end + 1);
        CutBack(first, true, elements.size());
    }
    const size_t lines = SplitLogLines(elements).size();
    for (int i = 1; i < 4; ++i) {
        const std::filesystem::path host = HostOf(base + kSuffixes[i]);
        std::string text;
        if (host.empty() || !std::filesystem::is_regular_file(host, ec) || !ReadWholeLog(base + kSuffixes[i], text))
            continue;
        size_t at = 0;
        for (size_t n = 0; n < lines && at < text.size(); ++n) {
            const size_t end = text.find('\n', at);
            at = end == std::string::npos ? text.size() : end + 1;
        }
        if (at < text.size()) CutBack(host, there, at);
    }
}

std::vector<TNativeUndoEntry> LeftCopies(const std::string& base, const std::deque<TNativeUndoEntry>& pending) {
    namespace fs = std::filesystem;
    const std::string folder = ExtractFilePath(base) + LoadedScript().ProductCode + ".backup\\";
    const fs::path host = HostOf(folder);
    std::error_code ec;
    if (host.empty() || !fs::is_directory(host, ec)) return {};
    std::map<int64_t, std::string> slots;
    for (const auto& e : fs::directory_iterator(host, ec)) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with(kEntrySuffix)) continue;
        const std::string number = name.substr(0, name.size() - std::strlen(kEntrySuffix));
        int64_t n = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
        if (number.empty() || error != std::errc() || end != number.data() + number.size()) continue;
        slots[n] = folder + number;
    }
    if (slots.empty()) return {};
    std::vector<std::string> named;
    const auto name = [&](const std::string& element, const std::string& data) {
        if (element != "Restore File") return;
        const std::vector<std::string> items = ParseUndoData(element, data);
        if (items.size() > 1) named.push_back(items[1]);
    };
    for (const TNativeUndoEntry& e : pending) name(e.action, e.data);
    // Logs that are not whole cannot say which copies they name: nothing is taken over.
    std::string texts[4];
    for (int i = 0; i < 4; ++i)
        if (!ReadWholeLog(base + kSuffixes[i], texts[i])) return {};
    const TUndoLogSet set = ParseUndoLogSet(texts[0], texts[1], texts[2], texts[3]);
    if (set.shortFile) return {};
    for (const TUndoLogEntry& e : set.entries)
        if (e.element == "Restore File" && e.items.size() > 1) named.push_back(e.items[1]);
    std::vector<TNativeUndoEntry> left;
    for (const auto& numbered : slots) {
        const std::string& slot = numbered.second;
        if (std::any_of(named.begin(), named.end(), [&](const std::string& s) { return SameTargetFile(s, slot); }))
            continue;
        if (!FileThere(slot)) {
            RemoveSlot(slot);
            continue;
        }
        TNativeUndoEntry entry;
        std::vector<std::string> items;
        if (ReadSlotEntry(slot, entry, items)) left.push_back(std::move(entry));
    }
    return left;
}

}  // namespace

std::vector<std::string> FlushNativeLogs(const std::string& base) {
    namespace fs = std::filesystem;
    std::vector<std::string> created;
    const std::string key = rtl::AnsiUpperCase(base);
    bool starts = false;
    {
        std::lock_guard<std::mutex> g(Pending().lock);
        starts = !Pending().runs.count(key);
    }
    if (starts) {
        // Before a run's first entries go in: the set in line, and the record of undone
        // entries naming only entries the logs hold now, so that none this run appends is
        // taken for one undone.
        FinishLogRewrite(base);
        AlignLogs(base);
        KeepUndoneOfLogs(base);
    }
    fs::path hosts[4];
    bool existed[4] = {};
    uintmax_t sizes[4] = {};
    for (int i = 0; i < 4; ++i) {
        hosts[i] = HostOf(base + kSuffixes[i]);
        std::error_code ec;
        existed[i] = !hosts[i].empty() && fs::is_regular_file(hosts[i], ec);
        sizes[i] = existed[i] ? fs::file_size(hosts[i], ec) : 0;
        if (ec) sizes[i] = 0;
    }
    std::deque<TNativeUndoEntry> entries;
    bool first = false;
    {
        std::lock_guard<std::mutex> g(Pending().lock);
        if (!Pending().runs.count(key)) {
            first = true;
            TRunLog& run = Pending().runs[key];
            for (int i = 0; i < 4; ++i) {
                run.existed[i] = existed[i];
                run.sizes[i] = sizes[i];
            }
        }
        entries.swap(Pending().entries);
    }
    if (first) {
        // Copies a killed run left (no undo log names them) are older than anything this run
        // did: their entries come first, so that the originals come back last.
        std::vector<TNativeUndoEntry> left;
        try {
            left = LeftCopies(base, entries);
        } catch (const std::exception&) {
            // Logs or copies that cannot be read (a folder in a log's place): nothing is taken over.
        }
        if (!left.empty())
            WriteSetupLog("        < " + std::to_string(left.size()) +
                          " kept copies of replaced files that a run which did not end left are taken over >");
        entries.insert(entries.begin(), left.begin(), left.end());
    }
    // A failed write: the entries stay pending, in front of any recorded meanwhile.
    const auto fail = [&](const std::string& what) {
        {
            std::lock_guard<std::mutex> g(Pending().lock);
            Pending().runs[key].writeFailed = true;
            auto& pending = Pending().entries;
            pending.insert(pending.begin(), entries.begin(), entries.end());
        }
        throw std::runtime_error(what);
    };
    const std::string folder = ExtractFilePath(base);
    if (!DirectoryExists(folder)) {
        if (entries.empty()) return created;
        // The levels this flush creates, deepest first, so that a rollback can take them away.
        std::string level = WithoutBackslash(folder);
        while (level.size() > 2 && !DirectoryExists(level)) {
            created.push_back(level);
            const std::string parent = WithoutBackslash(ParentOf(level));
            if (parent == level) break;
            level = parent;
        }
        const bool made = ForceDirectories(folder);
        {
            std::lock_guard<std::mutex> g(Pending().lock);
            auto& levels = Pending().runs[key].madeLevels;
            levels.insert(levels.end(), created.begin(), created.end());
        }
        if (!made) fail("The folder of the undo logs cannot be created: " + folder);
    }
    if (entries.empty()) return created;
    std::string texts[4];
    for (const TNativeUndoEntry& e : entries) {
        texts[0] += e.action + "\r\n";
        texts[1] += e.data + "\r\n";
        texts[2] += std::to_string(e.weight) + "\r\n";
        texts[3] += e.platform + "\r\n";
    }
    // The elements log last: a kill on the way leaves the others longer, never an element
    // without its data, and the next run's first flush cuts them back to it (AlignLogs).
    for (int k = 0; k < 4; ++k) {
        const int i = 3 - k;
        if (i == 0) machine::fault::KillPoint("flush.data-written");
        int error = 0;
        if (!hosts[i].empty() && AppendHostText(hosts[i], texts[i], error)) continue;
        // The set stays as it was before this flush: four files of equal length.
        for (int j = 0; j < 4; ++j) CutBack(hosts[j], existed[j], sizes[j]);
        fail("The undo log " + base + kSuffixes[i] + " cannot be written: " +
             (error ? std::string(std::strerror(error)) : std::string("no such folder")));
    }
    std::lock_guard<std::mutex> g(Pending().lock);
    auto& kept = Pending().runs[key].entries;
    kept.insert(kept.end(), entries.begin(), entries.end());
    return created;
}

void OpenNativeLogs() {
    TOpenLogs& logs = OpenLogs();
    logs.base = GetNativeLogBase();
    for (int i = 0; i < 4; ++i) logs.texts[i] = ReadHostText(logs.base + kSuffixes[i]);
    logs.open = true;
}

void SaveNativeLogs() {
    TOpenLogs& logs = OpenLogs();
    if (!logs.open) return;
    const std::string folder = ExtractFilePath(logs.base);
    if (!DirectoryExists(folder)) ForceDirectories(folder);
    // Each file is written beside its place and moved over it: one that cannot be written
    // whole leaves what is there.
    for (int i = 0; i < 4; ++i) {
        const std::filesystem::path host = HostOf(logs.base + kSuffixes[i]);
        if (host.empty()) continue;
        const std::filesystem::path temp = TempBeside(host);
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        int error = 0;
        if (AppendHostText(temp, logs.texts[i], error)) std::filesystem::rename(temp, host, ec);
        else WriteSetupLog("        < the undo log " + logs.base + kSuffixes[i] + " cannot be written back >");
        std::filesystem::remove(temp, ec);
    }
    logs = TOpenLogs();
}

void DiscardNativeLogs() { OpenLogs() = TOpenLogs(); }

namespace {
void KeepMarksBelow(const std::string& base, uint64_t number, size_t lines);
}  // namespace

void DeleteNativeLogs(const std::string& base) {
    for (const char* suffix : kSuffixes) DeleteFileA((base + suffix).c_str());
    // The record of undone entries names entries of these logs only.
    std::error_code ec;
    if (const std::filesystem::path host = HostOf(base + ".undone"); !host.empty()) std::filesystem::remove(host, ec);
    KeepMarksBelow(base, 0, 0);
}

// ---- the record of undone entries ----

namespace {

// Beside the undo logs, the entries an uninstall or a rollback has carried out, one line each
// as it completes: a run killed on its way leaves it, and the run that follows carries out
// only the entries it does not name, so that no change is undone twice (a shared count never
// drops twice). Its first line names the log set by its elements log's file number; an entry
// counts as undone only where the set holds that very entry at that place.
constexpr const char* kUndoneSuffix = ".undone";

std::string UndoneText(size_t index, const TUndoLogEntry& e) {
    return std::to_string(index) + "\t" + e.element + "\t" + rtl::ToCommaText(e.items) + "\n";
}

// The file number of a log set's elements log; 0 when there is none.
uint64_t LogSetNumber(const std::string& base) {
    const std::filesystem::path host = HostOf(base + kSuffixes[0]);
    struct stat st {};
    if (host.empty() || ::stat(host.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_ino);
}

// The lines of the record that belong to the set `number` (its first line left out); none
// when the record names another set.
std::vector<std::string> UndoneLines(const std::string& base, uint64_t number) {
    const std::vector<std::string> lines = SplitLogLines(ReadHostText(base + kUndoneSuffix));
    if (lines.empty() || number == 0 || lines[0] != "set " + std::to_string(number)) return {};
    return {lines.begin() + 1, lines.end()};
}

// The places (in the whole set) of the entries `set` holds from `offset` on that a run
// before this one carried out.
std::vector<bool> ReadUndone(const std::string& base, uint64_t number, const TUndoLogSet& set, size_t offset) {
    std::vector<bool> undone(set.entries.size(), false);
    for (const std::string& line : UndoneLines(base, number)) {
        size_t index = 0;
        const size_t tab = line.find('\t');
        const auto [end, ec] = std::from_chars(line.data(), line.data() + (tab == std::string::npos ? 0 : tab), index);
        if (tab == std::string::npos || ec != std::errc() || end != line.data() + tab) continue;
        if (index < offset || index - offset >= set.entries.size()) continue;
        const TUndoLogEntry& e = set.entries[index - offset];
        if (UndoneText(index, e) == line + "\n") undone[index - offset] = true;
    }
    return undone;
}

// Keeps in the record only the entries before the line `lines` of the set (a rollback cut
// the set back there); a record left with none goes.
void KeepUndoneBelow(const std::string& base, uint64_t number, size_t lines) {
    KeepMarksBelow(base, number, lines);
    const std::filesystem::path host = HostOf(base + kUndoneSuffix);
    std::error_code ec;
    if (host.empty() || !std::filesystem::exists(host, ec)) return;
    std::string text;
    for (const std::string& line : UndoneLines(base, number)) {
        size_t index = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), index);
        if (error == std::errc() && end != line.data() && index < lines) text += line + "\n";
    }
    text = text.empty() ? text : "set " + std::to_string(number) + "\n" + text;
    if (text == ReadHostText(base + kUndoneSuffix)) return;
    int failure = 0;
    if (text.empty() || !WriteWholeFile(host, text, failure)) std::filesystem::remove(host, ec);
}

// Keeps in the record only lines naming entries the logs hold now; one that names another set
// goes. Lines a rollback left for entries it cut off (killed between its cut and its trim, or
// entries it tried again after the cut) would otherwise be taken for the entries appended later
// at the same places.
void KeepUndoneOfLogs(const std::string& base) {
    const std::filesystem::path host = HostOf(base + kUndoneSuffix);
    std::error_code ec;
    if (host.empty() || !std::filesystem::exists(host, ec)) return;
    std::string elements;
    if (!ReadWholeLog(base + kSuffixes[0], elements)) return;
    KeepUndoneBelow(base, LogSetNumber(base), SplitLogLines(elements).size());
}

// Records entries as they complete; opened at the first.
class TUndoneRecord {
public:
    TUndoneRecord(std::string base, uint64_t number, size_t offset)
        : base_(std::move(base)), number_(number), offset_(offset) {}
    ~TUndoneRecord() {
        if (fd_ >= 0) ::close(fd_);
    }
    TUndoneRecord(const TUndoneRecord&) = delete;
    TUndoneRecord& operator=(const TUndoneRecord&) = delete;

    // Entry `i` of the set read (its place in the whole set is offset + i) is done.
    // False when the line cannot be written.
    bool Record(size_t i, const TUndoLogEntry& e) {
        if (number_ == 0 || failed_) return false;
        if (fd_ < 0 && !Open()) return false;
        const std::string text = UndoneText(offset_ + i, e);
        if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return Failed();
        return true;
    }

private:
    bool Open() {
        const std::filesystem::path host = HostOf(base_ + kUndoneSuffix);
        const std::string head = "set " + std::to_string(number_) + "\n";
        const std::vector<std::string> lines = SplitLogLines(ReadHostText(base_ + kUndoneSuffix));
        const bool same = !lines.empty() && lines[0] + "\n" == head;
        if (!host.empty())
            fd_ = machine::OpenForWriting(host.string(), O_WRONLY | O_CREAT | O_APPEND | (same ? 0 : O_TRUNC), 0644);
        if (fd_ < 0) return Failed();
        // A record cut inside a line (a kill, a full disk) gets its line end first.
        const std::string text = ReadHostText(base_ + kUndoneSuffix);
        const std::string start = !same ? head : (!text.empty() && text.back() != '\n') ? "\n" : "";
        if (!start.empty() && ::write(fd_, start.data(), start.size()) != static_cast<ssize_t>(start.size()))
            return Failed();
        return true;
    }
    bool Failed() {
        if (!failed_)
            WriteSetupLog("        < the record of undone entries " + base_ + kUndoneSuffix +
                          " cannot be written: a run that follows a kill may undo them again >");
        failed_ = true;
        return false;
    }
    std::string base_;
    uint64_t number_;
    size_t offset_;
    int fd_ = -1;
    bool failed_ = false;
};

// A change that must never be made twice (a count lowered, an entry taken out of a list, all
// in the machine's registry) is made in one transaction of the machine's database with a mark
// of its entry; the record's line follows, and then the mark goes. A run killed between the
// change and the line leaves the mark, and the run after it takes the entry for done: no count
// drops twice. A mark names the log set (its file number), the entry's place and its text, as
// the record's lines do.
constexpr const char* kAppliedTable = "CREATE TABLE IF NOT EXISTS undo_applied(entry TEXT PRIMARY KEY)";

std::string AppliedKey(const std::string& base, uint64_t number, size_t index, const TUndoLogEntry& e) {
    return base + "\t" + std::to_string(number) + "\t" + UndoneText(index, e);
}

// The change, made with the mark in one transaction; false (the change not made) when the
// change fails or the database cannot take the two.
bool ApplyMarked(const std::string& key, DWORD& code, const std::function<bool()>& change) {
    try {
        return machine::Db().Write([&](sqlite3* db) {
            if (!change()) return false;
            machine::Statement(db, kAppliedTable).Step();
            machine::Statement mark(db, "INSERT OR REPLACE INTO undo_applied VALUES(?)");
            mark.Bind(1, key);
            mark.Step();
            return true;
        });
    } catch (const machine::DbError& e) {
        // The transaction went back: neither the change nor its mark is made.
        WriteSetupLog("          < " + std::string(e.what()) + " >");
        code = e.disk_full ? ERROR_DISK_FULL : ERROR_CANTWRITE;
        return false;
    } catch (const std::exception& e) {
        WriteSetupLog("          < " + std::string(e.what()) + " >");
        code = ERROR_CANTWRITE;
        return false;
    }
}

// The marks of the set `number` of the logs at `base`.
std::vector<std::string> AppliedOf(const std::string& base, uint64_t number) {
    const std::string prefix = base + "\t" + std::to_string(number) + "\t";
    try {
        return machine::Db().Write([&](sqlite3* db) {
            machine::Statement(db, kAppliedTable).Step();
            // The table holds marks only while a run is between a change and its line: few.
            machine::Statement s(db, "SELECT entry FROM undo_applied");
            std::vector<std::string> out;
            while (s.Step())
                if (std::string entry = s.Text(0); entry.compare(0, prefix.size(), prefix) == 0)
                    out.push_back(std::move(entry));
            return out;
        });
    } catch (const std::exception& e) {
        WriteSetupLog("        < the marks of changes made are not read: " + std::string(e.what()) + " >");
        return {};
    }
}

// Takes the mark `key` away: its entry's line is in the record.
void ForgetMark(const std::string& key) {
    try {
        machine::Db().Write([&](sqlite3* db) {
            machine::Statement(db, kAppliedTable).Step();
            machine::Statement s(db, "DELETE FROM undo_applied WHERE entry = ?");
            s.Bind(1, key);
            s.Step();
        });
    } catch (const std::exception& e) {
        WriteSetupLog("        < the mark of a change made stays: " + std::string(e.what()) + " >");
    }
}

// Keeps of the marks of the logs at `base` only those of the set `number` that name entries
// before the line `lines` (none when `number` is 0), as the record keeps its lines.
void KeepMarksBelow(const std::string& base, uint64_t number, size_t lines) {
    const std::string prefix = base + "\t";
    const std::string kept = prefix + std::to_string(number) + "\t";
    try {
        machine::Db().Write([&](sqlite3* db) {
            machine::Statement(db, kAppliedTable).Step();
            std::vector<std::string> gone;
            machine::Statement s(db, "SELECT entry FROM undo_applied");
            while (s.Step()) {
                const std::string entry = s.Text(0);
                if (entry.compare(0, prefix.size(), prefix) != 0) continue;
                size_t index = 0;
                const char* at = entry.data() + std::min(kept.size(), entry.size());
                const bool same = number != 0 && entry.compare(0, kept.size(), kept) == 0;
                const auto [end, error] = std::from_chars(at, entry.data() + entry.size(), index);
                if (!same || error != std::errc() || end == at || index >= lines) gone.push_back(entry);
            }
            for (const std::string& entry : gone) {
                machine::Statement d(db, "DELETE FROM undo_applied WHERE entry = ?");
                d.Bind(1, entry);
                d.Step();
            }
        });
    } catch (const std::exception& e) {
        WriteSetupLog("        < marks of changes made stay: " + std::string(e.what()) + " >");
    }
}

}  // namespace

// ---- environment entries ----

bool RemoveEnvironmentEntry(const std::string& current, const std::string& recorded, std::string& result,
                            TEnvironmentPlace place) {
    result = current;
    if (current.empty() || recorded.empty()) return false;
    // The text the write put at the start or the end, still there: exactly what it added.
    if (place == TEnvironmentPlace::Start && current.starts_with(recorded)) {
        result = current.substr(recorded.size());
        return true;
    }
    if (place == TEnvironmentPlace::End && current.ends_with(recorded)) {
        result = current.substr(0, current.size() - recorded.size());
        return true;
    }
    const bool leads = recorded.front() == ';', trails = recorded.back() == ';';
    bool found = false;
    for (size_t at = current.find(recorded); at != std::string::npos; at = current.find(recorded, at + 1)) {
        const size_t end = at + recorded.size();
        const bool left = at == 0 || current[at - 1] == ';' || leads;
        const bool right = end == current.size() || current[end] == ';' || trails;
        if (!left || !right) continue;
        size_t from = at, to = end;
        // A recorded entry without a separator of its own takes one neighbouring separator.
        if (!leads && !trails) {
            if (from > 0) --from;
            else if (to < current.size()) ++to;
        }
        result = current.substr(0, from) + current.substr(to);
        found = true;
        // Text added at the end that has moved: the last place it stands.
        if (place != TEnvironmentPlace::End) break;
    }
    return found;
}

// ---- the processor ----

namespace {

// A kept copy of a replaced file: the file its entry names, the copy, when the copy was made
// (its entry's time), and whether it is the original of a shared file.
struct TKeptCopy {
    std::string file, slot;
    std::filesystem::file_time_type made;
    bool shared = false;
};

struct TUndoRun {
    TNativeThread& t;
    bool uninstall;
    TActionRun a;
    int64_t weight = 0;
    bool stop = false;
    // A step of the entry failed (passed over, or given up): the change is not undone.
    bool failed = false;
    // A failed step found no room to write (a full disk, a registry that cannot grow): the
    // entry may go through once later entries have freed some.
    bool roomLacking = false;
    // The entry was carried out by a run that was killed before it ended: only what that run
    // may have left unfinished after the change it recorded is done.
    bool resume = false;
    // The copies other products' undo still puts back (each with the file it replaced), read
    // on first need once per run: no other product's copy comes or goes while a run holds the
    // machine.
    std::optional<std::vector<TKeptCopy>>* otherCopies = nullptr;

    static bool LacksRoom(DWORD code) {
        return code == ERROR_DISK_FULL || code == kErrorHandleDiskFull || code == ERROR_CANTWRITE;
    }

    TUndoRun(TNativeThread& thread, bool u) : t(thread), uninstall(u), a(thread, {}) {}

    // Records the entry as done (once): called by a step whose change must never be made
    // twice (a count lowered) as soon as it is made, by the processor after the others.
    std::function<void()> markDone;
    bool marked = false;
    void MarkDone() {
        if (marked || !markDone) return;
        marked = true;
        markDone();
    }

    // The entry's mark in the machine's database (empty: the entry keeps none), and whether a
    // change made it. A change that must never be made twice goes through Applied.
    std::string appliedKey;
    bool applied = false;
    bool Applied(DWORD& code, const std::function<bool()>& change) {
        if (appliedKey.empty()) return change();
        if (!ApplyMarked(appliedKey, code, change)) return false;
        applied = true;
        machine::fault::KillPoint("undo.change-applied");
        return true;
    }

    // The entry's progress step: an uninstall stops once asked to terminate.
    void Progress(const std::string& text) {
        if (!t.ReportProgress(text, weight) && uninstall) stop = true;
    }
    bool Step(const std::function<bool(DWORD&)>& attempt, const std::string& errorText, const std::string& success) {
        a.abort = false;
        DWORD last = 0;
        const bool ok = a.Step(
            [&](DWORD& code) {
                const bool done = attempt(code);
                last = done ? 0 : code;
                return done;
            },
            errorText, success, false);
        if (!ok) {
            failed = true;
            if (LacksRoom(last)) roomLacking = true;
        }
        if (a.abort) stop = true;
        return ok;
    }
    // The deletion step of one file: done when it is gone, moved aside or scheduled.
    bool DeleteFileStep(const std::string& file) {
        // Attributes are set to normal only when the file refuses to go as it is (read-only):
        // for the many plain files of a tree that saves two stores of their attributes.
        if (DeleteFileA(file.c_str())) return true;
        if (!FileThere(file)) return true;
        if (GetLastError() == ERROR_ACCESS_DENIED) {
            SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (DeleteFileA(file.c_str()) || !FileThere(file)) return true;
        }
        // Only a file in use goes at the next start; one that cannot go for another reason
        // (its folder or file system not writable) fails the step, naming the file and the cause.
        return Step(
            [&](DWORD& code) {
                bool movedAside = false;
                std::string aside;
                DWORD failure = 0;
                if (!FreeInUseFile(file, true, movedAside, aside, &failure)) {
                    if (movedAside) {
                        sys::DeleteFileAtReboot(aside);
                        return true;
                    }
                    // Free to go after all.
                    if (failure == 0 && (DeleteFileA(file.c_str()) || !FileThere(file))) return true;
                    code = failure != 0 ? failure : GetLastError();
                    if (code == 0) code = ERROR_ACCESS_DENIED;
                    return false;
                }
                if (!ReplaceFileAtReboot(file, "")) {
                    code = GetLastError();
                    if (code == 0) code = ERROR_ACCESS_DENIED;
                    return false;
                }
                RebootPendingFlag = true;
                return true;
            },
            file, "");
    }
};

// A key that does not open counts as empty: there is nothing of it left to keep.
bool KeyIsEmpty(HKEY root, const std::string& key) {
    bool missing = false;
    return sys::RegKeyIsEmpty(root, key, &missing) || missing;
}

std::string SystemFolder() {
    char buffer[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryA(buffer, MAX_PATH);
    return std::string(buffer, n);
}

void UnregisterFile(TUndoRun& r, const std::string& file, bool withProgress) {
    if (withProgress) r.Progress("unregsvr32 " + file);
    sys::RevertFsRedirection(true);
    if (!rtl::SameText(sys::ExtractFileExtNoDot(file), "exe")) {
        const std::string platform = GetTargetPlatform();
        SetTargetPlatform(sys::Is64BitImage(file) ? "x64" : "Win32");
        sys::DisableFsRedirection(true);
        sys::ShellExecuteAndWait(SystemFolder() + "\\regsvr32.exe", win32::QuoteArgument(file, true) + " /u /s", ExtractFilePath(file),
                                 true, false, &r.t.child);
        sys::RevertFsRedirection(true);
        SetTargetPlatform(platform);
    } else {
        sys::DisableFsRedirection(true);
        sys::RegisterServerExe(file, false, &r.t.child);
        sys::RevertFsRedirection(true);
    }
    sys::DisableFsRedirection(true);
    WriteSetupLog("        < " + file + " >");
}

// "Delete Registry" removes the value the install wrote, then the key levels it made while
// they are empty; "Restore Registry" writes back the value it replaced, type and bytes.
void UndoRegistry(TUndoRun& r, const std::vector<std::string>& items, bool restore) {
    uintptr_t handle = 0;
    std::string rootName;
    UndoRootOfNumber(items[0], handle, rootName);
    const HKEY root = reinterpret_cast<HKEY>(handle);
    const std::string& key = items[1];
    const std::string& name = items[2];
    const std::string path = rootName + "\\" + key + "\\" + name;
    DWORD type = 0;
    std::string bytes;
    if (restore) {
        ParseDword(items[3], type);
        BytesOfHex(items[4], bytes);
    }
    r.Step(
        [&](DWORD& code) {
            if (!restore) return sys::RegRemoveValue(root, key, name, code) || !sys::RegValueExists(root, key, name);
            HKEY written = nullptr;
            LSTATUS status = RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | sys::RegViewFlag.load(),
                                             nullptr, &written, nullptr);
            if (status == ERROR_SUCCESS) {
                status = RegSetValueExA(written, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                        static_cast<DWORD>(bytes.size()));
                RegCloseKey(written);
            }
            code = static_cast<DWORD>(status);
            return status == ERROR_SUCCESS;
        },
        path, "          < " + path + " >");
    if (r.stop) return;
    for (size_t i = 3; !restore && i < items.size(); ++i) {
        const std::string& level = items[i];
        if (!KeyIsEmpty(root, level)) break;
        const std::string text = rootName + "\\" + level;
        r.Step([&](DWORD& code) { return sys::RegRemoveKey(root, level, code) || !sys::RegKeyExists(root, level); },
               text, "          < " + text + " >");
        if (r.stop) return;
    }
    r.Progress(path);
}

bool PutBack(TUndoRun& r, const std::string& file, const std::string& backup, const std::string& attributesText);
std::string OtherProductsCopy(TUndoRun& r, const std::string& file,
                              std::optional<std::filesystem::file_time_type> after);
void TakeAttributes(const std::string& slot, const std::string& attributes);

void UndoUnshare(TUndoRun& r, const std::string& file, bool selfRegistering) {
    const TSharedCount shared = SharedCountOf(file);
    const std::string& path = shared.Path();
    if (r.resume) {
        // The killed run lowered the count (it is never lowered again). When that was the last
        // count, the run may have ended before the original that waits in the keeper came back:
        // what follows the last count is done now. Without a kept original nothing is done:
        // whether the file there is still the product's cannot be told.
        if (shared.Exists() || KeptOriginal(file).empty()) return;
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

void UndoOdbcDriver(TUndoRun& r, const std::vector<std::string>& items) {
    const std::string& driver = items[0];
    r.Progress(driver);
    if (r.stop) return;
    const std::string key = kOdbcInst + driver;
    // A driver whose key is gone was taken off by someone else: nothing is left to undo.
    if (!sys::RegKeyExists(HKEY_LOCAL_MACHINE, key)) return;
    uint32_t count = 1;
    DWORD error = 0;
    if (!sys::RegReadDWord(HKEY_LOCAL_MACHINE, key, "UsageCount", error, count)) count = 1;
    // A stored count of 0 counts as 1: the entry is the last user, never 4294967295 users.
    const uint32_t next = count == 0 ? 0 : count - 1;
    if (next != 0) {
        const std::string text = key + "\\UsageCount\\" + std::to_string(next);
        if (r.Step(
                [&](DWORD& code) {
                    return r.Applied(code,
                                     [&] { return sys::RegWriteDWord(HKEY_LOCAL_MACHINE, key, "UsageCount", code, next); });
                },
                   text, "          < " + text + " >"))
            r.MarkDone();
        return;
    }
    for (size_t i = 1; i <= 2 && i < items.size(); ++i) {
        if (items[i].empty()) continue;
        if (r.DeleteFileStep(items[i])) WriteSetupLog("          < " + items[i] + " >");
    }
    const bool deleted = r.Step(
        [&](DWORD& code) {
            if (!sys::RegKeyExists(HKEY_LOCAL_MACHINE, key)) return true;
            // The key's values go with it; a driver key has no sub-keys of its own.
            return sys::RegRemoveKey(HKEY_LOCAL_MACHINE, key, code);
        },
        key, "");
    if (r.stop || !deleted) return;
    r.Step(
        [&](DWORD& code) {
            return sys::RegRemoveValue(HKEY_LOCAL_MACHINE, std::string(kOdbcInst) + "ODBC Drivers", driver, code) ||
                   !sys::RegValueExists(HKEY_LOCAL_MACHINE, std::string(kOdbcInst) + "ODBC Drivers", driver);
        },
        key, "          < " + driver + " >");
}

void UndoEnvironment(TUndoRun& r, const std::vector<std::string>& items) {
    uintptr_t handle = 0;
    std::string rootName;
    UndoRootOfNumber(items[0], handle, rootName);
    const HKEY root = reinterpret_cast<HKEY>(handle);
    const std::string& key = items[1];
    const std::string& name = items[2];
    const std::string& value = items[3];
    const bool plain = items[4] == "1";
    const bool replace = rtl::SameText(items[5], "TRUE");
    std::string text;
    if (!replace) {
        std::string current;
        DWORD error = 0;
        if (plain) sys::RegReadString(root, key, name, error, current);
        else sys::RegReadExpandString(root, key, name, error, current);
        // Only an occurrence that stands as whole entries is the one recorded.
        const TEnvironmentPlace place = rtl::SameText(items[5], "START")  ? TEnvironmentPlace::Start
                                        : rtl::SameText(items[5], "END") ? TEnvironmentPlace::End
                                                                         : TEnvironmentPlace::Anywhere;
        if (!RemoveEnvironmentEntry(current, value, text, place)) return;
    }
    // A value the install created ("0" in place of the replaced value's type), or one it
    // found holding entries that are all gone now ("3"), goes once nothing is left in it.
    const bool created = !replace && items.size() >= 8 && (items[7] == "0" || items[7] == "3") && text.empty();
    // A replacing write recorded the value it took away: that value comes back.
    const bool restore = replace && items.size() >= 8 && (items[7] == "1" || items[7] == "2");
    if (restore) text = items[6];
    const std::string shown = name + "=" + text;
    const bool ok = r.Step(
        [&](DWORD& code) {
            if (restore)
                return items[7] == "1" ? sys::RegWriteString(root, key, name, code, text)
                                       : sys::RegWriteExpandString(root, key, name, code, text);
            if (replace || created)
                return sys::RegRemoveValue(root, key, name, code) || !sys::RegValueExists(root, key, name);
            // Text taken out of a list: never twice.
            return r.Applied(code, [&] {
                return plain ? sys::RegWriteString(root, key, name, code, text)
                             : sys::RegWriteExpandString(root, key, name, code, text);
            });
        },
        shown, "        < " + shown + " >");
    if (ok) {
        static const char kEnvironment[] = "Environment";
        SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(kEnvironment),
                            SMTO_ABORTIFHUNG, 5000, nullptr);
    }
    if (r.stop) return;
    // The key levels the write made go once the value is gone and nothing else is in them.
    if (ok && items.size() > 8 && (items[7] == "0" || items[7] == "3") && !sys::RegValueExists(root, key, name)) {
        for (size_t i = 8; i < items.size(); ++i) {
            if (!KeyIsEmpty(root, items[i])) break;
            DWORD code = 0;
            if (!sys::RegRemoveKey(root, items[i], code)) break;
        }
    }
    r.Progress(shown);
}

void UndoIni(TUndoRun& r, const std::vector<std::string>& items) {
    const std::string& file = items[0];
    const std::string& section = items[1];
    const std::string& key = items[2];
    const std::string value = items.size() > 3 ? items[3] : std::string();
    // The entry's line as the install found it: an entry that was there stays, if only with
    // an empty value.
    const std::string found = items.size() > 4 ? items[4] : std::string();
    std::string text;
    if (!value.empty()) {
        const std::string current = ReadIniEntryText(file, section, key);
        if (current.empty()) return;
        if (!RemoveIniListItem(current, value, text)) return;
    }
    const bool remove = text.empty() && found.empty();
    const std::string shown = file + ": [" + section + "] " + key + "=" + text;
    const bool ok = r.Step(
        [&](DWORD& code) {
            if (WritePrivateProfileStringA(section.c_str(), key.c_str(), remove ? nullptr : text.c_str(),
                                           file.c_str()))
                return true;
            code = GetLastError();
            return false;
        },
        shown + IniFileNote(file), "        < " + shown + " >");
    if (ok && items.size() > 4) RestoreFoundIniLine(file, section, key, items[4]);
    if (ok && items.size() > 5) KeepIniLineEnds(file, items[5]);
    if (r.stop) return;
    r.Progress(shown);
}

// Puts the copy `backup` in the place of `file`, in one step that never takes the file away
// before the copy is whole in its place: a rename, or across file systems a copy beside the
// file moved over it. The copy's entry goes with it; the file gets its recorded attributes.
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
    RemoveSlot(backup);
    DWORD attributes = 0;
    // Set only when the file has other ones now: the file comes back as it was, nothing more.
    if (ParseDword(attributesText, attributes) && attributes != INVALID_FILE_ATTRIBUTES &&
        GetFileAttributesA(file.c_str()) != attributes)
        SetFileAttributesA(file.c_str(), attributes);
    return true;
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
            std::error_code ec;
            for (int32_t n = 0; slot.empty() && n < 100000; ++n) {
                const std::string candidate = folder + std::to_string(n);
                if (!fs::exists(fs::symlink_status(HostOf(candidate), ec)) &&
                    !fs::exists(fs::symlink_status(HostOf(candidate + kEntrySuffix), ec)))
                    slot = candidate;
            }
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
std::string LaterCopy(const std::string& file, const std::string& ours, bool sharedOnly) {
    std::error_code ec;
    const auto ourTime = std::filesystem::last_write_time(HostOf(ours + kEntrySuffix), ec);
    if (ec) return {};
    return FirstCopyAfter(KeptCopies("", true), file, ours, ourTime, sharedOnly);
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
        const std::string later = LaterCopy(file, backup, counted);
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

void UndoRestoreIni(TUndoRun& r, const std::vector<std::string>& items) {
    const std::string& file = items[0];
    const std::string& section = items[1];
    const std::string& key = items[2];
    const std::string& value = items[3];
    const std::string shown = file + ": [" + section + "] " + key + "=" + value;
    const bool ok = r.Step(
        [&](DWORD& code) {
            if (WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str())) return true;
            code = GetLastError();
            return false;
        },
        shown + IniFileNote(file), "        < " + shown + " >");
    if (ok && items.size() > 4) RestoreFoundIniLine(file, section, key, items[4]);
    if (ok && items.size() > 5) KeepIniLineEnds(file, items[5]);
    if (r.stop) return;
    r.Progress(shown);
}

// An INI file the install made goes when all it holds is section headers and blank lines.
void UndoIniFile(TUndoRun& r, const std::string& file) {
    if (!FileThere(file)) return;
    const std::string text = ReadHostText(file);
    for (const std::string& line : SplitLogLines(text)) {
        size_t b = 0, e = line.size();
        while (b < e && static_cast<unsigned char>(line[b]) <= ' ') ++b;
        while (e > b && static_cast<unsigned char>(line[e - 1]) <= ' ') --e;
        if (b == e) continue;
        if (line[b] != '[' || line[e - 1] != ']') return;
    }
    if (r.DeleteFileStep(file)) WriteSetupLog("          < " + file + " >");
}

// A section the install added to a file that was there goes when no entry is left in it:
// its header line is taken out and the file written as the profile writer writes it.
void UndoIniSection(TUndoRun& r, const std::string& file, const std::string& section, const std::string& ends) {
    std::vector<std::string> lines;
    if (!FileThere(file) || !win32::ProfileLines(ReadHostText(file), lines)) return;
    const size_t header = IniSectionLine(lines, section);
    if (header == std::string::npos) return;
    for (size_t i = header + 1; i < lines.size(); ++i) {
        const size_t b = lines[i].find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        if (lines[i][b] == '[') break;
        return;  // an entry (or a comment) is left in the section
    }
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header));
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    const std::string shown = file + ": [" + section + "]";
    // Written beside the file and moved over it: a write that fails leaves the file whole.
    r.Step(
        [&](DWORD& code) {
            namespace fs = std::filesystem;
            const fs::path host = HostOf(file);
            const fs::path temp = TempBeside(host);
            int error = 0;
            std::error_code ec;
            fs::remove(temp, ec);
            if (AppendHostText(temp, text, error)) {
                fs::rename(temp, host, ec);
                if (!ec) return true;
                error = ec.value();
            }
            fs::remove(temp, ec);
            code = error == ENOSPC ? ERROR_DISK_FULL : error == EACCES ? ERROR_ACCESS_DENIED : kErrorWriteFault;
            return false;
        },
        shown + "\r\r(the section the install added stays: the file cannot be written)", "          < " + shown + " >");
    KeepIniLineEnds(file, ends);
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
// file the install moved goes back where it came from): the file in place was never replaced.
// Once the next start has put the new file in place, only a moved file goes back, as any moved
// file does.
void UndoPendingMove(TUndoRun& r, const std::string& staging, const std::string& target, const std::string& origin) {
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

void CarryOut(TUndoRun& r, const TUndoLogEntry& e) {
    const std::vector<std::string>& items = e.items;
    const std::string& element = e.element;
    if (element == "Delete Registry" || element == "Restore Registry") {
        UndoRegistry(r, items, element == "Restore Registry");
    } else if (element == "Delete File") {
        if (r.DeleteFileStep(items[0])) WriteSetupLog("          < " + items[0] + " >");
        r.Progress(items[0]);
    } else if (element == "Unshare File" || element == "Unshare Self Registering File") {
        UndoUnshare(r, items[0], element == "Unshare Self Registering File");
    } else if (element == "Unregister File") {
        UnregisterFile(r, items[0], true);
    } else if (element == "Remove Assembly") {
        bool removed = false;
        {
            sys::TAssemblyCacheInfo info;
            removed = info.UninstallAssembly(items[0], LoadedScript().ProductCode, false);
        }
        // No prompt when the cache keeps the assembly.
        if (removed) WriteSetupLog("        < GAC: " + items[0] + " >");
        r.Progress("GAC: " + items[0]);
    } else if (element == "Delete Service") {
        // A service that stays is a change not undone, counted as any failed step is.
        if (!UndoService(r.a, items[0])) r.failed = true;
        if (r.a.abort) r.stop = true;
        if (!r.stop) r.Progress(items[0]);
    } else if (element == "Delete ODBC Driver") {
        UndoOdbcDriver(r, items);
    } else if (element == "Remove ODBC DSN") {
        r.Progress(items[0]);
        if (r.stop) return;
        if (RemoveOdbcDataSource(items[0], items.size() > 1 ? items[1] : std::string(),
                                 items.size() > 2 && IsTrueText(items[2])))
            WriteSetupLog("        < " + items[0] + " >");
    } else if (element == "Delete Environment") {
        UndoEnvironment(r, items);
    } else if (element == "Remove INI Entry") {
        UndoIni(r, items);
    } else if (element == "Delete Folder") {
        UndoFolders(r, items);
    } else if (element == "Restore File") {
        UndoRestoreFile(r, items);
    } else if (element == "Move File Back") {
        UndoMove(r, items[0], items[1]);
    } else if (element == "Cancel Pending Move") {
        UndoPendingMove(r, items[0], items[1], items.size() > 2 ? items[2] : std::string());
    } else if (element == "Restore INI Entry") {
        UndoRestoreIni(r, items);
    } else if (element == "Delete INI File") {
        UndoIniFile(r, items[0]);
    } else if (element == "Delete INI Section") {
        UndoIniSection(r, items[0], items[1], items.size() > 2 ? items[2] : std::string());
    }
}

}  // namespace

namespace {

// The texts of a log file read whole; false when it is there but cannot be read to its end.
bool ReadWholeLog(const std::string& win, std::string& text) {
    text.clear();
    const machine::HostPath h = machine::ResolveAnsi(win);
    std::error_code ec;
    if (!h || !std::filesystem::exists(h.host, ec)) return true;
    std::ifstream in(h.host, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string EntryTexts(const std::vector<TNativeUndoEntry>& entries, int kind) {
    std::string text;
    for (const TNativeUndoEntry& e : entries) {
        switch (kind) {
            case 0: text += e.action; break;
            case 1: text += e.data; break;
            case 2: text += std::to_string(e.weight); break;
            default: text += e.platform; break;
        }
        text += "\r\n";
    }
    return text;
}

// The undo logs written anew go in whole or not at all: each is written beside its log (under
// the log's name and kNextSuffix), then a mark beside the logs says the new set is whole, then
// each is moved over its log. A run killed among the moves leaves the mark, and the next to read
// the logs moves the rest here, so that no set pairs old logs with new ones; new logs without
// the mark (a run killed while it wrote them) go. False when the set cannot be put in place.
constexpr const char* kNextSuffix = ".next";

bool FinishLogRewrite(const std::string& base) {
    namespace fs = std::filesystem;
    const fs::path mark = HostOf(base + kNextSuffix);
    if (mark.empty()) return true;
    std::error_code ec;
    const bool whole = fs::is_regular_file(mark, ec);
    bool moved = true;
    for (const char* suffix : kSuffixes) {
        const fs::path host = HostOf(base + suffix);
        if (host.empty()) continue;
        fs::path next = host;
        next += kNextSuffix;
        if (!fs::is_regular_file(next, ec)) continue;
        if (!whole) {
            fs::remove(next, ec);
            continue;
        }
        fs::rename(next, host, ec);
        if (ec) moved = false;
        if (suffix == kSuffixes[0]) machine::fault::KillPoint("uninstall.elements-rewritten");
    }
    if (!whole) return true;
    if (!moved) {
        WriteSetupLog("        < the undo logs " + base + ".native.*.log written anew cannot be put in place >");
        return false;
    }
    // The logs written anew hold only entries not undone: the record of undone ones goes.
    fs::remove(HostOf(base + kUndoneSuffix), ec);
    KeepMarksBelow(base, 0, 0);
    fs::remove(mark, ec);
    return true;
}

// Writes the undo logs at `base` anew with `left` (newest first): all four files are written
// beside their places before any is moved there, so that a write that fails leaves the logs
// as they were.
void KeepLeftEntries(const std::string& base, const std::vector<TUndoLogEntry>& left) {
    namespace fs = std::filesystem;
    std::string texts[4];
    for (auto it = left.rbegin(); it != left.rend(); ++it) {
        texts[0] += it->element + "\r\n";
        texts[1] += rtl::ToCommaText(it->items) + "\r\n";
        texts[2] += std::to_string(it->weight) + "\r\n";
        texts[3] += it->platform + "\r\n";
    }
    fs::path hosts[4], nexts[4];
    bool written = true;
    std::error_code ec;
    for (int i = 0; i < 4; ++i) {
        hosts[i] = HostOf(base + kSuffixes[i]);
        if (hosts[i].empty()) return;
        nexts[i] = hosts[i];
        nexts[i] += kNextSuffix;
        fs::remove(nexts[i], ec);
        int error = 0;
        written = written && AppendHostText(nexts[i], texts[i], error);
    }
    int error = 0;
    if (written && WriteWholeFile(HostOf(base + kNextSuffix), "whole\n", error)) {
        FinishLogRewrite(base);
        return;
    }
    WriteSetupLog("        < the undo logs keep every entry: they cannot be written anew >");
    for (const fs::path& next : nexts) fs::remove(next, ec);
}

}  // namespace

int32_t ProcessNativeLogs(TNativeThread& thread, bool uninstall) {
    const std::string base = GetNativeLogBase();
    const std::string key = rtl::AnsiUpperCase(base);
    // Logs a run killed while it wrote them anew are put in place first.
    if (!FinishLogRewrite(base))
        throw std::runtime_error("The undo logs " + base + ".native.*.log written anew cannot be put in place");
    std::vector<std::string> created;
    // A flush that cannot write (a full disk) leaves the entries pending: the run goes on
    // with them in memory, and the logs on disk stay as they were.
    bool flushed = true;
    try {
        created = FlushNativeLogs(base);
    } catch (const std::exception& e) {
        flushed = false;
        WriteSetupLog("        < " + std::string(e.what()) + " >");
    }
    std::vector<TNativeUndoEntry> unflushed;
    {
        std::lock_guard<std::mutex> g(Pending().lock);
        unflushed.assign(Pending().entries.begin(), Pending().entries.end());
    }
    const std::string platform = GetTargetPlatform();
    const int64_t total = NativeProgressTotal;
    const std::string progress = GetVar("NATIVE_PROGRESS");
    int32_t result = 1;
    // A rollback's entries go from the set, which is left as the run found it (a set the run
    // made goes). Done once the entries are read and undone once: the room the files take
    // serves the entries tried again, which found none.
    TRunLog ended;
    std::vector<std::string> endedBackupLevels;
    bool logsCut = false;
    // The set's file number and the line of its elements log where the entries read begin
    // (a rollback's begin where its run's do).
    const uint64_t setNumber = LogSetNumber(base);
    size_t offset = 0;
    const auto cutRollbackLogs = [&] {
        if (uninstall || logsCut) return;
        logsCut = true;
        {
            std::lock_guard<std::mutex> g(Pending().lock);
            const auto it = Pending().runs.find(key);
            if (it != Pending().runs.end()) {
                ended = std::move(it->second);
                Pending().runs.erase(it);
            }
            Pending().entries.clear();
            endedBackupLevels.swap(Pending().backupLevels);
        }
        bool any = false;
        // The logs first, the elements log first of them: a kill in between leaves the record
        // naming entries the logs no longer hold, which no run takes for undone (the next run's
        // first flush drops those lines, and aligns the logs, before the set grows). The other
        // order would leave entries this rollback undid in the logs with no record of it.
        for (int i = 0; i < 4; ++i) {
            CutBack(HostOf(base + kSuffixes[i]), ended.existed[i], ended.sizes[i]);
            any |= ended.existed[i];
            if (i == 0) machine::fault::KillPoint("rollback.elements-cut");
        }
        machine::fault::KillPoint("rollback.logs-cut");
        if (!any) DeleteNativeLogs(base);
        else KeepUndoneBelow(base, setNumber, offset);
    };
    const auto finish = [&] {
        thread.WriteVar("NATIVE_PROGRESS", progress, "Native Progress", false);
        SetTargetPlatform(platform);
        NativeProgressTotal = total;
        if (!uninstall) {
            cutRollbackLogs();
            // The folders made for the set and for the backups go too.
            for (const std::string& level : endedBackupLevels)
                if (FolderIsEmpty(level)) RemoveDirectoryA(level.c_str());
            for (const std::string& level : ended.madeLevels)
                if (FolderIsEmpty(level)) RemoveDirectoryA(level.c_str());
            return;
        }
        if (created.empty()) return;
        // The uninstall found no logs: what its flush made goes again.
        DeleteNativeLogs(base);
        for (const std::string& level : created)
            if (FolderIsEmpty(level)) RemoveDirectoryA(level.c_str());
    };
    int32_t failures = 0, skipped = 0;
    // The entries an uninstall did not carry out, newest first: what its logs keep.
    std::vector<TUndoLogEntry> left;
    try {
        std::string texts[4];
        if (!uninstall) {
            // A rollback undoes what this run did, never the entries an earlier install left
            // in the same set: the part of the files the run appended. When a flush of the
            // run could not write (a full disk), or that part cannot be read back whole, the
            // entries the run holds in memory serve instead.
            TRunLog run;
            {
                std::lock_guard<std::mutex> g(Pending().lock);
                const auto it = Pending().runs.find(key);
                if (it != Pending().runs.end()) run = it->second;
            }
            bool fromDisk = flushed && !run.writeFailed;
            for (int i = 0; fromDisk && i < 4; ++i) {
                std::string whole;
                fromDisk = ReadWholeLog(base + kSuffixes[i], whole) && whole.size() >= run.sizes[i];
                if (fromDisk) texts[i] = whole.substr(static_cast<size_t>(run.sizes[i]));
                if (fromDisk && i == 0)
                    offset = SplitLogLines(std::string_view(whole).substr(0, static_cast<size_t>(run.sizes[0]))).size();
            }
            if (fromDisk && ParseUndoLogSet(texts[0], texts[1], texts[2], texts[3]).shortFile) fromDisk = false;
            if (!fromDisk) {
                // The run's flushed entries lie in the files from where the run found them end.
                std::string before;
                if (run.existed[0] && ReadWholeLog(base + kSuffixes[0], before) && before.size() >= run.sizes[0])
                    offset = SplitLogLines(std::string_view(before).substr(0, static_cast<size_t>(run.sizes[0]))).size();
                WriteSetupLog("        < the rollback undoes the entries the run holds in memory >");
                std::vector<TNativeUndoEntry> own = run.entries;
                own.insert(own.end(), unflushed.begin(), unflushed.end());
                for (int i = 0; i < 4; ++i) texts[i] = EntryTexts(own, i);
            }
        } else {
            for (int i = 0; i < 4; ++i)
                if (!ReadWholeLog(base + kSuffixes[i], texts[i]))
                    throw std::runtime_error("The undo log " + base + kSuffixes[i] + " cannot be read");
            if (!flushed)
                for (int i = 0; i < 4; ++i) texts[i] += EntryTexts(unflushed, i);
        }
        const TUndoLogSet set = ParseUndoLogSet(texts[0], texts[1], texts[2], texts[3]);
        if (set.shortFile)
            throw std::runtime_error("The undo logs " + base + ".native.*.log are cut short: the data, weight or "
                                     "bitness log has fewer lines than the elements log");
        // What a run that did not end undid already stays undone.
        std::vector<bool> undoneBefore = ReadUndone(base, setNumber, set, offset);
        TUndoneRecord record(base, setNumber, offset);
        // A change a killed run made and marked, but did not get to record: done, and recorded
        // now (its mark goes once the line is there).
        if (setNumber != 0) {
            const std::vector<std::string> marks = AppliedOf(base, setNumber);
            for (size_t i = 0; !marks.empty() && i < set.entries.size(); ++i) {
                const std::string key = AppliedKey(base, setNumber, offset + i, set.entries[i]);
                if (undoneBefore[i] || std::find(marks.begin(), marks.end(), key) == marks.end()) continue;
                undoneBefore[i] = true;
                if (record.Record(i, set.entries[i])) ForgetMark(key);
            }
        }
        thread.WriteVar("NATIVE_PROGRESS", "0", "Native Progress", false);
        NativeProgressTotal = set.totalWeight;
        thread.nested = false;
        // The lines of each entry are put together only for a run that keeps a setup log.
        const bool logging = !SetupLogFile().empty();
        struct TOutcome {
            bool failed = false, roomLacking = false, stop = false;
        };
        std::optional<std::vector<TKeptCopy>> otherCopies;
        // Carries out one entry; `again`: a later try, whose progress was counted already.
        // Every entry is carried out here, and recorded as done before the next begins: a run
        // that follows a kill resumes after it.
        // `resume`: an entry a killed run recorded as done, whose change is not made again.
        const auto undo = [&](size_t i, bool again, bool resume) {
            const TUndoLogEntry& e = set.entries[i];
            if (logging) WriteSetupLog("        <" + e.element + ">");
            SetTargetPlatform(e.platform);
            sys::DisableFsRedirection(true);
            sys::SetRegistryViewForTarget();
            if (logging) WriteSetupLog("        < " + rtl::ToCommaText(e.items) + " >");
            TUndoRun run(thread, uninstall);
            run.otherCopies = &otherCopies;
            run.weight = again ? 0 : e.weight;
            run.resume = resume;
            if (!resume && setNumber != 0) run.appliedKey = AppliedKey(base, setNumber, offset + i, e);
            if (!resume)
                run.markDone = [&] {
                    if (record.Record(i, e) && run.applied) ForgetMark(run.appliedKey);
                };
            CarryOut(run, e);
            if (!run.failed && !run.stop) run.MarkDone();
            if (logging) WriteSetupLog("        </" + e.element + ">");
            sys::ResetRegistryView();
            sys::RevertFsRedirection(true);
            return TOutcome{run.failed, run.roomLacking, run.stop};
        };
        const size_t count = set.entries.size();
        // Whether an uninstall's logs keep the entry (by its place in the set).
        std::vector<bool> keep(count, false);
        // The change stays; the run goes on (a rollback always, an uninstall under any policy
        // but an abort) and says so at its end.
        const auto notUndone = [&](size_t i) {
            const TUndoLogEntry& e = set.entries[i];
            WriteSetupLog("          < not undone: " + e.element + " " + rtl::ToCommaText(e.items) + " >");
            ++failures;
            keep[i] = true;
        };
        // Entries that found no room, in the order of the pass: once the pass is done (its
        // deletions may have freed room) they are tried again, in that order, as long as a
        // try undoes any of them.
        std::vector<size_t> later;
        const TUndoLogEntry* waitingIni = nullptr;
        bool stopped = false;
        for (size_t k = 0; k < count && !stopped; ++k) {
            const size_t i = count - 1 - k;
            const TUndoLogEntry& e = set.entries[i];
            if (!e.skipped.empty()) {
                if (logging) WriteSetupLog("        <" + e.element + ">");
                if (logging) WriteSetupLog("        < " + rtl::ToCommaText(e.items) + " >");
                WriteSetupLog("          < skipped: " + e.skipped + " >");
                if (logging) WriteSetupLog("        </" + e.element + ">");
                ++skipped;
                keep[i] = true;
                continue;
            }
            // What an INI write added around its entry (the file, the section) goes only after
            // the entry: it waits with an entry that waits.
            if ((e.element == "Delete INI Section" || e.element == "Delete INI File") && waitingIni &&
                SameTargetFile(waitingIni->items[0], e.items[0])) {
                later.push_back(i);
                continue;
            }
            waitingIni = nullptr;
            if (undoneBefore[i]) {
                WriteSetupLog("        < " + e.element + " " + rtl::ToCommaText(e.items) +
                              ": undone already by a run that did not end >");
                NativeProgressTotal = NativeProgressTotal - e.weight;
                // A count the killed run took off: what was to follow it is finished.
                if (e.element == "Unshare File" || e.element == "Unshare Self Registering File") {
                    const TOutcome finished = undo(i, true, true);
                    if (finished.failed) notUndone(i);
                    if (finished.stop) {
                        stopped = true;
                        result = 0;
                        for (size_t j = 0; j <= i; ++j) keep[j] = true;
                    }
                }
                continue;
            }
            const TOutcome done = undo(i, false, false);
            if (done.failed && done.roomLacking && !done.stop) {
                WriteSetupLog("          < no room: tried again once the other entries are undone >");
                later.push_back(i);
                if (e.element == "Remove INI Entry") waitingIni = &e;
            } else if (done.failed) {
                notUndone(i);
            }
            if (done.stop) {
                stopped = true;
                result = 0;
                // The entry stopped at and those not reached stay in an uninstall's logs.
                for (size_t j = 0; j <= i; ++j) keep[j] = true;
            }
        }
        if (!stopped && !later.empty()) cutRollbackLogs();
        while (!stopped && !later.empty()) {
            WriteSetupLog("        < " + std::to_string(later.size()) +
                          (later.size() == 1 ? " entry that found no room is" : " entries that found no room are") +
                          " tried again >");
            std::vector<size_t> still;
            for (const size_t i : later) {
                if (stopped) {
                    still.push_back(i);
                    continue;
                }
                const TOutcome done = undo(i, true, false);
                if (done.failed) still.push_back(i);
                if (done.stop) {
                    stopped = true;
                    result = 0;
                    keep[i] = true;
                }
            }
            const bool progress = still.size() < later.size();
            later.swap(still);
            if (!progress) break;
        }
        for (const size_t i : later) notUndone(i);
        if (uninstall)
            for (size_t k = 0; k < count; ++k)
                if (keep[count - 1 - k]) left.push_back(set.entries[count - 1 - k]);
    } catch (...) {
        finish();
        throw;
    }
    finish();
    // An uninstall that fell short keeps in its logs only what it did not undo: the one that
    // follows once the cause is mended undoes each change once (a shared count drops once).
    if (uninstall && !left.empty() && created.empty()) KeepLeftEntries(base, left);
    if (failures + skipped > 0) {
        std::string text = (uninstall ? "The uninstall" : "The rollback") + std::string(" could not undo ") +
                           std::to_string(failures + skipped) + (failures + skipped == 1 ? " change" : " changes");
        if (skipped) text += " (" + std::to_string(skipped) + " skipped as unsafe or unreadable)";
        text += "; see the setup log";
        WriteSetupLog("        < " + text + " >");
        const std::string cause = NativeFailureCause();
        SetNativeFailureCause(cause.empty() ? text : cause + "; " + text);
        // An uninstall that left changes behind is not complete, whether it went on past them
        // or stopped at the first (an abort): the product stays registered with its logs, so
        // that it can be taken off once the cause is mended.
        if (uninstall) {
            SetNativeErrorText(text);
            result = -1;
        }
    }
    return result;
}

bool FolderIsEmpty(const std::string& folder) {
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA((sys::IncludeBackslash(folder) + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
        const std::string name = data.cFileName;
        if (name != "." && name != "..") empty = false;
    } while (empty && FindNextFileA(find, &data));
    FindClose(find);
    return empty;
}


}  // namespace tarvex
