// SIGINT, SIGTERM and SIGHUP as the run's cancel, taken by a thread of their own.
#include "script/SignalCancel.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "install/SetupLog.h"
#include "rtl/threads.h"
#include "script/EngineGlobals.h"
#include "script/EngineWorkers.h"
#include "script/ProgramBody.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "system/ProcessLaunch.h"
#include "vcl/Backend.h"
#include "win32/process.h"

namespace tarvex {

namespace {

std::atomic<int> gSignal{0};

struct TSignalled {
    std::mutex m;  // guards workers
    std::vector<std::weak_ptr<TEngineWorker>> workers;
};
TSignalled& Signalled() {
    static TSignalled* s = new TSignalled;  // outlives every thread that may still use it
    return *s;
}

// Asks one worker to stop; a program start's child process group is killed and a download
// aborted (which also puts the user's receive time-out back).
void Stop(TEngineWorker& worker) {
    worker.Terminate();
    const TWorkerKind kind = worker.Kind();
    if (WorkerKindInfo(kind).programStart || kind == TWorkerKind::MediaDownload) worker.StopFromOutside();
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case kCancelByLostDisplay: return "the lost display";
        default: return "a signal";
    }
}

// The signals the run takes as its cancel: those of the three that the process did not
// inherit as ignored. A parent that ignores one (nohup for SIGHUP, a shell's background job for
// SIGINT) asks that it change nothing: it stays ignored, and so it is for the programs the run
// starts.
sigset_t CancelSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && !(inherited.sa_flags & SA_SIGINFO) &&
            inherited.sa_handler == SIG_IGN)
            continue;
        sigaddset(&set, signal);
    }
    return set;
}

int64_t MonotonicMilliseconds() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The write end a handler puts the signal's number into, and the read end the signal thread
// takes it from. A handler does nothing else: the cancel itself runs on that thread.
int gSignalPipe[2] = {-1, -1};

void OnCancelSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    const ssize_t written = ::write(gSignalPipe[1], &number, 1);
    (void)written;
    errno = saved;
}

// A closed error stream or log pipe must not end the run between its changes and their
// rollback: the write fails with EPIPE and the run goes on. A handler, not an ignore: a caught
// signal is back at its default in every program the process starts (an ignore would pass on
// through exec, also to programs a plug-in starts on its own).
void OnBrokenPipe(int) {}

void WaitForSignals() {
    // When the first signal came (signal thread only); none yet while it is unset. A display's
    // loss that cancelled the run first is no signal of the user's: it starts no count.
    std::optional<int64_t> firstAt;
    for (;;) {
        unsigned char number = 0;
        const ssize_t got = ::read(gSignalPipe[0], &number, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) return;
        const int signal = number;
        const int64_t now = MonotonicMilliseconds();
        if (!firstAt) {
            firstAt = now;
            CancelRunBySignal(signal);
            continue;
        }
        // One stop often arrives as several signals: timeout(1) signals the child and then its
        // process group, a closed terminal hangs up the session and the shell passes it on. They
        // come within a few milliseconds; only a signal a second or more after the first is
        // the user's second act.
        if (now - *firstAt < kSameStopMilliseconds) continue;
        // A second signal: the user will not wait for the rollback, nor for the programs the
        // run was ending.
        win32::KillGroupEndsNow();
        static const char text[] = "tarvex: a second signal ended the run at once, without its rollback\n";
        const ssize_t written = ::write(2, text, sizeof text - 1);
        (void)written;
        ::_exit(128 + signal);
    }
}

bool gCancelReported = false;  // main thread

}  // namespace

void InstallSignalCancel() {
    struct sigaction brokenPipe {};
    brokenPipe.sa_handler = OnBrokenPipe;
    brokenPipe.sa_flags = SA_RESTART;
    sigemptyset(&brokenPipe.sa_mask);
    sigaction(SIGPIPE, &brokenPipe, nullptr);
    // Every wait for a program hears the cancel.
    sys::SetRunCancelQuery(&SignalCancelRequested);
    const sigset_t set = CancelSignals();
    if (sigisemptyset(&set)) return;
    // No signal is blocked anywhere: a program started by any road (the process layer, a
    // plug-in's own fork or system call) starts with the default mask and handlers, and so
    // hears a stop.
    if (::pipe2(gSignalPipe, O_CLOEXEC) != 0) return;
    ::fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);  // a handler never blocks
    std::thread(WaitForSignals).detach();
    struct sigaction cancel {};
    cancel.sa_handler = OnCancelSignal;
    cancel.sa_flags = SA_RESTART;
    cancel.sa_mask = set;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&set, signal)) sigaction(signal, &cancel, nullptr);
}

int SignalCancelNumber() { return gSignal.load(); }

void CancelRunBySignal(int signal) {
    int none = 0;
    if (!gSignal.compare_exchange_strong(none, signal)) return;
    WriteSetupLog(std::string("    <Cancel by ") + SignalName(signal) + ">");
    SetVar("QELT_IsCancelled", "TRUE", "Signal Cancel");
    std::vector<std::shared_ptr<TEngineWorker>> running;
    {
        TSignalled& s = Signalled();
        std::lock_guard g(s.m);
        for (const auto& w : s.workers)
            if (auto worker = w.lock()) running.push_back(std::move(worker));
    }
    for (const auto& worker : running) Stop(*worker);
    // A box, picker or menu on screen closes as cancelled, and a waiting page wakes.
    vcl::CancelModalLoops();
    rtl::WakeMainThread();
}

void RegisterSignalledWorker(const std::shared_ptr<TEngineWorker>& worker) {
    TSignalled& s = Signalled();
    std::lock_guard g(s.m);
    s.workers.push_back(worker);
    // A signal that came before the worker was listed does not see it: a worker started while
    // the cancel stands is stopped at once, as the wait itself does at its first step. (The
    // native rollback clears the cancel for the time of its run, so it runs whole.)
    if (gSignal.load() != 0 && IsTrueText(GetVar("QELT_IsCancelled"))) Stop(*worker);
}

void UnregisterSignalledWorker(const TEngineWorker* worker) {
    TSignalled& s = Signalled();
    std::lock_guard g(s.m);
    auto& list = s.workers;
    for (auto it = list.begin(); it != list.end();) {
        const auto held = it->lock();
        if (!held || held.get() == worker)
            it = list.erase(it);
        else
            ++it;
    }
}

std::string CancelEndingText() {
    if (gSignal.load() == kCancelByLostDisplay)
        return RuntimeMessage(TMessageId::SetupCancelled) + ": the connection to the display was lost";
    std::string text = RuntimeMessage(TMessageId::SetupCancelled) + ": the user cancelled the run";
    if (const int signal = gSignal.load(); signal != 0) text += std::string(" (") + SignalName(signal) + ")";
    return text;
}

void ReportRunCancelled(int32_t index, const std::string& prefix) {
    ProcessExitCode = kExitCancelled;
    if (gCancelReported) return;
    gCancelReported = true;
    ReportEndingError(prefix.empty() ? CancelEndingText() : prefix + ": " + CancelEndingText(),
                      StatementLocationText(index));
}

bool EndRunOnSignalCancel(TScriptRun& run, bool runEnded) {
    if (!SignalCancelRequested()) return false;
    static bool ended = false;
    // Entered again while its rollback runs (the display's loss ends the process from inside
    // the rollback's wait, once that rollback has gone to its end): the run ends as the
    // cancel's, with its exit code.
    if (ended) {
        ReportRunCancelled(run.Index(), std::string());
        return true;
    }
    ended = true;
    // A statement that ended the run on this cancel rolled back already.
    if (!runEnded) {
        if (const auto& rollback = WorkerWaitServices().RollbackIfEnabled) rollback();
        run.EndRun();
    }
    ReportRunCancelled(run.Index(), std::string());
    return true;
}

}  // namespace tarvex
