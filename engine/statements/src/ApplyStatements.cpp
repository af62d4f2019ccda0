// Apply Changes and Apply Patch: the statements that commit what the script collected,
// through the installer runner or the native engine, then cache and register the setup (or
// take the cache and the registration away after a removal).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "install/Bootstrap.h"
#include "install/MsiProperties.h"
#include "install/MsiRunner.h"
#include "install/NativeEngine.h"
#include "install/ProductState.h"
#include "install/SetupLog.h"
#include "machine/paths.h"
#include "rtl/exceptions.h"
#include "rtl/strings.h"
#include "script/CommandTable.h"
#include "script/CompiledScript.h"
#include "script/ProgramBody.h"
#include "script/DispatcherSeams.h"
#include "script/EngineGlobals.h"
#include "script/ExpressionEvaluator.h"
#include "script/RuntimeMessages.h"
#include "script/SavedState.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptLocalization.h"
#include "script/ScriptValues.h"
#include "machine/fault.h"
#include "script/SignalCancel.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "statements/ApplyStatements.h"
#include "statements/FileStatements.h"
#include "statements/NativeStatements.h"
#include "statements/StatementRoads.h"
#include "system/FileUtils.h"
#include "system/WidePaths.h"
#include "system/kscriptexec.h"
#include "system/uRegEx.h"
#include "win32/cmdline.h"
#include "win32/files.h"
#include "win32/error.h"
#include "win32/message.h"
#include "win32/msgbox.h"
#include "win32/registry.h"

namespace tarvex {

namespace {

constexpr const char* kUninstallRoot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// A result parameter names its variable bare or between dollar signs.
std::string ResultName(const std::string& param) {
    if (param.size() >= 2 && param.front() == '$' && param.back() == '$') return param.substr(1, param.size() - 2);
    return param;
}

const char* ResultWord(int32_t result) {
    switch (result) {
        case 0: return "CANCEL";
        case 1: return "COMPLETE";
        case 2: return "REBOOT";
        default: return "ERROR";
    }
}

std::string WithBackslash(std::string s) {
    if (!s.empty() && s.back() != '\\') s += '\\';
    return s;
}

bool IsNine() { return !sys::IsWindowsNT(); }

HKEY RegistrationRoot() { return IsTrueText(GetVar("ALLUSERS")) || IsNine() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

bool HasDataFile(const std::string& folder) {
    return !folder.empty() && FileExists(WithBackslash(folder) + SetupDataFile());
}

// What an install's cache and registration added, kept until the run ends so that its
// rollback takes them back too: the folders made for the revision (deepest first), the cache
// files that were not there, each registry value written with what it held before (in the
// order written) and the registry keys made (shallowest first).
struct TRegistrationUndo {
    std::string revision;
    bool folderMade = false;
    std::vector<std::string> madeFolders;
    std::vector<std::string> addedFiles;
    struct TValue {
        HKEY root = nullptr;
        std::string key, name;
        bool existed = false;
        DWORD type = 0;
        sys::TByteArray bytes;
    };
    std::vector<TValue> values;
    std::vector<std::pair<HKEY, std::string>> madeKeys;
};

std::optional<TRegistrationUndo>& RegistrationUndo() {
    static std::optional<TRegistrationUndo> undo;  // main thread
    return undo;
}

void NoteCacheFile(const std::string& path) {
    auto& undo = RegistrationUndo();
    if (!undo || FileExists(path)) return;
    for (const std::string& file : undo->addedFiles)
        if (rtl::SameText(file, path)) return;
    undo->addedFiles.push_back(path);
}

void NoteRegistryValue(HKEY root, const std::string& key, const std::string& name) {
    auto& undo = RegistrationUndo();
    if (!undo) return;
    for (const auto& v : undo->values)
        if (v.root == root && rtl::SameText(v.key, key) && rtl::SameText(v.name, name)) return;
    // The levels of the key that are not there yet, shallowest first.
    std::vector<std::string> missing;
    for (std::string level = key; !level.empty() && !sys::RegKeyExists(root, level);) {
        missing.insert(missing.begin(), level);
        const size_t slash = level.find_last_of('\\');
        level = slash == std::string::npos ? std::string() : level.substr(0, slash);
    }
    for (const std::string& level : missing) undo->madeKeys.emplace_back(root, level);
    TRegistrationUndo::TValue value;
    value.root = root;
    value.key = key;
    value.name = name;
    DWORD error = 0, size = 0;
    value.existed = sys::RegGetValueType(root, key, name, value.type) &&
                    sys::RegReadValue(root, key, name, error, size, value.bytes, value.type);
    if (value.existed) value.bytes.resize(std::min<size_t>(size, value.bytes.size()));
    undo->values.push_back(std::move(value));
}

// Takes back what the install's cache and registration added (once; nothing when none was
// made). Runs after the rollback of the undo entries, whose logs lie in the revision folder.
void TakeBackRegistration() {
    auto& held = RegistrationUndo();
    if (!held) return;
    const TRegistrationUndo undo = std::move(*held);
    held.reset();
    WriteSetupLog("    < The engine cache and the registration this run made are taken back >");
    // The values go first; those that cannot (a full disk) are tried again once the cache
    // files have freed their room. A value left then keeps the cache, whose program it names.
    const auto takeBack = [&](bool again) {
        bool left = false;
        for (auto it = undo.values.rbegin(); it != undo.values.rend(); ++it) {
            DWORD error = 0;
            if (it->existed)
                left |= !sys::RegWriteValue(it->root, it->key, it->name, error, static_cast<DWORD>(it->bytes.size()),
                                            it->bytes.data(), it->type);
            else if (!again || sys::RegValueExists(it->root, it->key, it->name))
                left |= !sys::RegRemoveValue(it->root, it->key, it->name, error) &&
                        sys::RegValueExists(it->root, it->key, it->name);
        }
        return left;
    };
    bool valuesLeft = takeBack(false);
    if (valuesLeft) {
        // Room first: the cache files the run added, but the program and its support archive.
        const std::string program = ExtractFileName(sys::ParamStrSafe(0));
        for (const std::string& file : undo.addedFiles) {
            const std::string name = ExtractFileName(file);
            if (!rtl::SameText(name, program) && !rtl::SameText(sys::ExtractFileExtNoDot(name), "res"))
                DeleteFileA(file.c_str());
        }
        valuesLeft = takeBack(true);
    }
    if (valuesLeft) {
        WriteSetupLog("    < The registration cannot be taken back whole: the engine cache " + undo.revision +
                      " stays with the program the uninstall entry runs >");
        return;
    }
    for (auto it = undo.madeKeys.rbegin(); it != undo.madeKeys.rend(); ++it) {
        DWORD error = 0;
        if (sys::RegKeyIsEmpty(it->first, it->second)) sys::RegRemoveKey(it->first, it->second, error);
    }
    // A folder the run made goes whole once the undo logs in it were processed; in a folder
    // an earlier run made, only the files this run added go.
    if (undo.folderMade && (IsRollbackEnabled() || !IsNativeEngine())) {
        for (int pass = 0; pass < 3 && DirectoryExists(undo.revision); ++pass)
            sys::DeleteFolderContents(undo.revision, true);
    } else {
        for (const std::string& file : undo.addedFiles) DeleteFileA(file.c_str());
    }
    for (const std::string& folder : undo.madeFolders) RemoveDirectoryA(folder.c_str());
    ApplyChangesCopiedSetup = false;
    // Nothing of the product is left in the cache: the run's end writes no state there.
    if (undo.folderMade && !DirectoryExists(undo.revision)) ApplyChangesRemovedProduct = true;
}

// The earlier version of the product this run removed (an upgrade's first step), as the
// user knows it; empty when the run removed none.
std::string& RemovedEarlierVersion() {
    static std::string text;  // main thread
    return text;
}

// After the rollback of the run's own changes: what its cache and registration added goes, and
// a run that had removed the earlier version says that no version is left and how to get one.
void AfterRollback() {
    TakeBackRegistration();
    std::string& earlier = RemovedEarlierVersion();
    if (earlier.empty()) return;
    const std::string text = earlier + " was removed by this run before it failed, and this run was rolled back: "
                             "no version of the product is installed. Run the setup of " + earlier +
                             " again to have it back, or this setup once the cause of its failure is mended";
    earlier.clear();
    ReportEndingError(text, std::string());
}

// Whether two names lead to the one file (the same file of the same file system).
bool SameFile(const std::string& a, const std::string& b) {
    DWORD error = 0;
    const std::string ha = win32::HostPathOf(a.c_str(), &error), hb = win32::HostPathOf(b.c_str(), &error);
    struct stat sa {}, sb {};
    return !ha.empty() && !hb.empty() && ::stat(ha.c_str(), &sa) == 0 && ::stat(hb.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Copies a file into the engine cache: the target's attributes reset, an existing one
// replaced (the copy is written beside it and moved over it); a missing source is passed
// over. A copy that fails raises an error with its cause: the cache copy is what the
// uninstall entry runs.
void CacheCopy(const std::string& from, const std::string& to) {
    if (!FileExists(from)) return;
    // The setup run from the cache (the uninstall entry's ModifyPath) is its own copy there.
    if (SameFile(from, to)) return;
    NoteCacheFile(to);
    SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (CopyFileA(from.c_str(), to.c_str(), FALSE)) return;
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, sizeof text, nullptr);
    std::string cause(text, n);
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r' || cause.back() == '.')) cause.pop_back();
    throw rtl::EInOutError("Unable to copy " + from + " into the engine cache as " + to +
                           (cause.empty() ? std::string() : ": " + cause));
}

// Writes a cache file: the text goes into a new file beside the name (readable by its owner
// only), which then replaces whatever lies at the name (a link itself, never followed), so
// that a failed write leaves what was there. Raises an error when it cannot be made.
void WriteCacheFile(const std::string& path, const std::string& text) {
    NoteCacheFile(path);
    DWORD error = 0;
    const std::string host = win32::HostPathOf(path.c_str(), &error);
    int cause = 0;
    if (!host.empty()) {
        std::error_code ec;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(host, ec))) {
            cause = EISDIR;
        } else {
            std::string temp;
            const int fd = machine::MakeFileBeside(host, "tvxcache", temp);
            if (fd >= 0) {
                bool ok = ::fchmod(fd, 0600) == 0;
                for (size_t done = 0; ok && done < text.size();) {
                    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                    if (n <= 0) {
                        cause = n < 0 ? errno : ENOSPC;
                        ok = false;
                    } else {
                        done += static_cast<size_t>(n);
                    }
                }
                if (::close(fd) != 0 && ok) {
                    cause = errno;
                    ok = false;
                }
                if (ok && ::rename(temp.c_str(), host.c_str()) == 0) return;
                if (ok) cause = errno;
                ::unlink(temp.c_str());
            } else {
                cause = errno;
            }
        }
    }
    throw rtl::EInOutError("Unable to create file " + path + (cause ? std::string(": ") + std::strerror(cause) : ""));
}

std::string Lines(const rtl::TStringList& list) {
    std::string text;
    for (int32_t i = 0; i < list.Count(); ++i) text += list[i] + "\r\n";
    return text;
}

void WriteRegText(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
    NoteRegistryValue(root, key, name);
    DWORD error = 0;
    if (!sys::RegWriteString(root, key, name, error, value))
        throw rtl::Exception("Unable to write registry value " + key + "\\" + name);
}

void WriteRegNumber(HKEY root, const std::string& key, const std::string& name, uint32_t value) {
    NoteRegistryValue(root, key, name);
    DWORD error = 0;
    if (!sys::RegWriteDWord(root, key, name, error, value))
        throw rtl::Exception("Unable to write registry value " + key + "\\" + name);
}

// Takes registration keys off the machine, from both roots, in the order given: the
// Ident.Cache key before the uninstall entries, so that a key that cannot go (a full disk)
// stops the removal with the entry and the engine cache it runs both still there. False, with
// the key and its error, when one stays.
bool RemoveRegistrationKeys(HKEY root, const std::vector<std::string>& keys, std::string& left, DWORD& error) {
    for (const std::string& key : keys) {
        if (!sys::RegKeyExists(root, key)) continue;
        error = 0;
        sys::RegRemoveKey(root, key, error);
        if (sys::RegKeyExists(root, key)) {
            left = std::string(root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") + key;
            return false;
        }
    }
    return true;
}

bool RemoveRegistrationKeys(const std::vector<std::string>& keys, std::string& left, DWORD& error) {
    for (const std::string& key : keys)
        for (HKEY r : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            if (!RemoveRegistrationKeys(r, {key}, left, error)) return false;
    return true;
}

// The registration's parent keys an install made are listed in this cache file, one line
// each ("HKLM\\..." or "HKCU\\...", deepest first), so that the removal takes away exactly the
// ones that are empty then, and never a key the machine had before.
constexpr const char* kCreatedKeysFile = "registry.keys";

HKEY RootOfTag(const std::string& tag) { return tag == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// The parent levels of `keys` under `root` that do not exist yet, deepest first, as lines.
void MissingParents(HKEY root, const std::vector<std::string>& keys, rtl::TStringList& lines) {
    const std::string tag = root == HKEY_LOCAL_MACHINE ? "HKLM" : "HKCU";
    for (const std::string& key : keys) {
        std::string level = key;
        for (size_t slash = level.find_last_of('\\'); slash != std::string::npos; slash = level.find_last_of('\\')) {
            level.erase(slash);
            if (sys::RegKeyExists(root, level)) break;
            const std::string line = tag + "\\" + level;
            if (lines.IndexOf(line) < 0) lines.Add(line);
        }
    }
}

// A product removed through NATIVE_LOGGING loses its engine cache folder; its registration
// (the uninstall entries and the Ident.Cache value that name that folder) goes first, so that
// no entry is left that runs a setup no longer there, and so do the parent keys that
// registration made once nothing else is left in them. False, with the key and its error,
// when a key of the registration stays (a full disk): the folder must then stay with it.
bool ForgetRemovedRegistration(const std::string& folder, const std::string& productCode, std::string& left,
                               DWORD& failure) {
    rtl::TStringList identity;
    std::string title;
    if (FileExists(WithBackslash(folder) + "instance.dat") &&
        LoadTextLinesFile(WithBackslash(folder) + "instance.dat", identity) && identity.Count() >= 3 &&
        rtl::SameText(identity[0], productCode))
        title = identity[2];
    const std::string cached = WithBackslash(folder);
    const auto namesFolder = [&cached](const std::string& text) {
        const std::string bare = !text.empty() && text.front() == '"' ? text.substr(1) : text;
        return bare.size() > cached.size() && rtl::SameText(bare.substr(0, cached.size()), cached);
    };
    // The keys that name this folder, by root: Ident.Cache first, then the entries.
    for (HKEY r : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        std::vector<std::string> keys;
        const std::string ident = "SOFTWARE\\Belvorin\\Corvana\\Ident.Cache\\" + productCode;
        std::string value;
        DWORD error = 0;
        if (sys::RegReadString(r, ident, "", error, value) && rtl::SameText(WithBackslash(value), cached))
            keys.push_back(ident);
        std::vector<std::string> entries = {kUninstallRoot + productCode};
        if (ScriptTitleProblem(title).empty()) entries.push_back(kUninstallRoot + title);
        for (const std::string& key : entries) {
            std::string text;
            if (sys::RegReadString(r, key, "UninstallString", error, text) && namesFolder(text)) keys.push_back(key);
        }
        if (!RemoveRegistrationKeys(r, keys, left, failure)) return false;
    }
    rtl::TStringList createdKeys;
    if (FileExists(cached + kCreatedKeysFile) && LoadTextLinesFile(cached + kCreatedKeysFile, createdKeys))
        for (int32_t i = 0; i < createdKeys.Count(); ++i) {
            const std::string& line = createdKeys[i];
            const size_t slash = line.find('\\');
            if (slash == std::string::npos) continue;
            const HKEY r = RootOfTag(line.substr(0, slash));
            DWORD error = 0;
            if (sys::RegKeyIsEmpty(r, line.substr(slash + 1))) sys::RegRemoveKey(r, line.substr(slash + 1), error);
        }
    return true;
}

// The product and version whose revision folder `folder` is, from its instance file and its
// uninstall entry ("Upgrade Tool 1.0"); "the earlier version" when they cannot be read.
std::string EarlierVersionName(const std::string& folder) {
    rtl::TStringList identity;
    const std::string file = WithBackslash(folder) + "instance.dat";
    if (!FileExists(file) || !LoadTextLinesFile(file, identity) || identity.Count() < 3 ||
        !ScriptTitleProblem(identity[2]).empty())
        return "the earlier version";
    std::string version;
    for (HKEY r : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        DWORD error = 0;
        if (sys::RegReadString(r, kUninstallRoot + identity[2], "DisplayVersion", error, version)) break;
    }
    return identity[2] + (version.empty() ? std::string() : " " + version);
}

// Whether `folder` is, as the machine resolves it, a folder named by a braced code right below
// the cache root `cache`.
bool IsRevisionFolderOf(const std::string& folder, const std::string& cache) {
    if (!FolderBeneath(folder, cache)) return false;
    const std::string host = ResolvedHostFolder(folder);
    const size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) return false;
    return host.substr(0, slash) == ResolvedHostFolder(cache) && IsBracedGuid(host.substr(slash + 1));
}

// Step 2: makes sure the setup's data can be found; false when the user gave no sources.
bool LookUpSources(bool patch, bool installFlag) {
    std::string& source = PatchSourceFolder();
    source.clear();
    {
        const HKEY root = IsTrueText(GetVar("ALLUSERS")) || IsNine() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        std::string text;
        DWORD error = 0;
        if (sys::RegReadString(root, kUninstallRoot + GetVar("TITLE"), "UninstallString", error, text)) {
            const size_t first = text.find('"');
            if (first != std::string::npos) text.erase(first, 1);
            const size_t second = text.find('"');
            if (second != std::string::npos) text.erase(second);
            const std::string folder = ExtractFilePath(text);
            if (!folder.empty()) source = WithBackslash(folder);
        }
    }
    if (!DataFolderSwitch.empty()) source = WithBackslash(DataFolderSwitch);
    const int32_t buildMode = LoadedScript().BuildMode;
    if (buildMode == 3 && !HasDataFile(source) && HasDataFile(DataFolder)) source = WithBackslash(DataFolder);
    const bool missing = buildMode == 3 ? !HasDataFile(source) : !HasDataFile(DataFolder);
    const bool ask = missing && (IsTrueText(GetVar("MAINTENANCE")) || patch) && buildMode != 2 && (patch || installFlag);
    if (!ask) return true;
    std::string chosen;
    bool found = false;
    while (!found) {
        if (SilentMode) break;
        const auto& taskbar = WorkerWaitServices().SetTaskbarProgressState;
        if (taskbar) taskbar(true, false);
        std::string picked;
        const bool picked_ok = sys::BrowseForFolder(RuntimeMessage(TMessageId::LocateOriginalSources), u"", picked,
                                                    reinterpret_cast<HWND>(static_cast<uintptr_t>(CurrentDialogWindow)));
        if (taskbar) taskbar(false, false);
        if (!picked_ok) break;
        chosen = WithBackslash(picked);
        if (HasDataFile(chosen)) {
            found = true;
        } else if (HasDataFile(chosen + "data\\")) {
            chosen += "data\\";
            found = true;
        }
    }
    if (found) {
        DataFolder = chosen;
        SetPayloadFolder(chosen);
        return true;
    }
    return false;
}

void StoreResult(const std::string& name, const std::string& command, int32_t result) {
    SetResultVariable(name, command, ResultWord(result));
    if (result == 2) SetVar("REBOOTCOMPUTER", "TRUE", command + " Action");
}

// Steps 12 to 16: the cache and the registration.
void CacheAndRegister(bool install, bool remove, bool advertise) {
    const bool native = IsNativeEngine();
    const bool allUsers = IsTrueText(GetVar("ALLUSERS"));
    const TLoadedScript& script = LoadedScript();
    const std::string revision = ResolveEngineCache(allUsers) + script.RevisionCode + "\\";
    const std::string package = RunPackagePath();
    const std::string base = PackageBaseName(package);
    const std::string exeName = ExtractFileName(sys::ParamStrSafe(0));
    const std::string adFolder = revision + "__ad";
    const bool compress = IsTrueText(GetVar("QELT_COMPRESS_INSTALLER_CACHE"));
    if (!native) {
        if (advertise) {
            ForceDirectories(adFolder);
            if (compress) sys::SetNtfsCompression(adFolder, true);
        } else {
            RemoveDirectoryA(adFolder.c_str());
        }
    }
    TScriptRun* run = CurrentScriptRun();
    const HKEY root = RegistrationRoot();
    const std::string title = GetVar("TITLE");
    const std::string identCache = "SOFTWARE\\Belvorin\\Corvana\\Ident.Cache\\" + script.ProductCode;
    // The parent keys of the registration this product made, kept from its earlier installs.
    rtl::TStringList createdKeys;
    if (FileExists(revision + kCreatedKeysFile)) LoadTextLinesFile(revision + kCreatedKeysFile, createdKeys);

    if (install || advertise) {
        if (auto& undo = RegistrationUndo(); undo && undo->revision.empty()) {
            undo->revision = revision;
            // (A folder the run's undo logs made, written as their entries were recorded, is the
            // run's too.)
            undo->folderMade = !DirectoryExists(revision) || NativeLogsMadeFolder(revision);
            for (std::string level = revision;
                 level.size() > 3 && (!DirectoryExists(level) || NativeLogsMadeFolder(level));) {
                while (!level.empty() && level.back() == '\\') level.pop_back();
                undo->madeFolders.push_back(level);
                level = ExtractFilePath(level);
            }
        }
        if (!ForceDirectories(revision)) throw rtl::EInOutError("Unable to create the engine cache folder " + revision);
        if (compress) sys::SetNtfsCompression(revision, true);
        if (script.BuildMode == 2) WriteCacheFile(revision + script.ProductCode, "");
        CacheCopy(sys::ParamStrSafe(0), revision + exeName);
        const std::string edited = EditedPackagePath();
        CacheCopy(edited.empty() ? ExeFolder + base + ".msi" : edited, revision + base + ".msi");
        CacheCopy(ExeFolder + base + ".res", revision + base + ".res");
        CacheCopy(ExeFolder + "zet.lib", revision + "zet.lib");
        CacheCopy(ExeFolder + "setup.bmp", revision + "setup.bmp");
        NoteCacheFile(revision + base + ".dat");
        SaveSavedState(revision + base + ".dat", false, true);
        // No secret is kept in the cache: a maintenance run that needs one asks for it again.
        WriteCacheFile(revision + base + ".par",
                       run ? Lines(WithoutSecretValues(run->InstallerPropertyLines())) : std::string());
        WriteCacheFile(revision + base + ".lnk", Lines(ShortcutPinList()));
        if (native) {
            NativeSpool("PIN", TStatementParamLists(), "", -1, false);
            FlushNativeLogs(revision + script.ProductCode);
        }
        if (LanguageInForce())
            WriteCacheFile(revision + base + ".lan", CurrentLanguage() + "\r\n");
        else
            DeleteFileA((revision + base + ".lan").c_str());
        ApplyChangesCopiedSetup = true;
        ApplyChangesRemovedProduct = false;
    }
    // A remove in a native modify run only undoes: it keeps the cache and the uninstall entry
    // that runs it, neither without the other. (SAVEDATA keeps the cache's data alone.)
    const bool modifyKeeps = IsTrueText(GetVar("MODIFY")) && native;
    // No kill leaves an engine cache without the uninstall entry that runs it, and the entry never
    // outlives the program it runs: the cache goes first but for the files the entry's program
    // needs to run (a kill there leaves the entry, whose command takes the rest away); then the
    // registration; then those files. A registration that cannot go (a full disk) leaves the
    // entry with its program, for its command to take both away once there is room.
    const bool dropCache = remove && !(IsTrueText(GetVar("SAVEDATA")) || modifyKeeps);
    const std::vector<std::string> runFiles = {exeName, base + ".res", base + ".msi", base + ".dat", "zet.lib",
                                               "setup.bmp"};
    bool nativeLogs = false;
    if (dropCache) {
        nativeLogs = IsNativelyInstalled();
        if (nativeLogs) OpenNativeLogs();
        machine::fault::KillPoint("uninstall.cache-deleting");
        if (script.BuildMode == 2) DeleteFileA((revision + script.ProductCode).c_str());
        std::vector<WIN32_FIND_DATAA> entries;
        WIN32_FIND_DATAA found{};
        if (HANDLE find = FindFirstFileA((revision + "*").c_str(), &found); find != INVALID_HANDLE_VALUE) {
            do entries.push_back(found);
            while (FindNextFileA(find, &found));
            FindClose(find);
        }
        for (const WIN32_FIND_DATAA& e : entries) {
            const std::string name = e.cFileName;
            if (name == "." || name == ".." ||
                std::any_of(runFiles.begin(), runFiles.end(), [&](const std::string& f) { return rtl::SameText(f, name); }))
                continue;
            const std::string path = revision + name;
            if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!(e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) sys::DeleteFolderContents(path, true);
                RemoveDirectoryA(path.c_str());
            } else {
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
            machine::fault::KillPoint("uninstall.cache-entry-deleted");
        }
        machine::fault::KillPoint("uninstall.cache-emptied");
    }
    if (remove && !modifyKeeps && !install && !advertise) {
        std::string left;
        DWORD error = 0;
        if (!RemoveRegistrationKeys({identCache, kUninstallRoot + title, kUninstallRoot + script.ProductCode}, left,
                                    error)) {
            if (nativeLogs) SaveNativeLogs();
            throw rtl::EInOutError("The registration of " + title + " cannot be removed (" + left + ", error " +
                                   std::to_string(error) + "): its uninstall entry and the engine cache " + revision +
                                   " the entry runs stay; run the entry's command again once there is room");
        }
    }
    if (dropCache) {
        sys::DeleteFolderContents(revision, true);
        RemoveDirectoryA(revision.c_str());
        if (DirectoryExists(revision)) {
            std::string folder = revision;
            folder.pop_back();
            int32_t n = 0;
            while (DirectoryExists(ExtractFilePath(folder) + "~" + std::to_string(n))) ++n;
            const std::string moved = ExtractFilePath(folder) + "~" + std::to_string(n);
            if (MoveFileExA(folder.c_str(), moved.c_str(), 0)) {
                sys::DeleteFileAtReboot(moved + "\\" + exeName);
                sys::DeleteFileAtReboot(moved + "\\zet.lib");
                sys::DeleteFileAtReboot(moved);
            }
        }
        ApplyChangesRemovedProduct = true;
        if (nativeLogs) SaveNativeLogs();
    }
    // Registration.
    if (install || advertise) {
        MissingParents(root, {kUninstallRoot + script.ProductCode, kUninstallRoot + title, identCache}, createdKeys);
        WriteCacheFile(revision + kCreatedKeysFile, Lines(createdKeys));
        const std::string exe = revision + exeName;
        // The product code's entry runs the cached setup itself (named as the running one is).
        if (WindowsVersion() >= 500)
            WriteRegText(root, kUninstallRoot + script.ProductCode, "UninstallString", win32::QuoteArgument(exe, true));
        const std::string key = kUninstallRoot + title;
        WriteRegText(root, key, "DisplayIcon", exe);
        WriteRegText(root, key, "DisplayName", title);
        WriteRegText(root, key, "UninstallString", win32::QuoteArgument(exe, true) + " REMOVE=TRUE MODIFY=FALSE");
        WriteRegText(root, key, "ModifyPath", exe);
        WriteRegText(root, key, "Publisher", script.Publisher);
        WriteRegText(root, key, "Contact", script.Contact);
        WriteRegText(root, key, "HelpLink", script.HelpLink);
        WriteRegText(root, key, "URLUpdateInfo", script.URLUpdateInfo);
        WriteRegText(root, key, "Comments", script.Comments);
        WriteRegText(root, key, "DisplayVersion", script.Version);
        std::string_view version = script.Version;
        const int64_t major = NextVersionPart(version);
        const int64_t minor = NextVersionPart(version);
        WriteRegNumber(root, key, "VersionMajor", static_cast<uint32_t>(major));
        WriteRegNumber(root, key, "VersionMinor", static_cast<uint32_t>(minor));
        WriteRegText(root, key, "InstallLocation", VariableAsPath("TARGETDIR"));
        WriteRegNumber(root, identCache, "VersionMajor", static_cast<uint32_t>(major));
        WriteRegNumber(root, identCache, "VersionMinor", static_cast<uint32_t>(minor));
        WriteRegText(root, identCache, "", revision);
        WriteCacheFile(revision + "instance.dat",
                       script.ProductCode + "\r\n" + script.RevisionCode + "\r\n" + title + "\r\n");
    } else if (remove && !modifyKeeps) {
        // The entries and Ident.Cache went (RemoveRegistrationKeys) before the files their
        // program runs from. The parent keys the installs made go too, each once nothing is
        // left in it.
        for (int32_t i = 0; i < createdKeys.Count(); ++i) {
            const std::string& line = createdKeys[i];
            const size_t slash = line.find('\\');
            if (slash == std::string::npos) continue;
            const HKEY r = RootOfTag(line.substr(0, slash));
            const std::string key = line.substr(slash + 1);
            DWORD error = 0;
            if (sys::RegKeyIsEmpty(r, key)) sys::RegRemoveKey(r, key, error);
        }
        // The keys products share go once the last of them has left them empty: the product
        // that made them may have gone first.
        for (HKEY r : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            for (const char* key : {"SOFTWARE\\Belvorin\\Corvana\\Ident.Cache", "SOFTWARE\\Belvorin\\Corvana",
                                    "SOFTWARE\\Belvorin", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
                DWORD error = 0;
                bool missing = false;
                if (sys::RegKeyIsEmpty(r, key, &missing) && !missing) sys::RegRemoveKey(r, key, error);
            }
    }
}

void ApplyStatement(TScriptRun& run, bool patch) {
    const std::string command = patch ? "Apply Patch" : "Apply Changes";
    const std::string origin = patch ? "Apply Patch Action" : "Apply Changes Action";
    const bool native = IsNativeEngine();
    const std::string resultName = ResultName(run.Param(patch ? 1 : 2));
    const bool installFlag = !patch && IsTrueText(ExpandVars(run.Param(3)));
    const bool removeFlag = !patch && IsTrueText(ExpandVars(run.Param(4))) && !installFlag;
    const bool advertise = !patch && !installFlag && !removeFlag;
    // 1.
    if (native && patch) {
        SetResultVariable(resultName, command, "ERROR");
        return;
    }
    // The cache, the registration, the undo logs and the installer's property file are all
    // named after the product code: without a well-formed one nothing is touched.
    if (!ProductCodeUsable(LoadedScript().ProductCode, command)) {
        SetVar("LASTERROR", "The product code is not a GUID in braces", origin);
        SetResultVariable(resultName, command, "ERROR");
        return;
    }
    // Logs of another setup are named after its product code, beside which the uninstall
    // works: logs under a name that is no code are not undone, and nothing changes.
    if (native && removeFlag) {
        const std::string logging = GetVar("NATIVE_LOGGING");
        if (!logging.empty() && !rtl::SameText(logging, "FALSE") && NativeLogsExist(logging) &&
            !IsBracedGuid(ExtractFileName(logging))) {
            WriteSetupLog("    < " + command + " refused: NATIVE_LOGGING \"" + logging +
                          "\" does not end with a product code (a GUID in braces) >");
            SetVar("LASTERROR", "NATIVE_LOGGING does not end with a product code (a GUID in braces)", origin);
            SetResultVariable(resultName, command, "ERROR");
            return;
        }
    }
    // The cache and the registration change the machine too: they wait for another run's
    // changes as the native actions do.
    if (native) TakeMachineForChanges();
    int32_t result = 1;
    std::string errorText;
    bool uninstallRan = false, uninstallOutlivedCancel = false;
    // An uninstall that ran ends a cancelled run here, saying how far it went.
    const auto endOnCancel = [&] {
        if (!uninstallRan || run.Ended() || !(uninstallOutlivedCancel || SignalCancelRequested())) return;
        ReportRunCancelled(run.Index(), result == 1 || result == 2
                                            ? "The uninstall had begun and went to its end: the product is removed"
                                            : "The uninstall had begun and went to its end");
        run.EndRun();
    };
    // 2.
    if (!native || IsDelayUntilApplyChanges()) {
        if (!LookUpSources(patch, installFlag)) {
            SetVar("LASTERROR", RuntimeMessage(TMessageId::OriginalSourcesNotFound), origin);
            SetResultVariable(resultName, command, "CANCEL");
            return;
        }
    }
    // 3.
    if (LoadedScript().BuildMode == 2 && !native && !IsTrueText(GetVar("ABORTEDONERROR"))) {
        try {
            AcquireWebMediaBlock("OFFLINE\\", run.WebBlockUrls(), run.WebBlockState());
        } catch (const std::exception& e) {
            if (IsTrueText(GetVar("ABORTONERROR"))) ReportEndingError(e.what(), StatementLocationText(run.Index()));
            if (!SilentMode) {
                const auto& taskbar = WorkerWaitServices().SetTaskbarProgressState;
                if (taskbar) taskbar(true, true);
                MessageBoxA(reinterpret_cast<HWND>(static_cast<uintptr_t>(CurrentDialogWindow)), e.what(),
                            GetWizardCaption().c_str(), MB_ICONERROR);
                if (taskbar) taskbar(false, false);
            }
            if (IsTrueText(GetVar("ABORTONERROR"))) {
                RollbackIfEnabled();
                ProcessExitCode = kExitScriptRuntimeError;
                run.EndRun();
                return;
            }
            SetVar("ABORTEDONERROR", "TRUE", "Weblock Abort");
        }
    }
    // 4.
    if (!native) {
        AddPendingMsiProperty("MSINTEMP", TempPath());
        run.AppendInstallerPropertyLine("MSINTEMP");
        run.AppendInstallerPropertyLine(TempPath());
    }
    const std::string package = RunPackagePath();
    const std::string targetDir = VariableAsPath("TARGETDIR");
    bool installerMadeProduct = false;  // the installer installed the product this run
    const std::string lines = rtl::ToCommaText(run.InstallerPropertyLines().Items());
    if (patch) {
        // 5.
        DataFolder = PatchSourceFolder();
        const size_t dot = package.find_last_of('.');
        const size_t slash = package.find_last_of('\\');
        const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                     ? package.substr(0, dot)
                                     : package;
        const std::string patchPackage = stem + ".msp";
        result = RunMsiInstall(true, patchPackage, "", ExportVariables(), lines, LoadedScript().ProductCode, false,
                               false, errorText, targetDir);
    } else {
        // 6.
        if (LanguageInForce()) {
            QueueMsiProperty("ProductLanguage", LanguageNameToLCID(CurrentLanguage()));
            if (!native) {
                UpdateMsiShortcuts(package, ShortcutRowList());
                UpdateMsiProgIds(package, ProgIdRowList());
            }
        }
        // 7.
        if (!native) {
            const std::string dialog = SupportFolderPath + run.Param(1) + ".dfm";
            installerMadeProduct = installFlag && MsiQueryProductState(LoadedScript().ProductCode) != 5;
            result = RunMsiInstall(false, package, dialog, ExportVariables(), rtl::ToCommaText(run.InstallerPropertyLines().Items()),
                                   LoadedScript().ProductCode, installFlag, advertise, errorText, targetDir);
        } else {
            const std::string logging = GetVar("NATIVE_LOGGING");
            const bool foreignLogs = !logging.empty() && !rtl::SameText(logging, "FALSE");
            if (!(removeFlag && foreignLogs)) NativeSpool("UNPIN", TStatementParamLists(), "", -1, false);
            if (removeFlag) {
                NativeResultCode = 0;
                const bool spooled = NativeSpool("UNINSTALL", TStatementParamLists(), "", -1, false);
                const int32_t outcome = NativeResultCode.load();
                // An uninstall that fell short (an undo step aborted) says so whatever ended it.
                result = spooled || outcome < 0 ? outcome : 0;
                uninstallRan = outcome != 0;
                // An uninstall that had begun went to its end whatever a cancel asked: what it
                // did is taken off the records too, and the run then ends on the cancel.
                if (!spooled && outcome > 0) {
                    result = outcome;
                    uninstallOutlivedCancel = true;
                }
                // An uninstall that processed every entry leaves none of them behind: the next
                // install of this revision starts a fresh set instead of appending to entries
                // already undone (shared counts would drop twice).
                if (result == 1 && !foreignLogs) DeleteNativeLogs(GetNativeLogBase());
            }
            if (installFlag && IsDelayUntilApplyChanges())
                result = RunDelayedInstall() ? NativeResultCode.load() : 0;
            errorText = NativeErrorText();
            if (errorText.empty() && result == 0) errorText = RuntimeMessage(TMessageId::SetupCancelled);
            if (result == 1 && RebootPendingFlag) result = 2;
        }
    }
    // 8, 9.
    // The installer's own text (it may name files and folders): data, never expanded.
    if (!errorText.empty()) SetDataVar("LASTERROR", errorText, origin);
    StoreResult(resultName, command, result);
    // An uninstall that could not take the product off (undo logs cut short or unreadable,
    // changes it could not undo) ends the run with its cause; the product stays registered
    // with its logs.
    if (native && removeFlag && result < 0) {
        const std::string cause = NativeFailureCause();
        ReportEndingError("The native uninstall did not take the product off" + (cause.empty() ? "" : ": " + cause),
                          StatementLocationText(run.Index()));
        ProcessExitCode = kExitScriptRuntimeError;
        run.EndRun();
        return;
    }
    // 10. Logs of another setup were processed: their folder goes when they lie in the cache.
    if (native && removeFlag) {
        const std::string logging = GetVar("NATIVE_LOGGING");
        if (!logging.empty() && !rtl::SameText(logging, "FALSE")) {
            const std::string folder = ExtractFilePath(logging);
            const std::string cache = ResolveEngineCache(IsTrueText(GetVar("ALLUSERS")));
            const bool processed = rtl::SameText(GetNativeLogBase(), logging);
            // Compared as the machine resolves both: ".." parts, short names and links in the
            // value lead to the folder they name, which is removed only when it is a revision
            // folder of the cache (a braced code right below the cache root).
            const bool inCache = !cache.empty() && IsRevisionFolderOf(folder, cache);
            if (!inCache)
                WriteSetupLog("    < The folder of NATIVE_LOGGING \"" + folder +
                              "\" is kept: it is no revision folder of the engine cache >");
            if ((result == 1 || result == 2) && processed && inCache) {
                const std::string earlier = EarlierVersionName(folder);
                // Every entry of the logs is undone: they go, so that the earlier version's own
                // uninstall, should its registration stay, finds nothing to undo again.
                DeleteNativeLogs(logging);
                std::string left;
                DWORD error = 0;
                if (!ForgetRemovedRegistration(folder, ExtractFileName(logging), left, error)) {
                    // Its registration stays with the engine cache it runs: the entry's command
                    // takes both off once there is room. This run changes nothing of its own.
                    ReportEndingError(earlier + " was taken off, but its registration cannot be removed (" + left +
                                          ", error " + std::to_string(error) +
                                          "): its uninstall entry and the engine cache " + WithBackslash(folder) +
                                          " the entry runs stay, and this setup stops before installing. Run the "
                                          "entry's command once there is room, then this setup again",
                                      StatementLocationText(run.Index()));
                    ProcessExitCode = kExitScriptRuntimeError;
                    run.EndRun();
                    return;
                }
                if (RemovedEarlierVersion().empty()) {
                    RemovedEarlierVersion() = earlier;
                    SetRollbackCompanion(AfterRollback);
                }
                for (int pass = 0; pass < 3; ++pass) sys::DeleteFolderContents(folder, true);
                RemoveDirectoryA(folder.c_str());
            }
            DefineVar("NATIVE_ERROR", "PROMPT", "Native Foreign Log Processor");
            DefineVar("NATIVE_OVERWRITE", "PROMPT", "Compilation");
            DefineVar("NATIVE_OVERWRITE_OLDER", "FALSE", "Compilation");
            endOnCancel();
            return;
        }
    }
    // 11.
    if ((result != 1 && result != 2) || patch) {
        endOnCancel();
        return;
    }
    // What a native install adds to the cache and the registry is taken back by the run's
    // rollback (a failure here, a later error, a cancel) with the rest of its changes.
    if (native && installFlag) {
        if (!RegistrationUndo()) RegistrationUndo().emplace();
        SetRollbackCompanion(AfterRollback);
    }
    // On the installer road the cache and registration are held the same way, so that a
    // failure can take them back.
    const bool heldHere = !native && installerMadeProduct && !RegistrationUndo();
    if (heldHere) RegistrationUndo().emplace();
    try {
        CacheAndRegister(installFlag, removeFlag, advertise);
    } catch (...) {
        // A native install whose cache or undo logs cannot be written (a full disk) is
        // rolled back from the entries the engine still holds before the error ends the run;
        // a half-made registration goes even where the rollback is off.
        if (native && installFlag) {
            RollbackIfEnabled();
            TakeBackRegistration();
        }
        // A product the installer installed in this run goes again through its removal: the
        // run fails whole, leaving no product without the setup that removes it.
        if (!native && installerMadeProduct) {
            if (heldHere) TakeBackRegistration();
            WriteSetupLog("    < The product the installer installed in this run is removed again >");
            std::string removalError;
            RunMsiInstall(false, package, "", ExportVariables(), rtl::ToCommaText(run.InstallerPropertyLines().Items()),
                          LoadedScript().ProductCode, false, false, removalError, targetDir);
        }
        throw;
    }
    if (heldHere) RegistrationUndo().reset();
    endOnCancel();
}

void ApplyChangesStatement(TScriptRun& run) { ApplyStatement(run, false); }
void ApplyPatchStatement(TScriptRun& run) { ApplyStatement(run, true); }

}  // namespace

std::span<const TCommandEntry> ApplyStatementRows() {
    static constexpr TCommandEntry rows[] = {
        {"Apply Changes", ApplyChangesStatement},
        {"Apply Patch", ApplyPatchStatement},
    };
    return rows;
}

}  // namespace tarvex
