// Critical sections over recursive POSIX mutexes.
#include "win32/sync.h"
#include "win32/library.h"

#include <cstdlib>

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // A thread may enter a section it already holds, as Windows allows; a default mutex could
    // deadlock there.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(&section->mutex, &attributes) != 0)
        std::abort(); // the platform raises here too; nothing can go on without the lock
    // The mutex keeps its settings once created, so the attributes can go.
    pthread_mutexattr_destroy(&attributes);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD)
{
    // The spin count has no counterpart here and is ignored.
    InitializeCriticalSection(section);
    return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    // The section must be free, as destroying a locked mutex is undefined.
    pthread_mutex_destroy(&section->mutex);
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_lock(&section->mutex);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    // The owner gets TRUE as well, and owes one more LeaveCriticalSection for it.
    return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    // Other threads get in only after as many leaves as there were enters.
    pthread_mutex_unlock(&section->mutex);
}

namespace {
const win32::Builtins kernel32_critical_sections(
    "kernel32.dll",
    {{"InitializeCriticalSection", win32::Proc(&InitializeCriticalSection)},
     {"InitializeCriticalSectionAndSpinCount", win32::Proc(&InitializeCriticalSectionAndSpinCount)},
     {"DeleteCriticalSection", win32::Proc(&DeleteCriticalSection)},
     {"EnterCriticalSection", win32::Proc(&EnterCriticalSection)},
     {"TryEnterCriticalSection", win32::Proc(&TryEnterCriticalSection)},
     {"LeaveCriticalSection", win32::Proc(&LeaveCriticalSection)}});
} // namespace
