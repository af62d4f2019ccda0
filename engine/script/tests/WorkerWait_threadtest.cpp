// The wait of long statements for their workers, in a normal and in a silent run: a worker
// that finishes, cancels with ABORTONERROR true and false, a worker whose heartbeat stops
// after a cancel, and a program start ended by its immediate watchdog.
#include "script/WorkerWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "script/EngineGlobals.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "vcl/HostForm.h"
#include "vcl/MessageLoop.h"
#include "win32/msgbox.h"

using namespace tarvex;

namespace {

vcl::TManualClock gClock(1000);

// A worker whose work the test gives as a function.
class TTestWorker : public TEngineWorker {
public:
    using TBody = std::function<void(TTestWorker&)>;
    TTestWorker(TWorkerKind kind, TBody body) : TEngineWorker(kind), body_(std::move(body)) {}

    std::string slot;  // result slot: written through WriteResults only
    std::atomic<bool> sawTerminate{false}, stoppedFromOutside{false};
    std::promise<void> ended;

    void Report(const std::string& text) { ReportProgress(text, 10, 100, 0); }
    void SetSlot(const std::string& value) { WriteResults([&] { slot = value; }); }
    void SetVariable(const std::string& name, const std::string& value) { SetWorkerVar(name, value, "Worker"); }
    // A synchronized no-op: wakes the waiting main thread, which then tests the cancel.
    void Touch() { OnMainThread([] {}); }
    void OnMain(const rtl::TThreadMethod& method) { OnMainThread(method); }
    void StopFromOutside() override { stoppedFromOutside = true; }

    // Until the main thread asks it to stop (a silent run asks too: its wait hears the cancel).
    void UntilTerminated() {
        for (int i = 0; i < 200 && !Terminated(); ++i) Touch();
        sawTerminate = Terminated();
    }
    // Reports nothing more while time passes, until the watchdog has given it up.
    void Stall() {
        while (!Abandoned()) {
            gClock.Advance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

protected:
    void Work() override {
        body_(*this);
        ended.set_value();
    }

private:
    TBody body_;
};

class WorkerWaitTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        rtl::SetMainThread();
        vcl::SetClock(&gClock);
        SilentMode = GetParam();
        ClearAllVariables();
        for (auto [name, value] : {std::pair{"QELT_IsCancelled", "FALSE"}, {"QELT_LastDelegateTick", "1000"},
                                   {"QELT_LastActiveTick", "1000"}, {"QELT_thProgressText", ""},
                                   {"ABORTONERROR", "TRUE"}, {"ABORTEDONERROR", "FALSE"}})
            VariableStore().SetValue(name, value);
        tvx::win32::clear_message_boxes();
        rollbacks_ = 0;
        WorkerWaitServices() = TWorkerWaitServices();
        WorkerWaitServices().RollbackIfEnabled = [this] { ++rollbacks_; };
    }
    void TearDown() override {
        WorkerWaitServices() = TWorkerWaitServices();
        SilentMode = false;
        vcl::SetClock(nullptr);
        ClearAllVariables();
        tvx::win32::clear_message_boxes();
    }

    bool Silent() const { return GetParam(); }

    std::shared_ptr<TTestWorker> Make(TWorkerKind kind, TTestWorker::TBody body) {
        return std::make_shared<TTestWorker>(kind, std::move(body));
    }

    size_t CancelBoxes() {
        size_t n = 0;
        for (const auto& box : tvx::win32::shown_message_boxes())
            if (box.text == "Setup cancelled" && (box.type & MB_ICONERROR)) ++n;
        return n;
    }

    int rollbacks_ = 0;
};

TEST_P(WorkerWaitTest, WorkerThatFinishes) {
    vcl::Application().ProcessMessages();
    auto worker = Make(TWorkerKind::FindAllFiles, [](TTestWorker& w) {
        w.Report("Searching");
        for (int i = 0; i < 50; ++i) w.Touch();
        w.SetSlot("found 3");
    });
    EXPECT_EQ(RunWorkerWait(worker), TWaitOutcome::Completed);
    // A silent run never steps the loop, so its workers' calls leave nothing queued there.
    if (Silent()) {
        EXPECT_FALSE(vcl::Application().Pending());
    }
    EXPECT_TRUE(WorkerDoneFlag(TWorkerKind::FindAllFiles));
    EXPECT_FALSE(EngineWorkerRunning);
    EXPECT_EQ(worker->slot, "found 3");
    EXPECT_EQ(GetVar("QELT_thProgressText"), "Searching");
    EXPECT_FALSE(worker->Abandoned());
    EXPECT_EQ(CancelBoxes(), 0u);
}

TEST_P(WorkerWaitTest, CancelWithAbortOnErrorEndsTheRun) {
    VariableStore().SetValue("QELT_IsCancelled", "TRUE");
    auto worker = Make(TWorkerKind::Extract7Zip, [](TTestWorker& w) {
        w.UntilTerminated();
        w.SetSlot("partial");
    });
    EXPECT_EQ(RunWorkerWait(worker), TWaitOutcome::EndRun);
    // The wait asks the worker to stop, in a silent run too.
    EXPECT_TRUE(worker->sawTerminate);
    EXPECT_EQ(worker->slot, "partial");
    EXPECT_EQ(rollbacks_, 1);
    EXPECT_EQ(CancelBoxes(), Silent() ? 0u : 1u);
    EXPECT_EQ(GetVar("ABORTEDONERROR"), "FALSE");
    EXPECT_FALSE(EngineWorkerRunning);
}

TEST_P(WorkerWaitTest, CancelWithoutAbortOnErrorGoesOnAndWarnsOnce) {
    VariableStore().SetValue("ABORTONERROR", "FALSE");
    VariableStore().SetValue("QELT_IsCancelled", "TRUE");
    for (int round = 0; round < 2; ++round) {
        auto worker = Make(TWorkerKind::PlugIn, [](TTestWorker& w) { w.UntilTerminated(); });
        EXPECT_EQ(RunWorkerWait(worker), TWaitOutcome::CancelPassed);
        EXPECT_TRUE(worker->sawTerminate);
        EXPECT_EQ(GetVar("ABORTEDONERROR"), "TRUE");
    }
    EXPECT_EQ(CancelBoxes(), Silent() ? 0u : 1u);
    EXPECT_EQ(rollbacks_, 0);
}

TEST_P(WorkerWaitTest, CancelAsTheWorkEndsStillRunsTheTail) {
    VariableStore().SetValue("ABORTONERROR", "FALSE");
    auto worker = Make(TWorkerKind::FindAllFiles, [](TTestWorker& w) {
        w.SetSlot("found 3");
        w.SetVariable("QELT_IsCancelled", "TRUE");  // the user cancels once the work is complete
    });
    EXPECT_EQ(RunWorkerWait(worker), TWaitOutcome::CancelPassed);
    EXPECT_EQ(worker->slot, "found 3");
    EXPECT_EQ(GetVar("ABORTEDONERROR"), "TRUE");
    EXPECT_EQ(CancelBoxes(), Silent() ? 0u : 1u);
    EXPECT_FALSE(WorkerHostForm().FindTimer("tfafTimer")->Enabled());
}

TEST_P(WorkerWaitTest, WorkerWhoseHeartbeatStops) {
    VariableStore().SetValue("QELT_IsCancelled", "TRUE");
    const bool silent = Silent();
    auto worker = Make(TWorkerKind::FindAllFiles, [](TTestWorker& w) {
        w.Report("first");
        w.UntilTerminated();
        w.Stall();
        // Late writes: dropped once the worker has been given up.
        w.SetSlot("late");
        w.SetVariable("LATE", "x");
        w.Report("late");
    });
    auto ended = worker->ended.get_future();
    EXPECT_EQ(RunWorkerWait(worker), TWaitOutcome::EndRun);
    ended.wait();
    while (!worker->Finished()) std::this_thread::yield();
    // The watchdog gave the worker up, in a silent run too.
    EXPECT_TRUE(worker->Abandoned());
    EXPECT_TRUE(worker->stoppedFromOutside);
    EXPECT_EQ(worker->slot, "");
    EXPECT_FALSE(VariableStore().Exists("LATE"));
    EXPECT_EQ(GetVar("QELT_thProgressText"), "first");
    EXPECT_TRUE(WorkerDoneFlag(TWorkerKind::FindAllFiles));
    EXPECT_FALSE(WorkerHostForm().FindTimer("tfafTimer")->Enabled());
    EXPECT_EQ(CancelBoxes(), silent ? 0u : 1u);
}

TEST_P(WorkerWaitTest, HeartbeatSinceTheLastStepOutlivesTheTick) {
    VariableStore().SetValue("ABORTONERROR", "FALSE");
    VariableStore().SetValue("QELT_IsCancelled", "TRUE");
    bool survived = false, rearmed = false;
    auto worker = Make(TWorkerKind::FindAllFiles, [&](TTestWorker& w) {
        w.UntilTerminated();
        // On the main thread, between two steps: the copy the last step took, a beat of
        // the worker since, then the watchdog's tick.
        w.OnMain([&] {
            VariableStore().SetValue("QELT_LastActiveTick", "beat 1");
            VariableStore().SetValue("QELT_LastDelegateTick", "beat 2");
            vcl::TTimer* watchdog = WorkerHostForm().FindTimer("tfafTimer");
            watchdog->OnTimer();
            rearmed = watchdog->Enabled();
        });
        survived = !w.Abandoned();
        w.SetSlot("done");
    });
    EXPECT_EQ(RunWorkerWait(worker), TWaitOutcome::CancelPassed);
    EXPECT_TRUE(survived);
    EXPECT_TRUE(rearmed);
    EXPECT_FALSE(worker->stoppedFromOutside);
    EXPECT_EQ(worker->slot, "done");
}

TEST_P(WorkerWaitTest, WorkerBeatingEveryThreeSecondsOutlivesManySteps) {
    VariableStore().SetValue("ABORTONERROR", "FALSE");
    VariableStore().SetValue("QELT_IsCancelled", "TRUE");
    bool survived = false;
    auto worker = Make(TWorkerKind::FindAllFiles, [&](TTestWorker& w) {
        w.UntilTerminated();
        // A beat every 3 seconds, each followed by many wait steps: the watchdog judges its
        // own 5-second period, so the steps after a beat do not make it look stalled.
        for (int beat = 0; beat < 4 && !w.Abandoned(); ++beat) {
            w.Report("beat");
            for (int i = 0; i < 5; ++i) w.Touch();
            gClock.Advance(3000);
            for (int i = 0; i < 5; ++i) w.Touch();
        }
        survived = !w.Abandoned();
        w.SetSlot("done");
    });
    EXPECT_EQ(RunWorkerWait(worker), TWaitOutcome::CancelPassed);
    EXPECT_TRUE(survived);
    EXPECT_FALSE(worker->stoppedFromOutside);
    EXPECT_EQ(worker->slot, "done");
}

TEST_P(WorkerWaitTest, CancelledProgramStartEndsWithMinus314) {
    VariableStore().SetValue("ABORTONERROR", "FALSE");
    VariableStore().SetValue("PROGRESSTEXT", "Running");
    VariableStore().SetValue("PROGRESS", "");  // no number: shown as complete
    const bool silent = Silent();
    auto worker = Make(TWorkerKind::RunProgram, [silent](TTestWorker& w) {
        // The program keeps running: the heartbeat does not matter to this watchdog.
        if (!silent) {
            w.Touch();
            while (!w.Abandoned()) {
                w.Report("still running");
                w.Stall();
            }
        }
        w.SetSlot("0");
    });
    VariableStore().SetValue("QELT_IsCancelled", "TRUE");
    auto ended = worker->ended.get_future();
    int32_t result = 0;
    EXPECT_EQ(RunWorkerWait(worker, &result), TWaitOutcome::CancelPassed);
    ended.wait();
    while (!worker->Finished()) std::this_thread::yield();
    EXPECT_EQ(result, -314);
    EXPECT_EQ(worker->stoppedFromOutside, !silent);
    EXPECT_EQ(worker->slot, silent ? "0" : "");
    EXPECT_EQ(GetVar("QELT_thMax"), "100");
}

INSTANTIATE_TEST_SUITE_P(Runs, WorkerWaitTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Silent" : "Normal"; });

}  // namespace
