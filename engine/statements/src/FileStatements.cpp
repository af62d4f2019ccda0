// The file and folder query statements. All but "Extract Path" run with file-system
// redirection off; "Find All Files" searches on a worker thread while the main thread waits.
#include "statements/FileStatements.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "install/NativeEngine.h"
#include "install/SetupLog.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "rtl/exceptions.h"
#include "rtl/strings.h"
#include "script/CompiledScript.h"
#include "script/EngineWorkers.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "statements/RedirectionOff.h"
#include "statements/StatementRoads.h"
#include "statements/XmlStatements.h"
#include "system/FileUtils.h"
#include "system/SystemInfo.h"
#include "system/kscriptexec.h"
#include "system/uRegEx.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/inifile.h"
#include "win32/library.h"
#include "win32/shell.h"
#include "win32/tempname.h"

namespace tarvex {

namespace {

constexpr DWORD kIniBuffer = 26000;

std::string Origin(const TScriptRun& run) { return run.Command() + " Action"; }

// A result variable named as $NAME$ or plainly.
std::string DollarAllowedName(const std::string& text) {
    const std::string name = StripVarDelimiters(text);
    return name.empty() ? text : name;
}

void CreateFirst(const std::string& name, const std::string& origin) {
    if (!IsVarDefined(name)) DefineVar(rtl::AnsiUpperCase(name), "", origin);
}

struct TFileVersion {
    uint32_t parts[4] = {0, 0, 0, 0};
};

// 0.0.0.0 for a missing file or one without version information.
TFileVersion FileVersionOf(const std::string& file) {
    uint16_t a = 0, b = 0, c = 0, d = 0;
    uint32_t ms = 0, ls = 0;
    sys::QueryFileVersion(file, a, b, c, d, ms, ls);
    TFileVersion v;
    v.parts[0] = a, v.parts[1] = b, v.parts[2] = c, v.parts[3] = d;
    return v;
}

bool IsNewer(const uint32_t (&a)[4], const uint32_t (&b)[4]) {
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) return a[i] > b[i];
    return false;
}

bool FileExistsAnsi(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReplaceDoubledBackslashes(const std::string& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        out += path[i];
        if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '\\') ++i;
    }
    return out;
}

// ---- Find All Files ----

class TFindAllFilesThread : public TEngineWorker {
public:
    TFindAllFilesThread(std::string pattern, bool recurse, bool includeFolders)
        : TEngineWorker(TWorkerKind::FindAllFiles),
          pattern_(std::move(pattern)),
          recurse_(recurse),
          includeFolders_(includeFolders) {}

    // What the search found so far; complete once the wait is over. A search given up by its
    // watchdog keeps what it had handed over until then.
    std::vector<std::string> Found() {
        std::lock_guard<std::mutex> lock(mutex_);
        return found_;
    }

protected:
    void Work() override {
        sys::DisableFsRedirection(true);
        struct Revert {
            ~Revert() { sys::RevertFsRedirection(true); }
        } revert;
        TFindAllFilesReport report;
        report.found = [this](const std::string& path) {
            WriteResults([&] {
                std::lock_guard<std::mutex> lock(mutex_);
                found_.push_back(path);
            });
        };
        report.position = [this](int32_t step) { ReportProgress("$IGNORE$", step, 100, 0); };
        report.file = [this](const std::string& path) { ReportProgress(path, -1, 100, 0); };
        report.stop = [this] { return Terminated(); };
        FindAllFilesProgress(pattern_, recurse_, includeFolders_, report);
    }

private:
    const std::string pattern_;
    const bool recurse_, includeFolders_;
    std::mutex mutex_;  // guards found_
    std::vector<std::string> found_;
};

// ---- the statements ----

void DoesFileFolderExistStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const std::string variable = run.Param(1);
    const std::string origin = Origin(run);
    CreateFirst(variable, origin);
    const std::string path = PathParam(run, 2);
    const bool exists = IsTrueText(run.Param(3)) ? FileExistsAnsi(path) : sys::DirExistsAnsi(path);
    SetVar(variable, BoolToText(exists), origin);
}

void GetFileVersionStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const TFileVersion v = FileVersionOf(PathParam(run, 1));
    const std::string text = std::to_string(v.parts[0]) + "." + std::to_string(v.parts[1]) + "." +
                             std::to_string(v.parts[2]) + "." + std::to_string(v.parts[3]);
    DefineVar(rtl::AnsiUpperCase(DollarAllowedName(run.Param(2))), text, Origin(run));
}

void CheckFileVersionStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const std::string variable = run.Param(1);
    const std::string origin = Origin(run);
    CreateFirst(variable, origin);
    const TFileVersion a = FileVersionOf(PathParam(run, 2));
    TFileVersion b;
    if (IsTrueText(run.Param(3))) b = FileVersionOf(PathParam(run, 4));
    else ParseReferenceVersion(ExpandVars(run.Param(5)), b.parts);
    SetVar(variable, BoolToText(IsNewer(a.parts, b.parts)), origin);
}

// The bytes free to the caller and the drive's total: through GetDiskFreeSpaceExA, or on a
// system without it the same figures from GetDiskFreeSpaceA; both 0 when the call fails.
void DiskFreeSpace(const std::string& path, uint64_t& freeToCaller, uint64_t& total) {
    using TGetDiskFreeSpaceEx = BOOL (*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
    freeToCaller = total = 0;
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    const auto ex = kernel ? reinterpret_cast<TGetDiskFreeSpaceEx>(GetProcAddress(kernel, "GetDiskFreeSpaceExA")) : nullptr;
    if (ex) {
        ULARGE_INTEGER free{}, all{}, allFree{};
        if (ex(path.c_str(), &free, &all, &allFree)) {
            freeToCaller = free.QuadPart;
            total = all.QuadPart;
        }
    } else {
        DWORD sectors = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
        if (GetDiskFreeSpaceA(path.c_str(), &sectors, &bytesPerSector, &freeClusters, &clusters)) {
            const uint64_t cluster = static_cast<uint64_t>(sectors) * bytesPerSector;
            freeToCaller = cluster * freeClusters;
            total = cluster * clusters;
        }
    }
    if (kernel) FreeLibrary(kernel);
}

void CheckDiskSpaceStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const std::string variable = DollarAllowedName(run.Param(1));
    const std::string origin = Origin(run);
    CreateFirst(variable, origin);
    const std::string path = NormalizePath(run.Param(2));
    uint64_t freeToCaller = 0, total = 0;
    DiskFreeSpace(path, freeToCaller, total);
    const uint64_t bytes = IsTrueText(run.Param(3)) ? freeToCaller : total;
    SetVar(variable, std::to_string(bytes), origin);
}

void GetTemporaryFileStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    char buffer[MAX_PATH + 1] = {};
    const std::string folder = GetVar("TEMPDIR");
    const std::string result = GetTempFileNameA(folder.c_str(), "zet", 0, buffer) ? std::string(buffer) : std::string();
    // A file name the system made in the temporary folder: data, never expanded.
    DefineDataVar(rtl::AnsiUpperCase(DollarAllowedName(run.Param(1))), result, Origin(run));
}

void ExtractPathStatement(TScriptRun& run) {
    const std::string variable = run.Param(1);
    // The variable's value expanded once (a value from outside not at all); the part is stored
    // as data, so that nothing in it is expanded again when it is referenced.
    const std::string path = VariableAsPath(variable);
    const int32_t code = ScriptStrToInt(run.Param(2));
    SetDataVar(variable, ExtractPathPart(path, code), Origin(run));
}

void GetIniFileSettingsStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const std::string variable = run.Param(1);
    const std::string origin = Origin(run);
    CreateFirst(variable, origin);
    const std::string file = NormalizePath(run.Param(2));
    const std::string section = NormalizePath(run.Param(3));
    const std::string key = NormalizePath(run.Param(4));
    std::string result;
    if (!section.empty() && !key.empty()) {
        try {
            std::vector<char> buffer(kIniBuffer, '\0');
            const DWORD n =
                GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(), kIniBuffer, file.c_str());
            result.assign(buffer.data(), std::min<DWORD>(n, kIniBuffer - 1));
        } catch (...) {
            result.clear();
        }
    }
    SetDataVar(variable, result, origin);
}

void GetXmlFileSettingsStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const std::string variable = run.Param(1);
    const std::string origin = Origin(run);
    CreateFirst(variable, origin);
    std::string result;
    try {
        result = GetXmlFileSetting(run, run.Index());
    } catch (...) {
        return;  // the variable keeps what it held
    }
    SetDataVar(variable, result, origin);
}

void FindAllFilesStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const std::string pattern = PathParam(run, 1);
    const bool recurse = IsTrueText(run.Param(2));
    const bool includeFolders = IsTrueText(run.Param(3));
    const std::string variable = DollarAllowedName(run.Param(4));
    const std::string origin = Origin(run);
    CreateFirst(variable, origin);
    auto worker = std::make_shared<TFindAllFilesThread>(pattern, recurse, includeFolders);
    if (RunWorkerWait(worker) == TWaitOutcome::EndRun) {
        run.EndRun();
        return;
    }
    SetDataVar(variable, DelimitedText(worker->Found(), '|'), origin);
}

void DeleteFilesRecursiveStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const std::string pattern = NormalizePath(run.Param(1));
    const std::string reason = ProtectedFolderReason(pattern);
    if (!reason.empty()) {
        WriteSetupLog("        < Delete Files Recursive: nothing deleted under \"" + pattern + "\": " + reason + " >");
        return;
    }
    // Each pass removes what it can, the folders that became empty among it; a pass that
    // changes nothing ends the work. The pass count is bounded so that a tree something else
    // keeps filling cannot hold the setup.
    for (int pass = 0; pass < 4096; ++pass) {
        const std::vector<std::string> entries = FindAllFiles(pattern, true, true);
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            SetFileAttributesA(it->c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(it->c_str());
        }
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) RemoveDirectoryA(it->c_str());
        if (FindAllFiles(pattern, true, true).size() == entries.size()) break;
    }
}

}  // namespace

std::string DelimitedText(const std::vector<std::string>& items, char delimiter) {
    if (items.size() == 1 && items[0].empty()) return "\"\"";
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += delimiter;
        const std::string& item = items[i];
        bool quote = false;
        for (unsigned char c : item)
            if (c <= 0x20 || c == '"' || c == static_cast<unsigned char>(delimiter)) quote = true;
        if (!quote) {
            out += item;
            continue;
        }
        out += '"';
        for (char c : item) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::string ExtractPathPart(const std::string& path, int32_t code) {
    if (!path.empty() && path[0] == '/') {
        // A host path (the setup started from a folder outside the machine): its names are
        // separated by slashes, and a backslash reads as one too.
        const auto folderOf = [](const std::string& p) {
            const size_t cut = p.find_last_of("/\\");
            return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
        };
        const std::string folder = folderOf(path);
        const std::string name = path.substr(folder.size());
        const size_t dot = name.rfind('.');
        switch (code) {
            case 0: return name;
            case 1: return dot == std::string::npos ? name : name.substr(0, dot);
            case 2: return dot == std::string::npos ? std::string() : name.substr(dot + 1);
            case 3: return folder;
            case 4: return folder.size() > 1 ? folderOf(folder.substr(0, folder.size() - 1)) : folder;
            case 5: return "/";
            case 6: return ReplaceDoubledBackslashes(path);
            default: return path;
        }
    }
    switch (code) {
        case 0: return sys::ExtractFileName(path);
        case 1: return sys::FileNameWithoutExt(path);
        case 2: return sys::ExtractFileExtNoDot(path);
        case 3: return sys::IncludeBackslash(sys::ExtractFilePath(path));
        case 4: return sys::IncludeBackslash(sys::ExtractFilePath(sys::RemoveBackslash(sys::ExtractFilePath(path))));
        case 5: return sys::IncludeBackslash(sys::ExtractFileDrive(path));
        case 6: return ReplaceDoubledBackslashes(path);
        default: return path;
    }
}

void ParseReferenceVersion(const std::string& text, uint32_t (&parts)[4]) {
    std::string_view rest = text;
    for (int i = 0; i < 4; ++i) {
        parts[i] = 0;
        if (rest.empty()) continue;
        const size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (dot == std::string_view::npos) {
            int64_t value = 0;
            parts[i] = TryStrToInt64(part, value) ? static_cast<uint32_t>(value) : 0;
            rest = {};
        } else {
            parts[i] = static_cast<uint32_t>(ScriptStrToInt64(part));
            rest.remove_prefix(dot + 1);
        }
    }
}

std::span<const TCommandEntry> FileStatementRows() {
    static constexpr TCommandEntry rows[] = {
        {"Does File/Folder Exist", DoesFileFolderExistStatement},
        {"Get File Version", GetFileVersionStatement},
        {"Check File Version", CheckFileVersionStatement},
        {"Check Disk Space", CheckDiskSpaceStatement},
        {"Get Temporary File", GetTemporaryFileStatement},
        {"Extract Path", ExtractPathStatement},
        {"Get INI File Settings", GetIniFileSettingsStatement},
        {"Get XML File Settings", GetXmlFileSettingsStatement},
        {"Find All Files", FindAllFilesStatement},
        {"Delete Files Recursive", DeleteFilesRecursiveStatement},
    };
    return rows;
}

}  // namespace tarvex
