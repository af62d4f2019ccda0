// FormatMessageA over the layer's own table of system texts. Only
// FORMAT_MESSAGE_FROM_SYSTEM is served; inserts are never expanded. A text
// ends with "\r\n", as the system's do.
#pragma once
#include <cstdarg>

#include "win32/types.h"

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

// Copies the system text of `message_id` (a Win32 error number or an HRESULT)
// into `buffer` (room for `size` characters) and returns its length. 0 when
// there is no text (ERROR_MR_MID_NOT_FOUND), when it does not fit
// (ERROR_INSUFFICIENT_BUFFER) or for a source other than the system
// (ERROR_INVALID_PARAMETER). The language is not examined.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer, DWORD size,
                     va_list* arguments);
