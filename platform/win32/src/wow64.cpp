#include "win32/wow64.h"

#include "machine/machine.h"
#include "win32/error.h"
#include "win32/library.h"

namespace {
// The profile's WOW64 switch, read in place (asked several times for every undo entry).
bool Wow64() {
  bool wow64 = false;
  machine::ReadProfile([&](const machine::Profile& p) { wow64 = p.wow64; });
  return wow64;
}

// Redirection state of the calling thread: true while turned off.
thread_local bool t_redirection_off = false;

// Values handed out by Wow64DisableWow64FsRedirection, as Windows does:
// 0 = redirection was on, 1 = it was already off.
constexpr uintptr_t kWasOn = 0;
constexpr uintptr_t kWasOff = 1;
}  // namespace

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL IsWow64Process(HANDLE process, PBOOL wow64_process) {
  if (process != GetCurrentProcess() || !wow64_process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *wow64_process = Wow64() ? TRUE : FALSE;
  return TRUE;
}

BOOL Wow64DisableWow64FsRedirection(PVOID* old_value) {
  if (!Wow64()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if (!old_value) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *old_value = reinterpret_cast<PVOID>(t_redirection_off ? kWasOff : kWasOn);
  t_redirection_off = true;
  return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID old_value) {
  const auto v = reinterpret_cast<uintptr_t>(old_value);
  if (!Wow64() || (v != kWasOn && v != kWasOff)) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  t_redirection_off = v == kWasOff;
  return TRUE;
}

namespace win32 {
bool FsRedirectionActive() {
  if (t_redirection_off) return false;
  bool wow64 = false;
  machine::ReadProfile([&](const machine::Profile& p) { wow64 = p.wow64; });
  return wow64;
}
}  // namespace win32

namespace {
const win32::Builtins kKernel32(
    "kernel32.dll", {{"GetCurrentProcess", win32::Proc(&GetCurrentProcess)},
                     {"IsWow64Process", win32::Proc(&IsWow64Process)},
                     {"Wow64DisableWow64FsRedirection", win32::Proc(&Wow64DisableWow64FsRedirection)},
                     {"Wow64RevertWow64FsRedirection", win32::Proc(&Wow64RevertWow64FsRedirection)}});
}
