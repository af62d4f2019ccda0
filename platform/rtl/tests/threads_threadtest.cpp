// Thread objects: synchronized calls served by the main thread, the terminate request, and
// abandoning a thread that will not stop.
#include "rtl/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace {

class TCounting : public rtl::TThread {
public:
    std::atomic<int> reported{0};
    int mainThreadCalls = 0;  // written only by synchronized calls
    std::thread::id callThread;

protected:
    void Execute() override {
        while (!Terminated()) {
            Synchronize([this] {
                ++mainThreadCalls;
                callThread = std::this_thread::get_id();
            });
            if (++reported == 3) break;
        }
    }
};

TEST(Threads, SynchronizedCallsRunOnTheWaitingMainThread) {
    rtl::SetMainThread();
    auto t = rtl::TThread::CreateRunning<TCounting>();
    t->WaitFor();
    EXPECT_TRUE(t->Finished());
    EXPECT_EQ(t->mainThreadCalls, 3);
    EXPECT_EQ(t->callThread, std::this_thread::get_id());
}

class TUntilTerminated : public rtl::TThread {
public:
    std::promise<void> started;

protected:
    void Execute() override {
        started.set_value();
        while (!Terminated()) std::this_thread::yield();
    }
};

TEST(Threads, TerminateRequestEndsACooperatingThread) {
    rtl::SetMainThread();
    auto t = std::make_shared<TUntilTerminated>();  // created suspended, started by hand
    auto started = t->started.get_future();
    t->Start();
    started.wait();
    EXPECT_FALSE(t->Finished());
    t->Terminate();
    t->WaitFor();
    EXPECT_TRUE(t->Finished());
}

// Blocks in a synchronized call that the main thread does not serve, then writes a result.
class TStalled : public rtl::TThread {
public:
    std::atomic<bool> wrote{false}, ranCall{false};
    std::promise<void> ended;
    std::string result = "none";  // written only through Guarded

protected:
    void Execute() override {
        Synchronize([this] { ranCall = true; });
        wrote = Guarded([this] { result = "late"; });
        ended.set_value();
    }
};

TEST(Threads, AbandonedThreadIsReleasedAndItsLateWritesDropped) {
    rtl::SetMainThread();
    std::promise<void> queued;
    std::atomic<bool> once{false};
    rtl::SetWakeMainThreadHook([&] {
        if (!once.exchange(true)) queued.set_value();
    });
    auto t = rtl::TThread::CreateRunning<TStalled>();
    auto ended = t->ended.get_future();
    queued.get_future().wait();  // the call waits in the queue
    t->Abandon();
    ended.wait();
    rtl::SetWakeMainThreadHook({});

    EXPECT_TRUE(t->Abandoned());
    EXPECT_FALSE(t->wrote);
    EXPECT_EQ(t->result, "none");
    // The dropped call is not run later either.
    EXPECT_FALSE(rtl::CheckSynchronize(std::chrono::milliseconds(0)));
    EXPECT_FALSE(t->ranCall);
}

// A thread whose synchronized call (a box it asked for) the main thread is in: released, the
// thread goes on with the answer it had before the call, and can be waited for from within
// that very call (the lost display's road, which never returns into it).
class TAsking : public rtl::TThread {
public:
    int answer = 0;
    int taken = 0;  // the answer the thread went on with
    std::function<void()> inCall;

protected:
    void Execute() override {
        answer = 2;  // the answer of a call that never answers
        Synchronize([this] {
            inCall();
            answer = 1;
        });
        taken = answer;
    }
};

TEST(Threads, AReleasedCallLetsItsThreadEndWhileTheMainThreadIsStillInIt) {
    rtl::SetMainThread();
    auto t = std::make_shared<TAsking>();
    bool waited = false;
    t->inCall = [&] {
        rtl::ReleaseCallsUnderWay();
        t->WaitFor();
        waited = t->Finished();
        EXPECT_EQ(t->taken, 2);
    };
    t->Start();
    for (int i = 0; i < 200 && !waited; ++i) rtl::CheckSynchronize(std::chrono::milliseconds(50));
    EXPECT_TRUE(waited);
}

}  // namespace
