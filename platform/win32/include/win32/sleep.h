// Sleep: the calling thread waits. Tests put a hook in place that shortens or replaces the
// wait (a retry loop then runs without real time passing).
#pragma once

#include <functional>

#include "win32/types.h"

void Sleep(DWORD milliseconds);

namespace win32 {
// Replaces the wait of every Sleep; an empty hook restores real waits.
void SetSleepHook(std::function<void(DWORD milliseconds)> hook);
}  // namespace win32
