/*
 * Answers questions about the command line, temporary folder, Windows version and files, and
 * changes files and folders, taking paths as the engine writes them. Names become host paths
 * first: existence checks and a copy's source go through ReadHostPathOf, which converts names
 * starting with a slash separately, while creating, deleting and a copy's target use HostPathOf.
 * The bool functions report failure as false, whereas CreateFreshFile throws.
 */
#include "script/StartupSystem.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <random>

#include "machine/machine.h"
#include "machine/paths.h"
#include "rtl/exceptions.h"
#include "rtl/strings.h"
#include "system/FileUtils.h"
#include "system/WidePaths.h"
#include "win32/files.h"
#include "win32/sysinfo.h"

namespace fs = std::filesystem;

namespace tarvex {

// An empty or unresolvable name gives an empty path, which callers must treat as failure.
fs::path HostPathOf(const std::string& enginePath) {
    if (enginePath.empty()) return fs::path();
    auto r = machine::ResolveAnsi(enginePath);
    return r ? r.host : fs::path();
}

fs::path ReadHostPathOf(const std::string& enginePath) {
    if (enginePath.empty() || enginePath[0] != '/') return HostPathOf(enginePath);
    // The setup's own folder, as the engine names it (short names for names that are not
    // plain ASCII, backslashes for separators).
    return fs::path(machine::HostPathFromShortForm(enginePath));
}

std::vector<std::string> SplitCommandLine(const std::string& line) { return sys::SplitCommandLine(line); }

std::string RawCommandLine() { return GetCommandLineA(); }

void SetRawCommandLine(const std::string& line) { win32::SetCommandLine(line); }

// The program's own name is not counted: three pieces give 2, and an empty list gives 0 rather
// than wrapping below zero.
int32_t ParamCount() {
    auto n = SplitCommandLine(RawCommandLine()).size();
    return n == 0 ? 0 : static_cast<int32_t>(n - 1);
}

std::string TempPath() {
    char buffer[260];  // MAX_PATH, as the engine asks
    const DWORD n = GetTempPathA(sizeof buffer, buffer);
    // When the buffer is too small the call returns the size it needs, so a result of 260 or more
    // means there is no usable text.
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

uint32_t WindowsVersion() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info)) return 0;
    // Major times 100 plus minor: 6.1 becomes 601 and 10.0 becomes 1000. Zero means the query
    // failed.
    return info.dwMajorVersion * 100 + info.dwMinorVersion;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(ReadHostPathOf(path), ec);
}

bool DirectoryExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(ReadHostPathOf(path), ec);
}

bool PathEntryExists(const std::string& path) {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link still counts as an entry.
    return fs::exists(fs::symlink_status(ReadHostPathOf(path), ec));
}

bool ForceDirectories(const std::string& path) {
    std::error_code ec;
    fs::path h = HostPathOf(path);
    if (h.empty()) return false;
    fs::create_directories(h, ec);
    // Creation returns false for folders that were already there, so success is judged by whether
    // the folder now exists.
    return fs::is_directory(h, ec);
}

bool CreateDir(const std::string& path) {
    std::error_code ec;
    fs::path h = HostPathOf(path);
    // False also when the folder already exists, unlike ForceDirectories.
    return !h.empty() && fs::create_directory(h, ec);
}

// What goes takes its stored attributes (a hidden revision folder's) with it.
bool RemoveDir(const std::string& path) {
    std::error_code ec;
    fs::path h = HostPathOf(path);
    // A link to a folder is refused because the link is not followed, and a folder that still has
    // entries is not removed.
    if (!fs::is_directory(fs::symlink_status(h, ec)) || !fs::remove(h, ec)) return false;
    (void)machine::ForgetAttributes(h);  // the folder went; a row left goes with the next made there
    return true;
}

bool DeleteFileAt(const std::string& path) {
    std::error_code ec;
    const fs::path h = HostPathOf(path);
    if (!fs::remove(h, ec)) return false;
    (void)machine::ForgetAttributes(h);  // the file went; a row left goes with the next made there
    return true;
}

bool CopyFileReplacing(const std::string& source, const std::string& target) {
    fs::path s = ReadHostPathOf(source), t = HostPathOf(target);
    if (s.empty() || t.empty()) return false;
    // Written where the target's name leads inside the machine, beside it and renamed over it.
    return machine::CopyFileContents(s.native(), t.native()) == 0;
}

void SetAttributesNormal(const std::string& path) {
    // Through the layer: a file with other names (a hard link) is detached before it changes.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // Only the read-only bit is cleared; hidden, system and other bits stay.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

void SetAttributesHidden(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

void SetNtfsCompression(const std::string& path, bool on) { sys::SetNtfsCompression(path, on); }

void DeleteFolderContents(const std::string& folder, bool recursive) { sys::DeleteFolderContents(folder, recursive); }

std::vector<std::string> ListSubFolders(const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& path : sys::ListSubFolders(folder, false)) names.push_back(ExtractFileName(path));
    return names;
}

// The closing separator stays, so "C:\a\b.txt" gives "C:\a\" and "C:b.txt" gives "C:"; a bare name
// gives an empty string.
std::string ExtractFilePath(const std::string& path) {
    size_t p = path.find_last_of("\\/:");
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& path) {
    size_t p = path.find_last_of("\\/:");
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ExtractFileNameNoExt(const std::string& path) {
    std::string name = ExtractFileName(path);
    // Searched in the name alone, so a dot in a folder does not count. Only the last extension
    // goes: "a.tar.gz" gives "a.tar".
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The parts are joined as they stand, so the folder must end with its separator. On success the
// caller owns the open stream and gets the engine's path, not the host's.
std::string CreateFreshFile(const std::string& folder, const std::string& prefix, const std::string& extension,
                            std::unique_ptr<rtl::TFileStream>& stream) {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32)};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Sixteen hex digits and the closing null.
        char part[17];
        {
            // The generator is shared by all callers, and drawing a number changes its state.
            std::lock_guard<std::mutex> g(m);
            std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(rng()));
        }
        const std::string path = folder + prefix + part + extension;
        try {
            // Exclusive creation makes the check for a free name and the claim on it one step, so
            // an existing file is not overwritten.
            stream = std::make_unique<rtl::TFileStream>(HostPathOf(path).string(), rtl::fmCreate | rtl::fmExclusive);
            return path;
        } catch (const rtl::EFCreateError&) {
            std::error_code ec;
            // If something holds the name, even a dangling link, another number is tried;
            // otherwise, as with a missing folder, retrying would not help.
            if (!fs::exists(fs::symlink_status(HostPathOf(path), ec))) throw;  // not a name clash
        }
    }
    throw rtl::EFCreateError("Cannot create a temporary file in \"" + folder + "\"");
}

}  // namespace tarvex
