// The clipboard: one per process, opened by one thread at a time. Data set
// on it belongs to it from then on: emptying the clipboard, or setting new
// data of the same format, frees the previous block (GlobalFree).
#pragma once

#include <cstdint>
#include <string_view>

#include "win32/globalmem.h"
#include "win32/types.h"

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_DIB = 8;

constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// Fails with ERROR_ACCESS_DENIED while another thread has it open; opening
// it again on the thread that holds it succeeds.
BOOL OpenClipboard(HWND owner);
// Frees everything on the clipboard; needs it open (ERROR_CLIPBOARD_NOT_OPEN).
BOOL EmptyClipboard();
// Puts `mem` on the clipboard in `format` and returns it; null on failure
// (clipboard not open, null block), in which case the caller keeps the block.
HANDLE SetClipboardData(UINT format, HANDLE mem);
// The block of `format` (still the clipboard's), or null; needs it open.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
BOOL CloseClipboard();

namespace clipboard {

bool is_open();
// Failure injection for tests: the call of `function` ("OpenClipboard",
// "EmptyClipboard", "SetClipboardData", "CloseClipboard") after `skip`
// successful ones fails once (a failing CloseClipboard leaves it open).
void inject_failure(std::string_view function, uint32_t skip = 0);
void clear_failures();
// Closes the clipboard and frees its contents (between tests).
void reset();

}  // namespace clipboard
