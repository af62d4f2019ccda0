// The launchers: shell starts with and without the wait, the default verb on the retry,
// processes with an environment block and a show mode, logons, the de-elevated start as the
// desktop user, the message pumping of the wait and killing a waited-for child.
#include "system/ProcessLaunch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "machine/stores.h"
#include "program_fixture.h"
#include "system/uRegEx.h"
#include "tvxtest/source_guard.h"
#include "rtl/threads.h"
#include "vcl/MessageLoop.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/sysinfo.h"

namespace {

using namespace tarvex::sys;

class LaunchTest : public systest::ProgramTest {
 protected:
  // The wait pumps messages only on the thread registered as the main one, so the thread that runs
  // the test has to be registered before any launch.
  void SetUp() override { rtl::SetMainThread(); }
  // The list must not be empty here, so call this only after a start that created a process.
  machine::ProcessRecord Last() { return machine::Processes().back(); }
  // Tells whether the test process holds a privilege in the enabled state. It reads the privilege
  // list of its own token and compares entries by the low part of the LUID. A privilege that is
  // absent from the token and one that is present but disabled both give false.
  bool Enabled(const std::string& privilege) {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    // 128 elements of 8 bytes make the 1024 bytes passed below, aligned for the structure that is
    // read from them. The zero fill makes PrivilegeCount 0 if nothing is written, so the loop then
    // finds no entry.
    std::vector<uint64_t> buffer(128);
    DWORD need = 0;
    GetTokenInformation(token, TokenPrivileges, buffer.data(), 1024, &need);
    CloseHandle(token);
    LUID luid{};
    LookupPrivilegeValueA(nullptr, privilege.c_str(), &luid);
    const auto* tp = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < tp->PrivilegeCount; ++i)
      if (tp->Privileges[i].Luid.LowPart == luid.LowPart) return tp->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED;
    return false;
  }
};

TEST(LaunchValues, ShowModesAndEnvironmentBlocks) {
  // Each pair is the script's mode and the Windows show value it becomes, for example 1 to 0
  // (hidden) and 2 to 3 (maximized). Modes outside the table, such as -1, fall to 1, the normal
  // window.
  const std::pair<int32_t, uint16_t> modes[] = {{0, 5}, {1, 0}, {2, 3}, {3, 2}, {4, 7}, {5, 1}, {-1, 1}};
  for (auto [mode, window] : modes) EXPECT_EQ(ShowModeToWindow(mode), window) << mode;
  // Each entry ends with a NUL and the block with one more: 4 + 4 + 1 = 9 bytes. The length is
  // passed explicitly because a plain literal would end at the first NUL.
  EXPECT_EQ(BuildEnvironmentBlock("A=1\r\nB=2"), std::string("A=1\0B=2\0\0", 9));
  // Empty lines cannot end the block early.
  EXPECT_EQ(BuildEnvironmentBlock("A=1\r\n\r\n\r\nB=2\r\n"), std::string("A=1\0B=2\0\0", 9));
  // A lone line feed separates lines as well as CR LF does, and leading blank lines are dropped: 4
  // + 1 = 5 bytes.
  EXPECT_EQ(BuildEnvironmentBlock("\n\nA=1\n"), std::string("A=1\0\0", 5));
  // Input without a single entry gives an empty string and not a block made of terminators alone.
  EXPECT_EQ(BuildEnvironmentBlock(""), "");
  EXPECT_EQ(BuildEnvironmentBlock("\r\n\r\n"), "");
}

TEST_F(LaunchTest, ShellStartWaitsForTheExitCodeInTheGivenFolder) {
  // The script writes to a relative name, so args.txt lands in the folder the launcher gave it,
  // and the bar after each argument shows where one ends.
  Script("C:\\App Dir\\tool.exe", "printf '%s|' \"$@\" > args.txt; exit 12");
  // The quotes must survive the launcher: "b c" has to arrive as one argument. The script's exit
  // code 12 is the result.
  EXPECT_EQ(ShellExecuteAndWait("C:\\App Dir\\tool.exe", "a \"b c\"", "C:\\App Dir\\", true, false), 12);
  EXPECT_EQ(Read("C:\\App Dir\\args.txt"), "a|b c|");
  EXPECT_EQ(Last().show, 0);  // hidden
  // A start that fails gives -1 even though the wait was asked for, as there is no process to wait
  // on.
  EXPECT_EQ(ShellExecuteAndWait("C:\\App Dir\\none.exe", "", "C:\\App Dir\\", true, true), -1);
}

TEST_F(LaunchTest, WithoutTheWaitARunningProgramGives259) {
  // With exec the sleep takes the place of the shell, so terminating this one process leaves
  // nothing behind.
  Script("C:\\Tools\\sleeper.exe", "exec sleep 30");
  // Without the wait the exit code is read at once, and 259 is what Windows reports for a process
  // that is still running (STILL_ACTIVE). The caller cannot tell it from a program that really
  // ends with 259.
  EXPECT_EQ(ShellExecuteAndWait("C:\\Tools\\sleeper.exe", "", "C:\\Tools\\", false, true), 259);
  // The launcher leaves the program running, so the test finds it by its recorded id and ends it.
  HANDLE p = OpenProcess(PROCESS_ALL_ACCESS, FALSE, Last().pid);
  ASSERT_NE(p, nullptr);
  TerminateProcess(p, 0);
  CloseHandle(p);
}

// The extension leads to the class TvView, whose shell key names "show" as the default verb and
// has no "open" command. The document can therefore be started only through the class's default
// verb.
TEST_F(LaunchTest, DocumentWithOnlyADefaultVerbOpensOnTheRetry) {
  Script("C:\\Tools\\viewer.exe", "printf '%s' \"$1\" > viewed.txt");
  DWORD error = 0;
  ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, ".tvv", "", error, "TvView"));
  ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, "TvView\\shell", "", error, "show"));
  ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, "TvView\\shell\\show\\command", "", error,
                             "\"C:\\Tools\\viewer.exe\" \"%1\""));
  WriteFile("C:\\Docs\\report.tvv", "x");
  EXPECT_EQ(ShellExecuteAndWait("C:\\Docs\\report.tvv", "", "C:\\Docs\\", true, true), 0);
  EXPECT_EQ(Read("C:\\Docs\\viewed.txt"), "C:\\Docs\\report.tvv");
  // The class is registered, but the document itself is missing, which is still a failed start.
  EXPECT_EQ(ShellExecuteAndWait("C:\\Docs\\missing.tvv", "", "C:\\Docs\\", true, true), -1);
}

TEST_F(LaunchTest, ProcessWithEnvironmentShowModeAndCreationFailure) {
  Script("C:\\Tools\\envtool.exe", "echo \"$A-$B\" > env.txt; exit 3");
  // RunProcess takes no folder, so the child's relative env.txt goes to the current directory of
  // the test process.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Tools"));
  // The blank line between the two variables must not cut the block, or B would be missing from
  // the output. The script's exit code 3 comes back because the wait is on.
  EXPECT_EQ(RunProcess("", "", "", 2, true, "A=1\r\n\r\nB=2", "\"C:\\Tools\\envtool.exe\" x"), 3);
  // The current directory belongs to the whole process, so it is set back before anything else
  // depends on it.
  SetCurrentDirectoryA("C:\\");
  EXPECT_EQ(Read("C:\\Tools\\env.txt"), "1-2\n");
  // Show mode 2 was passed and became window value 3, the same mapping as in the table of
  // ShowModeToWindow; it is not the exit code.
  EXPECT_EQ(Last().show, 3);
  // 0x10 is CREATE_NEW_CONSOLE, and no other creation flag is set.
  EXPECT_EQ(Last().flags, 0x10u);
  // A process that cannot be created gives -11 here, unlike the -1 of the shell start.
  EXPECT_EQ(RunProcess("", "", "", 0, true, "", "C:\\Tools\\nothing.exe"), -11);
}

TEST_F(LaunchTest, UserStartsWithALogonOnNTAndIsIgnoredOn9x) {
  Script("C:\\Tools\\quick.exe", "exit 0");
  // A user name that is not empty sends the start through a logon, and the record keeps the
  // account and domain that were used.
  EXPECT_EQ(RunProcess("DOM", "Admin2", "pw", 1, true, "", "C:\\Tools\\quick.exe"), 0);
  EXPECT_EQ(Last().logon_user, "Admin2");
  EXPECT_EQ(Last().logon_domain, "DOM");
  // Without the logon function the start fails with -1. It does not fall back to running the
  // program under the engine's own account.
  machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"advapi32.dll!CreateProcessWithLogonW"}; });
  EXPECT_EQ(RunProcess("DOM", "Admin2", "pw", 1, true, "", "C:\\Tools\\quick.exe"), -1);
  // Platform id 1 is the Windows 9x family, which has no such logon. The account is ignored there
  // and the program starts plainly, so the result is its exit code 0 and the record names no user.
  machine::UpdateProfile([](machine::Profile& p) {
    p.platform_id = 1;
    p.major = 4;
    p.minor = 10;
  });
  EXPECT_EQ(RunProcess("DOM", "Admin2", "pw", 1, true, "", "C:\\Tools\\quick.exe"), 0);
  EXPECT_EQ(Last().logon_user, "");
}

TEST_F(LaunchTest, DesktopUserRouteStartsAtMediumWithoutTheEighteenPrivileges) {
  Script("C:\\Tools\\quick.exe", "exit 5");
  machine::UpdateProfile([](machine::Profile& p) {
    // The token holds more than the route takes away: SeShutdownPrivilege and
    // SeChangeNotifyPrivilege must still be there at the end, so the strip removes named
    // privileges and does not empty the token.
    p.privileges = {"SeShutdownPrivilege", "SeBackupPrivilege", "SeDebugPrivilege", "SeRestorePrivilege",
                    "SeTakeOwnershipPrivilege", "SeChangeNotifyPrivilege"};
  });
  EXPECT_EQ(RunAsDesktopUser("C:\\Tools\\quick.exe", "", 0, true), 5);
  const std::string token = Last().token;
  // 0x2000 is the medium integrity level, while the engine itself runs at 0x3000, the high one.
  EXPECT_NE(token.find("integrity=0x2000"), std::string::npos) << token;
  for (const char* p : kStrippedPrivileges) EXPECT_EQ(token.find(p), std::string::npos) << p;
  EXPECT_NE(token.find("SeShutdownPrivilege"), std::string::npos);
  EXPECT_NE(token.find("SeChangeNotifyPrivilege"), std::string::npos);
  // The route put SeDebugPrivilege back: later children do not get it enabled.
  EXPECT_FALSE(Enabled("SeDebugPrivilege"));

  machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"advapi32.dll!CreateProcessWithTokenW"}; });
  // A result of 0 could also be the exit code of a program that ran, so only the unchanged number
  // of processes shows that nothing was started.
  const size_t before = machine::Processes().size();
  EXPECT_EQ(RunAsDesktopUser("C:\\Tools\\quick.exe", "", 0, true), 0);
  EXPECT_EQ(machine::Processes().size(), before);
}

TEST_F(LaunchTest, DesktopUserRouteFallsBackToAPlainStart) {
  Script("C:\\Tools\\quick.exe", "exit 6");
  // A non-elevated engine: the program runs with the engine's own token.
  machine::UpdateProfile([](machine::Profile& p) {
    // An engine that is not elevated has nothing to give up, so the route becomes a plain start
    // and still hands back the exit code 6.
    p.elevated = false;
    p.integrity = "medium";
  });
  EXPECT_EQ(RunAsDesktopUser("C:\\Tools\\quick.exe", "", 0, true), 6);
  // SeBackupPrivilege is still in the child's token, so the strip was not applied on this path.
  EXPECT_NE(Last().token.find("SeBackupPrivilege"), std::string::npos);
  // Before Vista, and without a desktop shell, likewise.
  machine::UpdateProfile([](machine::Profile& p) {
    p.elevated = true;
    p.integrity = "high";
    // The desktop user's token is taken from the running shell. Without a shell there is none to
    // borrow, and the program keeps the engine's high level, 0x3000.
    p.shell_running = false;
  });
  EXPECT_EQ(RunAsDesktopUser("C:\\Tools\\quick.exe", "", 0, true), 6);
  EXPECT_NE(Last().token.find("integrity=0x3000"), std::string::npos);
}

TEST_F(LaunchTest, DesktopUserRouteStartsNothingWhenThePrivilegesStay) {
  Script("C:\\Tools\\quick.exe", "exit 0");
  // The shell's token grants no privilege adjustment: the strip fails.
  machine::UpdateProfile([](machine::Profile& p) { p.shell_token_access = 0xF01FF & ~0x20u; });
  // When the strip fails, the route gives -10 and starts nothing, rather than run the program with
  // the privileges still in its token.
  EXPECT_EQ(RunAsDesktopUser("C:\\Tools\\quick.exe", "", 0, true), -10);
  EXPECT_TRUE(machine::Processes().empty());
  // No duplication right at all: -9.
  machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"advapi32.dll!DuplicateTokenEx"}; });
  // The separate codes tell the failed step: -9 for the duplication of the token, -10 for the
  // strip.
  EXPECT_EQ(RunAsDesktopUser("C:\\Tools\\quick.exe", "", 0, true), -9);
}

TEST_F(LaunchTest, PrivilegeHelpersReportFailure) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  EXPECT_FALSE(SetTokenPrivilege(token, "SeNoSuchPrivilege", SE_PRIVILEGE_ENABLED));
  // AdjustTokenPrivileges reports success even when the token lacks the privilege and tells the
  // difference only through the last error, so the helper has to look there to return false.
  EXPECT_FALSE(SetTokenPrivilege(token, "SeDebugPrivilege", SE_PRIVILEGE_ENABLED));  // not held
  EXPECT_TRUE(SetTokenPrivilege(token, "SeDebugPrivilege", SE_PRIVILEGE_REMOVED));   // counts as removed
  EXPECT_TRUE(StripTokenPrivileges(token));
  CloseHandle(token);
  // The same token opened for query alone cannot be changed, so the strip has to report failure
  // here where it succeeded before.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_FALSE(StripTokenPrivileges(token));
  CloseHandle(token);
  DWORD rid = 0;
  EXPECT_TRUE(GetProcessIntegrityRid(GetCurrentProcessId(), rid));
  EXPECT_EQ(rid, 0x3000u);
  // Integrity levels came with Vista, so on major version 5 there is no level to read and the call
  // fails.
  machine::UpdateProfile([](machine::Profile& p) { p.major = 5; });
  EXPECT_FALSE(GetProcessIntegrityRid(GetCurrentProcessId(), rid));
}

TEST_F(LaunchTest, TheWaitPumpsMessagesOnlyOnTheMainThread) {
  Script("C:\\Tools\\quick.exe", "exit 0");
  // The counter rises with the message processing of the application object, so comparing it
  // before and after a launch shows whether the wait pumped.
  const uint64_t before = vcl::Application().ProcessCount();
  EXPECT_EQ(RunProcess("", "", "", 0, true, "", "C:\\Tools\\quick.exe"), 0);
  EXPECT_GT(vcl::Application().ProcessCount(), before);
  const uint64_t main_count = vcl::Application().ProcessCount();
  class TLaunchThread : public rtl::TThread {
   public:
    // The odd starting value makes a thread that never ran the launch visible in the check below.
    int32_t result = 99;

   protected:
    void Execute() override { result = RunProcess("", "", "", 0, true, "", "C:\\Tools\\quick.exe"); }
  };
  auto worker = rtl::TThread::CreateRunning<TLaunchThread>();
  // The result and the counter may be read only after the thread has ended.
  worker->WaitFor();
  EXPECT_EQ(worker->result, 0);
  // The worker ran the same waiting launch, yet the counter did not move: pumping is left to the
  // main thread.
  EXPECT_EQ(vcl::Application().ProcessCount(), main_count);
}

TEST_F(LaunchTest, KillingTheChildEndsTheWaitAndItsGroup) {
  // The shell starts the sleep in the background and waits for it, so the group has two processes,
  // and ending the shell alone would leave the sleep behind.
  Script("C:\\Tools\\sleeper.exe", "sleep 30 & wait");
  // The launch thread uses this object through a pointer, so it is declared first and must outlive
  // that thread.
  TChildProcess child;
  std::thread waiter;
  int32_t result = 99;
  waiter = std::thread([&] { result = RunProcess("", "", "", 0, true, "", "C:\\Tools\\sleeper.exe", &child); });
  while (machine::Processes().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The host process id also serves as the id of the group, which is why it is negated in the kill
  // calls below.
  const pid_t group = static_cast<pid_t>(machine::Processes().front().host_pid);
  child.Kill();  // before the launcher attached its child, the launcher kills it at once
  waiter.join();
  // Signal 0 delivers nothing and only asks whether the group still exists. Its last member may
  // vanish a little after the launcher returns, so the test allows 200 tries of 10 ms, about 2
  // seconds.
  for (int i = 0; i < 200 && ::kill(-group, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(::kill(-group, 0), 0);
  EXPECT_FALSE(child.Kill());  // handles already closed
}

}  // namespace

// Every wait of the engine hears the run's cancel: a program's exit through WaitForExitCode, a
// pause through PauseUnlessCancelled, a worker through the worker wait. A wait written anywhere
// else in the engine (a wait on a process handle, a sleep, a thread's join, a condition
// variable) fails here unless it is listed with the reason it is safe, so that a new one is
// looked at before it is added.
TEST(WaitRoads, EveryWaitOfTheEngineGoesThroughTheCancellableWait) {
  // Each entry gives a file, the name of the call, a number of places and the reason the wait may
  // stay. Another wait added to a listed file therefore needs its entry looked at again too.
  const std::vector<tvxtest::AllowedSite> allowed = {
      {"engine/system/src/ProcessLaunch.cpp", "WaitForSingleObject", 1,
       "WaitForExitCode: the meeting point, a 100 ms step between two questions to the run's cancel"},
      {"engine/system/src/ProcessLaunch.cpp", "Sleep", 2, "PauseUnlessCancelled: the meeting point's 50 ms slices"},
      {"engine/script/src/WorkerWait.cpp", "WaitFor", 1,
       "RunWorkerWait: the worker has set its done flag (or the cancel tail ended it); only its last return is left"},
      {"engine/script/src/WorkerWait.cpp", "WaitWhileSynchronizing", 1,
       "the silent worker wait: it stops at the cancel (a signal wakes it)"},
      {"engine/script/src/WorkerWait.cpp", "CheckSynchronize", 2,
       "the silent worker wait's 50 ms slice while the cancel stands, and the loop's message that runs the waiting "
       "synchronized calls without waiting"},
      {"engine/install/src/native/NativeSpool.cpp", "WaitFor", 1,
       "FinishNativeWorkUnderWay: the display's loss lets the native action under way end (a rollback runs whole)"},
      {"engine/install/src/native/NativeSpool.cpp", "sleep_for", 1,
       "the wait for another setup's hold on the machine: asks SignalCancelRequested every 20 ms"},
      {"engine/system/src/kscriptexec.cpp", "WaitForSingleObject", 1,
       "the end of a process the engine itself ended, bounded by kKillWaitMs"},
      {"engine/system/src/GameUX.cpp", "WaitFor", 1, "a call into the games library's helper, which returns at once"},
      {"engine/statements/src/ProgramStatements.cpp", "WaitForSingleObject", 1,
       "FinishLightModeRuns at the engine's end: a look that does not wait, inside machine::WaitUntil (bounded by the "
       "time given to all light-mode runs together, given up at the cancel)"},
  };
  // The search goes by the name of the call, across Win32, POSIX, the C++ library and the engine's
  // own thread class. A wait under a name that is not in this list is not looked for, so a new
  // kind of wait needs its name added here.
  const auto roads = tvxtest::CallRoads({"WaitForSingleObject", "WaitForMultipleObjects", "MsgWaitForMultipleObjects",
                                         "Sleep", "sleep_for", "sleep_until", "WaitFor", "wait", "wait_for",
                                         "wait_until", "WaitWhileSynchronizing", "CheckSynchronize", "usleep",
                                         "nanosleep", "sleep"});
  // This reads the source files below the engine folder and runs none of their code.
  tvxtest::ExpectOnlyAllowedSites(TVX_SOURCE_ROOT, {"engine"}, roads, allowed, {}, "waits outside the cancellable wait");
}
