// The key of a target file and the shared counts kept by it: see SharedFiles.h.
#include "SharedFiles.h"

#include <filesystem>
#include <utility>

#include "NativeUndoLog.h"
#include "machine/codepage.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "rtl/strings.h"
#include "system/uRegEx.h"
#include "win32/registry.h"

namespace tarvex {

namespace {

constexpr const char* kSharedDlls = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";

std::string LastName(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A key compared as the machine's file system compares names.
std::string Folded(const std::string& key) { return machine::FoldUtf8(machine::cp::AnsiToUtf8(key)); }

// Whether `name` (a path's last level) may be another spelling of the file whose key is `key`:
// its own name under the case rule, or a short name.
bool MaySpell(const std::string& name, const std::string& key) {
    return name.find('~') != std::string::npos || Folded(LastName(name)) == Folded(LastName(key));
}

}  // namespace

std::string TargetFileKey(const std::string& file) {
    const std::string path = LexicalWindowsPath(file);
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return file;
    std::string trimmed = path;
    while (trimmed.size() > 3 && trimmed.back() == '\\') trimmed.pop_back();
    if (trimmed.size() == 3) return trimmed;
    // The machine resolves every level by its name, its short name or another case of it: the
    // host path it answers holds the names as the disk has them. A folder reached through a
    // link is keyed where the link leads (the file is one file, whichever way it is reached); a
    // last level that is a link is the file meant, not where it leads.
    if (trimmed.find_first_of("*?") == std::string::npos) {
        const machine::HostPath h = machine::ResolveAnsi(trimmed, machine::Leaf::kLink);
        if (h && !h.host.empty()) {
            std::error_code ec;
            const std::filesystem::path folder = std::filesystem::canonical(h.host.parent_path(), ec);
            if (!ec && folder != h.host.parent_path()) {
                // (The machine's folder itself is read as the machine names it.)
                const std::filesystem::path root = machine::Root();
                const std::filesystem::path rel = folder.lexically_relative(std::filesystem::canonical(root, ec));
                const std::string win =
                    ec || rel.empty() || *rel.begin() == ".." ? std::string()
                                                              : machine::HostToWindowsUtf8(root / rel / h.host.filename());
                // (A link that leads out of the machine keeps the path it was reached by.)
                if (win.size() > 3 && win[1] == ':' && win[2] == '\\') return machine::cp::Utf8ToAnsi(win);
            }
            const std::string win = machine::HostToWindowsUtf8(h.host);
            if (win.size() > 3) return machine::cp::Utf8ToAnsi(win);
        }
    }
    // A level is missing: the levels above it as the machine names them, the rest as given.
    const size_t slash = trimmed.find_last_of('\\');
    const std::string folder = TargetFileKey(trimmed.substr(0, slash));
    return folder + (folder.ends_with('\\') ? "" : "\\") + trimmed.substr(slash + 1);
}

bool SameTargetFile(const std::string& a, const std::string& b) {
    if (Folded(a) == Folded(b)) return true;
    // Paths whose last levels cannot name one file are told apart without a look at the disk.
    const std::string la = LexicalWindowsPath(a), lb = LexicalWindowsPath(b);
    if (!MaySpell(la, lb) && !MaySpell(lb, la)) return false;
    return Folded(TargetFileKey(la)) == Folded(TargetFileKey(lb));
}

TSharedCount SharedCountOf(const std::string& file) {
    const std::string key = TargetFileKey(file);
    // The registry matches value names without case: one look finds the key in any case.
    if (sys::RegValueExists(HKEY_LOCAL_MACHINE, kSharedDlls, key)) return TSharedCount(key);
    if (file != key && sys::RegValueExists(HKEY_LOCAL_MACHINE, kSharedDlls, file)) return TSharedCount(file);
    // A count an earlier run stored under the file's short form (the registry finds other cases
    // of a name by itself). A path whose every level is a short name of its own has no other.
    bool shortForm = false;
    for (size_t at = 3; at < key.size() && !shortForm;) {
        size_t end = key.find('\\', at);
        if (end == std::string::npos) end = key.size();
        shortForm = !machine::IsValidShortName(machine::cp::AnsiToUtf8(key.substr(at, end - at)));
        at = end + 1;
    }
    if (shortForm) {
        const std::string spelled = machine::cp::Utf8ToAnsi(machine::ShortPathUtf8(machine::cp::AnsiToUtf8(key)).value_or(""));
        if (!spelled.empty() && Folded(spelled) != Folded(key) &&
            sys::RegValueExists(HKEY_LOCAL_MACHINE, kSharedDlls, spelled))
            return TSharedCount(spelled);
    }
    return TSharedCount(key);
}

TSharedCount::TSharedCount(std::string name)
    : name_(std::move(name)), path_(std::string("HKEY_LOCAL_MACHINE\\") + kSharedDlls + "\\" + name_) {}

bool TSharedCount::Exists() const { return sys::RegValueExists(HKEY_LOCAL_MACHINE, kSharedDlls, name_); }

bool TSharedCount::Read(uint32_t& count) const {
    DWORD error = 0;
    return sys::RegReadDWord(HKEY_LOCAL_MACHINE, kSharedDlls, name_, error, count);
}

bool TSharedCount::Write(DWORD& code, uint32_t count) const {
    return sys::RegWriteDWord(HKEY_LOCAL_MACHINE, kSharedDlls, name_, code, count);
}

bool TSharedCount::Remove(DWORD& code) const {
    return sys::RegRemoveValue(HKEY_LOCAL_MACHINE, kSharedDlls, name_, code) ||
           !sys::RegValueExists(HKEY_LOCAL_MACHINE, kSharedDlls, name_);
}

bool SharedCountListExists() { return sys::RegKeyExists(HKEY_LOCAL_MACHINE, kSharedDlls); }

void RemoveEmptySharedCountList() {
    if (!sys::RegKeyIsEmpty(HKEY_LOCAL_MACHINE, kSharedDlls)) return;
    DWORD code = 0;
    sys::RegRemoveKey(HKEY_LOCAL_MACHINE, kSharedDlls, code);
}

}  // namespace tarvex
