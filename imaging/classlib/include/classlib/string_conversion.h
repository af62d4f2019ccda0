// Conversion between narrow text in the ANSI code page and UTF-16, and BSTRs
// made from narrow text.
//
// The converters take the size of their destination (in characters for the
// wide one, in bytes for the narrow one) and never write past it. A
// destination that cannot hold the whole result receives as much of the
// failure text as fits, always terminated (nothing at all for size 0).
#pragma once

#include "com/bstr.h"
#include "com/variant.h"

#include <cstddef>

// An empty (or null) text gives the empty wide string; otherwise the text and
// its terminator are converted. Failure writes "FAILED ANSI->UNICODE CONVERSION".
void convert_ansi_to_unicode(const char* text, char16_t* destination, size_t destination_chars);
// Characters the code page lacks become its default character '?'. Failure
// writes "FAILED UNICODE->ANSI CONVERSION".
void convert_unicode_to_ansi(const char16_t* text, char* destination, size_t destination_bytes);
// A new BSTR of the converted text (length 0 for the empty text); null when
// the allocation fails. The caller frees it with free_bstr or SysFreeString.
BSTR allocate_bstr_from_ansi(const char* text);
void free_bstr(BSTR text);

// Gives each of `count` VT_BSTR parameters the fresh text `make(i)` returns,
// freeing the old ones only once every new one exists; false, with the
// parameters as they were, when one cannot be made.
template <class MakeText>
bool replace_bstr_parameters(VARIANT* const* parameters, int count, MakeText make)
{
    BSTR fresh[8] = {};
    if (count < 0 || count > 8)
        return false;
    bool made = true;
    for (int i = 0; i < count && made; ++i) {
        fresh[i] = make(i);
        made = fresh[i] != nullptr;
    }
    if (!made) {
        for (BSTR b : fresh)
            SysFreeString(b);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        SysFreeString(parameters[i]->bstrVal);
        parameters[i]->bstrVal = fresh[i];
    }
    return true;
}
