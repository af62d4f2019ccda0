/*
 * Checks that a critical section counts the entries of its owning thread and lets another thread
 * in only after as many leaves.
 */
#include "win32/sync.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CriticalSection, OwnerMayReenterOthersWaitUntilFullyLeft)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs); // re-entry on the owning thread does not block

    // The attempt needs a thread of its own, because on the owning thread it would succeed as a
    // re-entry.
    auto other_can_enter = [&cs] {
        bool entered = false;
        std::thread t([&] {
            entered = TryEnterCriticalSection(&cs) != FALSE;
            if (entered)
                LeaveCriticalSection(&cs);
        });
        t.join();
        return entered;
    };

    EXPECT_FALSE(other_can_enter());
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(other_can_enter()); // still held once
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(other_can_enter());
    DeleteCriticalSection(&cs);
}

} // namespace
