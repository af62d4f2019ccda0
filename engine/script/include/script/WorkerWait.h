// The wait of a long statement for its worker: one step of the wait, the loop with its
// cancel test and watchdog, and the cancel tail shared by the statements.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtl/threads.h"
#include "script/EngineWorkers.h"
#include "system/kscriptexec.h"

namespace vcl {
class THostForm;
}

namespace tarvex {

// One step of a wait. Not silent: runs the synchronized calls of workers that wait, else
// handles one message of the application loop, waiting for one when a thread is given.
// Silent with a thread: waits until it has ended or the run's cancel stands, running its
// synchronized calls meanwhile (timers and posted messages wait); while the cancel stands, waits
// a short slice and then fires the due timers (the watchdogs). Silent without a thread:
// returns at once.
void WaitForWorkerStep(rtl::TThread* thread);

enum class TWaitOutcome {
    Completed,     // no cancel stood when the wait ended
    CancelPassed,  // cancelled, ABORTEDONERROR is now "TRUE" and the statement goes on
    EndRun,        // cancelled with ABORTONERROR true: the statement stores nothing, the run ends
};

// Runs the wait for a worker of its kind: clears the kind's done flag, raises
// EngineWorkerRunning, starts the worker (made with std::make_shared, not yet started) and
// steps until the done flag is set, asking the worker to stop and arming the kind's
// watchdog while QELT_IsCancelled is true; then disarms the watchdog and runs the kind's
// cancel tail. A program start's result code becomes -314 on a cancel. The worker's result
// slots may be read once this returns.
TWaitOutcome RunWorkerWait(const std::shared_ptr<TEngineWorker>& worker, int32_t* programResult = nullptr);

// After a wait: nothing unless QELT_IsCancelled is true. Then, unless ABORTEDONERROR is true
// or the run is silent, "Setup cancelled" is shown once, owned by the dialog being shown
// (showBox false leaves it out);
// with ABORTONERROR true rollback runs and EndRun comes back, else ABORTEDONERROR becomes
// "TRUE" with the given origin label.
TWaitOutcome CancelTail(const std::string& label, bool showBox = true);

// The native engine's rollback of the run's changes (when the native engine and its
// rollback are on); defined with the native engine.
void RollbackIfEnabled();

// What the wait calls outside itself: the production routines by default; tests replace them.
struct TWorkerWaitServices {
    std::function<void()> RollbackIfEnabled = [] { tarvex::RollbackIfEnabled(); };
    // The taskbar button's paused and error state (the system services' routine by default).
    std::function<void(bool interrupted, bool error)> SetTaskbarProgressState = [](bool interrupted, bool error) {
        sys::SetTaskbarProgressState(interrupted, error, false);
    };
};
TWorkerWaitServices& WorkerWaitServices();

// The hidden host form with the watchdog timers of the worker kinds (disabled, 5000 ms).
vcl::THostForm& WorkerHostForm();
inline constexpr uint32_t kWatchdogInterval = 5000;

}  // namespace tarvex
