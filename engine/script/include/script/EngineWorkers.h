// Worker threads of long statements: the engine-wide running flag, the table of worker kinds,
// their done flags and current thread objects, and the base every worker derives from.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "rtl/threads.h"

namespace tarvex {

// Set while a long statement waits for its worker (the progress dialog refreshes itself then).
extern std::atomic<bool> EngineWorkerRunning;

// Raises EngineWorkerRunning for one call and lowers it afterwards.
class TWorkerRunningRaised {
public:
    TWorkerRunningRaised() { EngineWorkerRunning = true; }
    ~TWorkerRunningRaised() { EngineWorkerRunning = false; }
    TWorkerRunningRaised(const TWorkerRunningRaised&) = delete;
    TWorkerRunningRaised& operator=(const TWorkerRunningRaised&) = delete;
};

enum class TWorkerKind : uint8_t {
    PlugIn,
    RunProgram,
    RunProgramAs,
    RunLightMode,
    Extract7Zip,
    FindAllFiles,
    NativeSpool,
    MediaDownload,
    MediaExtract,
    MediaCopy,
    InstallerRun,
};
inline constexpr int32_t kWorkerKindCount = 11;

enum class TWatchdogRule : uint8_t {
    None,       // only the terminate request
    Heartbeat,  // ends the worker when no progress came since the last wait step
    Immediate,  // ends the worker at its first tick
};

struct TWorkerKindInfo {
    TWorkerKind kind;
    const char* caller;          // the statement (or road) that waits for it
    const char* workerClass;
    bool startSuspended;         // given its fields before it starts
    const char* watchdogTimer;   // timer of the host form; "" when none
    TWatchdogRule rule;
    bool programStart;           // progress set before each step; result -314 on cancel
    const char* cancelLabel;     // origin label of the cancel tail; "" when the kind has none
    bool finishedByVariable;     // the wait ends when QELT_thFinished reads "TRUE"
};

const TWorkerKindInfo& WorkerKindInfo(TWorkerKind kind);

// Main thread only: the done flag of each kind and its current thread object.
bool& WorkerDoneFlag(TWorkerKind kind);

class TEngineWorker;
std::shared_ptr<TEngineWorker>& CurrentWorker(TWorkerKind kind);

// A worker of one kind. Work() does the job and turns its failures into its results; its
// last acts are always: set the done flag on the main thread, wake the main thread.
// Everything a worker writes to its result slots or to variables goes through WriteResults,
// ReportProgress or SetWorkerVar, which drop the write once the worker has been abandoned.
class TEngineWorker : public rtl::TThread {
public:
    explicit TEngineWorker(TWorkerKind kind) : kind_(kind) {}
    TWorkerKind Kind() const { return kind_; }

    // Main thread, by a watchdog: stops what can be stopped from outside (a program start
    // kills its child process) before the worker is abandoned.
    virtual void StopFromOutside() {}

protected:
    virtual void Work() = 0;

    template <class F>
    bool WriteResults(F&& write) {
        return Guarded(std::forward<F>(write));
    }
    // Progress through the progress variables, which also beats the heartbeat.
    void ReportProgress(const std::string& text, int64_t position, int64_t maximum, int64_t minimum);
    void SetWorkerVar(const std::string& name, const std::string& value, const std::string& origin);
    // A prompt or another window the worker needs, run on the main thread.
    void OnMainThread(const rtl::TThreadMethod& method) { Synchronize(method); }

private:
    void Execute() final;
    TWorkerKind kind_;
};

// Ends a worker from outside: stops what can be stopped, abandons the thread and sets the
// kind's done flag. Main thread.
void EndWorkerFromOutside(TWorkerKind kind);

}  // namespace tarvex
