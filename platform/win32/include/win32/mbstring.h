// Multibyte string functions of the runtime library, in the machine's ANSI
// code page: in a double-byte code page (932, 936, 949, 950) a lead byte and
// its trail byte form one character, so a trail byte is never matched or
// compared on its own.
#pragma once

#include "win32/types.h"

// The first character `c` in the text, or null. A single-byte `c` never
// matches the trail byte of a double-byte character.
unsigned char* _mbschr(const unsigned char* text, unsigned int c);
// Compares without regard to case: single-byte characters are compared in
// lower case (as the code page lowers them), double-byte characters by
// value. Negative, 0 or positive.
int _mbsicmp(const unsigned char* a, const unsigned char* b);
// Whether the byte leads a double-byte character in the ANSI code page.
BOOL IsDBCSLeadByte(BYTE byte);
