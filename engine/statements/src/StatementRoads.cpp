// The operations every system statement shares: parameters, result variables and the roads.
#include "statements/StatementRoads.h"

#include "install/NativeEngine.h"
#include "script/CompiledScript.h"
#include "script/ProgramBody.h"
#include "script/DispatcherSeams.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptLocalization.h"
#include "script/ScriptValues.h"
#include "script/SignalCancel.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "win32/msgbox.h"
#include "win32/sysinfo.h"

namespace tarvex {

std::string TranslatedParam(const TScriptRun& run, int32_t n, int32_t line) {
    const std::string text = run.Param(n);
    if (LanguageInForce()) return ExpandVars(LocalizeScriptText(text, run.Identifier(), line));
    return ExpandVars(text);
}

std::string PathParam(const TScriptRun& run, int32_t n) { return NormalizePath(run.Param(n)); }

std::string ParametersParam(const TScriptRun& run, int32_t n) { return ExpandCommandLine(run.Param(n)); }

void SetResultVariable(const std::string& name, const std::string& command, const std::string& value) {
    if (name.empty()) return;
    const std::string origin = command + " Action";
    if (!IsVarDefined(name)) DefineVar(rtl::AnsiUpperCase(name), "", origin);
    // A statement's result (a word, a number, a text the system gave) is data: never expanded.
    SetDataVar(name, value, origin);
}

std::string RequiredCommandHeader(const TScriptRun& run) {
    return GetCommandHeader(run.Index());
}

void QueueInstallerProperty(TScriptRun& run, const std::string& name, const std::string& value, bool secret) {
    QueueMsiProperty(name, value, secret);
    run.AppendInstallerPropertyLine(name);
    run.AppendInstallerPropertyLine(value);
}

void QueueSwitchProperty(TScriptRun& run, const std::string& header) {
    QueueInstallerProperty(run, "A" + header, "TRUE");
}

void QueueValueProperty(TScriptRun& run, const std::string& header, int32_t k, const std::string& value,
                        bool secret) {
    QueueInstallerProperty(run, "P" + header + "_" + std::to_string(k), value, secret);
}

bool NativeRoad(TScriptRun& run) {
    if (RunNativeAction(run)) return true;
    // The native errors are in the setup log already; this says which statement ended the run
    // and why.
    const std::string cause = NativeFailureCause();
    const std::string ended = "The native action of \"" + run.Command() + "\" ended the run";
    if (cause.empty() && IsTrueText(GetVar("QELT_IsCancelled"))) {
        // No step failed: the user's cancel (the Cancel button or a signal) stopped the action.
        ReportRunCancelled(run.Index(), ended);
        run.EndRun();
        return false;
    }
    ReportEndingError(ended + (cause.empty() ? "" : ": " + cause), StatementLocationText(run.Index()));
    ProcessExitCode = kExitScriptRuntimeError;
    run.EndRun();
    return false;
}

void SourcePayloadStatement(TScriptRun& run, int32_t sourceParam) {
    const std::string header = RequiredCommandHeader(run);
    const bool native = IsNativeEngine();
    if (native) {
        PreparedNativeFields().Clear();
        PreparedNativeFields().Add(header);
    } else {
        QueueSwitchProperty(run, header);
    }
    if (!PayloadWebMediaStep(run)) return;
    if (native) NativeRoad(run);
    else QueueValueProperty(run, header, 1, PathParam(run, sourceParam));
}

bool PayloadWebMediaStep(TScriptRun& run) {
    if (LoadedScript().BuildMode != 2 || run.MediaFolder().empty() || IsTrueText(GetVar("ABORTEDONERROR")))
        return true;
    try {
        AcquireWebMediaBlock(run.MediaFolder(), run.WebBlockUrls(), run.WebBlockState());
        return true;
    } catch (const std::exception& e) {
        // A signal cancelled the run: it ends here, whatever ABORTONERROR says, asking nothing.
        if (EndRunOnSignalCancel(run, false)) return false;
        // A run that ends on the failure rolls back first: whatever happens to the message (a
        // closed error stream, a box nobody answers), the machine is as the run found it.
        const bool ending = IsTrueText(GetVar("ABORTONERROR"));
        if (ending) {
            RollbackIfEnabled();
            ReportEndingError(e.what(), StatementLocationText(run.Index()));
        }
        if (!SilentMode) {
            const auto& taskbar = WorkerWaitServices().SetTaskbarProgressState;
            if (taskbar) taskbar(true, true);
            const std::string caption = GetWizardCaption();
            MessageBoxA(reinterpret_cast<HWND>(static_cast<uintptr_t>(CurrentDialogWindow)), e.what(),
                        caption.c_str(), MB_ICONERROR);
            if (taskbar) taskbar(false, false);
        }
        if (ending) {
            // The block the run needed is missing: the run ends as a failed native action does.
            ProcessExitCode = kExitScriptRuntimeError;
            run.EndRun();
            return false;
        }
    }
    SetVar("ABORTEDONERROR", "TRUE", "Weblock Abort");
    return true;
}

bool IsWindowsMeOrLater() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info)) return false;
    return info.dwMajorVersion > 4 || (info.dwMajorVersion == 4 && info.dwMinorVersion >= 90);
}

}  // namespace tarvex
