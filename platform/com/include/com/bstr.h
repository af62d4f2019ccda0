// OLE Automation strings: length-prefixed UTF-16 text.
//
// A BSTR points at the first character of a block that starts four bytes
// earlier with the text's length in bytes (32-bit, not counting the
// terminator). The text is always followed by one 16-bit zero, so a BSTR also
// reads as an ordinary terminated string; it may hold embedded zeros. A null
// BSTR counts as the empty string everywhere.
#pragma once

#include "win32/types.h"

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

// New BSTR holding a copy of the terminated text; null for a null text or
// when memory runs out.
BSTR SysAllocString(const OLECHAR* text);
// New BSTR of `length` characters copied from `text`, or zero-filled when
// `text` is null; null when memory runs out or the length cannot be stored.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// New BSTR of `length` bytes copied from `bytes` (zero-filled when null).
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
// Replace *target by a new copy; FALSE (and *target untouched) on failure.
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
// Frees a BSTR; a null BSTR is ignored.
void SysFreeString(BSTR text);
// Length in characters / in bytes; 0 for a null BSTR.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
