// Per-thread last-error value, shared by every module of the process.
#pragma once
#include "win32/types.h"

DWORD GetLastError();
void SetLastError(DWORD code);

// The process's error mode (which failures the system reports in a box of its own): kept and
// handed back only, as no such box is ever shown here. Returns the mode before.
constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
UINT SetErrorMode(UINT mode);
