// CALS raster files and "!Co" files: single-page Group 4 data behind a fixed
// header, decoded through the fax page assembly as a one-strip page.
#pragma once

#include <cstdint>

#include "codec/codrel.h"

namespace codrel {

// 0 with the header's width, height and dots per inch (0 when the CALS file
// names none); 1 when the file cannot be opened or its header is not accepted.
int32_t read_cals_info(const char* path, int32_t* width, int32_t* height, int32_t* dpi);
int32_t read_co_info(const char* path, int32_t* width, int32_t* height, int32_t* dpi);

// A new 1-bit DIB of the file's page, or null.
HGLOBAL decode_cals_file(const char* path);
HGLOBAL decode_co_file(const char* path);

}  // namespace codrel
