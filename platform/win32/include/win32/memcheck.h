// Whether a block of the process's memory may be read or written, from the
// process's current mappings (/proc/self/maps): a block is good when every
// byte of it lies in mappings that allow the access. This is an
// approximation: a mapping can change between the check and the use, and a
// page that is mapped but not backed (a file mapped past its end) passes.
#pragma once

#include "win32/types.h"

// TRUE when some byte of [block, block + size) may not be read; a size of 0
// is never bad, a null block of any other size always is.
BOOL IsBadReadPtr(const void* block, UINT_PTR size);
// The same for writing.
BOOL IsBadWritePtr(void* block, UINT_PTR size);
