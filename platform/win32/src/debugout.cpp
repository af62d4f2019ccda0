// Debugger output into an in-memory sink.
#include "win32/debugout.h"
#include "win32/library.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace {

constexpr size_t kept_texts = 1000;

struct sink {
    std::mutex lock;
    std::deque<std::string> texts;
};

sink& the_sink()
{
    // Built on first use, so output from other static initialisers finds it ready.
    static sink s;
    return s;
}

} // namespace

void OutputDebugStringA(LPCSTR text)
{
    if (!text)
        return;
    auto& s = the_sink();
    {
        std::lock_guard guard(s.lock);
        // At the limit the oldest text makes room, so the sink holds the latest 1000.
        if (s.texts.size() == kept_texts)
            s.texts.pop_front();
        s.texts.emplace_back(text);
    }
    // Echoed after the lock is released, so a slow stderr does not hold up other threads. The text
    // goes out as it is, with no line end added.
    const char* echo = std::getenv("TVX_DEBUG_STDERR");
    if (echo && *echo)
        std::fputs(text, stderr);
}

namespace tvx::win32 {

std::vector<std::string> debug_output()
{
    auto& s = the_sink();
    std::lock_guard guard(s.lock);
    // Returns a copy, oldest first, which later output does not change.
    return {s.texts.begin(), s.texts.end()};
}

void clear_debug_output()
{
    auto& s = the_sink();
    std::lock_guard guard(s.lock);
    s.texts.clear();
}

} // namespace tvx::win32

namespace {
const win32::Builtins kernel32_debug_output("kernel32.dll",
                                            {{"OutputDebugStringA", win32::Proc(&OutputDebugStringA)}});
} // namespace
