// The main-thread loop: posting from other threads, one step with and without waiting,
// draining, waking, and timer sources on a manual clock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vcl/MessageLoop.h"

using namespace vcl;

namespace {

// A one-shot timer due at a fixed tick.
class OneShot : public TTimerSource {
public:
    explicit OneShot(uint32_t due) : due_(due) {}
    TTimerPoll FireDueTimers(uint32_t now) override {
        if (fired_) return {};
        if (now >= due_) {
            fired_ = true;
            return {true, std::nullopt};
        }
        return {false, due_ - now};
    }
    bool fired_ = false;

private:
    uint32_t due_;
};

class Loop : public ::testing::Test {
protected:
    void SetUp() override {
        SetClock(&clock_);
        Application().Reset();
    }
    void TearDown() override {
        Application().Reset();
        SetClock(nullptr);
    }
    TManualClock clock_{1000};
};

}  // namespace

TEST_F(Loop, StepsRunPostedWorkInOrder) {
    std::vector<int> ran;
    auto& app = Application();
    EXPECT_FALSE(app.HandleMessage(false));  // nothing to do: returns at once
    app.Post([&] { ran.push_back(1); });
    app.Post([&] { ran.push_back(2); });
    EXPECT_TRUE(app.Pending());
    EXPECT_TRUE(app.HandleMessage(false));
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_TRUE(app.HandleMessage(true));  // work is there: no wait
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(app.Pending());
}

TEST_F(Loop, ProcessMessagesDrainsOnlyWhatWasPostedBefore) {
    auto& app = Application();
    int ran = 0;
    app.Post([&] {
        ++ran;
        app.Post([&] { ran += 10; });  // posted while draining: next call
    });
    app.Post([&] { ++ran; });
    app.ProcessMessages();
    EXPECT_EQ(ran, 2);
    EXPECT_TRUE(app.Pending());
    app.ProcessMessages();
    EXPECT_EQ(ran, 12);
    EXPECT_EQ(app.ProcessCount(), 2u);
}

TEST_F(Loop, BlockingStepEndsOnPostOrWakeFromAnotherThread) {
    auto& app = Application();
    bool ran = false;
    std::thread poster([&] { app.Post([&] { ran = true; }); });
    EXPECT_TRUE(app.HandleMessage(true));
    poster.join();
    EXPECT_TRUE(ran);

    std::thread waker([&] { app.Wake(); });
    EXPECT_FALSE(app.HandleMessage(true));  // woken with nothing to run
    waker.join();
}

TEST_F(Loop, TimersFireWhenTheClockReachesThem) {
    auto& app = Application();
    OneShot timer(1500);
    app.AddTimerSource(&timer);
    EXPECT_FALSE(app.HandleMessage(false));
    clock_.Advance(499);
    app.ProcessMessages();
    EXPECT_FALSE(timer.fired_);
    clock_.Advance(1);
    EXPECT_TRUE(app.HandleMessage(false));
    EXPECT_TRUE(timer.fired_);
    app.RemoveTimerSource(&timer);
}

TEST_F(Loop, BlockingStepWaitsForTheManualClockToReachATimer) {
    auto& app = Application();
    OneShot timer(2000);
    app.AddTimerSource(&timer);
    std::thread mover([&] {
        // Moves time in two steps; the first leaves the timer not yet due.
        clock_.Advance(400);
        clock_.Advance(600);
    });
    while (!timer.fired_) app.HandleMessage(true);
    mover.join();
    EXPECT_EQ(GetTickCount(), 2000u);
    app.RemoveTimerSource(&timer);
}
