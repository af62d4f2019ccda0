// Debugger output. There is no debugger to attach: the texts go to a
// process-wide sink that tests read, and to standard error as well when the
// environment variable TVX_DEBUG_STDERR is set to a non-empty value.
#pragma once

#include "win32/types.h"

#include <string>
#include <vector>

void OutputDebugStringA(LPCSTR text);

namespace tvx::win32 {

// Texts sent since the last clear, oldest first (the sink keeps the most
// recent 1000).
std::vector<std::string> debug_output();
void clear_debug_output();

} // namespace tvx::win32
