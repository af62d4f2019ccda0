// WOW64: whether the process runs as a 32-bit program on 64-bit Windows (from
// the machine profile), and the per-thread file-system redirection switch
// that the file functions of the layer honour.
#pragma once

#include "win32/types.h"

// The pseudo handle of the current process.
HANDLE GetCurrentProcess();

BOOL IsWow64Process(HANDLE process, PBOOL wow64_process);
// Turns redirection of the calling thread off; *old_value receives the value
// to hand back to Wow64RevertWow64FsRedirection. Fails (ERROR_INVALID_FUNCTION)
// when the process does not run under WOW64.
BOOL Wow64DisableWow64FsRedirection(PVOID* old_value);
BOOL Wow64RevertWow64FsRedirection(PVOID old_value);

namespace win32 {
// True when file paths of the calling thread are redirected: the process runs
// under WOW64 and the thread has not turned redirection off.
bool FsRedirectionActive();
}  // namespace win32
