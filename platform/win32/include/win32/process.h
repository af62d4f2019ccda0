// Processes of the machine.
//
// CreateProcessA starts a host program with posix_spawn, each child in its own process
// group. The program token of the command line (Windows quoting) is a Windows path
// resolved through the drive map; a bare name is looked up in the current folder, then in
// the system and Windows folders, with ".exe" added when it has no extension. The host
// file runs as it is (a small executable script on drive C is a program); the rest of the
// line is split into its arguments. The child's folder is the one given, else the current
// Windows folder. An environment block (ANSI, "A=1\0B=2\0\0") replaces the child's
// environment except TARVEX_MACHINE and the layer's other TARVEX_ variables; without one
// the child inherits the environment.
//
// Every process started through the layer is written to the machine's process store with
// its image, command line, show mode, flags, logon user and domain, token, host id, start
// time and, once it ended, its exit code. The profile's desktop shell ("explorer.exe", the
// owner of the "Progman" window, at the profile's shell integrity) is listed with them.
// Opening a process of another user, or the shell's process from a token of another
// integrity, needs SeDebugPrivilege enabled on the engine's token.
//
// A remote thread runs only at the layer's ExitProcess entry: it ends the process with the
// thread parameter as exit code (a host process group is killed, the code recorded).
#pragma once
#include <chrono>

#include <string>

#include "win32/types.h"
#include "win32/files.h"  // CloseHandle
#include "win32/wow64.h"

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;

constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD CREATE_NEW_CONSOLE = 0x10;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x400;
constexpr DWORD STARTF_USESHOWWINDOW = 0x1;
constexpr DWORD LOGON_WITH_PROFILE = 0x1;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWMINNOACTIVE = 7;

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_CREATE_THREAD = 0x0002;
constexpr DWORD PROCESS_VM_OPERATION = 0x0008;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_VM_WRITE = 0x0020;
constexpr DWORD PROCESS_DUP_HANDLE = 0x0040;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x1F0FFF;
constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

BOOL CreateProcessA(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                    LPVOID environment, LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                    LPPROCESS_INFORMATION process_information);
// Runs as the host user; the logon (user and domain, never the password) is recorded with
// the process, which gets a medium-integrity token of that user without privileges.
BOOL CreateProcessWithLogonW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logon_flags,
                             LPCWSTR application_name, LPWSTR command_line, DWORD creation_flags, LPVOID environment,
                             LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                             LPPROCESS_INFORMATION process_information);
// Runs as the host user with a copy of the token recorded with the process.
BOOL CreateProcessWithTokenW(HANDLE token, DWORD logon_flags, LPCWSTR application_name, LPWSTR command_line,
                             DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                             LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information);
// Starts the command line (CreateProcessA with the show mode); above 31 on success, else
// the error code (0 out of resources, 2 file not found, 3 path not found, 11 bad format).
UINT WinExec(LPCSTR command_line, UINT show);

// Process and thread handles (the thread handle of a process signals with it).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
// Kills the process's host process group and records the exit code.
BOOL TerminateProcess(HANDLE process, UINT exit_code);
DWORD GetCurrentProcessId();
DWORD GetProcessId(HANDLE process);
HANDLE OpenProcess(DWORD access, BOOL inherit_handle, DWORD process_id);
// Within the current process only.
BOOL DuplicateHandle(HANDLE source_process, HANDLE source_handle, HANDLE target_process, LPHANDLE target_handle,
                     DWORD access, BOOL inherit_handle, DWORD options);
HANDLE CreateRemoteThread(HANDLE process, LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size,
                          LPTHREAD_START_ROUTINE start_address, LPVOID parameter, DWORD creation_flags,
                          LPDWORD thread_id);
// Ends the calling process with the code.
[[noreturn]] void ExitProcess(UINT exit_code);

// ---- Toolhelp snapshots of the running processes ----
constexpr DWORD TH32CS_SNAPPROCESS = 0x2;
struct PROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];  // the file name of the program
};
using LPPROCESSENTRY32 = PROCESSENTRY32*;
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);

// ---- environment ----
// The process environment as a block of NAME=VALUE entries, each ended by a zero byte,
// the block by one more; freed with FreeEnvironmentStringsA.
LPSTR GetEnvironmentStringsA();
BOOL FreeEnvironmentStringsA(LPSTR block);
// Replaces every %NAME% of a defined variable (names compare without letter case) by its
// value; anything else stays as written, percent signs included. Returns the characters
// the result needs with its zero byte; the buffer holds it only when that fits in size.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR buffer, DWORD size);

namespace win32 {
// The process id the layer gives the desktop shell.
constexpr DWORD kShellProcessId = 0x40000004;
// The host process id of a process handle's process; 0 when it has none.
long HostProcessId(HANDLE process);
// TerminateProcess ends a process's group as a host user would: SIGTERM first, so that a
// program that cleans up after itself (a setup that rolls back) can, and SIGKILL for what is
// still there after kEndGrace. The engine's exit waits for those groups (at most the grace);
// FinishGroupEnds does that wait where the process ends without its exit handlers, and
// KillGroupEndsNow sends SIGKILL to them all at once (an end that must not wait).
inline constexpr std::chrono::milliseconds kEndGrace{10000};
void FinishGroupEnds();
void KillGroupEndsNow();
// While one (made with tie true) lives on a thread, the programs that thread starts are tied
// to this process: they end (SIGKILL) when the process ends, however it ends, a SIGKILL of its
// own included. For the programs a run waits for; a program started to outlive the run is not
// tied.
class TTiedSpawns {
 public:
  explicit TTiedSpawns(bool tie = true);
  ~TTiedSpawns();
  TTiedSpawns(const TTiedSpawns&) = delete;
  TTiedSpawns& operator=(const TTiedSpawns&) = delete;

 private:
  bool tie_;
};
}  // namespace win32
