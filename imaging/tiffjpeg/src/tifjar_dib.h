// Tifjar's own copies of Codrel's DIB maker and DIB information reader. They
// are hidden symbols of Tifjar, so neither library binds to the other's, and
// they differ from Codrel's in two ways: the maker accepts a width or height
// of 0 (only negative sizes are refused), and the reader reports failure as 1.
#pragma once

#include <cstdint>

#include "codec/codrel.h"

namespace tifjar {
HGLOBAL make_dib(int32_t width, int32_t height, int32_t bits_per_pixel, int32_t dpi_x, int32_t dpi_y);
int32_t dib_info(HGLOBAL dib, DibInfoRecord* info);
}  // namespace tifjar
