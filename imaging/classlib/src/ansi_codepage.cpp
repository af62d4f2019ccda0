// The ANSI code page of the imaging libraries: Windows-1252.
#include "ansi_codepage.h"

#include <cstdint>

namespace classlib::detail {

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five unassigned ones.
constexpr char16_t high_controls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Every byte yields a unit, so this direction cannot fail. Byte 0x80 gives 0x20AC; the unassigned
// 0x81 has a 0 entry and comes back as 0x0081.
char16_t to_unicode(unsigned char c)
{
    if (c >= 0x80 && c < 0xA0)
        return high_controls[c - 0x80] ? high_controls[c - 0x80] : c;
    return c;
}

// Inverse of to_unicode. The result is an int so that -1, for a unit with no byte, stays distinct
// from byte 0xFF.
int to_ansi(char16_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    // Unit 0x2122 is found at index 25 and gives byte 0x99. A zero unit has returned above, so it
    // cannot match the 0 markers.
    for (int i = 0; i < 32; ++i)
        if (high_controls[i] == u)
            return 0x80 + i;
    if (u >= 0x80 && u < 0xA0) // the unassigned bytes map to themselves
        return high_controls[u - 0x80] ? -1 : u;
    return -1;
}

// A negative length counts the terminator too, so "ab" gives 3. An explicit length is taken as it
// is, and no terminator is added.
template <typename T>
int source_length(const T* text, int length)
{
    if (length >= 0)
        return length;
    int n = 0;
    while (text[n])
        ++n;
    return n + 1;
}

} // namespace

int ansi_to_utf16(const char* text, int length, char16_t* destination, int destination_size)
{
    if (!text || destination_size < 0)
        return 0;
    const int n = source_length(text, length);
    if (destination_size == 0)
        return n;
    // All or nothing: a destination that is too small is left untouched.
    if (!destination || destination_size < n)
        return 0;
    for (int i = 0; i < n; ++i)
        destination[i] = to_unicode(static_cast<unsigned char>(text[i]));
    return n;
}

int utf16_to_ansi(const char16_t* text, int length, char* destination, int destination_size,
                  char default_char)
{
    if (!text || destination_size < 0)
        return 0;
    const int n = source_length(text, length);
    if (destination_size == 0)
        return n;
    if (!destination || destination_size < n)
        return 0;
    for (int i = 0; i < n; ++i) {
        const int c = to_ansi(text[i]);
        // Units convert one for one, so a surrogate pair becomes two default characters.
        destination[i] = c < 0 ? default_char : static_cast<char>(c);
    }
    return n;
}

} // namespace classlib::detail
