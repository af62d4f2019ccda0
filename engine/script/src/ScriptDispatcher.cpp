// The script dispatcher: prologue, statement loop, runtime errors and the end of a run.
#include "script/ScriptDispatcher.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "install/Bootstrap.h"
#include "install/ProductState.h"
#include "install/SetupLog.h"
#include "machine/paths.h"
#include "rtl/exceptions.h"
#include "script/CommandTable.h"
#include "script/ControlFlow.h"
#include "script/ExpressionEvaluator.h"
#include "script/DialogPool.h"
#include "script/DispatcherSeams.h"
#include "script/EngineGlobals.h"
#include "script/ProgramBody.h"
#include "script/RuntimeMessages.h"
#include "script/SavedState.h"
#include "script/ScriptLocalization.h"
#include "script/ScriptValidation.h"
#include "script/ScriptValues.h"
#include "script/SignalCancel.h"
#include "script/StartupSystem.h"
#include "statements/NativeStatements.h"
#include "statements/PluginStatements.h"
#include "statements/ProgramStatements.h"
#include "statements/TextStatements.h"
#include "script/ThreadProgress.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "system/SystemInfo.h"
#include "system/WidePaths.h"
#include "system/kscriptexec.h"
#include "vcl/MessageLoop.h"
#include "win32/files.h"
#include "win32/msgbox.h"
#include "win32/registry.h"
#include "win32/sysinfo.h"

namespace tarvex {

rtl::TStringList LoopStack;
uint32_t CurrentDialogWindow = 0;
std::string LastLoadedLanguage = "ZILCH";
std::string ProductCodeCopy;
std::string InstalledRevisionCodeCopy;
int64_t InstalledTotal = 0;

namespace {

// Messages are processed between statements once this many milliseconds have passed.
constexpr uint32_t kPumpInterval = 315;

const std::string kEmpty;

TScriptRun* g_run = nullptr;
uint32_t g_lastPump = 0;

// ---- Single-instance marker ----
//
// The marker file is created and locked in one step; the lock lives as long as the run
// that holds it, so a marker whose owner has ended (even by a crash) holds no lock and is
// taken over. The owner's process id is written into it.
class TInstanceMarker {
public:
    ~TInstanceMarker() { Release(); }

    // True when this run now owns the marker; false when a running process owns it.
    bool Acquire(const std::string& enginePath) {
        host_ = HostPathOf(enginePath);
        for (int attempt = 0; attempt < 8; ++attempt) {
            const int fd = machine::OpenForWriting(host_.native(), O_RDWR | O_CREAT, 0644);
            if (fd < 0) return true;  // cannot be made: nothing to guard with
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                return false;
            }
            // The owner before may have deleted the file between our open and our lock.
            struct stat held{}, named{};
            if (::fstat(fd, &held) != 0 || ::stat(host_.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
                held.st_dev != named.st_dev) {
                ::close(fd);
                continue;
            }
            const std::string owner = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0 && ::write(fd, owner.data(), owner.size()) < 0) {
                // The owner record is informative only; the lock is what counts.
            }
            fd_ = fd;
            return true;
        }
        return false;
    }

    void Release() {
        if (fd_ < 0) return;
        ::unlink(host_.c_str());
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::filesystem::path host_;
};

TInstanceMarker g_marker;

bool SingleInstance() { return rtl::SameText(ExpandBuildConstants("#SINGLEINSTANCE#"), "TRUE"); }

std::string MarkerPath() { return TempFolder + LoadedScript().RevisionCode + ".zet"; }

// ---- Helpers ----

std::string WithBackslash(const std::string& path) {
    return path.empty() || path.back() == '\\' ? path : path + "\\";
}

void DefineInit(const std::string& name, const std::string& value) { DefineVar(name, value, "Initialization"); }

void DefineIfUndefined(const std::string& name, const std::string& value) {
    if (!VariableStore().Exists(name)) DefineInit(name, value);
}

// A variable the dispatcher reads before every statement. Its hash is made once, and a
// read looks it up in the store's table under the store's lock, copying the value only
// when the caller needs a copy.
class TWatchedVar {
public:
    explicit TWatchedVar(std::string name) : name_(std::move(name)), hash_(VariableStore().Table().Hash(name_)) {}

    // f(pointer to the value, nullptr when undefined), called under the store's lock.
    template <class F>
    auto Peek(F f) const {
        TVariableManager& store = VariableStore();
        store.Lock(false);
        struct Unlock {
            TVariableManager& s;
            ~Unlock() { s.Unlock(false); }
        } unlock{store};
        return f(store.Table().FindValue(name_, hash_));
    }

    // The value; nullopt when the variable is not defined.
    std::optional<std::string> Find() const {
        return Peek([](const std::string* v) { return v ? std::optional<std::string>(*v) : std::nullopt; });
    }
    // The value, empty when the variable is not defined (as GetVar reads it).
    std::string Value() const { return Peek([](const std::string* v) { return v ? *v : std::string(); }); }
    // Defined and holding exactly this text.
    bool Holds(std::string_view value) const { return Peek([&](const std::string* v) { return v && *v == value; }); }
    bool IsTrue() const { return Peek([](const std::string* v) { return v && IsTrueText(*v); }); }
    bool SameTextAs(std::string_view value) const {
        return Peek([&](const std::string* v) { return rtl::SameText(v ? std::string_view(*v) : "", value); });
    }
    // Defines the variable again only when it does not hold the value already.
    void Refresh(const std::string& value, std::string_view origin) const {
        if (!Holds(value)) DefineVar(name_, value, origin);
    }

private:
    std::string name_;
    uint32_t hash_;
};

// "UninstallString" of the product's uninstall entry, its first quote and everything from
// the next quote on removed.
std::string UninstallString(HKEY root, const std::string& title) {
    HKEY key = nullptr;
    const std::string sub = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + title;
    if (RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &key) != 0) return {};
    std::string value(2048, '\0');
    DWORD size = static_cast<DWORD>(value.size() - 1), type = 0;
    const bool ok = RegQueryValueExA(key, "UninstallString", nullptr, &type, reinterpret_cast<LPBYTE>(value.data()),
                                     &size) == 0 &&
                    (type == REG_SZ || type == REG_EXPAND_SZ);
    RegCloseKey(key);
    if (!ok) return {};
    value.resize(std::strlen(value.c_str()));
    const size_t first = value.find('"');
    if (first != std::string::npos) value.erase(first, 1);
    const size_t next = value.find('"');
    if (next != std::string::npos) value.erase(next);
    return value;
}

bool IsWindows9x() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

// A text file's lines into a list; a file that cannot be read raises an error.
void LoadListFile(const std::string& enginePath, rtl::TStringList& list) {
    std::ifstream in(ReadHostPathOf(enginePath), std::ios::binary);
    if (!in) throw rtl::EFOpenError("Cannot open file \"" + enginePath + "\"");
    list.Clear();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        list.Add(line);
    }
}

std::string PackageBase(const std::string& packagePath) { return ExtractFileNameNoExt(packagePath); }

// A patch package lies beside the package.
bool HasPatchPackage(const std::string& packagePath) {
    return !packagePath.empty() && FileExists(ExtractFilePath(packagePath) + PackageBase(packagePath) + ".msp");
}

}  // namespace

// ---- TScriptRun ----

TScriptRun::TScriptRun(const rtl::TStringList& commands, const rtl::TStringList& identifiers,
                       const rtl::TStringList& disabledFlags, const std::string& packagePath,
                       const TStatementParamLists& paramLists, const rtl::TStringList& mediaFolders)
    : commands_(commands),
      identifiers_(identifiers),
      disabledFlags_(disabledFlags),
      packagePath_(packagePath),
      paramLists_(paramLists),
      mediaFolders_(mediaFolders) {}

const std::string& TScriptRun::CommandAt(int32_t index) const {
    return index >= 0 && index < commands_.Count() ? commands_[index] : kEmpty;
}

const std::string& TScriptRun::IdentifierAt(int32_t index) const {
    return index >= 0 && index < identifiers_.Count() ? identifiers_[index] : kEmpty;
}

const std::string& TScriptRun::MediaFolder() const {
    const int32_t i = Index();
    return i >= 0 && i < mediaFolders_.Count() ? mediaFolders_[i] : kEmpty;
}

bool TScriptRun::IsEnabled(int32_t index) const {
    return !(index >= 0 && index < disabledFlags_.Count() && disabledFlags_[index] == "C");
}

std::string TScriptRun::ParamAt(int32_t index, int32_t n) const {
    if (index < 0 || index >= Count()) return GetStatementParam(paramLists_, IdentifierAt(index), n);
    if (blocks_.empty()) {
        blocks_.assign(Count(), {nullptr, -2, -1});
        blockStarts_.Clear();
        for (const std::string& id : identifiers_.Items()) blockStarts_.Add(id);
    }
    auto& block = blocks_[index];
    if (block.line == -2) {
        block = {nullptr, -1, -1};
        for (const rtl::TStringList* list : paramLists_) {
            if (!list) continue;
            const int32_t at = list->IndexOf(IdentifierAt(index));
            if (at >= 0) {
                // A parameter the statement leaves out is missing, never the next
                // statement's identifier or parameters.
                int32_t end = at + 1;
                while (end < list->Count() && blockStarts_.IndexOf((*list)[end]) < 0) ++end;
                block = {list, at, end};
                break;
            }
        }
    }
    if (!block.list) return {};
    const int64_t line = static_cast<int64_t>(block.line) + n;
    if (line < 0 || line >= block.end) return {};
    return (*block.list)[static_cast<int32_t>(line)];
}

void TScriptRun::JumpTo(int32_t index) {
    next_ = index;
    jumped_ = true;
}

void TScriptRun::AppendInstallerPropertyLine(const std::string& text) {
    // Every line break, CR LF or lone, stays inside its line: the lines are saved as a
    // list file, and a break would shift every name and value after it.
    installerPropertyLines_.Add(OneLineText(text));
}

TScriptRun* CurrentScriptRun() { return g_run; }

void PumpMessagesIfDue() {
    const uint32_t now = vcl::GetTickCount();
    if (now - g_lastPump > kPumpInterval - 1) {
        vcl::Application().ProcessMessages();
        g_lastPump = vcl::GetTickCount();
    }
}

// ---- The dispatcher ----

class TDispatcher {
public:
    explicit TDispatcher(TScriptRun& run) : run_(run) {}

    // False when the run ends before the first statement.
    bool Prologue();
    void StatementLoop();

private:
    void PatchMode();
    void ResumeCleanup();
    void CommandHeaders();
    bool ChooseLanguage();
    void RefreshBeforeStatement();
    void RefreshOverrideCache();
    void RefreshLanguage();
    void RefreshEngineCache();
    void RefreshProgress();

    TScriptRun& run_;
    std::string lastOverrideCache_;
    std::string lastDate_, lastTime_;
    std::time_t lastClockSecond_ = 0;  // the second lastDate_ and lastTime_ were made in
    std::string exeFileName_;          // file name of the executable
    // The engine cache folder and uninstall link last made, and what they were made of.
    std::string cacheRoot_, cacheRevision_, cache_, uninstallLink_;
    bool cacheMade_ = false;
    std::string shownProgressText_;
    int32_t shownProgress_ = 0;
    // The variables read before every statement.
    struct TWatched {
        TWatchedVar logged{"LOGGED"}, silent{"SILENT"}, title{"TITLE"}, logo{"QELTLOGO"},
            overrideCache{"OVERRIDECACHE"}, date{"DATE"}, time{"TIME"}, language{"LANGUAGE"}, allUsers{"ALLUSERS"},
            uninstallLink{"UNINSTALLLINK"}, engineCache{"ENGINECACHE"}, cancelled{"QELT_IsCancelled"},
            abort{"ABORT"}, progressText{"PROGRESSTEXT"}, progress{"PROGRESS"};
    } vars_;
};

bool TDispatcher::Prologue() {
    TLoadedScript& script = LoadedScript();
    // 1. Run state.
    LoopStack.Clear();
    WriteSetupLog("    <Variables>");
    ResetStatementLists();
    lastOverrideCache_.clear();
    ApplyChangesRemovedProduct = false;
    ApplyChangesCopiedSetup = false;
    ResetMsiRunState();
    ResetTrayState();
    SetTargetPlatform("Win32");
    std::string rootSource = ExeFolder;
    ProductCodeCopy = script.ProductCode;
    WriteSetupLog("    </Variables>");

    // 2. Validation.
    WriteSetupLog("    <CompileScript>");
    {
        std::string reason;
        int32_t open = -1;
        const int32_t failed = CompileScript(run_.commands_, run_.identifiers_, &run_.disabledFlags_, reason,
                                             run_.ParamLists(), &open);
        if (failed != -1) {
            // The process ends at once, without clean-up. The reason goes to the error stream
            // only, for whoever built the script, with the statement at fault (for a block
            // left open, its opener). (A process's exit status keeps the low 8 bits of the
            // code here: its parent sees 314 as 58.)
            const int32_t at = failed == kBlockCountMismatch ? open : failed;
            std::string where = at >= 0 ? "statement " + std::to_string(at) : std::string("the whole script");
            if (const std::string place = StatementLocationText(at); !place.empty()) where += ", " + place;
            std::fprintf(stderr, "tarvex: the script is not valid (%s): %s\n", where.c_str(), reason.c_str());
            std::fflush(stderr);
            std::_Exit(kExitValidationFailed);
        }
    }
    WriteSetupLog("    </CompileScript>");

    // 3, 4. Variables and features from scratch; the internal progress variables.
    ClearAllVariables();
    ClearComponents();
    TVariableManager& store = VariableStore();
    const std::string tick = std::to_string(vcl::GetTickCount());
    for (const auto& [name, value] :
         {std::pair<const char*, std::string>{"QELT_thProgress", "0"}, {"QELT_thMax", "100"}, {"QELT_thMin", "0"},
          {"QELT_thProgressText", ""}, {"QELT_thFinished", "FALSE"}, {"QELT_thCancelled", "FALSE"},
          {"QELT_IsCancelled", "FALSE"}, {"QELT_LastDelegateTick", tick}, {"QELT_LastActiveTick", tick}})
        store.AddVariable(name, value);

    // 5. Before the bootstrap.
    DefineVar("TARGETDIR", DefaultTargetFolder, "Pre-Initialization");
    DefineVar("STARTMENU", script.ProductTitle, "Pre-Initialization");
    DefineVar("ALLUSERS", BoolToText(DefaultAllUsers()), "Pre-Initialization");

    // 6. Bootstrap.
    WriteSetupLog("    <BootStrap>");
    RunBootstrap();
    WriteSetupLog("    </BootStrap>");
    rootSource = WithBackslash(rootSource);

    // 7, 8. Wizard state and the label table (disabled labels count too).
    ClearBlockAndWizardState(run_);
    CurrentDialogWindow = 0;
    TLabelTable.Clear();
    for (int32_t i = 0; i < run_.Count(); ++i) {
        if (run_.CommandAt(i) != "Label") continue;
        TLabelTable.Add(rtl::AnsiUpperCase(GetStatementParam(run_.ParamLists(), run_.IdentifierAt(i), 1)));
        TLabelTable.Add(std::to_string(i));
    }

    // 9. Single instance.
    if (SingleInstance() && !g_marker.Acquire(MarkerPath())) return false;

    // 10, 11. Predefined variables.
    WriteSetupLog("    <qelt>");
    DefineComponent("QELT-PREDEF-COMPONENT", "", true);
    std::string owner, organization;
    sys::QueryRegisteredOwner(owner, organization);
    const std::string exeFile = sys::ParamStrSafe(0);
    exeFileName_ = ExtractFileName(exeFile);
    // A setup started from a host folder keeps the host's separator: its folder ends in "/".
    std::string exeDir = ExtractFilePath(exeFile);
    if (exeDir.empty() || exeDir.back() != '/') exeDir = WithBackslash(exeDir);
    const std::string sfxPath = SfxPathSwitch.empty() ? "" : WithBackslash(ExtractFilePath(SfxPathSwitch));
    const std::string gpoPath = GpoPathSwitch.empty() ? "" : WithBackslash(ExtractFilePath(GpoPathSwitch));
    const bool glass = sys::IsDwmCompositionEnabled() || (AreVisualThemesEnabled() && WindowsVersion() >= 600);
    DefineInit("QELT_TIMEOUT", "10");
    DefineInit("QELT_COMPRESS_INSTALLER_CACHE", "TRUE");
    DefineInit("QELT_DISABLE_ROLLBACK", "FALSE");
    DefineInit("QELT_DISABLE_VISTA_RESTART_MANAGER", "FALSE");
    DefineIfUndefined("NATIVE_ENGINE", "FALSE");
    DefineInit("NATIVE_LOGGING", "");
    DefineInit("NATIVE_ROLLBACK", "TRUE");
    DefineInit("NATIVE_ERROR", "PROMPT");
    DefineInit("NATIVE_OVERWRITE", "PROMPT");
    DefineInit("NATIVE_OVERWRITE_OLDER", "FALSE");
    DefineInit("NATIVE_PROGRESS", "0");
    DefineInit("DELAYUNTIL_APPLYCHANGES", "FALSE");
    DefineInit("IISHOST", "localhost");
    DefineIfUndefined("OVERRIDECACHE", "");
    DefineInit("QELTLOGO", "");
    DefineInit("SELECTED", "0");
    DefineInit("WINDOWHANDLE", "0");
    DefineDataVar("EXEFILE", exeFile, "Initialization");
    DefineDataVar("EXEDIR", exeDir, "Initialization");
    DefineInit("PROGRESSTEXT", "");
    DefineInit("PROGRESSMODE", "");
    DefineInit("CUSTOM_TASKBAR_PROGRESS_ENABLED", "FALSE");
    DefineInit("CUSTOM_TASKBAR_PROGRESS_PERCENT", "0");
    DefineInit("CUSTOM_TASKBAR_PROGRESS_MAX", "100");
    DefineInit("ABORT", "FALSE");
    DefineInit("PROGRESS", "0");
    DefineInit("LASTERROR", "");
    DefineInit("LICENSE", "FALSE");
    DefineInit("USERNAME", owner);
    DefineInit("USERCOMPANY", organization);
    DefineInit("COPYWEBLOCK", "");
    DefineInit("REBOOTCOMPUTER", "FALSE");
    DefineInit("RUNAPP", "TRUE");
    DefineInit("WIZARD", "NEXT");
    DefineInit("VERSION", script.Version);
    DefineInit("SILENT", BoolToText(SilentMode));
    DefineDataVar("LOGGED", SetupLogPath, "Initialization");
    DefineDataVar("CMDLINE", CommandLineTail, "Initialization");
    DefineInit("REBOOTNOW", "OK");
    DefineDataVar("SFXPATH", sfxPath, "Initialization");
    DefineDataVar("SFXFILE", SfxPathSwitch.empty() ? "" : ExtractFileName(SfxPathSwitch), "Initialization");
    DefineDataVar("GPOPATH", gpoPath, "Initialization");
    DefineInit("SETUPPATH", !gpoPath.empty() ? "$GPOPATH$" : (!sfxPath.empty() ? "$SFXPATH$" : "$EXEDIR$"));
    DefineInit("COMPLETE", "TRUE");
    DefineInit("NEWLINE", "\r\n");
    DefineInit("MINIMUM", "FALSE");
    DefineInit("PERSONALIZED", "FALSE");
    DefineInit("MODIFY", "TRUE");
    DefineInit("GLASS", BoolToText(glass));
    DefineInit("REPAIR", "FALSE");
    DefineInit("REMOVE", "FALSE");
    DefineInit("ROOTDIR", rootSource);
    DefineInit("TITLE", script.ProductTitle);
    DefineInit("COMPANY", script.Publisher);
    DefineInit("ADVERTISE", "FALSE");
    lastDate_ = ShortDateText();
    lastTime_ = LongTimeText();
    DefineInit("DATE", lastDate_);
    DefineInit("TIME", lastTime_);
    DefineInit("TEMPDIR", TempFolder);
    DefineInit("ABORTONERROR", "TRUE");
    DefineInit("ABORTEDONERROR", "FALSE");
    DefineInit("SAVEDATA", "FALSE");
    DefineInit("SUPPORTDIR", SupportFolderPath);
    DefineInit("MSIFILE", run_.PackagePath());

    // 12 to 16.
    PatchMode();
    ResumeCleanup();
    CommandHeaders();
    if (!ChooseLanguage()) return false;
    // A value given on the command line is data: a reference inside it is never expanded.
    for (int32_t i = 0; i + 1 < CommandLineVariables.Count(); i += 2)
        DefineDataVar(CommandLineVariables[i], CommandLineVariables[i + 1], kInjectOverrideOrigin);
    // 17.
    g_lastPump = vcl::GetTickCount();
    return true;
}

void TDispatcher::PatchMode() {
    TLoadedScript& script = LoadedScript();
    const std::string& package = run_.PackagePath();
    if (!HasPatchPackage(package)) return;
    const std::string remembered = script.RevisionCode;
    script.RevisionCode.clear();
    try {
        const std::string title = GetVar("TITLE");
        std::string uninstall = UninstallString(HKEY_CURRENT_USER, title);
        if (uninstall.empty()) uninstall = UninstallString(HKEY_LOCAL_MACHINE, title);
        // The folder that holds the uninstaller is named after the installed revision.
        std::string folder = ExtractFilePath(uninstall);
        if (!folder.empty()) folder.pop_back();
        script.RevisionCode = ExtractFileName(folder);
        // A folder name that is no revision code names no cache of this product.
        if (!IsBracedGuid(script.RevisionCode)) {
            script.RevisionCode = remembered;
            return;
        }
        InstalledRevisionCodeCopy = script.RevisionCode;
        const std::string cache = ResolveEngineCache(IsSavedStateMissing(package)) + script.RevisionCode + "\\";
        const std::string base = cache + PackageBase(package);
        LoadSavedState(base + ".dat");
        InstalledTotal += SelectedComponentsSize();
        LoadCachedLists(base, true, true);
    } catch (...) {
        script.RevisionCode = remembered;
        throw;
    }
    script.RevisionCode = remembered;
}

void TDispatcher::ResumeCleanup() {
    const std::string& code = LoadedScript().ProductCode;
    const size_t brace = code.find('{');
    if (brace == std::string::npos) return;
    const std::string valueName = code.substr(brace + 1, 8);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        try {
            for (const char* sub : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\",
                                    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\"}) {
                HKEY key = nullptr;
                if (RegCreateKeyExA(root, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) continue;
                RegDeleteValueA(key, valueName.c_str());
                RegCloseKey(key);
            }
        } catch (...) {
            // Each root has its own guard: a failure here does not end the run.
        }
    }
}

void TDispatcher::CommandHeaders() {
    HeaderLookupFlag = true;
    for (int32_t i = 0; i < run_.Count(); ++i) {
        const std::string header = GetCommandHeader(i);
        if (header.empty()) continue;
        QueueMsiProperty("A" + header, "FALSE");
        run_.InstallerPropertyLines().Add("A" + header);
        run_.InstallerPropertyLines().Add("FALSE");
    }
    HeaderLookupFlag = false;
}

bool TDispatcher::ChooseLanguage() {
    TLoadedScript& script = LoadedScript();
    std::string language;
    SetCurrentLanguage("");
    LastLoadedLanguage = "ZILCH";
    DefineInit("LANGUAGE", "");
    if (!FileExists(SupportFolderPath + script.ProductTitle + ".mtx")) return true;

    // The languages: every "translations.<language>" of the support folder but the map,
    // the originals and shared files, in the order of their names ignoring case (the order
    // a folder listing gives them on the target system).
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(HostPathOf(SupportFolderPath), ec)) {
        const std::string name = e.path().filename().string();
        if (rtl::SameText(name.substr(0, 13), "translations.")) found.push_back(name);
    }
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return rtl::AnsiLowerCase(a) < rtl::AnsiLowerCase(b); });
    rtl::TStringList names;
    for (const auto& name : found) names.Add(SupportFolderPath + name);
    for (int32_t i = names.Count() - 1; i >= 0; --i) {
        const std::string& n = names[i];
        // "shared" is looked for in the file's name: the folder above may hold the word.
        if (rtl::SameText(n, SupportFolderPath + "translations.Map") ||
            rtl::SameText(n, SupportFolderPath + "translations.Original") ||
            ExtractFileName(n).find("shared") != std::string::npos) {
            names.Delete(i);
            continue;
        }
        if (rtl::SameText(n, SupportFolderPath + "translations." + script.DefaultLanguage))
            language = script.DefaultLanguage;
    }
    const bool patch = HasPatchPackage(run_.PackagePath());
    const bool maintenance = IsTrueText(GetVar("MAINTENANCE"));
    if (names.Count() > 0 && script.LanguageDialog && !maintenance && !patch) {
        rtl::TStringList languages;
        for (const auto& n : names.Items()) languages.Add(n.substr(n.rfind('.') + 1));
        int32_t preselected = languages.IndexOf(LCIDToLanguageName(GetDefaultLangID(true, true)));
        if (preselected < 0) preselected = languages.IndexOf(script.DefaultLanguage);
        if (preselected < 0) preselected = 0;
        int32_t chosen = preselected;
        if (!SilentMode && ShowLanguageDialog(languages, preselected, chosen) == kDialogResultCancel) {
            ExitScript();
            return false;
        }
        if (chosen >= 0 && chosen < languages.Count()) language = languages[chosen];
    }
    if (maintenance || patch) {
        const std::string revision = script.BuildMode == 3 ? InstalledRevisionCodeCopy : script.RevisionCode;
        const std::string lan = ResolveEngineCache(IsSavedStateMissing(run_.PackagePath())) + revision + "\\" +
                                PackageBase(run_.PackagePath()) + ".lan";
        if (FileExists(lan)) {
            rtl::TStringList lines;
            LoadListFile(lan, lines);
            if (lines.Count() > 0) language = lines[0];
        }
    }
    SetCurrentLanguage(language);
    DefineInit("LANGUAGE", language);
    return true;
}

void TDispatcher::RefreshOverrideCache() {
    std::string value;
    const bool changed = vars_.overrideCache.Peek([&](const std::string* v) {
        if (!v || v->empty() || *v == lastOverrideCache_) return false;
        value = *v;
        return true;
    });
    if (!changed) return;
    const std::string folder = WithBackslash(value);
    // Created level by level, remembering the levels made, to remove them again.
    rtl::TStringList created;
    bool made = false;
    try {
        made = ForceDirectoriesLogged(folder, created) && DirectoryExists(folder);
    } catch (const rtl::EInOutError&) {
        // A path of backslashes alone names no folder: the override fails.
    }
    if (made) {
        SetVar("OVERRIDECACHE", folder, kInjectOverrideOrigin);
        RunBootstrap();
        lastOverrideCache_ = folder;
    } else {
        SetVar("OVERRIDECACHE", "", "Failed Cache Override");
        lastOverrideCache_.clear();
    }
    for (int32_t i = created.Count() - 1; i >= 0; --i) RemoveDir(created[i]);
}

void TDispatcher::RefreshLanguage() {
    std::string language;
    bool settled = false;  // LANGUAGE already holds the language in force
    try {
        const std::optional<std::string> value = vars_.language.Find();
        settled = value.has_value();
        language = value.value_or("");
        if (!language.empty() && language != LastLoadedLanguage) {
            settled = false;
            LastLoadedLanguage = language;
            TTranslationLists& lists = TranslationLists();
            LoadListFile(SupportFolderPath + "translations.Map", lists.Map);
            LoadListFile(SupportFolderPath + "translations." + language, lists.Translated);
            LoadListFile(SupportFolderPath + "translations.Original", lists.Original);
            LoadListFile(SupportFolderPath + LoadedScript().ProductTitle + ".mtx", lists.Keys);
            const std::string shared = SupportFolderPath + "shared.translations." + language;
            if (FileExists(shared)) LoadLanguageFile(shared);
        }
    } catch (...) {
        language.clear();
        settled = false;
    }
    if (language != CurrentLanguage()) SetCurrentLanguage(language);
    if (!settled) vars_.language.Refresh(language, "Initialization");
}

void TDispatcher::RefreshEngineCache() {
    const TLoadedScript& script = LoadedScript();
    if (script.BuildMode != 3) {
        std::string root = ResolveEngineCache(vars_.allUsers.IsTrue());
        if (!cacheMade_ || root != cacheRoot_ || script.RevisionCode != cacheRevision_) {
            cache_ = root + script.RevisionCode + "\\";
            uninstallLink_ = cache_ + exeFileName_;
            cacheRoot_ = std::move(root);
            cacheRevision_ = script.RevisionCode;
            cacheMade_ = true;
        }
        vars_.uninstallLink.Refresh(uninstallLink_, "Initialization");
        vars_.engineCache.Refresh(cache_, "Initialization");
        return;
    }
    std::string link;
    try {
        const bool machineWide = vars_.allUsers.IsTrue() || IsWindows9x();
        link = UninstallString(machineWide ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, vars_.title.Value());
    } catch (...) {
        link.clear();
    }
    vars_.uninstallLink.Refresh(link, "Initialization");
    vars_.engineCache.Refresh(link.empty() ? "" : ExtractFilePath(link), "Initialization");
}

void TDispatcher::RefreshProgress() {
    const std::string text = vars_.progressText.Value();
    // A value that is no number shows as done, as Set Variable treats it.
    int32_t position = 100;
    if (!TryStrToInt32(vars_.progress.Value(), position)) position = 100;
    if (text == shownProgressText_ && position == shownProgress_) return;
    shownProgressText_ = text;
    shownProgress_ = position;
    SetThreadProgress(text, position, 100, 0);
    // The shown dialog and its taskbar button take the new numbers at once, not only when a
    // worker's refresh timer runs.
    UpdateProgressDialog("$QELT$", false, -1, 0, 0);
    WaitForWorkerStep(nullptr);  // no worker: lets the dialog repaint
}

void TDispatcher::RefreshBeforeStatement() {
    if (!vars_.logged.Holds(SetupLogPath)) {
        const std::string logged = vars_.logged.Value();
        if (logged != SetupLogPath) {
            SetupLogPath = logged;
            SetSetupLogFile(logged);
        }
    }
    SilentMode = vars_.silent.IsTrue();
    if (!vars_.title.Holds(WizardTitle)) WizardTitle = vars_.title.Value();
    WizardTitleOnly = vars_.logo.SameTextAs("TRUE");
    RefreshOverrideCache();
    // The texts change at most once a second: made again only then.
    const std::time_t now = std::time(nullptr);
    if (now != lastClockSecond_) {
        lastClockSecond_ = now;
        lastDate_ = ShortDateText();
        lastTime_ = LongTimeText();
    }
    vars_.date.Refresh(lastDate_, "Initialization");
    vars_.time.Refresh(lastTime_, "Initialization");
    RefreshLanguage();
    RefreshEngineCache();
}

void TDispatcher::StatementLoop() {
    const int32_t count = run_.Count();
    const TLoadedScript& script = LoadedScript();
    // Resolved once: the handler, and whether the statement is a plug-in statement.
    std::vector<TStatementHandler> handlers(count);
    std::vector<uint8_t> plugin(count), runnable(count);
    for (int32_t i = 0; i < count; ++i) {
        handlers[i] = FindCommandHandler(run_.CommandAt(i));
        plugin[i] = script.PluginCommands.IndexOf(run_.CommandAt(i)) >= 0;
        runnable[i] = run_.IsEnabled(i) && run_.CommandAt(i) != "Ignore";
    }
    int32_t current = -1;
    while (!run_.ended_) {
        PumpMessagesIfDue();
        if (EndRunOnSignalCancel(run_, false)) break;
        RefreshBeforeStatement();
        int32_t i;
        if (run_.wizard.active && current >= 0) {
            i = WizardPageWalk(run_, current);
        } else {
            i = std::max(run_.next_, 0);
            while (i < count && !runnable[i]) ++i;
        }
        if (i >= count) break;
        current = i;
        run_.BeginStatement(i);
        const char* abort = vars_.cancelled.IsTrue() ? "TRUE" : "FALSE";
        if (!vars_.abort.Holds(abort)) SetVar("ABORT", abort, "Cancel State");
        if (CurrentDialogWindow != 0) RefreshProgress();
        if (plugin[i])
            RunPluginStatement(run_);
        else if (handlers[i])
            handlers[i](run_);
    }
    // A signal during the last statement, or one whose statement ended the run.
    EndRunOnSignalCancel(run_, run_.ended_);
}

// ---- Entry points ----

namespace {

// "Runtime error in setup script:" with the statement's place and the error's text: into
// the setup log and onto the error stream always, in a box unless the run is silent.
void ShowRuntimeError(const TScriptRun& run, const std::string& shortMessage) {
    // A host folder the engine names in its short form is shown by its real name.
    const std::string message = machine::RealNamesInText(shortMessage);
    const rtl::TStringList& sources = LoadedScript().SourceLocations;
    const int32_t index = run.Index();
    const std::string location = index >= 0 && index < sources.Count() ? sources[index] : std::string();
    const std::string heading = RuntimeMessage(TMessageId::RuntimeErrorInSetupScript);
    const std::string place = StatementLocationText(index);
    // The line on standard error and in the log puts its own colon before the error's text: a
    // heading that ends in one loses it there when no place follows.
    std::string label = heading;
    if (place.empty() && !label.empty() && label.back() == ':') label.pop_back();
    ReportEndingError(message, place.empty() ? label : heading + " " + place);
    if (SilentMode) return;
    if (const auto& taskbar = WorkerWaitServices().SetTaskbarProgressState) taskbar(true, true);
    const std::string text = heading + "\r\r" + "Source File: " + sys::StatementSourceFile(location) + "\r" +
                             "Line Number: " + std::to_string(static_cast<int64_t>(sys::StatementSourceLine(location)) + 1) +
                             "\r\r" + message;
    MessageBoxA(nullptr, text.c_str(), GetWizardCaption().c_str(), MB_OK | MB_ICONERROR);
}

void EjectRoad() {
    if (!ApplyChangesRemovedProduct) SaveRunState(g_run ? g_run->PackagePath() : std::string());
    WriteSetupLog("  </RunScript>");
    FreeScriptLists();
    RemoveSupportFolder();
    WriteSetupLog("  <RemovableMediaPrematureEject>");
    WriteSetupLog("  </RemovableMediaPrematureEject>");
    WriteSetupLog("</Corvana>");
    std::_Exit(ProcessExitCode);
}

}  // namespace

void ExecuteScript(const rtl::TStringList& commands, const rtl::TStringList& identifiers,
                   const rtl::TStringList& disabledFlags, const std::string& packagePath, const TStatementCallback&,
                   const TStatementParamLists& paramLists, const rtl::TStringList& mediaFolders) {
    auto run = std::make_unique<TScriptRun>(commands, identifiers, disabledFlags, packagePath, paramLists,
                                            mediaFolders);
    g_run = run.get();
    struct Forget {
        ~Forget() { g_run = nullptr; }
    } forget;
    TDispatcher dispatcher(*run);
    try {
        if (!dispatcher.Prologue()) {
            // A signal during the prologue's language dialog ends the run as a cancel.
            EndRunOnSignalCancel(*run, true);
            return;
        }
        dispatcher.StatementLoop();
    } catch (const std::exception& e) {
        // What the run changed through the native engine goes back, as at a cancel: the run
        // ends here without its remaining statements. The rollback comes first, before the
        // message (a box waits for its answer, an error stream may be closed).
        const std::string message = e.what();
        try {
            if (const auto& rollback = WorkerWaitServices().RollbackIfEnabled) rollback();
        } catch (const std::exception& again) {
            WriteSetupLog(std::string("    < The rollback ended early: ") + again.what() + " >");
        }
        ShowRuntimeError(*run, message);
        ExitScript();
        ProcessExitCode = kExitScriptRuntimeError;
        return;
    }
    WriteSetupLog("    </qelt>");
    WriteSetupLog("    <ExitScript>");
    ExitScript();
    WriteSetupLog("    </ExitScript>");
    if (IsSetupMediaEjected()) EjectRoad();
}

void ExitScript() {
    g_marker.Release();  // nothing when no marker is held
    CloseScriptTextFile();
    try {
        HideTrayIcon();
    } catch (...) {
    }
    FreeDialogPool();
    // Light-mode setups started without waiting give their files back once they have ended.
    FinishLightModeRuns();
    if (g_run) {
        g_run->WebBlockUrls().Clear();
        g_run->WizardPages().Clear();
        g_run->InstallerPropertyLines().Clear();
    }
}

bool IsSetupMediaEjected() {
    const std::string exeDir = GetVar("EXEDIR");
    if (exeDir.size() < 2 || exeDir[1] != ':') return false;
    const std::string root = exeDir.substr(0, 2) + "\\";
    return GetDriveTypeA(root.c_str()) != DRIVE_FIXED && !DirectoryExists(exeDir);
}

}  // namespace tarvex
