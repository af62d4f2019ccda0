// The operating-system routines that single script statements call: privileges, ending a
// process, process and service state, the keyboard, desktop composition and the taskbar
// button, architecture, GUID texts, file names, library registration, closing windows,
// shutting down, the environment, the browser version and memory figures. Failures come
// back through the results; nothing here shows a message.
#pragma once

#include <cstdint>
#include <string>

#include "win32/types.h"

namespace tarvex::sys {

class TChildProcess;

// Enables (mode 1) or disables (mode 0) the named privilege of the engine's token. True on
// Windows 9x; otherwise true when GetLastError reads 0 afterwards (a privilege the token
// does not hold gives false).
bool EnablePrivilege(const std::string& name, int32_t mode);
// Ends the process through a remote thread at ExitProcess with the code; waits up to
// 3,141 ms for it. True when the thread started.
bool KillProcessRemote(DWORD process_id, DWORD exit_code);
inline constexpr DWORD kKillWaitMs = 3141;

bool IsCtrlDown();
bool IsShiftDown();
bool IsAltDown();
bool IsCtrlAltShiftDown();
bool IsDwmCompositionEnabled();

// The taskbar button of the wizard (Windows 7 and later, with a taskbar list): the overlay
// icon, and the progress state chosen by PROGRESSMODE. With restore, the remembered
// arguments replace the given ones; otherwise the given ones are remembered.
void SetTaskbarOverlay(bool on, bool restore);
void SetTaskbarProgressState(bool paused, bool error, bool restore);
// Forgets the remembered taskbar state (a new run).
void ResetTaskbarState();
// What the restore forms would put back: the overlay was on; the progress was paused.
bool TaskbarOverlayRemembered();
bool TaskbarProgressInterrupted();

// A statement's source location "<path>*<line>": the file name without folder and
// extension, and the line (0 when missing or not a number).
std::string StatementSourceFile(const std::string& location);
int32_t StatementSourceLine(const std::string& location);

std::string GetSystemWow64Dir();
bool IsServerOS();
// "X86", "IA64", "AMD64" or "UNKNOWN".
std::string GetNativeArchitecture();
bool IsProcessRunning(const std::string& exe_name);
DWORD GetProcessIdByName(const std::string& exe_name);
// dwCurrentState 1..7; -1 when the manager or the service cannot be opened or queried.
int32_t QueryServiceState(const std::string& machine_name, const std::string& service_name);
void SplitAtText(const std::string& text, std::string& head, std::string& tail, const std::string& separator);
std::string NewGuidString();
std::string NewGuidStringUpper();
bool IsValidFileName(const std::string& path);

// ".TLB" files register as type libraries, ".EXE" files as local servers (/regserver,
// /unregserver: waited for, true only on exit code 0), others through their
// DllRegisterServer or DllUnregisterServer. Runs inside the file's folder with OLE started;
// the folder and OLE are put back in every case.
bool RegisterLibrary(const std::string& file, bool reg);
bool RegisterTypeLibFile(const std::string& file, bool reg);
// `child`, when given, records the server's process while it runs, so that it can be ended
// from outside (the wait has no bound of its own).
bool RegisterServerExe(const std::string& file, bool reg, TChildProcess* child = nullptr);
bool RegisterServerDll(const std::string& file, bool reg);

// A PE image whose machine is not i386. False for anything that is not a readable PE file.
bool Is64BitImage(const std::string& file);
// The same test on the bytes of an image (the fuzzer reads through it).
bool Is64BitImageBytes(const uint8_t* data, size_t size);

// The packed form of a braced GUID text (32 characters); empty for any other text.
std::string PackGuid(const std::string& guid);
bool CloseWindowsByText(const std::string& class_part, const std::string& title_part, bool close);
bool ExitWindowsPrivileged(UINT flags);
std::string GetEnvironmentBlock();
std::string GetIEVersion();
// Figure 0 load in percent, 1..6 sizes in MB rounded to nearest; -1 for another number.
int64_t GetMemoryFigure(int32_t figure);

}  // namespace tarvex::sys
