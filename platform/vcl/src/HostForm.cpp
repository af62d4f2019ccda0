/*
 * Keeps interval timers that are polled with a tick count. A timer is registered with the
 * application for its lifetime; a poll runs the handler at most once and reports the ticks left.
 */
#include "vcl/HostForm.h"

namespace vcl {

TTimer::TTimer(std::string name, uint32_t interval) : name_(std::move(name)), interval_(interval) {
    Application().AddTimerSource(this);
}

TTimer::~TTimer() { Application().RemoveTimerSource(this); }

void TTimer::SetEnabled(bool enabled) {
    if (enabled && !enabled_) start_ = Clock().TickCount();
    enabled_ = enabled;
}

void TTimer::SetInterval(uint32_t interval) {
    interval_ = interval;
    start_ = Clock().TickCount();
}

TTimerPoll TTimer::FireDueTimers(uint32_t now) {
    TTimerPoll poll;
    if (!enabled_ || interval_ == 0) return poll;
    const uint32_t elapsed = now - start_;  // wraps like the tick count
    if (elapsed >= interval_) {
        start_ = now;
        poll.fired = true;
        if (OnTimer) OnTimer();
        if (!enabled_) return poll;
        // The handler may have restarted the timer after `now`: with now 1000, start_ 1005 and
        // interval 200, unsigned wrapping gives 205, so it is due at 1205.
        poll.nextDue = interval_ - (now - start_);
        return poll;
    }
    poll.nextDue = interval_ - elapsed;
    return poll;
}

TTimer& THostForm::AddTimer(const std::string& name, uint32_t interval) {
    timers_.push_back(std::make_unique<TTimer>(name, interval));
    return *timers_.back();
}

TTimer* THostForm::FindTimer(const std::string& name) {
    for (const auto& t : timers_)
        if (t->Name() == name) return t.get();
    return nullptr;
}

}  // namespace vcl
