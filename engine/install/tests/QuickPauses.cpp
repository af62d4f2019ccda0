// A library a test preloads into a built setup it runs (LD_PRELOAD) so that the setup's pauses
// take a millisecond each in place of their length: a retry loop that pauses for 30 s runs its
// every try and pause, and gives up as it would, in well under a second of the test's time. The
// setup's own Sleep, from the platform layer, is the one this replaces; nothing else changes.
// Built without the sanitizers, so that a program the setup starts that is not sanitized (a
// shell) loads it too.
#include <time.h>

#include "win32/sleep.h"

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) return;
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
}
