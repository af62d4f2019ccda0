// Starting programs for the engine: through the shell with an optional wait for the exit
// code, as a process with an environment block and a show mode, as another user, or
// de-elevated as the user of the desktop when the engine runs elevated on Vista or later.
//
// Result codes: the child's exit code, 259 for a program not waited for that still runs,
// -1 shell start failed twice (or CreateProcessWithLogonW missing), -7 the desktop shell's
// process does not open, -8 its token does not open, -9 the token does not duplicate,
// -10 the privileges could not be removed from it, -11 process creation failed, 0 when
// CreateProcessWithTokenW is missing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "win32/process.h"
#include "win32/types.h"

namespace tarvex::sys {

// Script show mode 0..4 to the window's show command; other modes show normally.
uint16_t ShowModeToWindow(int32_t mode);

// NAME=VALUE lines separated by CR LF (or LF) to an ANSI environment block: the lines joined
// by one zero byte, the block ended by two. Empty lines are skipped (an empty entry would end
// the block early). An empty text gives an empty block: no block is passed, the child
// inherits the engine's environment.
std::string BuildEnvironmentBlock(const std::string& text);

// The child a launcher waits for, reachable from another thread: a watchdog that gives up
// the waiting worker kills the child's process group and closes its handles. Thread-safe.
class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The launcher hands over its handles; they are closed by Release or Kill.
  void Attach(HANDLE process, HANDLE thread);
  // The launcher is done: closes the handles unless Kill already did.
  void Release();
  // Kills the child's process group and closes the handles. True when a child was attached.
  bool Kill();
  // A kill came before the launcher attached its child: the launcher kills it at once.
  bool Killed() const;

 private:
  mutable std::mutex mu_;  // guards every field
  HANDLE process_ = nullptr;
  HANDLE thread_ = nullptr;
  bool killed_ = false;
};

// The wait shared by the launchers: with the wait flag, steps of 100 ms until the process
// has ended, the application's messages handled before each step on the main thread only;
// then the exit code (259 while it runs). The handles are closed here, or by a Kill of the
// child record that came first. The run's cancel ends the wait (inside a section that runs
// whole, the wait's bound does): the child's process group is ended and the result is
// kWaitCancelled, as it is for a child that a Kill ended.
int32_t WaitForExitCode(const PROCESS_INFORMATION& process, bool wait, TChildProcess* child);
inline constexpr int32_t kWaitCancelled = -314;

// The run's cancel as the program waits hear it: the run sets the question once at its start
// (any thread may ask it; none set: no cancel). It also sets the process's one wait question
// (machine::WaitGivesUp), which every wait of the layer and the engine asks.
void SetRunCancelQuery(bool (*cancelled)());
// Inside a section that runs whole, a wait's bound once the run is cancelled, and its bound
// without a cancel: past it the step waited for counts as failed and the section goes on.
inline constexpr int64_t kWholeWaitAfterCancelMs = 1500;
inline constexpr int64_t kWholeWaitMs = 60000;
// True when a wait gives up now: the run's cancel stands and no section that runs whole (a
// rollback, an uninstall that has begun) is under way.
bool RunCancelStands();
// A pause of the run (a retry's, a poll's) that the cancel cuts short: false, at once or
// within 50 ms, when the run's cancel stands; true once the time has passed. Any thread.
bool PauseUnlessCancelled(uint32_t milliseconds);
// While one lives, the waits do not hear the cancel. Main thread.
class TRunsWhole {
 public:
  TRunsWhole();
  ~TRunsWhole();
  TRunsWhole(const TRunsWhole&) = delete;
  TRunsWhole& operator=(const TRunsWhole&) = delete;
};

int32_t ShellExecuteAndWait(const std::string& file, const std::string& parameters, const std::string& folder,
                            bool wait, bool show, TChildProcess* child = nullptr);
int32_t RunProcess(const std::string& domain, const std::string& user, const std::string& password,
                   int32_t show_mode, bool wait, const std::string& environment, const std::string& command_line,
                   TChildProcess* child = nullptr);
int32_t RunWithLogon(const std::string& domain, const std::string& user, const std::string& password,
                     int32_t show_mode, bool wait, const std::string& environment, const std::string& command_line,
                     TChildProcess* child = nullptr);
int32_t RunAsDesktopUser(const std::string& command_line, const std::string& environment, int32_t show_mode,
                         bool wait, TChildProcess* child = nullptr);

// Enables SeDebugPrivilege on the engine's token; true when the adjustment succeeded.
bool EnableDebugPrivilege();
// One privilege of the token set to the attributes. False when the name is unknown, the
// adjustment fails, or an enable finds the privilege not held; a privilege not held counts
// as removed.
bool SetTokenPrivilege(HANDLE token, const std::string& name, DWORD attributes);
// Removes the 18 privileges below from the token; false when one could not be removed.
bool StripTokenPrivileges(HANDLE token);
extern const char* const kStrippedPrivileges[18];
// The integrity level of a process (Vista and later).
bool GetProcessIntegrityRid(DWORD process_id, DWORD& rid);
// DuplicateTokenEx bound by name; false when missing.
bool DuplicateTokenExDyn(HANDLE token, DWORD access, LPSECURITY_ATTRIBUTES attributes, int32_t level, int32_t type,
                         HANDLE& new_token);

}  // namespace tarvex::sys
