// The program-start workers in the wait of their statements: exit codes and the desktop
// user's start through the worker, and a cancelled Run Program whose sleeping child is
// killed when the immediate watchdog ends the worker.
#include "script/RunWorkers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "machine/stores.h"
#include "machine/testing.h"
#include "script/EngineGlobals.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "vcl/MessageLoop.h"
#include "win32/msgbox.h"

using namespace tarvex;

namespace {

// Runs TRunApp and TRunAs through RunWorkerWait on a test machine whose programs are shell
// scripts: Script writes them to the host file behind a Windows path. The tests then read the
// outcome from the worker and the start details from machine::Processes(). The fixture installs
// this manual clock before each test, so the cancel test moves time with Advance instead of
// waiting for it. Variables, message boxes and wait services are shared by the process, so SetUp
// resets them.
vcl::TManualClock gRunClock(1000);

class RunWorkersTest : public ::testing::Test {
protected:
    void SetUp() override {
        rtl::SetMainThread();
        vcl::SetClock(&gRunClock);
        SilentMode = false;
        ClearAllVariables();
        for (auto [name, value] : {std::pair{"QELT_IsCancelled", "FALSE"}, {"ABORTONERROR", "FALSE"},
                                   {"ABORTEDONERROR", "FALSE"}, {"PROGRESSTEXT", ""}, {"PROGRESS", "0"}})
            VariableStore().SetValue(name, value);
        WorkerWaitServices() = TWorkerWaitServices();
        tvx::win32::clear_message_boxes();
    }
    void TearDown() override {
        vcl::SetClock(nullptr);
        ClearAllVariables();
        tvx::win32::clear_message_boxes();
    }
    void Script(const std::string& win_path, const std::string& body) {
        const auto host = machine_.Host(win_path);
        std::filesystem::create_directories(host.parent_path());
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable; a file still open for writing cannot be executed on Linux.
        std::ofstream(host) << "#!/bin/sh\n" << body << "\n";
        ::chmod(host.c_str(), 0755);
    }
    machine::test::ScopedMachine machine_;
};

TEST_F(RunWorkersTest, RunAppGivesTheExitCode) {
    Script("C:\\Tools\\four.exe", "exit 4");
    auto worker = std::make_shared<TRunApp>();
    worker->Program = "C:\\Tools\\four.exe";
    worker->Hidden = true;
    int32_t result = 0;
    EXPECT_EQ(RunWorkerWait(worker, &result), TWaitOutcome::Completed);
    EXPECT_EQ(worker->Result, 4);
    EXPECT_EQ(machine::Processes().back().show, 0);
}

TEST_F(RunWorkersTest, RunAsStartsAsTheDesktopUserOrWithALogon) {
    Script("C:\\Tools\\five.exe", "exit 5");
    auto worker = std::make_shared<TRunAs>();
    worker->Program = "C:\\Tools\\five.exe";
    worker->User = kDesktopUserName;
    EXPECT_EQ(RunWorkerWait(worker), TWaitOutcome::Completed);
    EXPECT_EQ(worker->Result, 5);
    // 0x2000 is the medium integrity level of Windows, that of an ordinary desktop user and below
    // an elevated one.
    EXPECT_NE(machine::Processes().back().token.find("integrity=0x2000"), std::string::npos);

    auto logon = std::make_shared<TRunAs>();
    logon->Program = "C:\\Tools\\five.exe";
    logon->User = "Other";
    logon->Domain = "DOM";
    logon->Password = "secret";
    EXPECT_EQ(RunWorkerWait(logon), TWaitOutcome::Completed);
    EXPECT_EQ(logon->Result, 5);
    EXPECT_EQ(machine::Processes().back().logon_user, "Other");
    EXPECT_TRUE(logon->Password.empty());
}

TEST_F(RunWorkersTest, CancelledRunProgramEndsThroughItsWatchdogAndItsChildIsGone) {
    // The shell waits for a background sleep, so there are two processes to end; killing the shell
    // alone would leave the sleep running.
    Script("C:\\Tools\\sleeper.exe", "sleep 60 & wait");
    auto worker = std::make_shared<TRunApp>();
    worker->Program = "C:\\Tools\\sleeper.exe";
    std::atomic<bool> waitOver{false};
    // Once the child runs the user cancels; then time passes until the watchdog has fired.
    std::thread user([&] {
        while (machine::Processes().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Set before Wake, so that the woken wait already finds the cancel.
        VariableStore().SetValue("QELT_IsCancelled", "TRUE");
        vcl::Application().Wake();
        // The clock keeps moving until the wait returns, since this thread cannot tell when the
        // watchdog is armed.
        while (!waitOver) {
            gRunClock.Advance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int32_t result = 0;
    EXPECT_EQ(RunWorkerWait(worker, &result), TWaitOutcome::CancelPassed);
    // Must come before join: the user thread loops until it sees this flag.
    waitOver = true;
    user.join();
    EXPECT_EQ(result, -314);
    EXPECT_TRUE(worker->Abandoned());
    // A negative pid addresses a whole process group and signal 0 only tests that it exists. This
    // needs the program to lead its own group.
    const pid_t group = static_cast<pid_t>(machine::Processes().front().host_pid);
    // A killed process still counts until it is reaped, so the group gets up to 500 x 10 ms, five
    // seconds, to vanish.
    for (int i = 0; i < 500 && ::kill(-group, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(-group, 0), 0);
    while (!worker->Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace
