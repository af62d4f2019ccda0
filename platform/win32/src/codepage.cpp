/*
 * Converts text between a code page and UTF-16 in the manner of the platform's calls, leaving the
 * mapping itself to the machine layer. Both directions take the same path: check arguments,
 * resolve the code page, convert everything into a temporary string, then either report the size
 * or copy. The caller's buffer therefore gets the whole result or nothing.
 */
#include "win32/codepage.h"

#include <cstring>
#include <string>

#include "machine/codepage.h"
#include "machine/machine.h"
#include "win32/error.h"
#include "win32/library.h"

namespace {

// Turns the symbolic code pages into the profile's real ones; other numbers pass through for
// IsKnown to judge.
UINT Actual(UINT cp) {
  if (cp == CP_ACP || cp == CP_THREAD_ACP) return machine::GetProfile().ansi_code_page;
  if (cp == CP_OEMCP) return machine::GetProfile().oem_code_page;
  return cp;
}

size_t WideLen(LPCWSTR s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int cb_multi_byte, LPWSTR wide_char,
                        int cch_wide_char) {
  // -1 is the one negative length allowed and means null-terminated input. A null output buffer is
  // accepted when its size is 0.
  if (!multi_byte || cb_multi_byte == 0 || cb_multi_byte < -1 || cch_wide_char < 0 ||
      (cch_wide_char && !wide_char)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const UINT cp = Actual(code_page);
  if (!machine::cp::IsKnown(cp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted, so "abc" gives 4; with a length of 3 the
  // result is 3 and has no terminator.
  const size_t in_len = cb_multi_byte == -1 ? std::strlen(multi_byte) + 1 : static_cast<size_t>(cb_multi_byte);
  std::u16string out;
  // MB_ERR_INVALID_CHARS asks the converter to be strict, and its refusal becomes the error below.
  if (!machine::cp::ToUtf16(cp, std::string_view(multi_byte, in_len), out, flags & MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // A size of 0 asks for the length needed, in UTF-16 units, not bytes.
  if (cch_wide_char == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cch_wide_char)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(wide_char, out.data(), out.size() * sizeof(char16_t));
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT code_page, DWORD /*flags*/, LPCWSTR wide_char, int cch_wide_char, LPSTR multi_byte,
                        int cb_multi_byte, LPCSTR default_char, LPBOOL used_default_char) {
  if (!wide_char || cch_wide_char == 0 || cch_wide_char < -1 || cb_multi_byte < 0 ||
      (cb_multi_byte && !multi_byte)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const UINT cp = Actual(code_page);
  // UTF-8 can encode every character, so the platform refuses a default character or its flag
  // there.
  if (!machine::cp::IsKnown(cp) || (cp == CP_UTF8 && (default_char || used_default_char))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t in_len = cch_wide_char == -1 ? WideLen(wide_char) + 1 : static_cast<size_t>(cch_wide_char);
  std::string out;
  bool used = false;
  machine::cp::FromUtf16(cp, std::u16string_view(wide_char, in_len), out, default_char ? *default_char : '?',
                         &used);
  // Set before the size checks, so a call that just measures, or finds the buffer too small,
  // reports it too.
  if (used_default_char) *used_default_char = used ? TRUE : FALSE;
  if (cb_multi_byte == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cb_multi_byte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(multi_byte, out.data(), out.size());
  return static_cast<int>(out.size());
}

// The number is tested as given, without going through Actual.
BOOL IsValidCodePage(UINT code_page) { return machine::cp::IsKnown(code_page) ? TRUE : FALSE; }

namespace {
const win32::Builtins kKernel32("kernel32.dll", {{"MultiByteToWideChar", win32::Proc(&MultiByteToWideChar)},
                                                 {"WideCharToMultiByte", win32::Proc(&WideCharToMultiByte)},
                                                 {"IsValidCodePage", win32::Proc(&IsValidCodePage)}});
}
