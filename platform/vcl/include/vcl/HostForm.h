// Timers on the application loop's clock, and the hidden host form that carries them.
//
// A timer fires on the main thread from the loop's steps once its interval has passed on
// the loop's clock. Enabling a timer that is already enabled does not restart its interval;
// disabling and enabling it again does. A timer may disable or re-enable itself in OnTimer.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/MessageLoop.h"

namespace vcl {

class TTimer final : public TTimerSource {
public:
    // Registers with the application loop; disabled until Enabled is set.
    explicit TTimer(std::string name, uint32_t interval = 1000);
    ~TTimer() override;
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    const std::string& Name() const { return name_; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    uint32_t Interval() const { return interval_; }
    // A new interval starts counting anew.
    void SetInterval(uint32_t interval);

    std::function<void()> OnTimer;

    TTimerPoll FireDueTimers(uint32_t now) override;

private:
    std::string name_;
    uint32_t interval_;
    bool enabled_ = false;
    uint32_t start_ = 0;  // clock tick at which the running interval began
};

// A form that is never shown: it has no window, only components such as timers.
class THostForm {
public:
    explicit THostForm(std::string caption) : caption_(std::move(caption)) {}
    THostForm(const THostForm&) = delete;
    THostForm& operator=(const THostForm&) = delete;

    const std::string& Caption() const { return caption_; }
    // Window handle: 0, the form has no window.
    uint32_t Handle() const { return 0; }

    TTimer& AddTimer(const std::string& name, uint32_t interval);
    // nullptr when the form has no timer of that name (names compare exactly).
    TTimer* FindTimer(const std::string& name);

private:
    std::string caption_;
    std::vector<std::unique_ptr<TTimer>> timers_;
};

}  // namespace vcl
