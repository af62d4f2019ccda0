// Global memory handles: blocks reached through a handle that is a 32-bit
// value from one process-wide table, so that a handle can cross an interface
// as a 32-bit integer (DIB handles). Bytes are reached between GlobalLock and
// GlobalUnlock; a freed or unknown handle fails with ERROR_INVALID_HANDLE.
#pragma once
#include "win32/types.h"

using HGLOBAL = HANDLE;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_NOCOMPACT = 0x0010;
constexpr UINT GMEM_NODISCARD = 0x0020;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_MODIFY = 0x0080;
constexpr UINT GMEM_DISCARDABLE = 0x0100;
constexpr UINT GMEM_SHARE = 0x2000;
constexpr UINT GMEM_DDESHARE = 0x2000;
constexpr UINT GMEM_DISCARDED = 0x4000;
constexpr UINT GMEM_INVALID_HANDLE = 0x8000;
constexpr UINT GMEM_LOCKCOUNT = 0x00FF;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
HGLOBAL GlobalFree(HGLOBAL mem);
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
SIZE_T GlobalSize(HGLOBAL mem);
UINT GlobalFlags(HGLOBAL mem);

namespace globalmem {

// The 32-bit value of a handle and back (0 stands for the null handle).
uint32_t handle_value(HGLOBAL mem);
HGLOBAL handle_from_value(uint32_t value);

// Introspection for tests: live handles of the process and one handle's lock
// count (-1 for a handle that is not live).
size_t live_handles();
int32_t lock_count(HGLOBAL mem);

// Failure injection: the allocation or reallocation after `skip` successful
// ones fails with ERROR_NOT_ENOUGH_MEMORY (and every later one until cleared
// when `sticky`). clear_failure() returns to normal.
void inject_failure(uint32_t skip = 0, bool sticky = false);
void clear_failure();

}  // namespace globalmem
