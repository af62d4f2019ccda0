// Timers of the host form on a clock the test moves: intervals, re-enabling, self-disabling.
#include "vcl/HostForm.h"

#include <gtest/gtest.h>

namespace {

class HostFormTest : public ::testing::Test {
protected:
    void SetUp() override { vcl::SetClock(&clock_); }
    void TearDown() override { vcl::SetClock(nullptr); }

    // Moves the clock and lets the loop fire what is due.
    void Pass(uint32_t ms) {
        clock_.Advance(ms);
        vcl::Application().HandleMessage(false);
    }

    vcl::TManualClock clock_{0xFFFFF000u};  // near the wrap of the tick count
};

TEST_F(HostFormTest, TimersFireAfterTheirIntervalOnTheLoopClock) {
    vcl::THostForm form("Host");
    EXPECT_EQ(form.Handle(), 0u);
    vcl::TTimer& watchdog = form.AddTimer("watchdog", 5000);
    EXPECT_EQ(form.FindTimer("watchdog"), &watchdog);
    EXPECT_EQ(form.FindTimer("Watchdog"), nullptr);
    int ticks = 0;
    watchdog.OnTimer = [&] { ++ticks; };

    Pass(6000);
    EXPECT_EQ(ticks, 0);  // disabled
    watchdog.SetEnabled(true);
    Pass(3000);
    watchdog.SetEnabled(true);  // already enabled: the interval goes on
    Pass(1999);
    EXPECT_EQ(ticks, 0);
    Pass(1);
    EXPECT_EQ(ticks, 1);
    Pass(5000);
    EXPECT_EQ(ticks, 2);

    // Disabled and enabled again: the interval starts anew.
    Pass(4000);
    watchdog.SetEnabled(false);
    watchdog.SetEnabled(true);
    Pass(4000);
    EXPECT_EQ(ticks, 2);
    Pass(1000);
    EXPECT_EQ(ticks, 3);
}

TEST_F(HostFormTest, TimerMayDisableItselfOnItsTick) {
    vcl::THostForm form("Host");
    vcl::TTimer& once = form.AddTimer("once", 100);
    int ticks = 0;
    once.OnTimer = [&] {
        ++ticks;
        once.SetEnabled(false);
    };
    once.SetEnabled(true);
    Pass(100);
    Pass(1000);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(once.Enabled());
}

}  // namespace
