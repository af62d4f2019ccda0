// The one question every wait of the process asks, and the pause built on it.
//
// A process that can be cancelled (the engine: a signal, a lost display) sets the question
// once; every wait of the layer that may last (a folder's update lock another process holds,
// the machine database another connection holds, a program's end) asks it between short
// slices and gives up when it says so. Without a question set, a wait gives up only at its own
// bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace machine {

// True when a wait that has lasted `waited_ms` gives up now. Any thread may ask.
using WaitGiveUpQuery = bool (*)(int64_t waited_ms);
void SetWaitGiveUpQuery(WaitGiveUpQuery query);
bool WaitGivesUp(int64_t waited_ms);

// Tries `attempt` until it says done (true), pausing between tries (1 ms growing to 20 ms),
// and asks the question before each pause. False when the question gave up, or when
// `bound_ms` (0: none) has passed. The first try costs no pause.
bool WaitUntil(const std::function<bool()>& attempt, int64_t bound_ms = 0);

// Milliseconds of the monotonic clock.
int64_t MonotonicMs();

}  // namespace machine
