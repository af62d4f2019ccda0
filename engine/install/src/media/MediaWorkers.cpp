// The media workers (download, extraction, offline copy, direct extraction), the folder-tree
// move and the cache copy.
#include <filesystem>

#include "install/Archive.h"
#include "install/WebDownload.h"
#include "install/WebMedia.h"
#include "install/WholeExtraction.h"
#include "machine/paths.h"
#include "rtl/threads.h"
#include "rtl/utf8.h"
#include "script/CompiledScript.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/ThreadProgress.h"
#include "script/VariableManager.h"
#include "system/FileUtils.h"
#include "system/SystemInfo.h"
#include "system/WidePaths.h"
#include "system/uRegEx.h"
#include "win32/codepage.h"
#include "win32/files.h"

namespace tarvex {

namespace {

// An empty path stays empty, so that joining a name to it does not produce a path from the drive's
// root.
std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '\\') path += '\\';
    return path;
}

std::string Lower(const std::string& s) { return rtl::AnsiLowerCase(s); }

void Wake() { rtl::WakeMainThread(); }

bool CompressCache() { return IsTrueText(GetVar("QELT_COMPRESS_INSTALLER_CACHE")); }

// The worker whose archive progress is being reported (one extraction at a time per thread).
thread_local TEngineWorker* tReporting = nullptr;
// The archive callback has no parameter for its owner, so it finds the worker and its caption
// through these two pointers. TExtractMedia::Work sets them just before the extraction and clears
// them right after.
thread_local std::string* tCaption = nullptr;

// ---- the wide road: names converted with a code page, handled through the host ----

std::filesystem::path WideHost(const std::u16string& wide) {
    std::string utf8;
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = wide[i];
        // A high surrogate is joined with the unit after it: D83D and DE00 give 10000 + F400 + 200
        // = 1F600, all in hex. One at the very end of the string is passed on as it stands.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        rtl::AppendUtf8(utf8, c);
    }
    // The "\\?\" prefix, which MoveFolderTreeWide puts before its targets, comes off so that the
    // resolver gets an ordinary path.
    if (utf8.rfind("\\\\?\\", 0) == 0) utf8.erase(0, 4);
    return machine::ResolveUtf8(utf8).host;
}

std::u16string SystemWide(const std::string& ansi) {
    std::u16string w;
    sys::AnsiToWideCP(ansi, CP_ACP, w);
    return w;
}

bool WideMove(const std::u16string& source, const std::u16string& target) {
    std::error_code ec;
    const auto to = WideHost(target);
    std::filesystem::create_directories(to.parent_path(), ec);
    // The rename overwrites the error of the folder creation, so the result tells of the move
    // alone. A rename cannot cross file systems, which is why TCopyMedia falls back to WideCopy.
    std::filesystem::rename(WideHost(source), to, ec);
    return !ec;
}

bool WideCopy(const std::u16string& source, const std::u16string& target) {
    std::error_code ec;
    const auto to = WideHost(target);
    std::filesystem::create_directories(to.parent_path(), ec);
    // A target that resolves to no host path is refused before the copy starts.
    return !to.empty() && machine::CopyFileContents(WideHost(source).string(), to.string()) == 0;
}

void WideDelete(const std::u16string& path) {
    std::error_code ec;
    // The error is dropped, so a file that is not there is no failure.
    std::filesystem::remove(WideHost(path), ec);
}

bool WideExists(const std::u16string& path) {
    std::error_code ec;
    // A folder of that name does not count, and a failed query reads as not existing.
    return std::filesystem::is_regular_file(WideHost(path), ec);
}

// The moved-file list: lower-cased source, then lower-cased target, for every move.
std::string EarlierTarget(const rtl::TStringList& moved, const std::string& source) {
    // Lets a second table row for the same archive file find where the first row moved it. Both
    // sides of the list are lower-cased, so the target returned is lower-cased too, and with
    // several moves of one source the first target is returned.
    const std::string key = Lower(source);
    for (int32_t i = 0; i + 1 < moved.Count(); i += 2)
        if (moved[i] == key) return moved[i + 1];
    return {};
}

int32_t ExtractMediaProgress(const char* name, int32_t done, int32_t total, int32_t kibDone, int32_t kibTotal) {
    // The KiB counts are used when a total is known; otherwise the progress goes by the number of
    // files.
    const int32_t percent = kibTotal > 0 ? ArchivePercent(kibDone, kibTotal) : ArchivePercent(done, total);
    const std::string line = ArchiveProgressLine(name ? name : "", percent);
    TEngineWorker* worker = tReporting;
    if (!worker) return 1;
    SetThreadProgress(tCaption ? *tCaption + "\r" + line : line, percent, 100, 0);
    Wake();
    // A result of 0 asks the extraction to stop, 1 lets it go on.
    return worker->Terminated() ? 0 : 1;
}

}  // namespace

int32_t ArchivePercent(int64_t position, int64_t total) {
    if (total <= 0) return 100;
    // The added 1 shows progress from the start: 0 of 200 gives 1, 50 of 200 gives 26, and 200 of
    // 200 gives 101, which is cut to 100. The 64-bit type leaves room for the multiplication with
    // the 32-bit counts the callbacks pass.
    const int64_t p = position * 100 / total + 1;
    return static_cast<int32_t>(p > 100 ? 100 : (p < 0 ? 0 : p));
}

std::string ArchiveProgressLine(const std::string& name, int32_t percent) {
    // Names inside an archive may use either separator, so the last one of either kind marks where
    // the file name starts.
    const size_t slash = name.find_last_of("\\/");
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    return file + ", " + std::to_string(percent) + RuntimeMessage(TMessageId::PercentComplete);
}

std::string TemporaryExtractionFolder() { return WithSlash(TempPath()) + "qelt\\"; }

// ---- TGrabMedia ----

void TGrabMedia::StopFromOutside() { AbortWebDownload(); }

void TGrabMedia::Work() {
    // This returns before the form is created, so there is nothing to free on this path.
    if (ArchivePath.empty()) {
        WriteResults([this] { Success = false; });
        return;
    }
    // Has to come before the first address, so that an abort raised for an earlier download does
    // not end this one.
    ResetWebDownloadAbort();
    ForceDirectories(ExtractFilePath(ArchivePath));
    // The form is both created and freed on the main thread, because a window belongs to the
    // thread that made it.
    OnMainThread([this] {
        CreateWebForm();
        FormCreated = true;
    });
    ProgressNotifyWindow = Window;
    bool result = false;
    const TWebProgressCallback progress = [this](int32_t percent, const std::string& text) {
        ReportProgress(Caption + "\r" + text, percent, 100, 0);
        // Returning false tells the download that this worker was stopped.
        return !Terminated();
    };
    std::string failures;
    // The addresses are tried in order until one succeeds, each writing to the same ArchivePath.
    // Urls may be null, which ends in the fallback text below.
    if (Urls)
        for (const std::string& url : Urls->Items()) {
            // A stop during one download must not lead on to the next address.
            if (Terminated()) break;
            std::string why;
            result = WebDownloadFile(url, ArchivePath, ProxyServer, ProxyPort, ProxyUser, ProxyPassword, Resume, progress,
                                     &why);
            if (result) break;
            // The address as the user may read it: without a user and password in it.
            std::string shown = url, user, password;
            SplitUrlCredentials(shown, user, password);
            // The reasons are collected as "address: reason; address: reason", so a total failure
            // names every address tried.
            failures += (failures.empty() ? "" : "; ") + shown + ": " + why;
        }
    // Reached with no list, an empty list, or a stop before the first address was tried.
    if (!result && failures.empty()) failures = "no address to download it from";
    OnMainThread([] { FreeWebForm(); });
    WriteResults([this, result, failures] {
        Success = result;
        // Failures of earlier addresses are dropped once a later one has delivered the file.
        FailureText = result ? std::string() : failures;
    });
}

// ---- TExtractMedia ----

void TExtractMedia::Work() {
    ForceDirectories(TargetFolder);
    // The archive is unpacked here first. The files named in MediaFileTable then go to their own
    // folders, and what is left moves as a tree to TargetFolder plus the archive's base name.
    const std::string temp = TemporaryExtractionFolder();
    std::string error;
    tReporting = this;
    tCaption = &Caption;
    const bool ok = ExtractArchiveFiles(ArchivePath, Password, temp, true, true, error, nullptr, &ExtractMediaProgress);
    tReporting = nullptr;
    tCaption = nullptr;
    // Only this one error text marks the archive as damaged; other failures are reported through
    // ErrorText alone.
    const bool damaged = error == kArchiveCannotOpenText;
    bool result = false;
    if (ok) {
        const std::string copyTo = GetVar("COPYWEBLOCK");
        // The cache copy reads the archive, so it has to come before the deletion below.
        if (!copyTo.empty()) CopyToCacheIfChanged(ArchivePath, WithSlash(copyTo) + ExtractFileName(ArchivePath));
        if (!KeepArchive) DeleteFileAt(ArchivePath);
        const std::string base = ExtractFileNameNoExt(ArchivePath);
        rtl::TStringList moved;
        // Once one plain move has failed, that row and every later one take the wide road.
        bool wide = false;
        bool failed = false;
        const rtl::TStringList& table = LoadedScript().MediaFileTable;
        // A row is three entries: archive name, path inside the archive, and target subfolder. An
        // incomplete row at the end is not read.
        for (int32_t i = 0; i + 2 < table.Count() && !failed; i += 3) {
            if (!rtl::SameText(table[i], base)) continue;
            const std::string inner = table[i + 1];
            // TargetFolder is joined directly, here and with the base name further down, so it
            // must already end in a backslash.
            const std::string targetDir = WithSlash(TargetFolder + table[i + 2]);
            ForceDirectories(targetDir);
            const std::string fileName = ExtractFileName(inner);
            const std::string targetFile = targetDir + fileName;
            const std::string sourceFile = temp + base + "\\" + inner;
            if (!wide) {
                // Windows does not delete a read-only file, and the move below does not replace an
                // existing one, so the attributes and then the old file have to go first.
                SetAttributesNormal(targetFile);
                DeleteFileAt(targetFile);
                // An archive file listed in two rows was moved away by the first. It is copied
                // back from that target to its temporary place, so that the same move serves this
                // row as well.
                if (!AnsiFileExists(sourceFile)) {
                    const std::string earlier = EarlierTarget(moved, sourceFile);
                    if (!earlier.empty()) CopyFileA(earlier.c_str(), sourceFile.c_str(), FALSE);
                }
                if (MoveFileExA(sourceFile.c_str(), targetFile.c_str(), MOVEFILE_COPY_ALLOWED)) {
                    moved.Add(Lower(sourceFile));
                    moved.Add(Lower(targetFile));
                    continue;
                }
                // No continue here: the row that failed is tried again at once by the wide code
                // below.
                wide = true;
            }
            std::u16string wideName;
            // Only the file name is converted with FileNameCodePage; the folders use the system's
            // ANSI code page.
            sys::AnsiToWideCP(fileName, FileNameCodePage, wideName);
            const std::u16string wideSource = SystemWide(ExtractFilePath(sourceFile)) + wideName;
            const std::u16string wideTarget = SystemWide(ExtractFilePath(targetFile)) + wideName;
            WideDelete(wideTarget);
            if (!WideExists(wideSource)) {
                const std::string earlier = EarlierTarget(moved, sourceFile);
                if (!earlier.empty()) WideCopy(SystemWide(ExtractFilePath(earlier)) + wideName, wideSource);
            }
            if (!WideMove(wideSource, wideTarget)) {
                failed = true;
                break;
            }
            // The list keeps the narrow spelling on this road too, so a later row finds the move
            // whichever road made it.
            moved.Add(Lower(sourceFile));
            moved.Add(Lower(targetFile));
        }
        // The wide version runs only if the plain one fails. That one returns without cleaning up,
        // so the files it did not reach are still in the source tree for the second try.
        if (!failed && !MoveFolderTree(temp + base, TargetFolder + base, true) &&
            !MoveFolderTreeWide(temp + base, TargetFolder + base, true))
            failed = true;
        result = !failed;
    }
    if (!ok) {
        // Nothing of an archive that failed stays behind to reach the data folder later.
        DeleteFolderContents(temp, true);
    }
    RemoveDir(temp);
    WriteResults([&] {
        Success = result;
        DamagedArchive = damaged;
        ErrorText = error;
    });
    Wake();
}

// ---- TCopyMedia ----

namespace {

// The long form of a folder as ANSI text with a trailing backslash; the folder itself when
// the system gives none.
std::string LongFolder(const std::string& folder) {
    std::u16string wide;
    sys::GetLongPathNameWide(folder, false, wide);
    // The trailing backslash lets TCopyMedia use the result as a prefix: "C:\PROGRA~1" can become
    // "C:\Program Files\".
    return WithSlash(wide.empty() ? folder : sys::WideToAnsi(wide));
}

}  // namespace

void TCopyMedia::Work() {
    // Written first, so that each early return below leaves a failure; only the end of the method
    // sets it to true.
    WriteResults([this] { Success = false; });
    SetThreadProgress("$IGNORE$", 0, 100, 0);
    std::string source = WithSlash(SourceFolder);
    if (!AnsiDirectoryExists(source + "offline") && !AnsiDirectoryExists(source + "mergemod")) {
        // The trailing backslash is taken off first, since ExtractFilePath would otherwise return
        // the same folder: "D:\Setup\data\" leads to "D:\Setup\".
        std::string parent = source.substr(0, source.size() - 1);
        parent = ExtractFilePath(parent);
        source = WithSlash(parent);
    }
    std::vector<std::string> files = sys::ScanFilesRecursive(source + "offline\\*.*", true);
    // Both folders share one list; entries below this count are offline files and the rest come
    // from mergemod. The loop picks the source prefix and the target folder by it.
    size_t offlineCount = files.size();
    for (auto& f : sys::ScanFilesRecursive(source + "mergemod\\*.*", true)) files.push_back(std::move(f));
    // When set, files are copied and the sources stay; otherwise they are moved.
    const bool cacheSources = rtl::SameText(ExpandBuildConstants("#CACHESOURCES#"), "TRUE") && LoadedScript().BuildMode == 2;
    // The short-name road: a file whose name the ANSI code page cannot hold is not found again
    // under the name the scan gave. From then on the files are listed again by their short
    // paths, which every call opens, and each target takes the long name the system reports
    // for its source. The new list holds every file still in both folders, the offline ones
    // first; a file whose target exists already (one copied before the switch) is passed
    // over, and a moved one is no longer in the folders, so each file reaches its target once.
    bool shortRoad = false;
    std::string offlineRoot, mergemodRoot;
    for (size_t i = 0; i < files.size(); ++i) {
        const size_t n = files.size();
        const bool offline = i < offlineCount;
        const std::string prefix = offline ? "offline\\" : "mergemod\\";
        const std::string targetBase = offline ? WithSlash(TargetFolder) + "offline\\" : WithSlash(TargetFolder);
        // With four files the steps are 1, 26, 51 and 76.
        int32_t percent = static_cast<int32_t>(i * 100 / n + 1);
        if (percent > 100) percent = 100;
        ReportProgress("$IGNORE$", percent, 100, 0);
        // Files already transferred stay in the target folder, and Success is still false.
        if (Terminated()) {
            Wake();
            return;
        }
        const std::string& file = files[i];
        if (!shortRoad) {
            const std::string folder = ExtractFilePath(file);
            const std::string root = source + prefix;
            // "D:\Setup\offline\docs\a.txt" gives "docs\", while a file directly in the root has
            // no relative part.
            std::string relative = folder.size() > root.size() ? folder.substr(root.size()) : std::string();
            relative = relative.empty() ? relative : WithSlash(relative);
            const std::string targetDir = targetBase + relative;
            const std::string name = ExtractFileName(file);
            const std::string target = targetDir + name;
            // The scan listed the file, so if neither it nor its target can be found, the narrow
            // name does not open it. An existing target just means that the file has already
            // arrived.
            if (!AnsiFileExists(target) && !AnsiFileExists(file)) {
                shortRoad = true;
                files = sys::FindFilesShortNames(source + "offline\\*.*", true);
                // Taken before the mergemod files are appended, or those would be treated as
                // offline files.
                offlineCount = files.size();
                for (auto& f : sys::FindFilesShortNames(source + "mergemod\\*.*", true)) files.push_back(std::move(f));
                offlineRoot = LongFolder(source + "offline");
                mergemodRoot = LongFolder(source + "mergemod");
                // The unsigned value wraps to 0 when the loop adds one.
                i = static_cast<size_t>(-1);  // the loop starts the new list from its first entry
                continue;
            }
            ForceDirectories(targetDir);
            ReportProgress(name + ", " + std::to_string(percent) + RuntimeMessage(TMessageId::PercentComplete), percent, 100, 0);
            if (!AnsiFileExists(target)) {
                if (cacheSources) {
                    CopyFileA(file.c_str(), target.c_str(), TRUE);
                } else if (!MoveFileExA(file.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED)) {
                    // A file that cannot be moved is copied instead, and its source then stays
                    // where it is.
                    CopyFileA(file.c_str(), target.c_str(), TRUE);
                }
                if (Compress) SetNtfsCompression(target, true);
            }
            Wake();
            // One file that did not arrive ends the whole job as a failure, without trying the
            // rest.
            if (!AnsiFileExists(target)) return;
            continue;
        }
        // The relative folder comes from the long form of the short path's folder.
        const std::string folder = LongFolder(ExtractFilePath(file));
        const std::string& root = offline ? offlineRoot : mergemodRoot;
        std::string relative;
        // Root and folder are both in their long form, so the root's length cuts off the right
        // part. If the root does not match, the file goes straight into the base folder.
        if (folder.size() > root.size() && rtl::SameText(folder.substr(0, root.size()), root))
            relative = WithSlash(folder.substr(root.size()));
        const std::string targetDir = targetBase + relative;
        std::u16string longName;
        sys::GetLongPathNameWide(file, true, longName);
        // Without a long name from the system, the file keeps its short one.
        if (longName.empty()) sys::AnsiToWideCP(ExtractFileName(file), CP_ACP, longName);
        ForceDirectories(targetDir);
        // The narrow form of the name is for display only; the target path uses the wide one.
        ReportProgress(sys::WideToAnsi(longName) + ", " + std::to_string(percent) + RuntimeMessage(TMessageId::PercentComplete),
                       percent, 100, 0);
        const std::u16string wideSource = SystemWide(file);
        const std::u16string wideTarget = SystemWide(targetDir) + longName;
        if (!WideExists(wideTarget)) {
            // The move is not even tried when the sources must stay, and a failed move falls back
            // to the copy.
            if (cacheSources || !WideMove(wideSource, wideTarget)) WideCopy(wideSource, wideTarget);
            if (Compress) {
                // SetNtfsCompression takes a narrow path, so the target is named by its short
                // path. If the system gives none, the file stays uncompressed and still counts as
                // copied.
                std::vector<char16_t> shortTarget(sys::kWideScratch, 0);
                if (GetShortPathNameW(wideTarget.c_str(), shortTarget.data(), sys::kWideScratch) != 0)
                    SetNtfsCompression(sys::WideToAnsi(shortTarget.data()), true);
            }
        }
        Wake();
        if (!WideExists(wideTarget)) return;
    }
    const std::string copyTo = GetVar("COPYWEBLOCK");
    // The setup file itself goes to the cache as well; whether that works does not affect Success.
    if (!copyTo.empty()) {
        const std::string setup = WithSlash(sys::ExpandLongPathName(GetVar("SFXPATH"))) + GetVar("SFXFILE");
        CopyToCacheIfChanged(setup, WithSlash(copyTo) + ExtractFileName(setup));
    }
    WriteResults([this] { Success = true; });
    Wake();
}

// ---- TDirectExtractMedia ----

namespace {
// Kept apart from tReporting because this callback reports without a caption. It is set only while
// TDirectExtractMedia::Work extracts.
thread_local TEngineWorker* tDirect = nullptr;
int32_t DirectExtractProgress(const char* name, int32_t done, int32_t total, int32_t kibDone, int32_t kibTotal) {
    const int32_t percent = kibTotal > 0 ? ArchivePercent(kibDone, kibTotal) : ArchivePercent(done, total);
    TEngineWorker* worker = tDirect;
    if (!worker) return 1;
    SetThreadProgress(ArchiveProgressLine(name ? name : "", percent), percent, 100, 0);
    Wake();
    return worker->Terminated() ? 0 : 1;
}
}  // namespace

void TDirectExtractMedia::Work() {
    std::string error;
    bool ok = false;
    // Must be paired with the revert below, which is why every exception in between is caught
    // here.
    sys::DisableFsRedirection(true);
    try {
        tDirect = this;
        // A failed or stopped extraction takes back what it wrote into the target folder.
        ok = ExtractArchiveWhole(ArchivePath, Password, TargetFolder, PathOption, OverwriteAll, TempPath(), error,
                                 &DirectExtractProgress);
    } catch (...) {
        // An exception ends as a plain failure, and ErrorText holds whatever was written to it
        // before the throw.
        ok = false;
    }
    tDirect = nullptr;
    sys::RevertFsRedirection(true);
    WriteResults([&] {
        Success = ok;
        ErrorText = error;
    });
    Wake();
}

// ---- folder trees and the cache copy ----

bool MoveFolderTree(const std::string& sourceFolder, const std::string& targetFolder, bool move) {
    const std::string source = WithSlash(sourceFolder), target = WithSlash(targetFolder);
    // The list is complete before the first file moves, so the moves do not disturb the walk.
    for (const std::string& file : sys::ScanFilesRecursive(source + "*.*", true)) {
        const std::string folder = ExtractFilePath(file);
        std::string relative = folder.size() > source.size() ? folder.substr(source.size()) : std::string();
        if (!relative.empty()) relative = WithSlash(relative);
        ForceDirectories(target + relative);
        const std::string targetFile = target + relative + ExtractFileName(file);
        if (move) {
            SetAttributesNormal(targetFile);
            DeleteFileAt(targetFile);
            // The first failure returns at once: files already moved stay at the target, and the
            // source tree is not cleaned up.
            if (!MoveFileExA(file.c_str(), targetFile.c_str(), MOVEFILE_COPY_ALLOWED)) return false;
        } else if (!CopyFileA(file.c_str(), targetFile.c_str(), FALSE)) {
            return false;
        }
    }
    // The source folder is cleared only after every file has reached its target.
    if (move) {
        for (int i = 0; i < 3; ++i) DeleteFolderContents(source, true);
        RemoveDir(source);
    }
    return true;
}

bool MoveFolderTreeWide(const std::string& sourceFolder, const std::string& targetFolder, bool move) {
    const std::string source = WithSlash(sourceFolder), target = WithSlash(targetFolder);
    for (const std::string& file : sys::ScanFilesRecursive(source + "*.*", true)) {
        const std::string folder = ExtractFilePath(file);
        std::string relative = folder.size() > source.size() ? folder.substr(source.size()) : std::string();
        if (!relative.empty()) relative = WithSlash(relative);
        ForceDirectories(target + relative);
        const std::string targetFile = target + relative + ExtractFileName(file);
        // WideHost strips this prefix again, so the move writes to the same path that was deleted
        // just above.
        const std::u16string wideTarget = u"\\\\?\\" + SystemWide(targetFile);
        if (move) {
            WideDelete(SystemWide(targetFile));
            // The narrow path is widened with the system code page for both sides, and again the
            // first failure leaves the remaining files in the source.
            if (!WideMove(SystemWide(file), wideTarget)) return false;
        } else if (!WideCopy(SystemWide(file), wideTarget)) {
            return false;
        }
    }
    if (move) {
        for (int i = 0; i < 3; ++i) DeleteFolderContents(source, true);
        RemoveDir(source);
    }
    return true;
}

// Whether the file changed is judged by its size alone; contents and dates are not compared.
void CopyToCacheIfChanged(const std::string& source, const std::string& target) {
    // Only a target with a drive letter is served: "D:\Cache\a.exe" passes, while a
    // "\\server\share" path returns without copying.
    if (target.size() < 2 || target[1] != ':') return;
    const auto size = [](const std::string& path) -> uint64_t {
        std::error_code ec;
        const auto n = std::filesystem::file_size(machine::ResolveAnsi(path).host, ec);
        // A missing file counts as 0 bytes, so a missing target differs from any source that has
        // content, and two missing files count as equal.
        return ec ? 0 : n;
    };
    if (size(source) == size(target)) return;
    const std::string folder = ExtractFilePath(target);
    ForceDirectories(folder);
    // Set on the folder before the copy, because a file newly created in an NTFS folder inherits
    // its compression.
    SetNtfsCompression(folder, CompressCache());
    // FALSE lets the copy replace an older file of the same name. A failed copy is not reported to
    // the caller.
    if (DirectoryExists(folder)) CopyFileA(source.c_str(), target.c_str(), FALSE);
}

}  // namespace tarvex
