// Tifjar, the TIFF-JPEG bridge: a shared library over libtiff that Codrel
// loads at start-up and binds by name. Its only exports are these three.
// Paths are Windows paths resolved through the machine's drive map, or host
// paths starting with "/", as Codrel's are. Returned DIBs belong to the caller.
#pragma once

#include <cstdint>

#include "win32/globalmem.h"

extern "C" {

// One page as a DIB of 8 bits per pixel (one sample per pixel) or 24 (else),
// through libtiff's RGBA reader. The page is chosen by its directory offset
// when ifd_offset is not 0, else by its 1-based number. Null on failure.
HGLOBAL qxTiffJpegLoad(const char* path, int32_t page, int32_t ifd_offset);

// One page as a DIB of the given depth: 1, 4, 8 or 24 (0 means 1); other
// depths give null.
HGLOBAL qxTiffLoad(const char* path, int32_t page, int32_t ifd_offset, int32_t bits_per_pixel);

// Writes the DIB as a one-page JPEG-compressed TIFF: type 8 gray (8-bit
// DIBs), 9 RGB, 10 YCbCr with 2 x 2 subsampling (24-bit DIBs; an odd width
// loses its last column). Results 0 success, 1 invalid DIB, 2 fewer than 8
// bits, 3 depth and type do not match, 4 a gray or RGB strip not written,
// 5 no memory for the strip, 6 YCbCr tables, strip or directory failed, or the
// file cannot be created. A failed save leaves no file.
int32_t qxTiffJpegSave(HGLOBAL dib, const char* path, int32_t type, int32_t quality);

}  // extern "C"

namespace tifjar {
using jpeg_load_fn = HGLOBAL (*)(const char*, int32_t, int32_t);
using load_fn = HGLOBAL (*)(const char*, int32_t, int32_t, int32_t);
using save_fn = int32_t (*)(HGLOBAL, const char*, int32_t, int32_t);

constexpr int32_t kSaveGray = 8;
constexpr int32_t kSaveRgb = 9;
constexpr int32_t kSaveYCbCr = 10;

// Results of qxTiffJpegSave.
constexpr int32_t kSaveOk = 0;
constexpr int32_t kSaveInvalidDib = 1;
constexpr int32_t kSaveTooFewBits = 2;
constexpr int32_t kSaveWrongType = 3;
constexpr int32_t kSaveStripWrite = 4;
constexpr int32_t kSaveStripMemory = 5;
constexpr int32_t kSaveYCbCrOrDirectory = 6;
}  // namespace tifjar
