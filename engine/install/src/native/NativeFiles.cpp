// Native actions that put files on the machine or take them away, the payload file step
// they share, the file search and the file table.
#include "NativeAction.h"
#include "NativeUndoLog.h"
#include "SharedFiles.h"
#include "install/ProtectedFolders.h"
#include "install/SetupLog.h"
#include "rtl/exceptions.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/SavedState.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "system/FileUtils.h"
#include "system/ProcessLaunch.h"
#include "system/kscriptexec.h"
#include "system/LibFusion.h"
#include "system/SystemInfo.h"
#include "system/uRegEx.h"
#include "system/WidePaths.h"
#include "win32/cmdline.h"
#include "win32/inifile.h"
#include "win32/error.h"
#include "machine/paths.h"

#include <sys/stat.h>

#include <unordered_set>

namespace tarvex {

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FileExists(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool HasWildcard(const std::string& text) { return text.find_first_of("?*") != std::string::npos; }

std::string SystemFolder() {
    char buffer[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryA(buffer, MAX_PATH);
    return std::string(buffer, n);
}

struct TFindHandle {
    HANDLE h;
    ~TFindHandle() {
        if (h != INVALID_HANDLE_VALUE) FindClose(h);
    }
};

}  // namespace

int64_t GetFileSize64(const std::string& file) {
    WIN32_FIND_DATAA data{};
    TFindHandle find{FindFirstFileA(file.c_str(), &data)};
    if (find.h == INVALID_HANDLE_VALUE) return 0;
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::vector<std::string> FindAllFiles(const std::string& pathWithMask, bool recurse, bool includeFolders) {
    std::vector<std::string> result;
    const std::string folder = FolderOf(pathWithMask);
    const std::string mask = NameOf(pathWithMask);
    WIN32_FIND_DATAA data{};
    {
        TFindHandle find{FindFirstFileA((folder + "*.*").c_str(), &data)};
        if (find.h != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = data.cFileName;
                if (name == "." || name == ".." || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
                // A link to a folder is listed as an entry but never entered: a link loop
                // would otherwise recurse without end.
                if (recurse && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    std::vector<std::string> inner = FindAllFiles(folder + name + "\\" + mask, true, includeFolders);
                    result.insert(result.end(), inner.begin(), inner.end());
                }
                if (includeFolders) result.push_back(folder + name);
            } while (FindNextFileA(find.h, &data));
        }
    }
    TFindHandle find{FindFirstFileA(pathWithMask.c_str(), &data)};
    if (find.h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            if (name == "." || name == ".." || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
            result.push_back(folder + name);
        } while (FindNextFileA(find.h, &data));
    }
    return result;
}

namespace {
std::atomic<int32_t> gFindCounter{0};

// One folder of FindAllFilesProgress; false when the search stopped.
bool FindAllFilesReported(const std::string& pathWithMask, bool recurse, bool includeFolders,
                          const TFindAllFilesReport& report) {
    int32_t step = gFindCounter.load();
    int32_t next = 0;
    do next = (step + 1) % 101;
    while (!gFindCounter.compare_exchange_weak(step, next));
    report.position(next);
    const std::string folder = FolderOf(pathWithMask);
    const std::string mask = NameOf(pathWithMask);
    WIN32_FIND_DATAA data{};
    {
        TFindHandle find{FindFirstFileA((folder + "*.*").c_str(), &data)};
        if (find.h != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = data.cFileName;
                if (name == "." || name == ".." || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
                if (recurse && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    const bool going = FindAllFilesReported(folder + name + "\\" + mask, true, includeFolders, report);
                    if (!going || report.stop()) return false;
                }
                if (includeFolders) report.found(folder + name);
            } while (FindNextFileA(find.h, &data));
        }
    }
    TFindHandle find{FindFirstFileA(pathWithMask.c_str(), &data)};
    if (find.h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            if (name == "." || name == ".." || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
            report.file(folder + name);
            report.found(folder + name);
            if (report.stop()) break;
        } while (FindNextFileA(find.h, &data));
    }
    return true;
}
}  // namespace

void FindAllFilesProgress(const std::string& pathWithMask, bool recurse, bool includeFolders,
                          const TFindAllFilesReport& report) {
    FindAllFilesReported(pathWithMask, recurse, includeFolders, report);
}

// ---- files in use ----

std::string GetRevisionCacheFolder() {
    const std::string folder =
        ResolveEngineCache(IsTrueText(GetVar("ALLUSERS"))) + LoadedScript().RevisionCode + "\\";
    if (!sys::DirExistsAnsi(folder)) sys::ForceDirectoriesAnsi(folder);
    return folder;
}

bool FileInUseError(DWORD code) { return code == ERROR_SHARING_VIOLATION; }

bool FreeInUseFile(const std::string& file, bool moveAsideAllowed, bool& movedAside, std::string& asidePath,
                   DWORD* failure) {
    movedAside = false;
    asidePath.clear();
    if (failure) *failure = 0;
    if (!FileExists(file)) return false;
    // The file stays where it is until its replacement is complete: this only tells
    // whether it can be replaced.
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    // Only a file another process holds is in use: one that cannot be opened for another
    // reason (its folder or file system not writable) would not be replaced at the next start
    // either, and its cause is the caller's to report.
    const DWORD openError = GetLastError();
    if (!FileInUseError(openError)) {
        if (failure) *failure = openError != 0 ? openError : ERROR_ACCESS_DENIED;
        return false;
    }
    if (!moveAsideAllowed) return true;
    std::string aside;
    for (int32_t n = 0;; ++n) {
        aside = file + "." + std::to_string(n);
        if (GetFileAttributesA(aside.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    }
    if (!MoveFileExA(file.c_str(), aside.c_str(), 0)) {
        const DWORD moveError = GetLastError();
        if (FileInUseError(moveError)) return true;
        if (failure) *failure = moveError != 0 ? moveError : ERROR_ACCESS_DENIED;
        return false;
    }
    movedAside = true;
    asidePath = aside;
    return false;
}

namespace {
// Whether two existing folders lie on one file system (a move between them is a rename).
bool OnOneFileSystem(const std::string& a, const std::string& b) {
    const machine::HostPath ha = machine::ResolveAnsi(a), hb = machine::ResolveAnsi(b);
    struct stat sa {}, sb {};
    return ha && hb && ::stat(ha.host.c_str(), &sa) == 0 && ::stat(hb.host.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}
}  // namespace

std::string NewMoveMarkerFile(const std::string& target, bool* besideTarget) {
    // A move at the next start never crosses file systems: where the cache lies on another
    // one than the target, the new file waits beside the target.
    const std::string folder = GetRevisionCacheFolder();
    const bool beside = !target.empty() && !OnOneFileSystem(folder, FolderOf(target));
    if (besideTarget) *besideTarget = beside;
    const std::string prefix = beside ? target + ".move." : folder + "move.";
    for (int32_t n = 0;; ++n) {
        const std::string path = prefix + std::to_string(n);
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return {};
        }
        CloseHandle(h);
        return path;
    }
}

bool ReplaceFileAtReboot(const std::string& source, const std::string& target) {
    if (!sys::IsWindowsNT()) {
        // Windows 9x carries out the [Rename] entries of "wininit.ini" at its next start.
        char shortPath[MAX_PATH] = {};
        const DWORD n = GetShortPathNameA(source.c_str(), shortPath, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return false;
        char windows[MAX_PATH] = {};
        GetWindowsDirectoryA(windows, MAX_PATH);
        const std::string ini = sys::IncludeBackslash(windows) + "wininit.ini";
        return WritePrivateProfileStringA("Rename", target.empty() ? "NUL" : target.c_str(), shortPath, ini.c_str()) !=
               FALSE;
    }
    if (target.empty()) return MoveFileExA(source.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
    return MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT) !=
           FALSE;
}

bool CancelReplaceAtReboot(const std::string& source, const std::string& target) {
    if (!sys::IsWindowsNT()) {
        // The [Rename] entry of the target, while it still names this source.
        char shortPath[MAX_PATH] = {};
        const DWORD n = GetShortPathNameA(source.c_str(), shortPath, MAX_PATH);
        if (n == 0 || n >= MAX_PATH || target.empty()) return true;
        char windows[MAX_PATH] = {};
        GetWindowsDirectoryA(windows, MAX_PATH);
        const std::string ini = sys::IncludeBackslash(windows) + "wininit.ini";
        char value[MAX_PATH] = {};
        GetPrivateProfileStringA("Rename", target.c_str(), "", value, MAX_PATH, ini.c_str());
        if (std::string(value) != shortPath) return true;
        return WritePrivateProfileStringA("Rename", target.c_str(), nullptr, ini.c_str()) != FALSE;
    }
    return win32::CancelPendingMoveA(source.c_str(), target.empty() ? nullptr : target.c_str()) != FALSE;
}

bool AddRunOnceRegistration(const std::string& program, const std::string& file, std::string* valueName) {
    const HKEY root = IsTrueText(GetVar("ALLUSERS")) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const std::string name = sys::NewGuidString().substr(1, 8);
    if (valueName) *valueName = name;
    const std::string value = rtl::SameText(sys::ExtractFileExtNoDot(file), "exe")
                                  ? win32::QuoteArgument(file, true) + " /regserver"
                                  : program + " " + win32::QuoteArgument(file, true) + " /s";
    DWORD error = 0;
    if (sys::RegWriteString(root, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\", name, error, value))
        return true;
    SetLastError(error);
    return false;
}

// ---- actions ----

bool CreateFolderAction(TActionRun& a) {
    TRedirectionScope redirection(true);
    // Paths are taken as the machine resolves them, so that what is recorded names what is made.
    const std::string folder = LexicalWindowsPath(a.Field(1));
    if (!a.t.ReportProgress(folder, 1024)) return false;
    LogNativeAction("Create Folder", folder);
    a.Step(
        [&](DWORD& code) {
            if (sys::ForceDirectoriesAnsi(folder) || sys::DirExistsAnsi(folder)) return true;
            code = GetLastError();
            if (code == 0) code = ERROR_PATH_NOT_FOUND;
            return false;
        },
        // The entry stays when the step fails: the levels made before the failure go with
        // the undo (a level that was never made is passed over).
        folder, "        < " + folder + " >", false);
    return !a.abort;
}

namespace {

// A delete (or move) by folder and mask that must not happen is refused as a failed step:
// nothing is taken, the setup log says why, and the error policy decides whether the run
// goes on. False when the action must not go on (the refusal, or the policy's abort).
bool MaskDeleteAllowed(TActionRun& a, const std::string& action, const std::string& folder, const std::string& mask) {
    const std::string reason = MaskDeleteRefusal(folder, mask);
    if (reason.empty()) return true;
    const std::string shown = folder.empty() ? mask : sys::IncludeBackslash(folder) + mask;
    const std::string nothing = action == "Delete Files" ? "nothing deleted" : "nothing moved";
    WriteSetupLog("        < " + action + ": " + nothing + " for \"" + shown + "\": " + reason + " >");
    a.Step(
        [](DWORD& code) {
            code = ERROR_ACCESS_DENIED;
            return false;
        },
        shown + "\r\r(" + action + ": " + nothing + ": " + reason + ")", "", false);
    return false;
}

}  // namespace

bool DeleteFilesAction(TActionRun& a) {
    TRedirectionScope redirection(true);
    // Without a folder the mask would match in whatever folder is current; a drive root, a
    // folder of the system or a mask that climbs out of the folder would take what is not
    // the setup's.
    if (!MaskDeleteAllowed(a, "Delete Files", a.Field(1), a.Field(2))) return !a.abort;
    const std::string path = sys::IncludeBackslash(a.Field(1)) + a.Field(2);
    if (!a.t.ReportProgress(path, 102400)) return false;
    const std::vector<std::string> files = FindAllFiles(path, false, false);
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        SetFileAttributesA(it->c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(it->c_str());
    }
    WriteSetupLog("        < " + path + " >");
    return true;
}

namespace {

enum class TCopyOutcome { Done, Skipped, Failed, EndAction };

struct TCopyRequest {
    std::string source, target;
    bool move = false;
    bool plainFallback = true;
    bool recordCreate = true;
    bool targetExists = true;  // false when the caller knows the target is missing
    // Keep a copy of a target the copy replaces even when no "Create File" is recorded (a
    // shared file over a user's unshared one, a moved file over the user's); `shared` marks
    // its undo entry as one that waits until no product shares the file.
    bool backup = false;
    bool shared = false;
    // The walks of the caller's look at the target, held until the first copy attempt (which
    // then makes the file in the folder that look walked to); ended before anything that may
    // wait. None: the copy walks on its own.
    machine::WalkScope* walks = nullptr;
    // Filled by the copy.
    bool staged = false;
    bool backedUp = false;
    // The target stays as it is because it is there (only-if-absent, or not overwritten).
    bool kept = false;
    std::string destination;
};

// Frees the target, copies (or moves) the source into place with retry and gives the old
// target up only once the new copy is complete: an in-use target is moved aside and comes
// back when the copy fails; one that cannot move is replaced at the next start.
TCopyOutcome CopyIntoPlace(TActionRun& a, TCopyRequest& r) {
    // Only the copy of a target that is not there yet follows its look at once: any other
    // target is looked at, freed or kept first, which may prompt.
    if (r.walks && r.targetExists) r.walks->End();
    r.destination = r.target;
    r.staged = false;
    bool movedAside = false;
    bool stagedBeside = false;
    std::string aside;
    DWORD oldAttributes = INVALID_FILE_ATTRIBUTES;
    // A target whose deletion waits for the next start (an uninstall found it in use) is gone
    // as far as any product goes: nothing of it is kept, the copy is recorded as a file made,
    // and the deletion is cancelled once the new file is in place, so that the next start
    // does not take it. (Windows 9x's rename list is not looked at.)
    const bool deletionWaits =
        r.targetExists && sys::IsWindowsNT() && FileExists(r.target) && win32::IsPendingMoveA(r.target.c_str(), nullptr);
    // A file the copy replaces is kept for the undo, as it is before anything touches it.
    r.backedUp = false;
    const bool replacing = !deletionWaits && (r.recordCreate || r.backup) && r.targetExists && FileExists(r.target);
    if (replacing) {
        // A file whose copy cannot be kept is not replaced: the step fails under the error
        // policy and the file stays as it is.
        const bool kept = a.Step([&](DWORD& code) { return LogReplacedFile(r.target, code, r.shared); },
                                 r.target + "\r\r(the copy of the file it replaces cannot be kept for the undo)", "",
                                 false);
        if (!kept) return a.abort ? TCopyOutcome::EndAction : TCopyOutcome::Failed;
        r.backedUp = true;
    }
    if (r.targetExists && FileExists(r.target)) {
        oldAttributes = GetFileAttributesA(r.target.c_str());
        if (oldAttributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesA(r.target.c_str(), oldAttributes & ~FILE_ATTRIBUTE_READONLY);
        // A target that cannot be freed and is not in use (its folder or file system not
        // writable) is no file for the next start: the step fails under the error policy,
        // naming the file and the cause, and the target stays as it is.
        bool inUse = false;
        const bool freed = a.Step(
            [&](DWORD& code) {
                DWORD failure = 0;
                inUse = FreeInUseFile(r.target, true, movedAside, aside, &failure);
                code = failure;
                return failure == 0;
            },
            r.target, "", replacing);
        if (!freed) {
            if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_READONLY))
                SetFileAttributesA(r.target.c_str(), oldAttributes);
            return a.abort ? TCopyOutcome::EndAction : TCopyOutcome::Failed;
        }
        if (inUse) {
            const std::string staging = NewMoveMarkerFile(r.target, &stagedBeside);
            const bool scheduled = a.Step(
                [&](DWORD& code) {
                    if (!staging.empty() && ReplaceFileAtReboot(staging, r.target)) return true;
                    code = staging.empty() ? ERROR_PATH_NOT_FOUND : GetLastError();
                    if (code == 0) code = ERROR_ACCESS_DENIED;
                    return false;
                },
                r.target, "", false);
            if (!staging.empty()) DeleteFileA(staging.c_str());
            if (!scheduled) {
                if (replacing) DropLastNativeLogEntry();
                return a.abort ? TCopyOutcome::EndAction : TCopyOutcome::Failed;
            }
            RebootPendingFlag = true;
            r.staged = true;
            r.destination = staging;
        }
    }
    const bool recorded = r.recordCreate;
    if (recorded && !replacing) LogNativeAction("Create File", r.target);
    bool endedByReport = false;
    // A payload file missing from the data folder is named by its own path.
    std::string errorText = r.destination;
    const bool ok = a.Step(
        [&](DWORD& code) {
            errorText = r.destination;
            // The step's own report starts from the progress the backup has just read.
            const std::string progress = a.t.BackupProgress();
            a.t.ClearCopyProgress();
            if (!a.t.ReportProgress(r.destination, 0, progress)) {
                endedByReport = true;
                code = ERROR_REQUEST_ABORTED;
                return false;
            }
            BOOL done = r.move ? MoveFileWithProgressDyn(r.source, r.destination, &a.t)
                               : CopyFileExDyn(r.source, r.destination, &a.t);
            if (done) return true;
            // A fallback, a prompt or a retry walks the folder again.
            if (r.walks) r.walks->End();
            code = GetLastError();
            if (!FileExists(r.source)) errorText = r.source + "\r->\r" + r.destination;
            a.t.RestoreProgress();
            if (a.t.Terminated()) {
                endedByReport = true;
                return false;
            }
            if (!r.plainFallback || !FileExists(r.source)) return false;
            if (!a.t.ReportProgress(r.destination, a.t.delayed ? GetFileSize64(r.source) : 0)) {
                endedByReport = true;
                return false;
            }
            done = r.move ? MoveFileExA(r.source.c_str(), r.destination.c_str(),
                                        MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING)
                          : CopyFileA(r.source.c_str(), r.destination.c_str(), FALSE);
            if (done) return true;
            code = GetLastError();
            if (!FileExists(r.source)) errorText = r.source + "\r->\r" + r.destination;
            return false;
        },
        // A failed copy leaves the target as it was: its entry goes, with the kept copy.
        errorText, "", recorded || replacing);
    if (!ok) {
        // Nothing waits for the next start: the move scheduled for the copy goes with it.
        if (r.staged) CancelReplaceAtReboot(r.destination, r.target);
        if (movedAside) MoveFileExA(aside.c_str(), r.target.c_str(), MOVEFILE_REPLACE_EXISTING);
        if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_READONLY) &&
            FileExists(r.target))
            SetFileAttributesA(r.target.c_str(), oldAttributes);
        return a.abort || endedByReport ? TCopyOutcome::EndAction : TCopyOutcome::Failed;
    }
    // A new file that waits to replace the target comes after the deletion anyway.
    if (deletionWaits && !r.staged) CancelReplaceAtReboot(r.target, "");
    // The original moved aside goes at the next start; an undo before it takes it now.
    if (movedAside) {
        sys::DeleteFileAtReboot(aside);
        LogPendingMove(aside, "", "");
    }
    // A new file waiting beside its target (not in the cache, which goes with the product)
    // goes with the undo, if it is still there.
    // (A moved file waiting there is the user's own: the entry below takes it back.)
    if (r.staged && stagedBeside && !r.move) LogNativeAction("Create File", r.destination);
    // Undone first: the move still waiting is cancelled, so that the file found in place stays.
    // The copy kept of the target is the newest "Restore File" entry: it goes with the
    // cancelled move, so that the file found in place (the user may have changed or deleted it
    // since) stays as it is then.
    if (r.staged) {
        std::string keptCopy;
        if (r.backedUp) {
            const std::vector<TNativeUndoEntry> entries = NativeUndoEntries();
            for (auto it = entries.rbegin(); it != entries.rend() && keptCopy.empty(); ++it)
                if (it->action == "Restore File") {
                    const std::vector<std::string> items = rtl::FromCommaText(it->data);
                    if (items.size() > 1) keptCopy = items[1];
                }
        }
        LogPendingMove(r.destination, r.target, r.move ? r.source : std::string(), keptCopy);
    }
    return TCopyOutcome::Done;
}

// Steps 1 to 9 of a payload file: false ends the action; `copied` tells whether it went on.
struct TPayloadOptions {
    bool installFiles = false;
    bool onlyIfAbsent = false;
    bool stop = false;
    bool shared = false;
    bool recordCreate = true;
    bool keep = false;
    bool plainFallback = false;
    // Folders this action has seen or made: later files of one folder skip the look.
    std::unordered_set<std::string>* folders = nullptr;
};

bool PayloadFileStep(TActionRun& a, const std::string& source, const std::string& folder, const TPayloadOptions& o,
                     bool& copied, bool& existed, TCopyRequest& r) {
    copied = false;
    const std::string s = sys::IncludeBackslash(PayloadFolder()) + source;
    const std::string t = folder + NameOf(source);
    if (!a.t.ReportProgress(t, 0)) return false;
    // One look at the target serves the tests below: a missing one is always written. The
    // folder that look walks to from the root serves the copy of a missing target too (it is
    // made there, with nothing between that may wait); any other road walks again.
    machine::WalkScope walks;
    const bool exists = AnsiFileExists(t);
    if (exists) walks.End();
    r.walks = &walks;
    struct TForget {
        TCopyRequest& r;
        ~TForget() { r.walks = nullptr; }  // the scope ends with this step
    } forget{r};
    r.kept = false;
    existed = exists;
    if (o.installFiles && o.onlyIfAbsent && exists) {
        r.target = t;
        r.kept = true;
        return true;
    }
    bool overwrite = true;
    if (exists && a.ProcessOverwrite(s, t, overwrite)) return false;
    if (!overwrite) {
        r.target = t;
        r.kept = true;
        return !(o.installFiles && o.stop);
    }
    if (!o.folders || !o.folders->count(folder)) {
        walks.End();  // a folder to make may prompt
        if (!sys::DirExistsAnsi(folder) && !a.Nested("Create Folder", {folder})) return false;
        if (o.folders) o.folders->insert(folder);
    }
    r.source = s;
    r.target = t;
    r.move = false;
    r.plainFallback = o.plainFallback;
    // Keep leaves at the uninstall only a file this product put where none was: a file it
    // replaces (the user's own, another product's) comes back at a rollback and at the
    // uninstall as without keep, so the copy of it is kept and its undo recorded.
    r.recordCreate = o.recordCreate || (o.keep && exists && !o.shared);
    r.targetExists = exists;
    r.shared = o.shared;
    // A shared file over one no product counts (the user's own): its copy is kept, and it
    // comes back once no product shares the file any more.
    r.backup = false;
    if (o.shared && exists) {
        TRegistryViewScope view(true);
        r.backup = !SharedCountOf(t).Exists();
    }
    switch (CopyIntoPlace(a, r)) {
        case TCopyOutcome::Done:
            copied = true;
            return true;
        case TCopyOutcome::EndAction: return false;
        default: return !(o.installFiles && o.stop);
    }
}

// The action's block of the file table. A block that is missing or malformed installs
// nothing and fails as any step does: the error policy decides whether the run goes on
// (the action then ends with nothing done) or ends and is rolled back.
bool HeaderBlock(TActionRun& a, std::vector<TFileTablePair>& pairs) {
    std::string error;
    if (ReadFileTableBlock(LoadedScript().FileHeaders, a.Field(1), pairs, error)) return true;
    SetNativeErrorText(error);
    a.Step(
        [](DWORD& code) {
            code = ERROR_INVALID_DATA;
            return false;
        },
        error + " (the setup was built with a file table that does not fit its statements)", "", false);
    pairs.clear();
    return false;
}

// `image` is the file that will be registered: the staged copy when T was in use. The
// registration is a step like any other: it follows the error policy (RETRY tries again,
// ABORT ends the run, IGNORE goes on), and `registered` tells whether it was made. False
// ends the action.
// The registry roots as undo entries name them (the handle's value as a signed number).
constexpr const char* kMachineRoot = "-2147483646";
constexpr const char* kUserRoot = "-2147483647";

// `waitingValue` gets the name of the RunOnce value that registers a staged file at the next start.
bool SelfRegister(TActionRun& a, const std::string& t, const std::string& image, const std::string& folder,
                  bool staged, bool& registered, std::string& waitingValue) {
    registered = false;
    waitingValue.clear();
    if (!a.t.ReportProgress("regsvr32 " + t, 0)) return false;
    sys::RevertFsRedirection(true);
    const bool exe = rtl::SameText(sys::ExtractFileExtNoDot(t), "exe");
    const std::string platform = GetTargetPlatform();
    const std::string program = SystemFolder() + "\\regsvr32.exe";
    // What the error names: the file, and the registration program's own exit code.
    std::string errorText = "regsvr32 " + t;
    const auto attempt = [&](DWORD& code) {
        errorText = "regsvr32 " + t;
        bool ok = true;
        if (staged) {
            if (!exe) SetTargetPlatform(sys::Is64BitImage(image) ? "x64" : "Win32");
            sys::DisableFsRedirection(true);
            {
                TRegistryViewScope view(exe);
                ok = AddRunOnceRegistration(exe ? std::string() : program, t, &waitingValue);
                if (!ok) code = GetLastError();
            }
            sys::RevertFsRedirection(true);
            SetTargetPlatform(platform);
            if (!ok && code == 0) code = ERROR_GEN_FAILURE;
        } else if (!exe) {
            SetTargetPlatform(sys::Is64BitImage(t) ? "x64" : "Win32");
            sys::DisableFsRedirection(true);
            const int32_t exit = sys::ShellExecuteAndWait(program, win32::QuoteArgument(t, true) + " /s", folder, true, false, &a.t.child);
            sys::RevertFsRedirection(true);
            SetTargetPlatform(platform);
            ok = exit == 0;
            if (!ok) {
                // The registration program's exit code says what went wrong.
                const struct {
                    int32_t exit;
                    DWORD code;
                    const char* cause;
                } kCauses[] = {
                    {1, ERROR_INVALID_PARAMETER, "the registration program refused its command line"},
                    {3, ERROR_BAD_EXE_FORMAT, "the file cannot be loaded as a library"},
                    {4, ERROR_PROC_NOT_FOUND, "the library has no registration entry point"},
                    {5, 1114, "the library's registration entry point reported a failure"},
                };
                code = ERROR_GEN_FAILURE;
                std::string cause = "the registration failed";
                for (const auto& c : kCauses)
                    if (c.exit == exit) {
                        code = c.code;
                        cause = c.cause;
                    }
                if (exit < 0) {
                    code = ERROR_FILE_NOT_FOUND;
                    cause = "the registration program could not be started";
                }
                errorText += exit >= 0 ? " (exit code " + std::to_string(exit) + ": " + cause + ")"
                                       : " (not started: " + cause + ")";
            }
        } else {
            sys::DisableFsRedirection(true);
            ok = sys::RegisterServerExe(t, true, &a.t.child);
            sys::RevertFsRedirection(true);
            if (!ok) code = ERROR_GEN_FAILURE;
        }
        return ok;
    };
    registered = a.Step(attempt, errorText, "", false);
    sys::DisableFsRedirection(true);
    return !a.abort;
}

// Raises the SharedDlls count of a shared file and records its undo; false ends the action.
// The count starts at 1 for a file this install put there (a replaced unshared file is kept
// and comes back), at 2 for one that was there uncounted and stays in use by its owner. A
// file kept as it was and counted by no product is its owner's alone: nothing is counted.
bool ShareFile(TActionRun& a, const std::string& t, bool registered, bool existed, bool backedUp, bool keep,
               bool onlyIfCounted = false) {
    TRegistryViewScope view(true);
    const TSharedCount shared = SharedCountOf(t);
    uint32_t old = 0;
    const bool counted = shared.Read(old);
    if (onlyIfCounted && !counted) return true;
    const uint32_t count = counted ? old + 1 : (existed && !backedUp) ? 2 : 1;
    const std::string& path = shared.Path();
    const bool listThere = SharedCountListExists();
    const bool written = a.Step([&](DWORD& code) { return shared.Write(code, count); }, path, "", false);
    if (!written) {
        // No count was raised: the list of shared files goes again when the write made it and
        // left it empty, and a file this install put there (and registered) is this product's
        // alone, taken away by its undo like any file it made.
        if (!listThere) RemoveEmptySharedCountList();
        if (!existed && !keep) {
            LogNativeAction("Create File", t);
            if (registered) LogNativeAction("Register File", t);
        }
        return !a.abort && a.t.ReportProgress(path, 0);
    }
    if (!keep) LogNativeAction(registered ? "Share Self Registering File" : "Share File", t);
    WriteSetupLog("          < share " + t + " >");
    return a.t.ReportProgress(path, 0);
}

}  // namespace

bool ReadActionFileBlock(TActionRun& a, std::vector<TFileTablePair>& pairs) { return HeaderBlock(a, pairs); }

bool PayloadCopy(TActionRun& a, const std::string& source, const std::string& folder, bool recordCreate, bool& copied,
                 std::string& target) {
    TPayloadOptions o;
    o.recordCreate = recordCreate;
    o.plainFallback = false;
    bool existed = false;
    TCopyRequest r;
    const bool go = PayloadFileStep(a, source, folder, o, copied, existed, r);
    target = folder + NameOf(source);
    if (copied) WriteSetupLog("        < " + target + " >");
    return go;
}

bool InstallFilesAction(TActionRun& a) {
    TRedirectionScope redirection(true);
    a.t.payloadCopy = true;
    const std::string target = LexicalWindowsPath(sys::IncludeBackslash(a.Field(2)));
    const bool readOnly = IsTrueText(a.Field(3)), hidden = IsTrueText(a.Field(4)), system = IsTrueText(a.Field(5));
    const bool stop = IsTrueText(a.Field(6)), selfRegister = IsTrueText(a.Field(7));
    const bool shared = IsTrueText(a.Field(8)), keep = IsTrueText(a.Field(9)), onlyIfAbsent = IsTrueText(a.Field(10));
    const DWORD attributes = FILE_ATTRIBUTE_NORMAL | (readOnly ? FILE_ATTRIBUTE_READONLY : 0) |
                             (hidden ? FILE_ATTRIBUTE_HIDDEN : 0) | (system ? FILE_ATTRIBUTE_SYSTEM : 0);
    std::vector<TFileTablePair> pairs;
    if (!HeaderBlock(a, pairs)) return !a.abort;
    TPayloadOptions o;
    o.installFiles = true;
    o.onlyIfAbsent = onlyIfAbsent;
    o.stop = stop;
    o.shared = shared;
    o.recordCreate = !keep && !shared;
    o.keep = keep;
    o.plainFallback = true;
    std::unordered_set<std::string> folders;
    o.folders = &folders;
    // The folders the files' steps walk stay open from one file to the next (each folder is
    // walked from the root once, not once per file); a step that may wait releases them.
    machine::WalkScope run;
    for (const TFileTablePair& pair : pairs) {
        const std::string folder =
            pair.second.empty() ? target : sys::IncludeBackslash(target + pair.second);
        bool copied = false, existed = false;
        TCopyRequest r;
        if (shared && !keep && !folders.count(folder) && sys::DirExistsAnsi(folder) && !FolderIsEmpty(folder))
            // A folder that holds another product's files when this product shares one into
            // it goes with the last of them: whoever made it may be gone by then.
            LogEmptiedFolder(folder);
        if (!PayloadFileStep(a, pair.source, folder, o, copied, existed, r)) return false;
        if (!copied) {
            // A shared file this product relies on without copying it (the one there is kept)
            // is counted for this product too, when products count it already.
            if (shared && r.kept && !ShareFile(a, r.target, false, existed, false, false, true)) return false;
            continue;
        }
        const std::string& t = r.target;
        // Keep holds for a file this product put where none was; one it put over another
        // file is undone as without keep, so that the file it replaced can come back.
        const bool kept = keep && !existed;
        bool registered = false;
        if (selfRegister) {
            machine::ReleaseWalks();  // the registration runs a program, which may change folders
            std::string waiting;
            if (!SelfRegister(a, t, r.destination, folder, r.staged, registered, waiting)) return false;
            // Only a registration that was made is recorded and logged as done. One that waits
            // for the next start is undone by taking its RunOnce value away while it is there:
            // the file in place is then still the one the install found.
            if (registered) {
                if (!kept && !shared) {
                    if (waiting.empty()) LogNativeAction("Register File", t);
                    else LogWaitingRegistration(t, IsTrueText(GetVar("ALLUSERS")) ? kMachineRoot : kUserRoot, waiting);
                }
                WriteSetupLog("          < regsvr32 " + t + " >");
            }
        }
        if (shared && !ShareFile(a, t, registered, existed, r.backedUp, kept)) return false;
        if (attributes != FILE_ATTRIBUTE_NORMAL) {
            const DWORD wanted = attributes & ~FILE_ATTRIBUTE_NORMAL;
            a.Step(
                [&](DWORD& code) {
                    if (SetFileAttributesA(r.destination.c_str(), wanted)) return true;
                    code = GetLastError();
                    return false;
                },
                r.destination, "          < attributes " + t + " >", false);
            if (a.abort) return false;
        }
        WriteSetupLog("        < " + t + " >");
    }
    return true;
}

bool InstallAssemblyAction(TActionRun& a) {
    TRedirectionScope redirection(true);
    a.t.payloadCopy = true;
    const std::string target = sys::IncludeBackslash(a.Field(2));
    const bool cache = IsTrueText(a.Field(3));
    std::vector<TFileTablePair> pairs;
    if (!HeaderBlock(a, pairs)) return !a.abort;
    for (const TFileTablePair& pair : pairs) {
        if (cache) {
            const std::string name = NameOf(pair.source);
            if (!a.t.ReportProgress("GAC: " + name, 0)) return false;
            const std::string source = sys::IncludeBackslash(PayloadFolder()) + pair.source;
            bool installed = false;
            {
                sys::TAssemblyCacheInfo info;
                if (!a.t.ReportProgress("GAC: " + name, GetFileSize64(source))) return false;
                const bool force = rtl::SameText(GetVar("NATIVE_OVERWRITE_OLDER"), "TRUE");
                installed = info.InstallAssembly(source, LoadedScript().ProductCode, force);
            }
            // A failed installation is passed over without a prompt.
            if (installed) {
                LogNativeAction("Install Assembly", pair.second);
                WriteSetupLog("        < GAC: " + name + " >");
            }
            continue;
        }
        TPayloadOptions o;
        bool copied = false, existed = false;
        TCopyRequest r;
        if (!PayloadFileStep(a, pair.source, target, o, copied, existed, r)) return false;
        if (copied) WriteSetupLog("        < " + r.target + " >");
    }
    return true;
}

bool CopyMoveLocalFilesAction(TActionRun& a) {
    TRedirectionScope redirection(true);
    const std::string source = LexicalWindowsPath(sys::IncludeBackslash(a.Field(1)));
    const std::string& mask = a.Field(2);
    const std::string target = LexicalWindowsPath(sys::IncludeBackslash(a.Field(3)));
    const bool copy = IsTrueText(a.Field(4));
    const bool recurse = IsTrueText(a.Field(5));
    std::string name = a.Field(6);
    if (HasWildcard(mask) || HasWildcard(name)) name.clear();
    // A move takes the files out of their folder: it passes the check every delete passes.
    if (!copy && !MaskDeleteAllowed(a, "Copy/Move Local Files", a.Field(1), mask)) return !a.abort;
    if (!a.t.delayed && !a.t.ReportProgress(source + mask + " -> " + target, 1048576)) return false;
    for (const std::string& file : FindAllFiles(source + mask, recurse, false)) {
        const std::string folder = FolderOf(file);
        const std::string relative = folder.size() > source.size() ? folder.substr(source.size()) : std::string();
        const std::string w = target + relative;
        if (!sys::DirExistsAnsi(w) && !a.Nested("Create Folder", {w})) return false;
        const std::string d = w + (name.empty() ? NameOf(file) : NameOf(name));
        bool overwrite = true;
        if (a.ProcessOverwrite(file, d, overwrite)) return false;
        if (!overwrite) continue;
        TCopyRequest r;
        r.source = file;
        r.target = d;
        r.move = !copy;
        r.plainFallback = true;
        // A moved file is the user's only copy: nothing is recorded that would delete it; the
        // undo moves it back, and a file it replaced is kept and comes back after it.
        r.recordCreate = copy;
        r.backup = !copy;
        const TCopyOutcome outcome = CopyIntoPlace(a, r);
        if (outcome == TCopyOutcome::EndAction) return false;
        if (outcome == TCopyOutcome::Done) {
            if (!copy && !r.staged) LogMovedFile(file, d);
            WriteSetupLog("        < " + file + " -> " + d + " >");
        }
    }
    WriteSetupLog("        < " + source + mask + " -> " + target + " >");
    return true;
}

}  // namespace tarvex
