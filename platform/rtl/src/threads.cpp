#include "rtl/threads.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace rtl {

namespace {

// One synchronized call waiting for the main thread.
struct TSyncCall {
    TThread* thread;
    TThreadMethod method;
    std::shared_ptr<bool> done;  // guarded by SyncQueue::mutex
};

struct TSyncQueue {
    std::mutex mutex;  // guards calls, wakes, hook and every TSyncCall::done
    std::condition_variable signal;  // a call queued or done, a wake, a thread's end
    std::deque<TSyncCall> calls;
    std::vector<std::shared_ptr<bool>> running;  // the calls the main thread is in, innermost last
    uint64_t wakes = 0;
    std::function<void()> hook;
};

// Never destroyed: an abandoned thread may still signal it while the process exits.
TSyncQueue& Queue() {
    static TSyncQueue* queue = new TSyncQueue;
    return *queue;
}

std::atomic<std::thread::id> gMainThread{};
thread_local TThread* tCurrentThread = nullptr;

}  // namespace

void SetMainThread() { gMainThread = std::this_thread::get_id(); }

bool IsMainThread() {
    std::thread::id none{};
    std::thread::id self = std::this_thread::get_id();
    if (gMainThread.compare_exchange_strong(none, self)) return true;
    return gMainThread.load() == self;
}

void WakeMainThread() {
    TSyncQueue& q = Queue();
    std::function<void()> hook;
    {
        std::lock_guard lock(q.mutex);
        ++q.wakes;
        hook = q.hook;
    }
    q.signal.notify_all();
    if (hook) hook();
}

void SetWakeMainThreadHook(std::function<void()> hook) {
    std::lock_guard lock(Queue().mutex);
    Queue().hook = std::move(hook);
}

namespace {

// Runs the waiting calls; when none waits, first waits up to `wait` for a call, a wake or
// stop() (asked under the queue's lock, so an end signalled under it is never missed).
bool RunCalls(std::chrono::milliseconds wait, const std::function<bool()>& stop) {
    TSyncQueue& q = Queue();
    std::unique_lock lock(q.mutex);
    if (q.calls.empty() && wait.count() > 0 && !(stop && stop())) {
        const uint64_t seen = q.wakes;
        q.signal.wait_for(lock, wait, [&] { return !q.calls.empty() || q.wakes != seen || (stop && stop()); });
    }
    bool ran = false;
    while (!q.calls.empty()) {
        TSyncCall call = std::move(q.calls.front());
        q.calls.pop_front();
        q.running.push_back(call.done);
        lock.unlock();
        // Abandoning happens on this thread too, so the flag cannot change under the call.
        if (!call.thread->Abandoned()) {
            call.method();
            ran = true;
        }
        lock.lock();
        q.running.erase(std::find(q.running.begin(), q.running.end(), call.done));
        *call.done = true;
        q.signal.notify_all();
    }
    return ran;
}

}  // namespace

bool CheckSynchronize(std::chrono::milliseconds wait) { return RunCalls(wait, {}); }

void ReleaseCallsUnderWay() {
    TSyncQueue& q = Queue();
    {
        std::lock_guard lock(q.mutex);
        for (const std::shared_ptr<bool>& done : q.running) *done = true;
    }
    q.signal.notify_all();
}

void WaitWhileSynchronizing(const std::function<bool()>& stop, std::chrono::milliseconds slice) {
    while (!stop()) RunCalls(slice, stop);
}

TThread::~TThread() {
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

TThread* TThread::CurrentThread() { return tCurrentThread; }

void TThread::Start() {
    IsMainThread();  // the starting thread is the main one unless one was named
    std::shared_ptr<TThread> self = shared_from_this();
    thread_ = std::thread([self] { self->Run(); });
}

void TThread::Run() {
    tCurrentThread = this;
    try {
        Execute();
    } catch (...) {
        // Execute turns its own failures into its results; nothing may escape the thread.
    }
    {
        std::lock_guard lock(Queue().mutex);
        finished_ = true;
    }
    Queue().signal.notify_all();
    tCurrentThread = nullptr;
}

void TThread::WaitFor() {
    WaitWhileSynchronizing([this] { return finished_ || abandoned_; });
    if (finished_ && thread_.joinable()) thread_.join();
}

void TThread::Abandon() {
    {
        std::lock_guard gate(gate_);
        abandoned_ = true;
    }
    TSyncQueue& q = Queue();
    {
        std::lock_guard lock(q.mutex);
        for (auto it = q.calls.begin(); it != q.calls.end();) {
            if (it->thread == this) {
                *it->done = true;
                it = q.calls.erase(it);
            } else {
                ++it;
            }
        }
    }
    q.signal.notify_all();
    if (thread_.joinable()) thread_.detach();
}

void TThread::Synchronize(const TThreadMethod& method) {
    if (abandoned_) return;
    if (IsMainThread()) {
        method();
        return;
    }
    TSyncQueue& q = Queue();
    auto done = std::make_shared<bool>(false);
    {
        // Checked under the queue's lock: Abandon purges the queue under it after marking.
        std::lock_guard lock(q.mutex);
        if (abandoned_) return;
        q.calls.push_back(TSyncCall{this, method, done});
    }
    WakeMainThread();
    std::unique_lock lock(q.mutex);
    q.signal.wait(lock, [&] { return *done || abandoned_.load(); });
}

}  // namespace rtl
