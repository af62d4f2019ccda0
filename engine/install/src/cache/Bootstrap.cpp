// The bootstrap: product identity, engine cache, first installation, maintenance or
// upgrade, and the saved state of the installed version.
#include "install/Bootstrap.h"

#include <stdexcept>

#include "install/ComponentTable.h"
#include "install/NativeEngine.h"
#include "install/ProductState.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "system/FileUtils.h"
#include "system/SystemInfo.h"
#include "system/WidePaths.h"

namespace tarvex {

std::string DefaultTargetFolder;
std::string StartupDataFolder;

namespace {

constexpr const char* kOrigin = "Bootstrap";
constexpr const char* kInstanceFile = "instance.dat";
constexpr int32_t kCsidlPersonal = 5;
constexpr int32_t kCsidlProgramFiles = 38;
constexpr int32_t kBuildModeWebMedia = 2;

void Define(const std::string& name, const std::string& value) { DefineVar(name, value, kOrigin); }
// A value made of names the host or the machine gave (the setup's own file name, folders read
// from the registry): data, never expanded.
void DefineData(const std::string& name, const std::string& value) { DefineDataVar(name, value, kOrigin); }

std::string LastFolderName(const std::string& path) { return ExtractFileName(sys::RemoveBackslash(path)); }

// Steps 5 and 6: whether an installed version must be upgraded, and whether this run
// maintains the installed product. Any error answers "FALSE".
struct TInstallKind {
    bool upgrade = false;
    bool maintenance = false;
};

TInstallKind WorkOutInstallKind(const TLoadedScript& script) {
    TInstallKind kind;
    bool installed = false;
    try {
        installed = GetProductState(script.ProductCode) == kProductStateInstalled;
        if (installed && !IsSamePackageCode(script.ProductCode, script.RevisionCode))
            kind.upgrade = MsiQueryProductState(script.ProductCode) == kProductStateInstalled;
    } catch (...) {
        kind.upgrade = false;
    }
    Define("NEEDSUPGRADE", BoolToText(kind.upgrade));
    kind.maintenance = !kind.upgrade && installed;
    Define("MAINTENANCE", BoolToText(kind.maintenance));
    return kind;
}

// Step 9: the saved state of an older revision in the folder the registry names: its only
// state file, else the first whose cached setup (".exe", ".res", ".msi", ".par") is whole.
// The pin list beside the chosen file, when there is one, comes back in pins.
std::string FindOldState(const std::string& folder, std::string& pins) {
    pins.clear();
    if (folder.empty() || !DirectoryExists(folder)) return {};
    std::vector<std::string> files = sys::ScanFilesRecursive(folder + "*.dat", false);
    std::erase_if(files, [](const std::string& f) { return rtl::SameText(ExtractFileName(f), kInstanceFile); });
    if (files.size() == 1) return files.front();
    for (const std::string& file : files) {
        const std::string base = folder + ExtractFileNameNoExt(file);
        if (!FileExists(base + ".exe") || !FileExists(base + ".res") || !FileExists(base + ".msi") ||
            !FileExists(base + ".par"))
            continue;
        if (FileExists(base + ".lnk")) pins = base + ".lnk";
        return file;
    }
    return {};
}

}  // namespace

std::string DefaultInstallRoot() {
    if (!sys::IsWindowsNT() || sys::IsAdministrator())
        return sys::IncludeBackslash(sys::QuerySpecialFolder(kCsidlProgramFiles));
    const std::string documents = sys::RemoveBackslash(sys::QuerySpecialFolder(kCsidlPersonal));
    return sys::IncludeBackslash(ExtractFilePath(documents));
}

bool DefaultAllUsers() { return sys::IsWindowsNT() && sys::IsAdministrator(); }

std::string RunPackagePath() {
    if (const TScriptRun* run = CurrentScriptRun()) return run->PackagePath();
    return SupportFolderPath + ExeBaseName + ".msi";
}

std::string PackageBaseName(const std::string& packagePath) { return ExtractFileNameNoExt(packagePath); }

void ApplyInstanceLines(const rtl::TStringList& lines, TLoadedScript& script) {
    std::string* values[] = {&script.ProductCode, &script.RevisionCode, &script.ProductTitle};
    // The codes name the cache's folders: an instance file with a code that is no braced GUID
    // ends the run before it replaces anything.
    const char* names[] = {"product code", "revision code"};
    for (int32_t k = 0; k < 2 && k < lines.Count(); ++k)
        if (!lines[k].empty() && !IsBracedGuid(lines[k]))
            throw std::runtime_error(ScriptCodeProblem(names[k], lines[k]) + " in the instance file");
    for (int32_t k = 0; k < 3 && k < lines.Count(); ++k)
        if (!lines[k].empty()) *values[k] = lines[k];
}

void LoadCachedLists(const std::string& base, bool pins, bool properties) {
    rtl::TStringList lines;
    if (pins && FileExists(base + ".lnk") && LoadTextLinesFile(base + ".lnk", lines)) SavedPinList() = lines;
    TScriptRun* run = CurrentScriptRun();
    if (properties && run && FileExists(base + ".par") && LoadTextLinesFile(base + ".par", lines))
        run->InstallerPropertyLines() = lines;
}

void RunBootstrap() {
    TLoadedScript& script = LoadedScript();
    const std::string package = RunPackagePath();
    const std::string base = PackageBaseName(package);

    // 1, 2. Identity.
    const std::string instance = ExeFolder + kInstanceFile;
    const bool hasInstance = !ExeFolder.empty() && FileExists(instance);
    if (hasInstance) {
        rtl::TStringList lines;
        if (LoadTextLinesFile(instance, lines)) ApplyInstanceLines(lines, script);
    }
    Define("PRODUCTCODE", script.ProductCode);
    Define("REVISIONCODE", script.RevisionCode);
    const bool allUsers = DefaultAllUsers();
    DefaultTargetFolder = DefaultInstallRoot() + script.ProductTitle + "\\";

    // 3, 4. Engine cache, uninstall link, data folder.
    const std::string cache = ResolveEngineCache(allUsers) + script.RevisionCode + "\\";
    DefineData("UNINSTALLLINK", cache + ExtractFileName(sys::ParamStrSafe(0)));
    DefineData("ENGINECACHE", cache);
    if (script.BuildMode == kBuildModeWebMedia) {
        if (StartupDataFolder.empty()) StartupDataFolder = DataFolder;
        DataFolder = cache;
    }
    DefineData("DATADIR", DataFolder);

    // 5, 6.
    const TInstallKind kind = WorkOutInstallKind(script);
    const bool loadOldData = kind.upgrade && IsTrueText(ExpandBuildConstants("#LOADOLDDATA#"));

    // 7. The saved state: the per-user cache when the file is there, else the all-users one.
    AlreadyInstalledSize = 0;
    const std::string stateFolder = ResolveEngineCache(IsSavedStateMissing(package)) + script.RevisionCode + "\\";
    const std::string stateFile = stateFolder + base + ".dat";
    // Both branches start from an empty feature list: a second bootstrap of the run (a new
    // OVERRIDECACHE, a new instance) must not list every feature twice.
    ClearComponents();
    DefineComponent(kPredefinedComponent, "", true);
    if (kind.maintenance) {
        LoadSavedState(stateFile, false, false);
        AlreadyInstalledSize = SelectedComponentsSize();
        LoadCachedLists(stateFolder + base, true, true);
    } else {
        if (TScriptRun* run = CurrentScriptRun()) run->InstallerPropertyLines().Clear();
        Define("TARGETDIR", DefaultTargetFolder);
        Define("STARTMENU", script.ProductTitle);
        Define("ALLUSERS", BoolToText(allUsers));
        LoadSavedState(stateFile, false, false);
    }

    // 8. An older revision installed natively.
    std::string old = IdentCacheValue(script.ProductCode);
    if (!old.empty()) old = sys::IncludeBackslash(old);
    std::string oldLog;
    if (!old.empty() && NativeLogsExist(old + script.ProductCode) && LastFolderName(old) != script.RevisionCode)
        oldLog = old + script.ProductCode;
    DefineData("NATIVE_OLDLOG", oldLog);

    // 9. Its saved state, when the upgrade takes the old data over.
    std::string oldPins;
    const std::string oldState = FindOldState(old, oldPins);
    if (loadOldData) {
        LoadSavedState(oldState, false, true);
        rtl::TStringList lines;
        if (!oldPins.empty() && LoadTextLinesFile(oldPins, lines)) SavedPinList() = lines;
    }

    // 10, 11.
    Define("RECOMMENDEDUPGRADE", BoolToText(!oldLog.empty()));
    const bool installed = IsTrueText(GetVar("MAINTENANCE")) || IsTrueText(GetVar("NEEDSUPGRADE"));
    DefineVar("NEWINSTANCE", BoolToText(!hasInstance && installed), "Initialization");
}

}  // namespace tarvex
