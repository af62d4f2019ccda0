// The pool of runtime dialog forms: one TPoolTemplate per Display Dialog statement, loaded at
// start-up from its definition and rule file, shown by the back end in force. A waited show
// steps the loop and the user's actions until the dialog has a result; with no action left
// while no user can act, the dialog ends as a confirmed cancel, so no unattended run hangs.
#include "script/DialogPool.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "dialogs/DialogPreparation.h"
#include "dialogs/FeatureTree.h"
#include "dialogs/ImageListPool.h"
#include "dialogs/ProgressDialog.h"
#include "dialogs/PoolTemplate.h"
#include "dialogs/WizardServicesImpl.h"
#include "install/SetupLog.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "machine/stores.h"
#include "rtl/strings.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptDispatcher.h"
#include "script/SignalCancel.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "vcl/Backend.h"
#include "vcl/FormFile.h"
#include "vcl/MessageLoop.h"
#include "win32/files.h"
#include "win32/msgbox.h"

namespace tarvex {

bool& UiChosenForRun();  // StartupWindows.cpp
void InstallDisplayLostRoad();  // DisplayLoss.cpp

namespace {

// Window handles of dialogs shown without waiting that the pool does not hold: a fixed base
// plus the key's number.
constexpr int32_t kWindowHandleBase = 0x10000;

struct PoolState {
    std::mutex m;  // guards answers and trace (tests read them from other threads)
    std::deque<std::pair<int32_t, std::string>> answers;
    std::vector<std::string> trace;
    // Main thread only from here.
    std::vector<std::pair<std::string, std::unique_ptr<TPoolTemplate>>> dialogs;
    std::string currentKey;
    TPoolTemplate* visible = nullptr;
    uint32_t visibleWindow = 0;
    uint32_t unpreparedWindow = 0;
    int32_t lastLeft = 0, lastTop = 0;
    int32_t centeredWidth = 0, centeredHeight = 0;
    bool centerNext = true;
    std::string supportFolder;
    // Keys the pool does not hold answer from `answers` (after ResetDialogPool, for runs
    // without start-up); otherwise such a key fails the statement.
    bool scripted = false;
};

// Never destroyed: forms must not outlive the loop and handle table they are registered
// with, and a run that ends without freeing the pool leaves them to the process's end.
PoolState& State() {
    static PoolState& s = *new PoolState;
    return s;
}

void Trace(const std::string& line) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.m);
    s.trace.push_back(line);
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string HostPath(const std::string& windowsPath) {
    if (!windowsPath.empty() && windowsPath[0] == '/') return windowsPath;
    return machine::ResolveAnsi(windowsPath).host.string();
}

// The rule file's lines; a file that cannot be read fails the load.
std::vector<std::string> ReadRuleLines(const std::string& path) {
    std::ifstream in(HostPath(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the rule file " + path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

void LogLine(const std::string& line) { WriteSetupLog("      " + line); }

void ShowHandlerFault(TPoolTemplate& form, const std::string& what) {
    const std::string text = "An error occurred in dialog " + form.Hint() + ": " + what;
    LogLine(text);
    if (!SilentMode)
        vcl::Ui().MessageBox(form.Handle(), text, GetWizardCaption(), MB_OK | MB_ICONERROR);
}

// The machine's current folder, kept and put back around the pool's work.
std::string CurrentFolder() {
    char buffer[MAX_PATH + 1] = {};
    const DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

void RestoreFolder(const std::string& folder) {
    if (!folder.empty() && AnsiDirectoryExists(folder)) SetCurrentDirectoryA(folder.c_str());
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name a shown dialog's picture carries: the definition less ".dfm".
std::string ShotName(const TPoolTemplate& form) {
    std::string name = form.Hint();
    if (name.size() > 4 && rtl::SameText(name.substr(name.size() - 4), ".dfm")) name.resize(name.size() - 4);
    return name;
}

// Shows and focuses the form unless the wizard is in the tray (then its display waits for
// the tray's restore).
void DisplayStep(TPoolTemplate& form) {
    if (WizardInTray) {
        DeferredDialog = &form;
        return;
    }
    DeferredDialog = nullptr;
    vcl::Ui().ShowForm(form);
    form.SetBool("Visible", true);
    form.SetFocus();
    // The focused control is entered as the page comes up: an edit's whole text is selected,
    // so what the user types replaces it.
    if (vcl::TControl* active = form.ActiveControl; active && active != &form) vcl::TUiBackend::EnterControl(*active);
    CurrentDialogWindow = form.Handle();
    vcl::Application().ProcessMessages();
}

// The new dialog is on screen before the old one disappears, and focused again afterwards.
void BringForward(PoolState& s, TPoolTemplate& form, bool wasVisible) {
    form.MayClose = false;
    DisplayStep(form);
    if (wasVisible && IsGlassActive(form, false)) form.SetBool("DoubleBuffered", true);
    if (s.visible && s.visible != &form) {
        TPoolTemplate& old = *s.visible;
        old.MayClose = true;
        if (old.GetBool("Visible")) {
            vcl::Ui().HideForm(old);
            old.SetBool("Visible", false);
        }
        for (uint32_t window : {s.visibleWindow, old.Handle(), s.unpreparedWindow})
            if (window != form.Handle()) HideDialogWindow(window);
        vcl::Application().ProcessMessages();
    }
    s.visible = &form;
    s.visibleWindow = form.Handle();
    DisplayStep(form);
    if (!IsGlassActive(form, false)) form.SetBool("DoubleBuffered", false);
    if (!WizardInTray) vcl::Ui().SaveShot(form, ShotName(form));
}

void HideForm(PoolState& s, TPoolTemplate& form) {
    form.MayClose = true;
    if (form.GetBool("Visible")) {
        vcl::Ui().HideForm(form);
        form.SetBool("Visible", false);
    }
    CurrentDialogWindow = 0;
    for (uint32_t window : {form.Handle(), s.visibleWindow, s.unpreparedWindow}) HideDialogWindow(window);
    vcl::Application().ProcessMessages();
    if (s.visible == &form) {
        s.visible = nullptr;
        s.visibleWindow = 0;
    }
    if (DeferredDialog == &form) DeferredDialog = nullptr;
    s.currentKey.clear();
    s.lastLeft = form.GetInt("Left");
    s.lastTop = form.GetInt("Top");
}

TPoolTemplate* Find(const std::string& key) {
    const std::string k = Upper(key);
    for (auto& [name, form] : State().dialogs)
        if (name == k) return form.get();
    return nullptr;
}

}  // namespace

void CreateDialogPool(const std::string& supportFolder) {
    InstallWizardServices();
    InstallProgressDialogUpdater();
    InstallFeatureSeams();
    PoolState& s = State();
    s.scripted = false;
    s.supportFolder = supportFolder;
    DialogSupportFolder = supportFolder.empty() || supportFolder.back() == '\\' ? supportFolder : supportFolder + "\\";
    s.centerNext = true;
    CreateHostForm();
    s.dialogs.clear();
    s.currentKey.clear();
    s.visible = nullptr;
    s.visibleWindow = s.unpreparedWindow = 0;
    WizardInTray = false;
    vcl::SetUiLog([](const std::string& line) { LogLine(line); });
    // The start-up windows chose the back end of this run already when they exist.
    if (!UiChosenForRun()) vcl::ChooseUi(SilentMode);
    InstallDisplayLostRoad();
    UiChosenForRun() = false;
    SetVar("QELT_IsCancelled", "FALSE", "ShowDesign");
}

void LoadPoolDialog(const std::string& key, const std::string& definitionPath) {
    Trace("load " + key);
    PoolState& s = State();
    const std::string folder = CurrentFolder();
    struct Back {
        std::string folder;
        ~Back() { RestoreFolder(folder); }
    } back{folder};
    if (const std::string defFolder = FolderOf(definitionPath); !defFolder.empty() && AnsiDirectoryExists(defFolder))
        SetCurrentDirectoryA(defFolder.c_str());
    const std::string k = Upper(key);
    auto it = s.dialogs.begin();
    for (; it != s.dialogs.end(); ++it)
        if (it->first == k) break;
    if (it == s.dialogs.end()) {
        s.dialogs.emplace_back(k, nullptr);
        it = std::prev(s.dialogs.end());
    } else if (it->second) {
        TPoolTemplate* old = it->second.get();
        if (old->GetBool("Visible")) vcl::Ui().HideForm(*old);
        if (s.visible == old) {
            s.visible = nullptr;
            s.visibleWindow = 0;
        }
        if (DeferredDialog == old) DeferredDialog = nullptr;
        it->second.reset();
        vcl::Application().ProcessMessages();
    }
    std::unique_ptr<TPoolTemplate> form;
    try {
        form = std::make_unique<TPoolTemplate>(definitionPath);
    } catch (const vcl::EFormFileError& e) {
        throw std::runtime_error("the dialog definition " + definitionPath + " cannot be loaded" +
                                 (e.Component().empty() ? "" : " (component " + e.Component() + ")") + ": " +
                                 e.what());
    }
    form->RuleLines = rtl::ToCommaText(ReadRuleLines(definitionPath + ".zetf"));
    vcl::Ui().FormCreated(*form);
    it->second = std::move(form);
}

std::string GetDialogDefinitionPath(const std::string& name) { return SupportFolderPath + name + ".dfm"; }

void FreeDialogPool() {
    Trace("free");
    PoolState& s = State();
    s.visible = nullptr;
    s.visibleWindow = 0;
    s.unpreparedWindow = 0;
    DeferredDialog = nullptr;
    for (auto& entry : s.dialogs) entry.second.reset();  // in list order
    s.dialogs.clear();
    FreeHostForm();
    ClearDialogTexts();
}

void PrepareDialog(const std::string& key) {
    Trace("prepare " + key);
    if (SilentMode) return;
    if (TPoolTemplate* form = Find(key)) PrepareDialogForm(*form);
}

void UnprepareDialog(const std::string& key) {
    Trace("unprepare " + key);
    if (SilentMode) return;
    TPoolTemplate* form = Find(key);
    if (!form) return;
    State().unpreparedWindow = form->Handle();
    UnprepareDialogForm(*form);
}

int32_t ShowPoolDialog(const std::string& key, std::string& jumpTarget, bool wait) {
    Trace("show " + key + (wait ? "" : " nowait"));
    jumpTarget.clear();
    PoolState& s = State();
    SetVar("QELT_IsCancelled", "FALSE", "ShowDesign");
    s.currentKey = key;
    if (SilentMode) return kDialogResultNext;

    TPoolTemplate* form = Find(key);
    if (!form) {
        if (!s.scripted) throw std::runtime_error("No dialog is loaded for the Display Dialog statement " + key);
        // Runs that skipped start-up (tests): the scripted answers.
        s.currentKey.clear();
        if (!wait) return kWindowHandleBase + static_cast<int32_t>(std::stol(key));
        std::lock_guard<std::mutex> g(s.m);
        if (s.answers.empty()) return kDialogResultNext;
        auto [result, target] = std::move(s.answers.front());
        s.answers.pop_front();
        jumpTarget = std::move(target);
        return result;
    }

    const std::string folder = CurrentFolder();
    if (!s.supportFolder.empty() && AnsiDirectoryExists(s.supportFolder)) SetCurrentDirectoryA(s.supportFolder.c_str());
    const bool wasVisible = form->GetBool("Visible");

    // Placement: centred on the screen's work area (the real screen's on a display) when
    // the size differs from the one last centred, else where the previous dialog stood. A
    // dialog larger than the area keeps its top left corner, and so its title bar, on it.
    // The window's size: a definition may give only its client size (the outer size is the
    // larger of the two where both are given).
    const int32_t width = std::max(form->GetInt("Width"), form->GetInt("ClientWidth"));
    const int32_t height = std::max(form->GetInt("Height"), form->GetInt("ClientHeight"));
    if (!s.centerNext && (width != s.centeredWidth || height != s.centeredHeight)) s.centerNext = true;
    if (s.centerNext) {
        const vcl::TUiBackend::TScreenArea area = vcl::Ui().ScreenArea();
        form->SetInt("Left", area.left + std::max(0, (area.width - width) / 2));
        form->SetInt("Top", area.top + std::max(0, (area.height - height) / 2));
        s.centeredWidth = width;
        s.centeredHeight = height;
    } else {
        form->SetInt("Left", s.lastLeft);
        form->SetInt("Top", s.lastTop);
    }
    s.centerNext = false;
    SetVar("QELT_IsCancelled", "FALSE", "ShowDesign");
    form->RecreateWnd();
    form->ExStyle |= WS_EX_APPWINDOW;
    form->FormShow();

    int32_t result = 0;
    if (wait) {
        form->ResultCode = kResultWaiting;
        BringForward(s, *form, wasVisible);
        while (form->ResultCode == kResultWaiting) {
            vcl::Application().ProcessMessages();
            if (form->ResultCode != kResultWaiting) break;
            if (SignalCancelRequested()) {
                // A signal cancelled the run: the page ends as a confirmed cancel.
                LogLine("Dialog " + form->Hint() + " ends on the run's cancel by a signal");
                SetVar("QELT_IsCancelled", "TRUE", "ShowDesign");
                form->ResultCode = kDialogResultCancel;
                break;
            }
            if (vcl::Ui().FormWindowGone(*form)) {
                // Its window was destroyed from outside (a window manager's close that took
                // no refusal): nobody can answer the page any more.
                LogLine("Dialog " + form->Hint() + " lost its window: cancelled");
                SetVar("QELT_IsCancelled", "TRUE", "ShowDesign");
                form->ResultCode = kDialogResultCancel;
                break;
            }
            if (WizardInTray && vcl::Ui().UserCanAct()) {
                // Displayed by the tray's restore; meanwhile the loop runs.
                vcl::Application().HandleMessage(true);
                continue;
            }
            bool acted = false;
            try {
                acted = vcl::Ui().PerformNextAction(*form);
            } catch (const std::exception& e) {
                ShowHandlerFault(*form, e.what());
                acted = true;
            }
            if (acted) continue;
            if (vcl::Ui().UserCanAct()) {
                // The page waits for what comes: the window system's events, a posted call, a
                // due timer, the run's cancel (each wakes the wait).
                vcl::Application().HandleMessage(true);
                continue;
            }
            LogLine("Dialog " + form->Hint() + " waits with no user action left and no user to act: cancelled");
            SetVar("QELT_IsCancelled", "TRUE", "ShowDesign");
            form->ResultCode = kDialogResultCancel;
        }
        result = form->ResultCode;
        if (result == kDialogResultJump) jumpTarget = form->JumpTarget;
        s.currentKey.clear();
    } else {
        result = static_cast<int32_t>(form->Handle());
        BringForward(s, *form, wasVisible);
    }
    s.lastLeft = form->GetInt("Left");
    s.lastTop = form->GetInt("Top");
    RestoreFolder(folder);
    return result;
}

void HidePoolDialog(const std::string& key) {
    Trace("hide " + key);
    PoolState& s = State();
    const std::string current = s.currentKey;
    TPoolTemplate* visible = s.visible;
    if (TPoolTemplate* form = Find(current)) HideForm(s, *form);
    if (TPoolTemplate* form = Find(key)) HideForm(s, *form);
    // A waited show empties the current key, so the dialog it left on screen is found
    // through the visible one.
    if (visible && visible == s.visible) HideForm(s, *visible);
}

void LockDialogWindowUpdate(uint32_t window) {
    machine::RecordAction("window", "LockWindowUpdate " + std::to_string(window));
}

void QueuePoolDialogResult(int32_t result, const std::string& jumpTarget) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.m);
    s.answers.emplace_back(result, jumpTarget);
}

std::vector<std::string> PoolDialogTrace() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.m);
    return s.trace;
}

void ResetDialogPool() {
    auto& s = State();
    {
        std::lock_guard<std::mutex> g(s.m);
        s.answers.clear();
        s.trace.clear();
    }
    s.visible = nullptr;
    s.visibleWindow = 0;
    s.unpreparedWindow = 0;
    s.dialogs.clear();
    s.currentKey.clear();
    s.centerNext = true;
    s.lastLeft = s.lastTop = s.centeredWidth = s.centeredHeight = 0;
    s.scripted = true;
    WizardInTray = false;
    FreeHostForm();
    ClearDialogTexts();
}

vcl::TForm* FindPoolDialog(const std::string& key) { return Find(key); }
std::string GetCurrentDialogName() { return State().currentKey; }

}  // namespace tarvex
