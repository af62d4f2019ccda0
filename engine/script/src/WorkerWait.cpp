#include "script/WorkerWait.h"

#include "rtl/strings.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/SignalCancel.h"
#include "script/ThreadProgress.h"
#include "script/VariableManager.h"
#include "vcl/HostForm.h"
#include "vcl/MessageLoop.h"
#include "win32/msgbox.h"

namespace tarvex {

namespace {

// Synchronized calls of workers become messages of the application loop, so a step that
// waits for a message wakes for them; run there, they drain every call that waits. A silent
// run waits on the worker itself, which runs the calls, and never steps the loop: nothing is
// posted then, so the queue does not grow with every call.
void RouteSynchronizeThroughLoop() {
    static const bool routed = [] {
        rtl::SetWakeMainThreadHook([] {
            if (!SilentMode) vcl::Application().Post([] { rtl::CheckSynchronize(); });
        });
        return true;
    }();
    (void)routed;
}

vcl::TTimer* WatchdogOf(TWorkerKind kind) {
    const char* name = WorkerKindInfo(kind).watchdogTimer;
    return *name ? WorkerHostForm().FindTimer(name) : nullptr;
}

// The watchdog's tick: a heartbeat watchdog lets the worker live on while it reported
// progress since the copy was taken; otherwise, and always for an immediate watchdog, the
// worker is ended from outside.
void WatchdogTick(TWorkerKind kind) {
    vcl::TTimer* timer = WatchdogOf(kind);
    if (timer) timer->SetEnabled(false);
    if (WorkerKindInfo(kind).rule == TWatchdogRule::Heartbeat) {
        const std::string active = VariableStore().GetValue("QELT_LastActiveTick");
        const std::string delegate = VariableStore().GetValue("QELT_LastDelegateTick");
        if (active != delegate) {
            VariableStore().SetValue("QELT_LastActiveTick", delegate);
            if (timer) timer->SetEnabled(true);
            return;
        }
    }
    EndWorkerFromOutside(kind);
}

bool IsDone(const TWorkerKindInfo& info) {
    if (info.finishedByVariable) return IsTrueText(GetVar("QELT_thFinished"));
    return WorkerDoneFlag(info.kind);
}

}  // namespace

namespace {
TWaitOutcome Tail(const std::string& label, bool showBox, bool rollback);
}  // namespace

TWorkerWaitServices& WorkerWaitServices() {
    static TWorkerWaitServices services;
    return services;
}

vcl::THostForm& WorkerHostForm() {
    // The loop first: the timers leave it when the form goes, so it must outlive the form.
    vcl::Application();
    static vcl::THostForm form("ImageListPool");
    static const bool filled = [] {
        for (int32_t k = 0; k < kWorkerKindCount; ++k) {
            const char* name = WorkerKindInfo(static_cast<TWorkerKind>(k)).watchdogTimer;
            if (*name && !form.FindTimer(name)) form.AddTimer(name, kWatchdogInterval);
        }
        return true;
    }();
    (void)filled;
    return form;
}

void WaitForWorkerStep(rtl::TThread* thread) {
    if (!SilentMode) {
        RouteSynchronizeThroughLoop();
        // Without a worker nothing is bound to arrive: only what is queued is handled.
        vcl::Application().HandleMessage(thread != nullptr);
        return;
    }
    if (!thread) return;
    // A silent run waits on the worker itself, running its synchronized calls, until it ends
    // or the run's cancel comes (a signal wakes this thread). While the cancel stands, a step
    // is a short slice after which the due timers fire: the kinds' watchdogs judge a worker
    // that does not stop as they do in a run with windows.
    const auto cancelled = [] { return IsTrueText(GetVar("QELT_IsCancelled")); };
    if (!cancelled()) {
        rtl::WaitWhileSynchronizing([&] { return thread->Finished() || thread->Abandoned() || cancelled(); },
                                    std::chrono::milliseconds(100));
        return;
    }
    if (!thread->Finished() && !thread->Abandoned()) rtl::CheckSynchronize(std::chrono::milliseconds(50));
    vcl::Application().ProcessMessages();
}

TWaitOutcome RunWorkerWait(const std::shared_ptr<TEngineWorker>& worker, int32_t* programResult) {
    const TWorkerKindInfo& info = WorkerKindInfo(worker->Kind());
    RouteSynchronizeThroughLoop();
    WorkerDoneFlag(info.kind) = false;
    EngineWorkerRunning = true;
    CurrentWorker(info.kind) = worker;
    // A signal reaches the worker itself: a silent wait sees the cancel only at its end.
    RegisterSignalledWorker(worker);
    struct TUnlist {
        const TEngineWorker* worker;
        ~TUnlist() { UnregisterSignalledWorker(worker); }
    } unlist{worker.get()};
    worker->Start();
    vcl::TTimer* watchdog = WatchdogOf(info.kind);
    // Kinds that share a timer (the program starts) bind it to the one that waits now.
    if (watchdog) watchdog->OnTimer = [kind = info.kind] { WatchdogTick(kind); };

    for (;;) {
        if (info.programStart) SetThreadProgress(GetVar("PROGRESSTEXT"), ScriptProgressPosition(), 100, 0);
        WaitForWorkerStep(worker.get());
        if (IsTrueText(GetVar("QELT_IsCancelled"))) {
            // The heartbeat is copied when the watchdog is armed (and by its ticks), not at
            // every step: the watchdog judges its own period, not the last step.
            const bool arming = watchdog && !watchdog->Enabled();
            if (arming && info.rule == TWatchdogRule::Heartbeat)
                VariableStore().SetValue("QELT_LastActiveTick", VariableStore().GetValue("QELT_LastDelegateTick"));
            worker->Terminate();
            if (watchdog) watchdog->SetEnabled(true);
            if (programResult && info.programStart) *programResult = -314;
        }
        if (IsDone(info)) break;
    }
    if (watchdog) watchdog->SetEnabled(false);
    // Past its done flag a worker only wakes the loop and returns: let it end here.
    if (!worker->Abandoned() && !info.finishedByVariable) worker->WaitFor();

    TWaitOutcome outcome = TWaitOutcome::Completed;
    // The native spool's caller rolls back itself: its tail only ends the action.
    if (*info.cancelLabel) outcome = Tail(info.cancelLabel, true, info.kind != TWorkerKind::NativeSpool);
    EngineWorkerRunning = false;
    return outcome;
}

TWaitOutcome CancelTail(const std::string& label, bool showBox) { return Tail(label, showBox, true); }

namespace {

// The cancel tail; `rollback` false leaves the rollback to the caller.
TWaitOutcome Tail(const std::string& label, bool showBox, bool rollback) {
    if (!IsTrueText(GetVar("QELT_IsCancelled"))) return TWaitOutcome::Completed;
    TWorkerWaitServices& services = WorkerWaitServices();
    // A signal's cancel asks nobody: its run ends without a box to wait on.
    if (showBox && !IsTrueText(GetVar("ABORTEDONERROR")) && !SilentMode && !SignalCancelRequested()) {
        if (services.SetTaskbarProgressState) services.SetTaskbarProgressState(true, true);
        const uint32_t owner = CurrentDialogWindow;
        const std::string text = RuntimeMessage(TMessageId::SetupCancelled);
        const std::string caption = GetWizardCaption();
        MessageBoxA(reinterpret_cast<HWND>(static_cast<uintptr_t>(owner)), text.c_str(), caption.c_str(),
                    MB_ICONERROR);
        if (services.SetTaskbarProgressState) services.SetTaskbarProgressState(false, false);
    }
    if (IsTrueText(GetVar("ABORTONERROR"))) {
        if (rollback) {
            if (services.RollbackIfEnabled) services.RollbackIfEnabled();
            // The run ends on the cancel: it says so, with the cancel's exit code, wherever
            // the cancel landed (the native spool's caller reports its own end).
            const TScriptRun* run = CurrentScriptRun();
            ReportRunCancelled(run ? run->Index() : -1, std::string());
        }
        return TWaitOutcome::EndRun;
    }
    SetVar("ABORTEDONERROR", "TRUE", label);
    return TWaitOutcome::CancelPassed;
}

}  // namespace

}  // namespace tarvex
