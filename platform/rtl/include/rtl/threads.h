// Threads of the run-time: a thread object with a terminate request, and synchronized calls
// that worker threads hand to the main thread, which runs them when it checks for them
// (CheckSynchronize) — the message loop does so whenever it is idle.
//
// A thread cannot be killed safely here. A thread that must be given up while it still runs
// is abandoned instead: detached, marked, its pending and later synchronized calls dropped,
// and its guarded writes (Guarded) refused from then on.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace rtl {

using TThreadMethod = std::function<void()>;

class TThread : public std::enable_shared_from_this<TThread> {
public:
    TThread() = default;
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Creates a thread object owned by a shared pointer and starts it at once.
    template <class T, class... Args>
    static std::shared_ptr<T> CreateRunning(Args&&... args) {
        auto thread = std::make_shared<T>(std::forward<Args>(args)...);
        thread->Start();
        return thread;
    }

    // Starts a thread created suspended (made with std::make_shared and given its fields).
    // The running thread keeps its object alive until Execute has returned.
    void Start();

    // Main thread: asks the thread to stop; Execute looks at Terminated() at its check points.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Execute has returned (or the thread was abandoned before it started).
    bool Finished() const { return finished_; }

    // Main thread: waits for the end of Execute, running synchronized calls as they come.
    // Nothing to wait for after Abandon.
    void WaitFor();

    // Main thread: gives the thread up. It goes on running on its own, but its synchronized
    // calls are dropped and Guarded refuses its writes. Waits only for a guarded write in
    // progress, so the thread holds no lock of its callers once this returns.
    void Abandon();
    bool Abandoned() const { return abandoned_; }

    // The thread object of the calling thread; null on a thread not started by TThread.
    static TThread* CurrentThread();

protected:
    virtual void Execute() = 0;

    // Runs method on the main thread and waits for it; returns at once, without running it,
    // once the thread is abandoned. Called on the main thread it runs method directly.
    void Synchronize(const TThreadMethod& method);

    // Runs write unless the thread is abandoned; true when it ran. Abandon waits for a write
    // in progress, so write must be short and must not synchronize.
    // A template, so that a write runs as it is given: a worker reports through it for every
    // file it copies.
    template <class F>
    bool Guarded(F&& write) {
        std::lock_guard gate(gate_);
        if (abandoned_) return false;
        write();
        return true;
    }

private:
    void Run();

    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> abandoned_{false};
    std::mutex gate_;  // held by a guarded write; Abandon takes it
};

// The calling thread becomes the main thread (the first caller of these is taken otherwise).
void SetMainThread();
bool IsMainThread();

// Main thread: runs the synchronized calls that are waiting. When none waits, first waits up
// to `wait` for one to arrive or for WakeMainThread. True when a call ran.
bool CheckSynchronize(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// Main thread, on a road that never returns into the calls it is in (the process ends on
// it): the synchronized calls under way on the main thread's stack (a box a worker asked for,
// still up) count as done, so that the threads waiting for them go on and can be waited for.
// What such a call would have written, it has not.
void ReleaseCallsUnderWay();

// Wakes a main thread waiting in CheckSynchronize (and calls the wake hook, which the message
// loop sets to wake itself).
void WakeMainThread();
void SetWakeMainThreadHook(std::function<void()> hook);

// Main thread: waits until stop() answers true, running synchronized calls as they come;
// stop() is asked again after every call, wake or wait of at most `slice`.
void WaitWhileSynchronizing(const std::function<bool()>& stop,
                            std::chrono::milliseconds slice = std::chrono::milliseconds(1000));

}  // namespace rtl
