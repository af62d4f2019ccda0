/*
 * Runs timers, the events of an optional pump and a queue of posted procedures, against a clock
 * that can be replaced. Post and Wake change their state under m_, then signal both the condition
 * variable and the pump, since the loop may be waiting on either. HandleMessage does one step and
 * may wait, while ProcessMessages takes the whole queue and does not wait. The timer list is
 * walked without the lock, so sources are added and removed on the loop's own thread.
 */
#include "vcl/MessageLoop.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace vcl {

namespace {

TSystemClock g_systemClock;
std::atomic<TClock*> g_clock{&g_systemClock};

}  // namespace

uint32_t TSystemClock::TickCount() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // The cut to 32 bits makes the count wrap to 0 after 4294967296 ms, about 49.7 days.
    return static_cast<uint32_t>(ms);
}

uint32_t TManualClock::TickCount() {
    std::lock_guard<std::mutex> g(m_);
    return now_;
}

void TManualClock::Advance(uint32_t ms) {
    {
        std::lock_guard<std::mutex> g(m_);
        now_ += ms;
    }
    // Called once the lock is released, so the woken loop can read the new tick without blocking
    // on m_.
    Application().Wake();
}

void TManualClock::Set(uint32_t tick) {
    {
        std::lock_guard<std::mutex> g(m_);
        now_ = tick;
    }
    Application().Wake();
}

TClock& Clock() { return *g_clock.load(std::memory_order_relaxed); }

// A null clock brings the system clock back. Only the pointer is kept, so the caller's clock must
// outlive its use here.
void SetClock(TClock* clock) { g_clock.store(clock ? clock : &g_systemClock); }

void TMessageLoop::Post(TMessageProc proc) {
    {
        std::lock_guard<std::mutex> g(m_);
        queue_.push_back(std::move(proc));
    }
    cv_.notify_all();
    if (TEventPump* pump = pump_.load()) pump->WakeUp();
}

void TMessageLoop::Wake() {
    {
        std::lock_guard<std::mutex> g(m_);
        // The flag stays up until a step clears it, so a wake that comes before the wait is not
        // lost.
        woken_ = true;
    }
    cv_.notify_all();
    if (TEventPump* pump = pump_.load()) pump->WakeUp();
}

bool TMessageLoop::Pending() {
    std::lock_guard<std::mutex> g(m_);
    return !queue_.empty();
}

bool TMessageLoop::FireTimers(std::optional<uint32_t>& nextDue) {
    bool fired = false;
    nextDue.reset();
    // A handler may add or remove sources: walk a copy.
    const std::vector<TTimerSource*> sources = timers_;
    for (TTimerSource* s : sources) {
        // An earlier handler may have removed this source, and its object may be gone, so it is
        // looked up before the call.
        if (std::find(timers_.begin(), timers_.end(), s) == timers_.end()) continue;
        const TTimerPoll poll = s->FireDueTimers(Clock().TickCount());
        fired = fired || poll.fired;
        // The shortest delay wins: sources due in 50 and 20 ms give 20.
        if (poll.nextDue) nextDue = nextDue ? std::min(*nextDue, *poll.nextDue) : *poll.nextDue;
    }
    return fired;
}

bool TMessageLoop::HandleMessage(bool wait) {
    std::optional<uint32_t> nextDue;
    bool handled = FireTimers(nextDue);
    TEventPump* pump = pump_.load();
    if (pump && pump->DeliverEvents()) handled = true;
    if (pump && wait && !handled) {
        bool ready = false;
        {
            std::lock_guard<std::mutex> g(m_);
            ready = !queue_.empty() || woken_;
        }
        // A Post or Wake after this test wakes the pump's wait at once.
        if (!ready) pump->WaitForEvents(nextDue && !Clock().Manual() ? nextDue : std::nullopt);
    }
    TMessageProc proc;
    {
        std::unique_lock<std::mutex> lock(m_);
        if (wait && !handled && !pump) {
            // Sleep until there is work, a wake-up, or the next timer is due. A manual clock
            // wakes the loop itself when it moves; the timers are then asked again.
            const auto ready = [this] { return !queue_.empty() || woken_; };
            if (!nextDue || Clock().Manual())
                cv_.wait(lock, ready);
            else
                cv_.wait_for(lock, std::chrono::milliseconds(*nextDue), ready);
        }
        woken_ = false;
        if (!queue_.empty()) {
            proc = std::move(queue_.front());
            queue_.pop_front();
        }
    }
    // Runs outside the lock, so the procedure may itself post or step the loop.
    if (proc) {
        proc();
        return true;
    }
    // The wait may have ended because a timer came due, so the timers are asked again before
    // returning.
    if (wait && !handled) handled = FireTimers(nextDue);
    return handled;
}

void TMessageLoop::ProcessMessages() {
    ++processCount_;
    std::optional<uint32_t> nextDue;
    FireTimers(nextDue);
    if (TEventPump* pump = pump_.load()) pump->DeliverEvents();
    std::deque<TMessageProc> batch;
    {
        std::lock_guard<std::mutex> g(m_);
        // Taking the queue in one swap leaves procedures posted by this batch for a later call, so
        // one that reposts itself cannot keep this loop running.
        batch.swap(queue_);
        woken_ = false;
    }
    for (auto& proc : batch) proc();
}

void TMessageLoop::AddTimerSource(TTimerSource* source) {
    if (std::find(timers_.begin(), timers_.end(), source) == timers_.end()) timers_.push_back(source);
}

void TMessageLoop::RemoveTimerSource(TTimerSource* source) {
    timers_.erase(std::remove(timers_.begin(), timers_.end(), source), timers_.end());
}

void TMessageLoop::Reset() {
    std::lock_guard<std::mutex> g(m_);
    queue_.clear();
    woken_ = false;
    timers_.clear();
    processCount_ = 0;
}

TMessageLoop& Application() {
    static TMessageLoop loop;
    return loop;
}

}  // namespace vcl
