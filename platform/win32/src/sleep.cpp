/*
 * Suspends the calling thread for real, or hands the duration to an installed hook instead.
 */
#include "win32/sleep.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::mutex g_hookMutex;  // guards g_hook
std::function<void(DWORD)> g_hook;

}  // namespace

void Sleep(DWORD milliseconds) {
    std::function<void(DWORD)> hook;
    {
        // Copied under the lock and called outside it, so a hook may itself call Sleep or
        // SetSleepHook.
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook) {
        hook(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace win32 {

void SetSleepHook(std::function<void(DWORD)> hook) {
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

}  // namespace win32
