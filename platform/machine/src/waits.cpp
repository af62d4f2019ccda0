/*
 * Polls a condition with growing pauses until it holds, the time bound is reached, or the query
 * installed through SetWaitGiveUpQuery says to stop.
 */
#include "machine/waits.h"

#include <time.h>

#include <algorithm>
#include <atomic>

namespace machine {

namespace {
std::atomic<WaitGiveUpQuery> g_query{nullptr};
}  // namespace

void SetWaitGiveUpQuery(WaitGiveUpQuery query) { g_query.store(query); }

bool WaitGivesUp(int64_t waited_ms) {
  // Loaded once, so the pointer tested is the one called even if another thread swaps it.
  const WaitGiveUpQuery query = g_query.load();
  return query && query(waited_ms);
}

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool WaitUntil(const std::function<bool()>& attempt, int64_t bound_ms) {
  if (attempt()) return true;
  const int64_t start = MonotonicMs();
  int64_t pause = 1;
  for (;;) {
    const int64_t waited = MonotonicMs() - start;
    // A bound of 0 or less sets no time limit.
    if (WaitGivesUp(waited) || (bound_ms > 0 && waited >= bound_ms)) return false;
    timespec slice{0, static_cast<long>(pause) * 1000000L};
    // A signal's handler may cut the pause short: the loop asks again.
    nanosleep(&slice, nullptr);
    // Pauses run 1, 2, 4, 8, 16 and then 20 ms.
    pause = std::min<int64_t>(pause * 2, 20);
    if (attempt()) return true;
  }
}

}  // namespace machine
