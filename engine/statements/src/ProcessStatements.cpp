// Process, restore-point, media center, games explorer and engine-state statements. All
// work directly: nothing is queued for the native engine or the installer.
#include "statements/ProcessStatements.h"

#include <cstdint>
#include <string>

#include "install/Bootstrap.h"
#include "install/MsiProperties.h"
#include "install/ProductState.h"
#include "rtl/strings.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/SavedState.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "statements/RedirectionOff.h"
#include "statements/StatementRoads.h"
#include "system/GameUX.h"
#include "system/kscriptexec.h"
#include "system/uRegEx.h"
#include "system/uSystemRestore.h"
#include "win32/registry.h"

namespace tarvex {

namespace {

// ---- processes and windows ----

void CheckProcessStatement(TScriptRun& run) {
    // The name is expanded, but the second parameter is passed on as written because it names the
    // variable that receives TRUE or FALSE.
    const std::string name = ExpandVars(run.Param(1));
    SetResultVariable(run.Param(2), run.Command(), sys::IsProcessRunning(name) ? "TRUE" : "FALSE");
}

// The result tells whether the name is gone afterwards, not whether something was ended: a process
// that was not running to begin with also gives TRUE. Without a result variable the process is
// still ended and nothing is stored.
void TerminateProcessStatement(TScriptRun& run) {
    const std::string name = ExpandVars(run.Param(1));
    const std::string variable = run.Param(2);
    const std::string origin = run.Command() + " Action";
    // An existing variable is not redefined here, so it keeps its former value until the SetVar at
    // the end.
    if (!variable.empty() && !IsVarDefined(variable)) DefineVar(rtl::AnsiUpperCase(variable), "", origin);
    std::string result = "TRUE";
    if (sys::IsProcessRunning(name)) {
        // This privilege lets an administrator open processes of other accounts, so it has to be
        // enabled before the kill.
        sys::EnablePrivilege("SeDebugPrivilege", 1);
        // The first process of that name is ended; the call waits up to 3141 ms for it to have ended.
        const bool started = sys::KillProcessRemote(sys::GetProcessIdByName(name), 0);
        // The name is looked up again after the kill. With two processes of the same name running,
        // the first is ended, the second is still found and the result is FALSE.
        result = started && !sys::IsProcessRunning(name) ? "TRUE" : "FALSE";
    }
    if (!variable.empty()) SetVar(variable, result, origin);
}

// The script gives the title first and the window class second, while the call takes them the
// other way round. No result is stored, so the script is not told whether a window was closed.
void TerminateProgramStatement(TScriptRun& run) {
    const std::string title = PathParam(run, 1);
    const std::string windowClass = PathParam(run, 2);
    // One window per call: up to ten windows that close between the calls.
    for (int32_t i = 0; i < 10; ++i) sys::CloseWindowsByText(windowClass, title, true);
}

// ---- restore points ----

// A whole number: digits with an optional sign, small enough for a sequence number.
bool WholeNumber(const std::string& text, int64_t& value) {
    // The sign is left out of the digit count: "-12" starts at index 1, and a lone "-" has no
    // digits and is refused just like empty text.
    const size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // Eighteen digits fit into int64_t, whose largest value has nineteen, so the std::stoll below
    // cannot overflow or throw. On false, value is left untouched.
    if (text.size() == start || text.size() - start > 18) return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    value = std::stoll(text);
    return true;
}

// One statement with two forms, chosen by the first parameter. True begins a restore point and
// stores its sequence number, the number that the other form takes as its sixth parameter to end
// the point.
void SystemRestoreStatement(TScriptRun& run) {
    if (IsTrueText(ExpandVars(run.Param(1)))) {
        const std::string variable = run.Param(3);
        const std::string origin = run.Command() + " Action";
        if (!variable.empty() && !IsVarDefined(variable)) DefineVar(rtl::AnsiUpperCase(variable), "", origin);
        const std::string description = TranslatedParam(run, 4, 1);
        const int64_t sequence = sys::BeginRestorePoint(description, RestorePointKind(run.Param(5)));
        // Read directly after the begin call, so that the text belongs to this restore point.
        const std::string status = sys::RestoreStatusText();
        // The variable holds either a number or a message: an empty status stores the sequence,
        // such as "57", and any other status is stored in its place.
        if (!variable.empty()) SetVar(variable, status.empty() ? std::to_string(sequence) : status, origin);
        return;
    }
    int64_t sequence = 0;
    // Text that is not a whole number, empty text included, ends the statement before any restore
    // point is touched.
    if (!WholeNumber(ExpandVars(run.Param(6)), sequence)) return;
    // The point is ended first, and is deleted as well only when the seventh parameter is true.
    sys::EndRestorePoint(sequence, false);
    if (IsTrueText(ExpandVars(run.Param(7)))) sys::DeleteRestorePoint(sequence);
}

// ---- media center ----

constexpr const char* kMediaCenterApplications =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Media Center\\Extensibility\\Applications\\";
// Like the applications root, this ends in a backslash, so the id can be appended directly as the
// name of the subkey.
constexpr const char* kMediaCenterStartMenu =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Media Center\\Extensibility\\Categories\\Start Menu\\";
// The same for every entry created here; it is not taken from the clock.
constexpr uint32_t kMediaCenterTimeStamp = 141509460;

// Redirection off and the registry view of the target platform for one statement.
class TTargetRegistryView {
public:
    TTargetRegistryView() { sys::SetRegistryViewForTarget(); }
    ~TTargetRegistryView() { sys::ResetRegistryView(); }
    TTargetRegistryView(const TTargetRegistryView&) = delete;
    TTargetRegistryView& operator=(const TTargetRegistryView&) = delete;

private:
    // As a member it is constructed before the constructor body and destroyed after the destructor
    // body. Redirection is therefore off before the view is switched, and comes back only after
    // the view has been reset.
    TRedirectionOff redirection_;
};

// Opens a key below HKEY_LOCAL_MACHINE for writing, creating it when missing, and closes it at the
// end of the scope. Test the object before calling String or DWord, since a failed open leaves a
// null handle.
class TOpenKey {
public:
    explicit TOpenKey(const std::string& path) {
        // The view flag is read at this moment, so a TTargetRegistryView must already exist when
        // the key is opened.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE | sys::RegViewFlag,
                            nullptr, &key_, nullptr) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~TOpenKey() {
        if (key_) RegCloseKey(key_);
    }
    TOpenKey(const TOpenKey&) = delete;
    TOpenKey& operator=(const TOpenKey&) = delete;
    explicit operator bool() const { return key_ != nullptr; }

    void String(const char* name, const std::string& text) {
        // The length of a REG_SZ value includes the terminating zero, hence the extra one: "Game"
        // is written as 5 bytes.
        RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }
    void DWord(const char* name, uint32_t value) {
        RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }

private:
    HKEY key_ = nullptr;
};

// Writes two keys under the same id: the application itself, then its start menu entry, which
// refers back to it through "AppId". The entry is not attempted when the application key cannot be
// opened.
void CreateMediaCenterStatement(TScriptRun& run) {
    const std::string program = PathParam(run, 1);
    const std::string context = ExpandVars(run.Param(2));
    const std::string image = PathParam(run, 3);
    const std::string id = ExpandVars(run.Param(4));
    const std::string title = TranslatedParam(run, 5, 1);
    // Declared ahead of both keys, so it outlives them and they are opened and closed under the
    // target's view.
    TTargetRegistryView view;
    {
        TOpenKey app(kMediaCenterApplications + id);
        if (!app) return;
        app.String("Title", title);
    }
    TOpenKey entry(kMediaCenterStartMenu + id);
    if (!entry) return;
    entry.String("AppId", id);
    entry.String("Title", title);
    entry.String("Run", program);
    if (!context.empty()) entry.String("Context", context);
    if (!image.empty()) entry.String("ImageUrl", image);
    entry.DWord("TimeStamp", kMediaCenterTimeStamp);
}

// Removes the keys in the reverse order of their creation, so that no menu entry is left pointing
// to an application already gone. A key that does not exist is skipped.
void DeleteMediaCenterStatement(TScriptRun& run) {
    const std::string id = ExpandVars(run.Param(1));
    TTargetRegistryView view;
    DWORD error = 0;
    for (const char* root : {kMediaCenterStartMenu, kMediaCenterApplications}) {
        const std::string key = root + id;
        if (sys::RegKeyExists(HKEY_LOCAL_MACHINE, key)) sys::RegRemoveKey(HKEY_LOCAL_MACHINE, key, error);
    }
}

// ---- games explorer ----

// The library is written into the support folder at the first of these statements in a run.
void CreateGamesExplorerStatement(TScriptRun& run) {
    const std::string definition = PathParam(run, 1);
    const std::string folder = PathParam(run, 2);
    TRedirectionOff redirection;
    // The delete statement makes the same call, because either of the two may be the first in a
    // run.
    sys::ExtractGameExplorerHelper(SupportFolderPath);
    // Any value of ALLUSERS other than TRUE registers the game for the current user only.
    const int32_t scope =
        rtl::SameText(GetVar("ALLUSERS"), "TRUE") ? sys::kGameScopeAllUsers : sys::kGameScopeCurrentUser;
    sys::RegisterGameWithExplorer(definition, folder, scope);
}

void DeleteGamesExplorerStatement(TScriptRun& run) {
    const std::string definition = PathParam(run, 1);
    TRedirectionOff redirection;
    sys::ExtractGameExplorerHelper(SupportFolderPath);
    sys::UnregisterGameFromExplorer(definition);
}

// ---- engine state ----

void IsMsiSetupInstalledStatement(TScriptRun& run) {
    const std::string productCode = PathParam(run, 1);
    const std::string variable = run.Param(2);
    // Without a variable there is nowhere to put the answer, so the product is not queried at all.
    if (variable.empty()) return;
    if (!IsVarDefined(variable)) DefineVar(rtl::AnsiUpperCase(variable), "", run.Command() + " Action");
    // Only the installed state counts; any other state the query returns is stored as FALSE.
    const bool installed = GetProductState(productCode) == kProductStateInstalled;
    SetVar(variable, installed ? "TRUE" : "FALSE", "MsiQueryProductState");
}

void Set64BitModeStatement(TScriptRun& run) {
    // Tested in this order: the last that reads exactly TRUE wins.
    static const char* const platforms[] = {"Win32", "ia64", "x64"};
    // Parameters are compared unexpanded. If the first and third are both TRUE, the platform is
    // set to Win32 and then to x64, which stays; if none is TRUE, it remains unchanged.
    for (int32_t n = 1; n <= 3; ++n)
        if (run.Param(n) == "TRUE") SetTargetPlatform(platforms[n - 1]);
}

// Gives the loaded script a new product code and revision code, so that this run installs as a
// separate instance. It acts only when NEWINSTANCE is true.
void TransformInstanceStatement(TScriptRun& run) {
    if (!IsTrueText(GetVar("NEWINSTANCE"))) return;
    const std::string package = run.PackagePath();
    // A patch file with the package's base name beside it, such as setup.msp next to setup.msi,
    // leaves the codes as they are.
    if (!package.empty() && FileExists(ExtractFilePath(package) + ExtractFileNameNoExt(package) + ".msp")) return;
    TLoadedScript& script = LoadedScript();
    const std::string productCode = sys::NewGuidStringUpper();
    const std::string revisionCode = sys::NewGuidStringUpper();
    // Both codes are generated before either is stored, so a failure cannot leave the script with
    // one new code and one old one.
    if (productCode.empty() || revisionCode.empty()) return;
    script.ProductCode = productCode;
    script.RevisionCode = revisionCode;
    MsiNewInstance = true;
    // Comes last, so that the bootstrap runs with the new codes and the instance flag in place.
    RunBootstrap();
}

void SaveFeatureSelectionsStatement(TScriptRun& run) {
    const std::string file = ExpandVars(run.Param(1));
    // Saving and loading both switch redirection off, so a path below the system folder means the
    // same file in both.
    TRedirectionOff redirection;
    SaveSavedState(file, true, true);
}

void LoadFeatureSelectionsStatement(TScriptRun& run) {
    const std::string file = ExpandVars(run.Param(1));
    TRedirectionOff redirection;
    LoadSavedState(file, true);
}

}  // namespace

// Compares the parameter exactly as written: "1" gives 12, while empty text, " 1" or an unlisted
// number gives 0.
uint32_t RestorePointKind(const std::string& kindNumber) {
    if (kindNumber == "1") return 12;
    if (kindNumber == "2") return 1;
    if (kindNumber == "3") return 10;
    return 0;
}

std::span<const TCommandEntry> ProcessStatementRows() {
    // The table is static because the returned span only points to it and must stay valid after
    // the return.
    static constexpr TCommandEntry rows[] = {
        {"Check Process", CheckProcessStatement},
        {"Terminate Process", TerminateProcessStatement},
        {"Terminate Program", TerminateProgramStatement},
        {"System Restore", SystemRestoreStatement},
        {"Create Media Center", CreateMediaCenterStatement},
        {"Delete Media Center", DeleteMediaCenterStatement},
        {"Create Games Explorer", CreateGamesExplorerStatement},
        {"Delete Games Explorer", DeleteGamesExplorerStatement},
        {"Is MSI Setup Installed", IsMsiSetupInstalledStatement},
        {"Set 64 Bit Mode", Set64BitModeStatement},
        {"Transform Instance", TransformInstanceStatement},
        {"Save Feature Selections", SaveFeatureSelectionsStatement},
        {"Load Feature Selections", LoadFeatureSelectionsStatement},
    };
    return rows;
}

}  // namespace tarvex
