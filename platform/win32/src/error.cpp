/*
 * Keeps the last error code for each thread and one error mode for the whole process, and lists
 * their calls under kernel32.dll.
 */
#include "win32/error.h"

namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }

#include <atomic>

namespace {
std::atomic<UINT> g_error_mode{0};
}

// Swaps in one atomic step, so each caller gets the mode it replaced.
UINT SetErrorMode(UINT mode) { return g_error_mode.exchange(mode); }

#include "win32/library.h"

namespace {
const win32::Builtins kKernel32("kernel32.dll", {{"GetLastError", win32::Proc(&GetLastError)},
                                                 {"SetLastError", win32::Proc(&SetLastError)},
                                                 {"SetErrorMode", win32::Proc(&SetErrorMode)}});
}
