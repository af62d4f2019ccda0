// The main thread's message loop and the clock it runs on.
//
// Any thread posts work to the loop; the main thread runs it one step at a time
// (blocking or not) or drains everything pending. Timer sources (host-form timers,
// watchdogs) hook into every step: the loop asks them to fire what is due and how
// long it may sleep before they need it again. The clock is the one the engine reads
// its tick counts from; tests swap in a manual clock and move time by hand, which
// also wakes a loop that sleeps waiting for a timer.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vcl {

// Milliseconds since some fixed start, wrapping at 2^32 like GetTickCount.
class TClock {
public:
    virtual ~TClock() = default;
    virtual uint32_t TickCount() = 0;
    // A manual clock only moves when told to: a loop waiting for a timer then waits for
    // the clock to move instead of for real time to pass.
    virtual bool Manual() const { return false; }
};

// The host's monotonic clock at coarse resolution (a few milliseconds, as the system
// tick count has): reading it costs a few nanoseconds.
class TSystemClock final : public TClock {
public:
    uint32_t TickCount() override;
};

// A clock that tests move by hand. Moving it wakes the application loop so that a
// blocking step re-checks its timers.
class TManualClock final : public TClock {
public:
    explicit TManualClock(uint32_t start = 0) : now_(start) {}
    uint32_t TickCount() override;
    bool Manual() const override { return true; }
    void Advance(uint32_t ms);
    void Set(uint32_t tick);

private:
    std::mutex m_;  // guards now_
    uint32_t now_;
};

// The clock in force (the system clock unless a test set another). The pointer is not
// owned; nullptr puts the system clock back. Set it only while no loop step runs.
TClock& Clock();
void SetClock(TClock* clock);
inline uint32_t GetTickCount() { return Clock().TickCount(); }

// What a timer source answers: whether it fired something, and how many milliseconds
// may pass before it needs the loop again (nullopt: nothing scheduled).
struct TTimerPoll {
    bool fired = false;
    std::optional<uint32_t> nextDue;
};

// Something with timers: fires what is due at `now`. Called on the main thread only,
// from every step of the loop.
class TTimerSource {
public:
    virtual ~TTimerSource() = default;
    virtual TTimerPoll FireDueTimers(uint32_t now) = 0;
};

using TMessageProc = std::function<void()>;

// An event queue of its own that the loop serves (the Qt back end's): every step delivers
// its pending events, a waiting step waits in it, and Post and Wake wake that wait.
class TEventPump {
public:
    virtual ~TEventPump() = default;
    // Main thread: delivers the pending events without waiting; true when there were any.
    virtual bool DeliverEvents() = 0;
    // Main thread: waits until an event comes, WakeUp is called or the time (nullopt: none)
    // has passed, and delivers what came.
    virtual void WaitForEvents(std::optional<uint32_t> timeoutMs) = 0;
    // Any thread; a wake-up given before the wait ends the next wait at once.
    virtual void WakeUp() = 0;
};

class TMessageLoop {
public:
    TMessageLoop() = default;
    TMessageLoop(const TMessageLoop&) = delete;
    TMessageLoop& operator=(const TMessageLoop&) = delete;

    // Any thread: queue work for the main thread and wake a waiting step.
    void Post(TMessageProc proc);
    // Any thread: end a blocking step now (it returns false unless it handled something).
    void Wake();
    // True when posted work waits.
    bool Pending();

    // One step on the main thread: fire due timers, then run one posted message. With
    // `wait`, sleeps first until a message is posted, Wake is called or a timer is due.
    // True when a timer fired or a message ran.
    bool HandleMessage(bool wait);
    // Runs every message that was posted before the call and fires due timers; messages
    // that those post wait for the next call.
    void ProcessMessages();

    // Timer sources are not owned; remove one before it dies.
    void AddTimerSource(TTimerSource* source);
    void RemoveTimerSource(TTimerSource* source);

    // Drops posted messages, the wake flag and timer sources (tests).
    void Reset();

    // The event pump served by every step (not owned; nullptr: none). Main thread, while no
    // step runs.
    void SetEventPump(TEventPump* pump) { pump_.store(pump); }

    // Number of ProcessMessages calls so far (callers and tests watch the pumping).
    uint64_t ProcessCount() const { return processCount_; }

private:
    // Fires due timers: true when one fired; nextDue gets the shortest wait they allow.
    bool FireTimers(std::optional<uint32_t>& nextDue);

    std::mutex m_;  // guards queue_, woken_
    std::condition_variable cv_;
    std::deque<TMessageProc> queue_;
    bool woken_ = false;
    std::vector<TTimerSource*> timers_;  // main thread only
    uint64_t processCount_ = 0;           // main thread only
    std::atomic<TEventPump*> pump_{nullptr};
};

// The application's one loop.
TMessageLoop& Application();

}  // namespace vcl
