// Message boxes, balloons, the tray and the reboot statements. Boxes, balloons and the tray
// go through the form layer's back end; a restart is asked of Windows, which the machine
// records.
#include "statements/MessageStatements.h"

#include <string>

#include "dialogs/ImageListPool.h"
#include "dialogs/PoolTemplate.h"
#include "install/SecretValues.h"
#include "script/CompiledScript.h"
#include "script/DispatcherSeams.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "statements/StatementRoads.h"
#include "system/WidePaths.h"
#include "system/kscriptexec.h"
#include "vcl/Backend.h"
#include "vcl/HostForm.h"
#include "vcl/Tray.h"
#include "win32/cmdline.h"
#include "win32/desktop.h"
#include "win32/msgbox.h"
#include "win32/registry.h"

namespace tarvex {

namespace {

// ---- MessageBox ----

void MessageBoxStatement(TScriptRun& run) {
    const std::string caption = TranslatedParam(run, 1, 1);
    const std::string text = TranslatedParam(run, 2, 2);
    const uint32_t flags = MessageBoxFlags(ScriptStrToInt(run.Param(3)), ScriptStrToInt(run.Param(4)));
    if (SilentMode) return;
    // The error state for the single OK button with the error icon; paused for every other box.
    sys::SetTaskbarProgressState(true, flags == MB_ICONERROR, false);
    vcl::TUiBackend& ui = vcl::Ui();
    int answer = ui.MessageBox(CurrentDialogWindow, text, caption, flags);
    // The owner may be gone: the same box again without one.
    if (answer == 0) answer = ui.MessageBox(0, text, caption, flags);
    sys::SetTaskbarProgressState(false, false, false);
    SetResultVariable(run.Param(5), run.Command(), MessageBoxResultWord(answer));
}

// ---- MessageBalloon ----

void MessageBalloonStatement(TScriptRun& run) {
    const std::string title = TranslatedParam(run, 1, 1);
    const std::string text = TranslatedParam(run, 2, 2);
    const int32_t icon = ScriptStrToInt(run.Param(3));
    const uint32_t timeout = BalloonTimeout(run.Param(4));
    if (SilentMode) return;
    vcl::TTrayIcon& tray = Tray();
    tray.BalloonHint = text;
    tray.BalloonTitle = title;
    tray.BalloonFlags = icon == 1 ? vcl::bfWarning : icon == 2 ? vcl::bfError : vcl::bfInfo;
    tray.BalloonTimeout = timeout;
    tray.Hint = GetVar("TITLE");
    tray.SetVisible(true);
    if (TImageListPool* host = HostForm()) host->TrayVisible = true;
    sys::SetTaskbarProgressState(true, false, false);
    // Win7Timer's tick puts the taskbar button back once the balloon has gone.
    if (TImageListPool* host = HostForm()) {
        host->Win7Timer().SetInterval(timeout);
        host->Win7Timer().SetEnabled(true);
    }
    if (IsWindowsMeOrLater()) {
        tray.ShowBalloonHint();
        return;
    }
    vcl::TTrayIcon& older = TrayEx();
    older.BalloonHint = text;
    older.BalloonTitle = title;
    older.BalloonFlags = icon == 1 ? 3 : icon == 2 ? 0 : 1;
    older.BalloonTimeout = timeout;
    older.ShowBalloonHint();
}

// ---- System Tray ----

void ShowTrayIcon() {
    vcl::TTrayIcon& tray = Tray();
    tray.Hint = GetVar("TITLE");
    tray.SetVisible(true);
    if (TImageListPool* host = HostForm()) host->TrayVisible = true;
    sys::SetTaskbarOverlay(true, false);
}

void RestoreWizard() {
    // A dialog displayed while the wizard was in the tray comes up now.
    if (WizardInTray) ShowDeferredDialog();
    WizardInTray = false;
    if (CurrentDialogWindow == 0) return;
    ShowDialogWindow(CurrentDialogWindow);
    BringDialogToTop(CurrentDialogWindow);
    SendDialogSysCommand(CurrentDialogWindow, SC_RESTORE);
    SetForegroundDialog(CurrentDialogWindow);
}

void SystemTrayStatement(TScriptRun& run) {
    // Only the exact text "TRUE" counts.
    const auto on = [&run](int32_t n) { return run.Param(n) == "TRUE"; };
    if (on(1)) {
        if (!SilentMode) ShowTrayIcon();
        SendWizardToTray();
    }
    if (on(2) && !SilentMode) ShowTrayIcon();
    if (on(3)) RestoreWizard();
    if (on(4)) {
        try {
            HideTrayIcon();
        } catch (...) {
        }
        sys::SetTaskbarOverlay(false, false);
        RestoreWizard();
    }
}

// ---- reboot ----

void RebootComputerStatement(TScriptRun& run) {
    sys::ExitWindowsPrivileged(EWX_REBOOT);
    run.EndRun();
}

namespace {

// The command-line tail without its secrets: an argument NAME=VALUE whose name holds a secret,
// or any argument that holds a secret's value, is left out. The registry value is readable by
// others and outlives the run; the resumed run asks for the secret again (its wizard, or the
// command line of whoever starts it).
std::string TailWithoutSecrets(const std::string& tail) {
    std::string out;
    size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        if (i >= tail.size()) break;
        // One argument: up to a blank outside double quotes.
        const size_t start = i;
        bool quoted = false;
        while (i < tail.size() && (quoted || (tail[i] != ' ' && tail[i] != '\t'))) {
            if (tail[i] == '"') quoted = !quoted;
            ++i;
        }
        const std::string argument = tail.substr(start, i - start);
        std::string bare;
        for (char c : argument)
            if (c != '"') bare += c;
        const size_t eq = bare.find('=');
        const bool secret = (eq != std::string::npos && IsSecretName(bare.substr(0, eq))) ||
                            HoldsSecretValue(bare) || HoldsSecretValue(argument);
        if (secret) continue;
        out += (out.empty() ? "" : " ") + argument;
    }
    return out;
}

}  // namespace

// The setup starts again after the restart: its path in double quotes (a path with blanks
// would otherwise split), then the command-line tail it was started with, less its secrets.
std::string RestartCommand() {
    std::string program = SfxPathSwitch.empty() ? sys::ParamStrSafe(0) : SfxPathSwitch;
    if (program.size() >= 2 && program.front() == '"' && program.back() == '"')
        program = program.substr(1, program.size() - 2);
    std::string command = win32::QuoteArgument(program, true);
    const std::string tail = TailWithoutSecrets(CommandLineTail);
    if (!tail.empty()) command += " " + tail;
    return command;
}

void RegisterRestart(const char* key) {
    const HKEY root = IsTrueText(GetVar("ALLUSERS")) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY opened = nullptr;
    if (RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) != ERROR_SUCCESS) return;
    const std::string code = LoadedScript().ProductCode;
    const std::string name = code.size() > 1 ? code.substr(1, 8) : std::string();
    const std::string command = RestartCommand();
    RegSetValueExA(opened, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>(command.size() + 1));
    RegCloseKey(opened);
}

void RebootAndResumeStatement(TScriptRun& run) {
    RegisterRestart("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\");
    sys::ExitWindowsPrivileged(EWX_REBOOT);
    run.EndRun();
}

void RebootAndLoginStatement(TScriptRun& run) {
    RegisterRestart("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\");
    sys::ExitWindowsPrivileged(EWX_REBOOT);
    run.EndRun();
}

}  // namespace

std::string MessageBoxResultWord(int32_t answer) {
    switch (answer) {
        case IDOK: return "OK";
        case IDCANCEL: return "CANCEL";
        case IDABORT: return "ABORT";
        case IDRETRY: return "RETRY";
        case IDIGNORE: return "IGNORE";
        case IDYES: return "YES";
        case IDNO: return "NO";
        default: return "";
    }
}

uint32_t MessageBoxFlags(int32_t icon, int32_t buttons) {
    static const uint32_t icons[] = {MB_ICONINFORMATION, MB_ICONQUESTION, MB_ICONWARNING, MB_ICONERROR};
    static const uint32_t sets[] = {MB_ABORTRETRYIGNORE, MB_OK, MB_OKCANCEL, MB_RETRYCANCEL, MB_YESNO, MB_YESNOCANCEL};
    uint32_t flags = 0;
    if (icon >= 0 && icon < 4) flags |= icons[icon];
    if (buttons >= 0 && buttons < 6) flags |= sets[buttons];
    return flags;
}

uint32_t BalloonTimeout(const std::string& seconds) {
    int32_t s = 10;
    if (!TryStrToInt32(seconds, s)) s = 10;
    if (s < 10) s = 10;
    if (s > 30) s = 30;
    return static_cast<uint32_t>(s) * 1000;
}

vcl::TTrayIcon& Tray() {
    static vcl::TTrayIcon tray("Tray");
    return tray;
}

vcl::TTrayIcon& TrayEx() {
    static vcl::TTrayIcon tray("TrayEx");
    return tray;
}

// The end of a run and a new run: the tray icon goes.
void HideTrayIcon() {
    if (Tray().Visible()) Tray().SetVisible(false);
    if (TImageListPool* host = HostForm()) host->TrayVisible = false;
}

void ResetTrayState() {
    WizardInTray = false;
    HideTrayIcon();
}

std::span<const TCommandEntry> MessageStatementRows() {
    static constexpr TCommandEntry rows[] = {
        {"MessageBox", MessageBoxStatement},
        {"MessageBalloon", MessageBalloonStatement},
        {"System Tray", SystemTrayStatement},
        {"Reboot Computer", RebootComputerStatement},
        {"Reboot and Resume", RebootAndResumeStatement},
        {"Reboot and Login", RebootAndLoginStatement},
    };
    return rows;
}

}  // namespace tarvex
