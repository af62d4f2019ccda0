// Plug-in statements: finding the library, the call on a worker thread, the import of the
// variable set the plug-in returns.
#include "statements/PluginStatements.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "install/NativeEngine.h"
#include "install/SetupLog.h"
#include "rtl/exceptions.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "statements/StatementRoads.h"
#include "system/FileUtils.h"
#include "system/uRegEx.h"
#include "win32/library.h"
#include "win32/msgbox.h"
#include "win32/sysinfo.h"

namespace tarvex {

int32_t PluginCell = 0;

namespace {

constexpr const char* kMsiExecLibrary = "kMSIExec.dll";
constexpr const char* kMissingLibraryText =
    "Unable to load plug-in library. Please rebuild your project and make sure all required plug-ins are "
    "installed.";

// The plug-in call in progress, for a callback made from a thread the plug-in started itself.
std::atomic<TScriptThread*> g_running{nullptr};

HWND OwnerHandle(uint32_t window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }

bool IsMsiExecLibrary(const std::string& path) { return rtl::SameText(ExtractFileName(path), kMsiExecLibrary); }

bool IsWindows9x() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

bool HasSetupData(const std::string& folder) {
    return !folder.empty() && FileExists(sys::IncludeBackslash(folder) + SetupDataFile());
}

void TaskbarState(bool interrupted, bool error) {
    const auto& taskbar = WorkerWaitServices().SetTaskbarProgressState;
    if (taskbar) taskbar(interrupted, error);
}

// Build mode 3: the installed product's folder, the "/p=" folder or the data folder
// becomes the folder the payload is read from.
void LookUpSources() {
    std::string source;
    try {
        const HKEY root = IsTrueText(GetVar("ALLUSERS")) || IsWindows9x() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        std::string text;
        DWORD error = 0;
        if (sys::RegReadString(root, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + GetVar("TITLE"),
                               "UninstallString", error, text)) {
            if (const size_t first = text.find('"'); first != std::string::npos) text.erase(first, 1);
            if (const size_t next = text.find('"'); next != std::string::npos) text.erase(next);
            source = sys::IncludeBackslash(ExtractFilePath(text));
        }
    } catch (...) {
        source.clear();
    }
    if (!DataFolderSwitch.empty()) source = sys::IncludeBackslash(DataFolderSwitch);
    if (HasSetupData(DataFolder)) source = DataFolder;
    DataFolder = source;
    SetPayloadFolder(source);
}

// Asks the user for the setup sources until a folder holding the setup data (or its "data\"
// folder) is chosen; false when cancelled (at once in a silent run).
bool SearchSources() {
    for (;;) {
        if (SilentMode) return false;
        TaskbarState(true, false);
        std::string chosen;
        const bool picked = sys::BrowseForFolder(RuntimeMessage(TMessageId::LocateOriginalSources), u"", chosen,
                                                 OwnerHandle(CurrentDialogWindow));
        TaskbarState(false, false);
        if (!picked || chosen.empty()) return false;
        std::string folder = sys::IncludeBackslash(chosen);
        if (!HasSetupData(folder)) {
            if (!HasSetupData(folder + "data\\")) continue;
            folder += "data\\";
        }
        DataFolder = folder;
        SetPayloadFolder(folder);
        return true;
    }
}

// The library's path; false when the run ends before the call.
bool FindLibrary(TScriptRun& run, std::string& path) {
    const std::string& media = run.MediaFolder();
    const std::string library = run.Param(2);
    if (media.empty()) {
        path = SupportFolderPath + ExtractFileName(library);
        return true;
    }
    const int32_t buildMode = LoadedScript().BuildMode;
    if (buildMode == 2) {
        if (!PayloadWebMediaStep(run)) return false;
        path = PayloadFolder() + media + library;
        return true;
    }
    path = PayloadFolder() + media + library;
    if (buildMode == 3 && !win32::LibraryFileExists(path.c_str())) {
        LookUpSources();
        path = PayloadFolder() + media + library;
    }
    if (win32::LibraryFileExists(path.c_str())) return true;
    if (SearchSources()) {
        path = PayloadFolder() + media + library;
    } else if (IsTrueText(GetVar("ABORTONERROR"))) {
        throw rtl::Exception(RuntimeMessage(TMessageId::OriginalSourcesNotFound));
    }
    return true;
}

// File-system redirection off and the registry view of the target for the main thread while
// the plug-in runs, unless the library is the installer helper on Windows 7 or later.
class TPluginRedirection {
public:
    explicit TPluginRedirection(const std::string& path)
        : active_(!(IsMsiExecLibrary(path) && WindowsVersion() >= 601)) {
        if (!active_) return;
        sys::DisableFsRedirection(false);
        sys::SetRegistryViewForTarget();
    }
    ~TPluginRedirection() {
        if (!active_) return;
        sys::ResetRegistryView();
        sys::RevertFsRedirection(false);
    }
    TPluginRedirection(const TPluginRedirection&) = delete;
    TPluginRedirection& operator=(const TPluginRedirection&) = delete;

private:
    bool active_;
};

// A library loaded for one call and unloaded after it.
class TLoadedPlugin {
public:
    explicit TLoadedPlugin(const std::string& path) : module_(LoadLibraryA(path.c_str())) {}
    ~TLoadedPlugin() {
        if (module_) FreeLibrary(module_);
    }
    TLoadedPlugin(const TLoadedPlugin&) = delete;
    TLoadedPlugin& operator=(const TLoadedPlugin&) = delete;

    TRunTimeExecute Entry() const {
        return module_ ? reinterpret_cast<TRunTimeExecute>(GetProcAddress(module_, "RunTimeExecute")) : nullptr;
    }

private:
    HMODULE module_;
};

}  // namespace

int32_t ExecutePlugin(HWND owner, const std::string& library, const std::string& variables,
                      const std::string& parameter, TPluginProgress progress, int32_t* cell, std::string& result) {
    const TLoadedPlugin plugin(library);
    const TRunTimeExecute execute = plugin.Entry();
    if (!execute) return -1;
    int32_t length = -1;
    try {
        length = execute(owner, variables.c_str(), parameter.c_str(), progress, cell, nullptr);
    } catch (...) {
        return -1;
    }
    // Any other negative length leaves no room for a text: the plug-in gave none.
    if (length < 0) return length;
    try {
        std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
        execute(owner, variables.c_str(), parameter.c_str(), progress, cell, buffer.data());
        // The text ends at its first zero, and at the end of the buffer at the latest.
        result.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    } catch (...) {
        // A failed second call leaves the result as it was.
    }
    return length;
}

bool TScriptThread::Progress(int32_t percent, const std::string& text) {
    ReportProgress(text, percent, 100, 1);
    return !Terminated();
}

bool ScriptThreadProgress(int32_t percent, const char* text) {
    TScriptThread* thread = dynamic_cast<TScriptThread*>(rtl::TThread::CurrentThread());
    if (!thread) thread = g_running.load();
    if (!thread) return false;
    return thread->Progress(percent, text ? text : "");
}

void TScriptThread::Work() {
    // Before Windows 7 the installer helper runs with redirection off on its own thread.
    const bool redirect = IsMsiExecLibrary(LibraryPath) && WindowsVersion() < 601;
    if (redirect) sys::DisableFsRedirection(true);
    struct Revert {
        bool on;
        ~Revert() {
            if (on) sys::RevertFsRedirection(true);
        }
    } revert{redirect};
    std::string result;
    const int32_t answer =
        ExecutePlugin(OwnerHandle(OwnerWindow), LibraryPath, VariablesText, Parameter, ScriptThreadProgress,
                      &PluginCell, result);
    WriteResults([&] { Result = answer == -1 ? VariablesText : result; });
}

void RunPluginStatement(TScriptRun& run) {
    std::string path;
    if (!FindLibrary(run, path)) return;

    auto worker = std::make_shared<TScriptThread>();
    worker->LibraryPath = path;
    worker->VariablesText = ExportVariables();
    worker->Parameter = run.Param(1);

    if (!win32::LibraryFileExists(path.c_str())) {
        WriteSetupLog("    Plug-in library not found, statement skipped: " + path);
        if (!SilentMode) {
            TaskbarState(true, false);
            const std::string text = std::string(kMissingLibraryText) + "\r\rAction skipped";
            MessageBoxA(OwnerHandle(CurrentDialogWindow), text.c_str(), GetWizardCaption().c_str(), MB_ICONERROR);
            TaskbarState(false, false);
        }
        // A setup that must stop on errors does not go on without the plug-in's work.
        if (IsTrueText(GetVar("ABORTONERROR"))) throw rtl::Exception(RuntimeMessage(TMessageId::GeneralSetupFailure));
        return;
    }

    worker->OwnerWindow = CurrentDialogWindow;
    TWaitOutcome outcome;
    {
        TPluginRedirection redirection(path);
        g_running = worker.get();
        struct Forget {
            ~Forget() { g_running = nullptr; }
        } forget;
        outcome = RunWorkerWait(worker);
    }
    if (outcome == TWaitOutcome::EndRun) {
        run.EndRun();
        return;
    }
    // Read once the worker is done or given up (then it writes nothing more).
    const std::string result = worker->Result;
    if (result.empty()) {
        if (IsTrueText(GetVar("ABORTONERROR"))) throw rtl::Exception(RuntimeMessage(TMessageId::GeneralSetupFailure));
        return;
    }
    // A cancel let pass during this call outlives the import of the plug-in's set.
    const bool cancelled = outcome == TWaitOutcome::CancelPassed;
    const std::string abortedOnError = GetVar("ABORTEDONERROR");
    const std::string isCancelled = GetVar("QELT_IsCancelled");
    ImportVariables(result);
    if (cancelled) {
        VariableStore().SetValue("ABORTEDONERROR", abortedOnError);
        VariableStore().SetValue("QELT_IsCancelled", isCancelled);
    }
}

}  // namespace tarvex
