// ANSI <-> UTF-16 helpers and BSTRs from narrow text.
#include "classlib/string_conversion.h"

#include "win32/codepage.h"

#include <climits>
#include <cstring>

namespace {

// Copies as much of text as fits and terminates it, for either character type. With size 7 the
// text "FAILED ANSI..." becomes "FAILED": six characters and the zero.
template <typename T>
void write_failure(const char* text, T* destination, size_t size)
{
    if (size == 0)
        return;
    size_t i = 0;
    for (; i + 1 < size && text[i]; ++i)
        destination[i] = static_cast<T>(text[i]);
    destination[i] = 0;
}

// The Win32 calls take int sizes; a larger buffer is passed as INT_MAX, which merely understates
// its room.
int clamp(size_t n)
{
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

} // namespace

void convert_ansi_to_unicode(const char* text, char16_t* destination, size_t destination_chars)
{
    if (!destination || destination_chars == 0)
        return;
    if (!text || !*text) {
        destination[0] = 0;
        return;
    }
    // Length -1 converts the terminator too, so success leaves a terminated string. A result of 0
    // covers a buffer that is too small.
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, destination, clamp(destination_chars)) == 0)
        write_failure("FAILED ANSI->UNICODE CONVERSION", destination, destination_chars);
}

void convert_unicode_to_ansi(const char16_t* text, char* destination, size_t destination_bytes)
{
    if (!destination || destination_bytes == 0)
        return;
    if (!text || !*text) {
        destination[0] = 0;
        return;
    }
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, destination, clamp(destination_bytes), nullptr,
                            nullptr) == 0)
        write_failure("FAILED UNICODE->ANSI CONVERSION", destination, destination_bytes);
}

// The caller owns the result and releases it with free_bstr(). Null text gives an empty BSTR; null
// comes back only when the allocation fails.
BSTR allocate_bstr_from_ansi(const char* text)
{
    if (!text)
        text = "";
    // The count includes the terminator: four for "abc", hence length 3. A failed count of 0 ends
    // in an empty string.
    const int with_terminator = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    const UINT length = with_terminator > 0 ? static_cast<UINT>(with_terminator - 1) : 0;
    BSTR result = SysAllocStringLen(nullptr, length);
    if (!result)
        return nullptr;
    // SysAllocStringLen reserves one character beyond length for the terminator, so length + 1 is
    // the real capacity.
    convert_ansi_to_unicode(text, result, static_cast<size_t>(length) + 1);
    return result;
}

void free_bstr(BSTR text)
{
    SysFreeString(text);
}
