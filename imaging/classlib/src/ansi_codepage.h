// Conversion between the ANSI code page and UTF-16, with the counting rules
// of the platform's code-page functions: the source length -1 means "up to
// and including the terminator"; a destination size of 0 only counts. The
// result is the number of units written (or needed), 0 on failure.
#pragma once

#include <cstddef>

namespace classlib::detail {

int ansi_to_utf16(const char* text, int length, char16_t* destination, int destination_size);
// Characters the code page lacks become `default_char`.
int utf16_to_ansi(const char16_t* text, int length, char* destination, int destination_size,
                  char default_char = '?');

} // namespace classlib::detail
