// The check every delete by folder and mask passes: folders compared as written and as the
// machine resolves them, against the drive and share roots and the folders of the system.
#include "install/ProtectedFolders.h"

#include <filesystem>
#include <vector>

#include "machine/machine.h"
#include "machine/paths.h"
#include "rtl/strings.h"
#include "system/FileUtils.h"
#include "system/SystemInfo.h"
#include "system/kscriptexec.h"
#include "system/uRegEx.h"
#include "win32/files.h"
#include "win32/shell.h"
#include "win32/sysinfo.h"

namespace tarvex {

namespace {

// The folder lexically resolved against the current folder: "." dropped, ".." taking its
// parent, doubled separators and the trailing backslash gone; lower-case, for comparing.
// "c:" is a drive root, "\\server\share" a share root.
std::string CanonicalFolder(const std::string& folder) {
    std::string text = folder;
    for (char& c : text)
        if (c == '/') c = '\\';
    if (text.empty()) return {};
    const bool unc = text.rfind("\\\\", 0) == 0;
    const bool drive = text.size() >= 2 && text[1] == ':';
    if (!unc && !drive) {
        char current[MAX_PATH + 1] = {};
        const DWORD n = GetCurrentDirectoryA(sizeof current, current);
        const std::string base = n > 0 && n < sizeof current ? std::string(current, n) : std::string();
        // A folder from the root of the current drive, or one below the current folder.
        text = text.front() == '\\' ? sys::ExtractFileDrive(base) + text : sys::IncludeBackslash(base) + text;
        if (text.empty() || text.front() == '\\') return rtl::AnsiLowerCase(text);
    }
    const bool uncNow = text.rfind("\\\\", 0) == 0;
    std::string prefix = uncNow ? "\\\\" : text.substr(0, 2);
    std::vector<std::string> parts;
    size_t at = 2;
    while (at <= text.size()) {
        size_t end = text.find('\\', at);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out = prefix;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i || !uncNow) out += '\\';
        out += parts[i];
    }
    return rtl::AnsiLowerCase(out);
}

std::string SystemFolderText(UINT (*get)(LPSTR, UINT)) {
    char buffer[MAX_PATH + 1] = {};
    const UINT n = get(buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// The folders of the system that no delete may empty.
std::vector<std::string> SystemFolders() {
    std::vector<std::string> folders = {SystemFolderText(GetWindowsDirectoryA), SystemFolderText(GetSystemDirectoryA),
                                        sys::GetSystemWow64Dir()};
    // The common and the user's application data hold the engine caches of every product and
    // the keeper of users' originals of shared files.
    for (int32_t csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON,
                          CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_PROFILE, CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_SYSTEMX86,
                          CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA})
        folders.push_back(sys::QuerySpecialFolder(csidl));
    // Program files as the registry names them, in both views.
    const uint32_t view = sys::RegViewFlag;
    for (uint32_t flag : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        sys::RegViewFlag = flag;
        for (const char* name : {"ProgramFilesDir", "CommonFilesDir", "ProgramFilesDir (x86)"}) {
            DWORD error = 0;
            std::string text;
            sys::RegReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", name, error, text);
            folders.push_back(text);
        }
    }
    sys::RegViewFlag = view;
    // The folder that holds the users' profiles.
    const std::string profile = sys::RemoveBackslash(sys::QuerySpecialFolder(CSIDL_PROFILE));
    if (!profile.empty()) folders.push_back(sys::ExtractFilePath(profile));
    return folders;
}

// A host path with its links followed, as text without a trailing separator; empty on failure.
std::string CanonicalHost(const std::filesystem::path& host) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(host, ec);
    if (ec) return {};
    std::string text = resolved.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Whether host folder `inner` is `outer` or lies beneath it.
bool HostWithin(const std::string& inner, const std::string& outer) {
    if (inner.empty() || outer.empty() || inner.size() < outer.size()) return false;
    if (inner.compare(0, outer.size(), outer) != 0) return false;
    return inner.size() == outer.size() || outer == "/" || inner[outer.size()] == '/';
}

}  // namespace

std::string ResolvedHostFolder(const std::string& folder) {
    if (folder.empty()) return {};
    std::string path = sys::RemoveBackslash(folder);
    if (!path.empty() && path.back() == ':') path += '\\';  // a drive's root, not its current folder
    const machine::HostPath host = machine::ResolveAnsi(path);
    return host ? CanonicalHost(host.host) : std::string();
}

bool FolderBeneath(const std::string& folder, const std::string& root) {
    const std::string inner = ResolvedHostFolder(folder);
    const std::string outer = ResolvedHostFolder(root);
    return !inner.empty() && !outer.empty() && inner != outer && HostWithin(inner, outer);
}

std::string ProtectedFolderReason(const std::string& folderWithMask) {
    // A host path (the setup's own folder among them) is only read, never written.
    if (!folderWithMask.empty() && folderWithMask[0] == '/') return "a host folder outside the machine, which is only read";
    const std::string folder = sys::ExtractFilePath(folderWithMask);
    if (folder.empty()) return "no folder given";
    const std::string canonical = CanonicalFolder(folder);
    if (canonical.size() <= 2 || canonical.front() == '\\') {
        if (canonical.rfind("\\\\", 0) != 0) return "a drive root";
        const size_t server = canonical.find('\\', 2);
        if (server == std::string::npos || canonical.find('\\', server + 1) == std::string::npos) return "a share root";
    }
    const std::vector<std::string> systemFolders = SystemFolders();
    for (const std::string& system : systemFolders)
        if (!system.empty() && CanonicalFolder(system) == canonical) return "a folder of the system";
    // The folder as the machine resolves it: another spelling of a protected folder, or a
    // link to one, is that folder.
    const std::string resolved = ResolvedHostFolder(folder);
    if (resolved.empty()) return {};
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string drive = machine::DriveFolderNative(letter);
        if (drive.empty()) continue;
        if (HostWithin(CanonicalHost(drive), resolved)) return "a drive root";
    }
    for (const std::string& system : systemFolders) {
        const std::string host = ResolvedHostFolder(system);
        if (host.empty()) continue;
        if (host == resolved) return "a folder of the system";
        if (HostWithin(host, resolved)) return "a folder that holds a folder of the system";
    }
    // A product's engine cache (a folder named by a braced code right below an application
    // data folder) and the keeper of users' originals, and what lies in them.
    for (int32_t csidl : {CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA}) {
        const std::string base = ResolvedHostFolder(sys::QuerySpecialFolder(csidl));
        if (base.empty() || !HostWithin(resolved, base) || resolved == base) continue;
        const std::string rest = resolved.substr(base.size() + 1);
        const std::string level = rest.substr(0, rest.find('/'));
        if (level.size() == 38 && level.front() == '{' && level.back() == '}') return "the engine cache of a product";
        if (rtl::SameText(level, "Shared Originals")) return "the keeper of users' originals of shared files";
    }
    return {};
}

std::string MaskDeleteRefusal(const std::string& folder, const std::string& mask) {
    if (folder.empty()) return "no folder given";
    // The mask names files of the folder: a separator, a drive or a dot level would lead it
    // into another folder.
    if (mask.find_first_of("\\/:") != std::string::npos || mask == "." || mask == "..")
        return "the mask \"" + mask + "\" is a path, not a file name pattern";
    return ProtectedFolderReason(sys::IncludeBackslash(folder) + mask);
}

}  // namespace tarvex
