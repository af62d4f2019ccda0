// Per-thread last-error value, shared by every module of the process.
#pragma once
#include "win32/types.h"

DWORD GetLastError();
void SetLastError(DWORD code);
