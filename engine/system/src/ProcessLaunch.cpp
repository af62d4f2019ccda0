/*
 * Starts programs through the shell, as the current user, under a given logon or with the desktop
 * shell's token, and can wait for their exit codes. The start routes end in WaitForExitCode, which
 * hands the process handles to a TChildProcess and polls until the program ends, is killed or the
 * wait gives up. The cancel query and the count of whole-running sections are process-wide atomics
 * that these waits and pauses share. Negative results of the start functions stand for a failed
 * step, but a program's own exit code passes through the same int32_t.
 */
#include "system/ProcessLaunch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "Owned.h"
#include "machine/codepage.h"
#include "machine/waits.h"
#include "rtl/threads.h"
#include "vcl/MessageLoop.h"
#include "win32/desktop.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/process.h"
#include "win32/shell.h"
#include "win32/sleep.h"
#include "win32/sysinfo.h"
#include "win32/wow64.h"

namespace tarvex::sys {

namespace {

using Handle = Owned<HANDLE, CloseHandle>;

// The size field has to be set before the call, which uses it to tell the record's layout. If the
// call fails the zeroed fields remain, so IsNT answers false and the checks for a major version
// above 5 fail.
OSVERSIONINFOA Version() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  return v;
}

bool IsNT() { return Version().dwPlatformId == VER_PLATFORM_WIN32_NT; }

// ANSI text reaches UTF-16 by way of UTF-8, for the W functions that RunWithLogon and
// RunAsDesktopUser call.
std::u16string Wide(const std::string& ansi) { return machine::cp::Utf8ToUtf16(machine::cp::AnsiToUtf8(ansi)); }

// Window messages are handled only on the main thread: a worker thread that waits for a
// program must not run the application's messages.
void ProcessPendingMessages() {
  if (rtl::TThread::CurrentThread() == nullptr && rtl::IsMainThread()) vcl::Application().ProcessMessages();
}

STARTUPINFOW WideStartup(int32_t show_mode) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = ShowModeToWindow(show_mode);
  return si;
}

}  // namespace

namespace {
std::atomic<bool (*)()> gRunCancelled{nullptr};
// A count, not a flag, so that sections may nest or overlap: waits obey the plain cancel again
// only when the last TRunsWhole is gone.
std::atomic<int32_t> gRunsWhole{0};
}  // namespace

namespace {

// The question every wait of the process asks (the layer's and the engine's own). Outside a
// section that runs whole, a wait gives up as soon as the run's cancel stands. Inside one (a
// rollback, an uninstall that has begun) it goes on, but not without end: once the run is
// cancelled a wait gives up after kWholeWaitAfterCancelMs, and any wait after kWholeWaitMs, so
// that a step whose program never ends counts as failed and the section goes on to its end.
bool WaitGivesUpNow(int64_t waited_ms) {
  // The pointer is loaded once and the copy tested and called, so a SetRunCancelQuery(nullptr) on
  // another thread cannot put a null between test and call.
  bool (*const cancelled)() = gRunCancelled.load();
  const bool cancel = cancelled && cancelled();
  if (gRunsWhole.load() == 0) return cancel;
  return waited_ms >= kWholeWaitMs || (cancel && waited_ms >= kWholeWaitAfterCancelMs);
}

}  // namespace

// The query is stored before the wait hook is set, so a wait that asks through WaitGivesUpNow
// finds it. Null takes both away. The function may be called from whichever thread waits, so it
// must be fit for that.
void SetRunCancelQuery(bool (*cancelled)()) {
  gRunCancelled.store(cancelled);
  machine::SetWaitGiveUpQuery(cancelled ? &WaitGivesUpNow : nullptr);
}

// Inside a whole-running section the answer is false and the query is not even called, whatever
// the user has cancelled.
bool RunCancelStands() {
  bool (*const cancelled)() = gRunCancelled.load();
  return cancelled && gRunsWhole.load() == 0 && cancelled();
}

bool PauseUnlessCancelled(uint32_t milliseconds) {
  // Without a run's cancel to hear (a program that set none), one pause of the layer's.
  if (!gRunCancelled.load()) {
    Sleep(milliseconds);
    return true;
  }
  // The pause is cut into slices of at most 50 ms so that a cancel is heard soon: 120 ms sleeps
  // 50, 50 and 20. The cancel is asked before each slice and once more after the last, so a cancel
  // during the final slice still gives false, and 0 ms still asks once.
  for (uint32_t left = milliseconds;;) {
    if (RunCancelStands()) return false;
    if (left == 0) return true;
    const uint32_t slice = std::min<uint32_t>(left, 50);
    Sleep(slice);
    left -= slice;
  }
}

TRunsWhole::TRunsWhole() { ++gRunsWhole; }
TRunsWhole::~TRunsWhole() { --gRunsWhole; }

// Takes over both handles in pi, so callers must not close them. Without wait the exit code is
// read at once, and a program still running then yields STILL_ACTIVE (259). A caller that passes
// its own TChildProcess can end the program from another thread through Kill, which makes the
// result kWaitCancelled.
int32_t WaitForExitCode(const PROCESS_INFORMATION& pi, bool wait, TChildProcess* given) {
  TChildProcess local;
  TChildProcess& child = given ? *given : local;
  child.Attach(pi.hProcess, pi.hThread);
  if (wait) {
    // A monotonic clock keeps the waited time right when the system time is changed during the
    // wait.
    const int64_t start = machine::MonotonicMs();
    for (;;) {
      // Messages come first in each round, so a cancel or a Kill raised by a message handler is
      // seen before the next 100 ms wait.
      ProcessPendingMessages();
      // The cancel (or, inside a section that runs whole, the wait's bound) ends the program
      // (its group is asked to end, then made to) and the wait.
      if (machine::WaitGivesUp(machine::MonotonicMs() - start)) child.Kill();
      // Asked apart from the line above because the kill may also have come from elsewhere,
      // through the caller's TChildProcess. The handles are closed by then and must not be waited
      // on.
      if (child.Killed()) return kWaitCancelled;
      // The short timeout keeps messages and the cancel served about ten times a second. A result
      // other than a timeout leaves the loop, a failed wait included.
      if (WaitForSingleObject(pi.hProcess, 100) != WAIT_TIMEOUT) break;
    }
  }
  DWORD code = 0;
  // The code is read before Killed is asked: a program ended by Kill has exit code 1, which must
  // not pass for the program's own result.
  const bool known = GetExitCodeProcess(pi.hProcess, &code);
  // A child that a Kill ended meanwhile has not succeeded.
  if (child.Killed()) return kWaitCancelled;
  if (!known) code = 0;
  // Closes the handles now, since a caller's TChildProcess may live on. A later Kill then finds no
  // process and returns false.
  child.Release();
  return static_cast<int32_t>(code);
}

// StripTokenPrivileges turns each entry into a std::string, so the array size must match the
// number of names: a slot left over would be a null pointer.
const char* const kStrippedPrivileges[18] = {
    "SeCreateGlobalPrivilege",         "SeBackupPrivilege",         "SeCreatePagefilePrivilege",
    "SeCreateSymbolicLinkPrivilege",   "SeDebugPrivilege",          "SeImpersonatePrivilege",
    "SeIncreaseBasePriorityPrivilege", "SeIncreaseQuotaPrivilege",  "SeLoadDriverPrivilege",
    "SeManageVolumePrivilege",         "SeProfileSingleProcessPrivilege", "SeRemoteShutdownPrivilege",
    "SeRestorePrivilege",              "SeSecurityPrivilege",       "SeSystemEnvironmentPrivilege",
    "SeSystemProfilePrivilege",        "SeSystemtimePrivilege",     "SeTakeOwnershipPrivilege"};

// Values outside 0 to 4, negative ones too, show the window normally.
uint16_t ShowModeToWindow(int32_t mode) {
  switch (mode) {
    case 0: return SW_SHOW;
    case 1: return SW_HIDE;
    case 2: return SW_MAXIMIZE;
    case 3: return SW_SHOWMINIMIZED;
    case 4: return SW_SHOWMINNOACTIVE;
    default: return SW_SHOWNORMAL;
  }
}

// Turns lines of text into the block CreateProcess expects: entries that each end in a zero byte,
// then one more zero. "A=1\r\n\nB=2" becomes "A=1\0B=2\0\0". Text without a usable line gives an
// empty string, which callers pass on as a null block. A block that is passed replaces the default
// environment and is not merged with it.
std::string BuildEnvironmentBlock(const std::string& text) {
  std::string block;
  size_t pos = 0;
  // The bound includes text.size() so that an empty rest is still a valid substr start. After the
  // last line pos is size + 1, which ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A zero byte inside a line would end the entry, and an empty entry the block.
    line = line.substr(0, line.find('\0'));
    if (line.empty()) continue;
    block += line;
    block += '\0';
  }
  if (block.empty()) return block;
  block += '\0';
  return block;
}

TChildProcess::~TChildProcess() { Release(); }

// A Kill that came before the start is not lost: it left killed_ set, and the new process is ended
// as soon as it is attached. Kill is called after the block because it takes the same lock.
void TChildProcess::Attach(HANDLE process, HANDLE thread) {
  bool kill_now;
  {
    std::lock_guard lock(mu_);
    process_ = process;
    thread_ = thread;
    kill_now = killed_;
  }
  if (kill_now) Kill();
}

// Closes the handles but leaves the program running and killed_ as it is. Nulling them lets
// WaitForExitCode and the destructor both call this without a double close.
void TChildProcess::Release() {
  std::lock_guard lock(mu_);
  if (thread_) CloseHandle(thread_);
  if (process_) CloseHandle(process_);
  thread_ = process_ = nullptr;
}

// Sets killed_ even when no process is attached, which is what Attach relies on. The result says
// whether there was a process to end. The lock is held throughout, so Release cannot close the
// handle between the test and TerminateProcess.
bool TChildProcess::Kill() {
  std::lock_guard lock(mu_);
  killed_ = true;
  if (!process_) return false;
  TerminateProcess(process_, 1);
  if (thread_) CloseHandle(thread_);
  CloseHandle(process_);
  thread_ = process_ = nullptr;
  return true;
}

bool TChildProcess::Killed() const {
  std::lock_guard lock(mu_);
  return killed_;
}

int32_t ShellExecuteAndWait(const std::string& file, const std::string& parameters, const std::string& folder,
                            bool wait, bool show, TChildProcess* child) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  // The first flag makes the shell return a process handle, without which there is nothing to wait
  // on. The second keeps the shell from showing its own error box.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = "open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = show ? SW_SHOW : SW_HIDE;
  // A program waited for ends with the run, also when the run is killed.
  const win32::TTiedSpawns tied(wait);
  if (!ShellExecuteExA(&info)) {
    // A file type may have no "open" verb, so a second try lets the shell use the type's default
    // verb.
    info.lpVerb = nullptr;
    if (!ShellExecuteExA(&info)) return -1;
  }
  // Started without a process to wait for (handed to a running program): taken as success.
  if (!info.hProcess) return 0;
  // The shell gives no thread handle, so hThread stays null. TChildProcess tests each handle on
  // its own before closing it.
  PROCESS_INFORMATION pi{};
  pi.hProcess = info.hProcess;
  return WaitForExitCode(pi, wait, child);
}

int32_t RunProcess(const std::string& domain, const std::string& user, const std::string& password,
                   int32_t show_mode, bool wait, const std::string& environment, const std::string& command_line,
                   TChildProcess* child) {
  // The password route needs NT and a user name. On other systems the logon data is ignored and
  // the program starts as the current user.
  if (!user.empty() && IsNT())
    return RunWithLogon(domain, user, password, show_mode, wait, environment, command_line, child);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = ShowModeToWindow(show_mode);
  PROCESS_INFORMATION pi{};
  // CreateProcess takes the command line as a writable buffer, hence the copy.
  std::string line = command_line;
  std::string block = BuildEnvironmentBlock(environment);
  const win32::TTiedSpawns tied(wait);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                      block.empty() ? nullptr : block.data(), nullptr, &si, &pi))
    return -11;
  return WaitForExitCode(pi, wait, child);
}

int32_t RunWithLogon(const std::string& domain, const std::string& user, const std::string& password,
                     int32_t show_mode, bool wait, const std::string& environment, const std::string& command_line,
                     TChildProcess* child) {
  using Fn = BOOL (*)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                      LPPROCESS_INFORMATION);
  // The function is looked up at run time, so the program still loads on a Windows without it, and
  // this route then returns -1.
  HMODULE advapi = LoadLibraryA("advapi32.dll");
  auto fn = advapi ? reinterpret_cast<Fn>(GetProcAddress(advapi, "CreateProcessWithLogonW")) : nullptr;
  if (!fn) {
    if (advapi) FreeLibrary(advapi);
    return -1;
  }
  std::u16string wuser = Wide(user), wdomain = Wide(domain), wpassword = Wide(password), wline = Wide(command_line);
  // The block is narrow text, which is right as long as the creation flags leave out
  // CREATE_UNICODE_ENVIRONMENT, even though the function is a wide one.
  std::string block = BuildEnvironmentBlock(environment);
  STARTUPINFOW si = WideStartup(show_mode);
  PROCESS_INFORMATION pi{};
  const win32::TTiedSpawns tied(wait);
  const BOOL ok = fn(wuser.c_str(), wdomain.c_str(), wpassword.c_str(), LOGON_WITH_PROFILE, nullptr, wline.data(),
                     CREATE_NEW_CONSOLE, block.empty() ? nullptr : block.data(), nullptr, &si, &pi);
  // The password leaves memory as soon as the call is done.
  std::fill(wpassword.begin(), wpassword.end(), u'\0');
  FreeLibrary(advapi);
  if (!ok) return -11;
  return WaitForExitCode(pi, wait, child);
}

bool SetTokenPrivilege(HANDLE token, const std::string& name, DWORD attributes) {
  TOKEN_PRIVILEGES tp{};
  if (!LookupPrivilegeValueA(nullptr, name.c_str(), &tp.Privileges[0].Luid)) return false;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = attributes;
  // AdjustTokenPrivileges succeeds even when the token does not hold the privilege. Only the last
  // error tells, so no other call may come between this one and GetLastError.
  if (!AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr)) return false;
  // Not held: nothing to remove, but an enable did not happen.
  if (GetLastError() == ERROR_NOT_ALL_ASSIGNED) return (attributes & SE_PRIVILEGE_REMOVED) != 0;
  return true;
}

// Goes through the whole list even after a failure. A privilege the token does not hold counts as
// removed, but a name the system does not know makes the result false, and RunAsDesktopUser then
// starts nothing.
bool StripTokenPrivileges(HANDLE token) {
  bool all = true;
  for (const char* name : kStrippedPrivileges)
    if (!SetTokenPrivilege(token, name, SE_PRIVILEGE_REMOVED)) all = false;
  return all;
}

// True means that the adjust call went through, which it also does for a token without the
// privilege. RunAsDesktopUser learns from OpenProcess whether the shell can be opened.
bool EnableDebugPrivilege() {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.out())) return false;
  TOKEN_PRIVILEGES tp{};
  if (!LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &tp.Privileges[0].Luid)) return false;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  return AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, nullptr, nullptr) != FALSE;
}

bool GetProcessIntegrityRid(DWORD process_id, DWORD& rid) {
  // Integrity levels came with Windows version 6, so older systems have no label to read.
  if (Version().dwMajorVersion <= 5) return false;
  Handle process;
  *process.out() = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id);
  if (!process.get()) return false;
  Handle token;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_QUERY_SOURCE, token.out())) return false;
  DWORD need = 0;
  // The first call is expected to fail and only delivers the size, which depends on the length of
  // the SID.
  GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &need);
  if (need < sizeof(TOKEN_MANDATORY_LABEL)) return false;
  // Elements of 8 bytes align the buffer for the pointer inside the label, and the size is rounded
  // up: 28 bytes take 4 elements.
  std::vector<uint64_t> buffer((need + 7) / 8);
  if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), need, &need)) return false;
  const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
  const UCHAR count = *GetSidSubAuthorityCount(sid);
  if (count == 0) return false;
  // The level is the SID's last part: S-1-16-12288 gives 12288, high, and S-1-16-8192 gives 8192,
  // medium.
  rid = *GetSidSubAuthority(sid, count - 1u);
  return true;
}

// On success the caller owns new_token and must close it.
bool DuplicateTokenExDyn(HANDLE token, DWORD access, LPSECURITY_ATTRIBUTES attributes, int32_t level, int32_t type,
                         HANDLE& new_token) {
  using Fn = BOOL (*)(HANDLE, DWORD, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE, PHANDLE);
  HMODULE advapi = LoadLibraryA("advapi32.dll");
  auto fn = advapi ? reinterpret_cast<Fn>(GetProcAddress(advapi, "DuplicateTokenEx")) : nullptr;
  const bool ok = fn && fn(token, access, attributes, static_cast<SECURITY_IMPERSONATION_LEVEL>(level),
                           static_cast<TOKEN_TYPE>(type), &new_token);
  if (advapi) FreeLibrary(advapi);
  return ok;
}

namespace {

// SeDebugPrivilege as it was before the route enabled it, put back when the shell's process
// has been opened or the route given up, so later children do not inherit it enabled.
class TDebugPrivilegeScope {
 public:
  // Must run before EnableDebugPrivilege, or it would record the enabled state. If the token
  // cannot be read was_enabled_ stays false, and Restore then switches the privilege off.
  TDebugPrivilegeScope() {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return;
    DWORD need = 0;
    GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &need);
    // The extra element keeps the buffer from being empty when the size query gave 0.
    std::vector<uint64_t> buffer((need + 7) / 8 + 1);
    if (!GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), need, &need)) return;
    LUID debug{};
    LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &debug);
    const auto* tp = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < tp->PrivilegeCount; ++i)
      if (tp->Privileges[i].Luid.LowPart == debug.LowPart && tp->Privileges[i].Luid.HighPart == debug.HighPart)
        was_enabled_ = (tp->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  ~TDebugPrivilegeScope() { Restore(); }
  // Works once, so the early call and the destructor do not clash. Attributes of 0 disable the
  // privilege but leave it in the token, where SE_PRIVILEGE_REMOVED would take it away for good.
  void Restore() {
    if (restored_) return;
    restored_ = true;
    if (was_enabled_) return;
    Handle token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.out()))
      SetTokenPrivilege(token.get(), "SeDebugPrivilege", 0);
  }

 private:
  bool was_enabled_ = false;
  bool restored_ = false;
};

}  // namespace

// Lets an elevated engine start a program with the rights of the logged-on desktop: it opens the
// shell's process, copies its token, strips the copy and starts the program with it. Where the
// route does not apply, plain() starts the program with the engine's own token. Once the privilege
// is enabled there is no such fallback: failing to open, copy, strip or start gives -7 to -11, by
// step.
int32_t RunAsDesktopUser(const std::string& command_line, const std::string& environment, int32_t show_mode,
                         bool wait, TChildProcess* child) {
  const auto plain = [&] { return RunProcess("", "", "", show_mode, wait, environment, command_line, child); };
  if (Version().dwMajorVersion <= 5) return plain();
  // Progman is the class of the shell's desktop window, and its owner is the process whose token
  // is borrowed.
  HWND shell_window = FindWindowA("Progman", nullptr);
  if (!shell_window) return plain();
  DWORD shell_pid = 0;
  GetWindowThreadProcessId(shell_window, &shell_pid);
  DWORD engine_rid = 0, shell_rid = 0;
  // Both levels must match exactly: an engine above or below high, or a shell that is itself
  // elevated, takes the plain start, since the shell's token would not be the step down from high
  // to medium.
  if (!GetProcessIntegrityRid(GetCurrentProcessId(), engine_rid) || engine_rid != SECURITY_MANDATORY_HIGH_RID ||
      !GetProcessIntegrityRid(shell_pid, shell_rid) || shell_rid != SECURITY_MANDATORY_MEDIUM_RID)
    return plain();
  TDebugPrivilegeScope debug;
  if (!EnableDebugPrivilege()) return plain();

  Handle shell_process;
  *shell_process.out() = OpenProcess(PROCESS_ALL_ACCESS, FALSE, shell_pid);
  // Access is checked when the process is opened, so the handle keeps working after the privilege
  // is put back.
  debug.Restore();
  if (!shell_process.get()) return -7;
  Handle shell_token;
  if (!OpenProcessToken(shell_process.get(), 0x2001E, shell_token.out())) return -8;
  Handle token;
  // A primary token is asked for because a process cannot be started with an impersonation token.
  if (!DuplicateTokenExDyn(shell_token.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                           *token.out()))
    return -9;
  // A child that would keep privileges is not started.
  if (!StripTokenPrivileges(token.get())) return -10;

  using Fn = BOOL (*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
  HMODULE advapi = LoadLibraryA("advapi32.dll");
  auto fn = advapi ? reinterpret_cast<Fn>(GetProcAddress(advapi, "CreateProcessWithTokenW")) : nullptr;
  if (!fn) {
    if (advapi) FreeLibrary(advapi);
    return 0;
  }
  std::u16string wline = Wide(command_line);
  std::string block = BuildEnvironmentBlock(environment);
  STARTUPINFOW si = WideStartup(show_mode);
  PROCESS_INFORMATION pi{};
  const win32::TTiedSpawns tied(wait);
  const BOOL ok = fn(token.get(), 0, nullptr, wline.data(), CREATE_NEW_CONSOLE, block.empty() ? nullptr : block.data(),
                     nullptr, &si, &pi);
  FreeLibrary(advapi);
  if (!ok) return -11;
  return WaitForExitCode(pi, wait, child);
}

}  // namespace tarvex::sys
