// An extraction that takes itself back: what the archive library writes into the user's
// folder stays only when every entry arrived whole.
#include "install/WholeExtraction.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "install/Archive.h"
#include "machine/paths.h"
#include "system/FileUtils.h"
#include "win32/files.h"

namespace tarvex {

namespace {

namespace fs = std::filesystem;

// A host path as one text whichever way it was reached (links on the way followed).
std::string Key(const fs::path& host) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(host, ec);
    return (ec ? host : canonical).lexically_normal().string();
}

// One extraction's record of what it found and what it kept (the calling thread's).
struct TWhole {
    bool overwriteAll = true;
    std::string keepFolder;  // Windows, where the folder of kept copies is made
    fs::path keep;           // that folder once made
    // Paths the extraction may make (entries and their folders) that were not there before.
    std::set<std::string> absent;
    std::vector<fs::path> absentPaths;
    // Files the extraction replaced, with the copy kept of each.
    std::vector<std::pair<fs::path, fs::path>> replaced;
    bool keepFailed = false;
};

thread_local TWhole* tWhole = nullptr;

// A copy of a file the extraction is about to replace: a second name for the same file where
// the keep folder shares its file system, else a copy.
bool KeepCopy(TWhole& w, const fs::path& file, fs::path& copy) {
    std::error_code ec;
    if (w.keep.empty()) {
        const machine::HostPath base = machine::ResolveAnsi(sys::IncludeBackslash(w.keepFolder));
        if (!base) return false;
        fs::create_directories(base.host, ec);
        static std::atomic<uint32_t> counter{0};
        for (int attempt = 0; attempt < 100 && w.keep.empty(); ++attempt) {
            const fs::path folder =
                base.host / ("tvxkeep" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
            if (fs::create_directory(folder, ec) && !ec) w.keep = folder;
        }
        if (w.keep.empty()) return false;
    }
    copy = w.keep / std::to_string(w.replaced.size());
    fs::create_hard_link(file, copy, ec);
    if (!ec) return true;
    ec.clear();
    if (fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec) && !ec) return true;
    fs::remove(copy, ec);
    return false;
}

int32_t WholeOverwrite(const char* existing, uint32_t, uint32_t, uint32_t, uint32_t, const char*, uint32_t, uint32_t,
                       uint32_t, uint32_t) {
    TWhole* w = tWhole;
    if (!w || !existing) return ZET_OVERWRITE_CANCEL;
    // Without the flag a file already there is kept.
    if (!w->overwriteAll) return ZET_OVERWRITE_SKIP;
    const fs::path file(existing);
    // A file an earlier entry of this archive made is this extraction's own.
    if (w->absent.count(Key(file))) return ZET_OVERWRITE_YES;
    fs::path copy;
    if (!KeepCopy(*w, file, copy)) {
        w->keepFailed = true;
        return ZET_OVERWRITE_CANCEL;
    }
    w->replaced.emplace_back(file, copy);
    return ZET_OVERWRITE_YES;
}

// The host paths an entry may make: its target and, with the archive's folders kept, each
// folder on the way to it.
void NoteTargets(TWhole& w, const std::string& destination, const std::string& name, bool keepPaths) {
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '/', '\\');
    while (!relative.empty() && relative.back() == '\\') relative.pop_back();
    if (!keepPaths) relative = relative.substr(relative.find_last_of('\\') + 1);
    std::string path = destination;
    for (size_t at = 0; at < relative.size();) {
        size_t end = relative.find('\\', at);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        path += "\\" + part;
        const machine::HostPath host = machine::ResolveUtf8(path, machine::Leaf::kLink);
        if (!host) continue;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(host.host, ec))) continue;
        if (w.absent.insert(Key(host.host)).second) w.absentPaths.push_back(host.host);
    }
}

// Takes the extraction back; false when something could not be.
bool TakeBack(TWhole& w) {
    bool whole = true;
    std::error_code ec;
    // The replaced files first: a copy goes back over what the extraction wrote.
    for (auto it = w.replaced.rbegin(); it != w.replaced.rend(); ++it) {
        fs::rename(it->second, it->first, ec);
        if (!ec) continue;
        ec.clear();
        // Across file systems: copied beside the name and renamed over it.
        if (machine::CopyFileContents(it->second.string(), it->first.string()) != 0) whole = false;
        ec.clear();
    }
    // Then what was not there: files, then folders deepest first, each only when empty.
    std::vector<fs::path> made = w.absentPaths;
    std::sort(made.begin(), made.end(), [](const fs::path& a, const fs::path& b) {
        return a.native().size() > b.native().size();
    });
    for (const fs::path& path : made) {
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec || !fs::exists(status)) {
            ec.clear();
            continue;
        }
        if (fs::is_directory(status)) {
            if (fs::is_empty(path, ec) && !ec) fs::remove(path, ec);
            ec.clear();
            continue;
        }
        if (!fs::remove(path, ec) || ec) whole = false;
        ec.clear();
    }
    return whole;
}

}  // namespace

std::string ArchiveFailureCause(int32_t code) {
    switch (code) {
        case ZET_ERROR_NOT_FOUND: return "the archive file was not found";
        case ZET_ERROR_ILLEGAL_PATH: return "an entry's name is no safe name of a file on this machine";
        case ZET_ERROR_CANNOT_OPEN: return "the archive cannot be opened: unsupported archive or incorrect password";
        case ZET_ERROR_DAMAGED:
            return "the archive is damaged: an entry's data failed its check or differs from its declared size";
        case ZET_ERROR_WRITE: return "a file or folder of the destination cannot be written";
        case ZET_ERROR_CANCELLED: return "the extraction was stopped";
        case ZET_ERROR_ARGUMENT: return "an argument of the extraction is missing or invalid";
        default: return {};
    }
}

bool ExtractArchiveWhole(const std::string& archive, const std::string& password, const std::string& destination,
                         bool pathOption, bool overwriteAll, const std::string& keepFolder, std::string& errorText,
                         ZetProgressCallback progress) {
    errorText.clear();
    // The destination is made first, whatever the archive holds; it stays.
    sys::ForceDirectoriesAnsi(destination);
    rtl::TStringList names;
    if (!ListArchiveFiles(archive, password, errorText, nullptr, &names)) return false;
    TWhole w;
    w.overwriteAll = overwriteAll;
    w.keepFolder = keepFolder;
    // What an entry may make below the destination.
    const machine::HostPath destinationHost = machine::ResolveAnsi(destination);
    const std::string destinationWin = destinationHost ? machine::HostToWindowsUtf8(destinationHost.host) : std::string();
    if (!destinationWin.empty())
        for (const std::string& name : names.Items()) NoteTargets(w, sys::RemoveBackslash(destinationWin), name, pathOption);

    tWhole = &w;
    const bool ok = ExtractArchiveFiles(archive, password, destination, pathOption, overwriteAll, errorText, &names,
                                        progress, &WholeOverwrite);
    tWhole = nullptr;
    bool whole = true;
    if (!ok) {
        whole = TakeBack(w);
        // The library's code with its cause.
        if (errorText.size() > 1 && errorText[0] == '#') {
            int32_t code = 0;
            for (size_t i = 1; i < errorText.size() && code < 100000; ++i)
                code = code * 10 + (errorText[i] >= '0' && errorText[i] <= '9' ? errorText[i] - '0' : 0);
            std::string cause = w.keepFailed ? "a file the archive would replace cannot be kept for the undo"
                                             : ArchiveFailureCause(code);
            if (!cause.empty()) errorText += ": " + cause;
        }
        errorText += whole ? "; nothing of the archive was kept"
                           : "; some of what the extraction wrote could not be taken back";
    }
    std::error_code ec;
    if (!w.keep.empty() && (ok || whole)) fs::remove_all(w.keep, ec);
    return ok;
}

}  // namespace tarvex
