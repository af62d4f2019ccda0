// Conversions between code pages and UTF-16 (char16_t).
#pragma once

#include "win32/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// With cb_multi_byte -1 the input runs to its terminating zero, which is
// converted too. With cch_wide_char 0 the result is the length needed.
// Failure gives 0 with ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER or
// ERROR_NO_UNICODE_TRANSLATION (invalid input under MB_ERR_INVALID_CHARS).
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int cb_multi_byte, LPWSTR wide_char,
                        int cch_wide_char);
// Characters the code page cannot hold become the default character ("?"
// unless given) and set *used_default_char.
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide_char, int cch_wide_char, LPSTR multi_byte,
                        int cb_multi_byte, LPCSTR default_char, LPBOOL used_default_char);
BOOL IsValidCodePage(UINT code_page);
