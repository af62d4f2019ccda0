// JPEG files: the resolution scan, information, decoding through the outside
// JPEG library with the IJG library as fallback, and encoding with the
// resolution patched into the JFIF header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codec/codrel.h"

namespace codrel {

struct jpeg_resolution {
  int32_t x = 0;  // dots per inch, 0 when nothing is found
  int32_t y = 0;
};

// The JFIF density fields (whatever the unit byte says), else the first EXIF
// directory's XResolution and YResolution (little-endian EXIF only), else 0.
jpeg_resolution scan_jpeg_resolution(const uint8_t* bytes, size_t count);

// Width, Height, iColor (3 gray, 5 colour with chroma subsampling, 4 without)
// and DPIX = DPIY of a JPEG file; false without the outside JPEG library or
// when the file cannot be read.
bool jpeg_image_info(const char* path, ImageInfo* info);

// The JPEG file as a new DIB (8-bit gray or 24-bit), or null; null without
// the outside JPEG library.
HGLOBAL read_jpeg_file(const char* path);

// Decodes a JPEG stream through the outside JPEG library; when that fails
// after the DIB was made and `file` (the same JPEG, open) is given, through
// the IJG library with at most 256 colours. Null on failure.
HGLOBAL decode_jpeg_bytes(const uint8_t* bytes, size_t count, FILE* file);

// Decodes the JPEG file with the IJG library into `dib`, which has the
// picture's size (8 bits for gray, 24 for colour): colour-mapped output of at
// most 256 colours, the fast integer transform. False on failure.
bool ijg_decode_file_into_dib(FILE* file, HGLOBAL dib);

// Writes an 8-bit (gray, whatever the palette) or 24-bit DIB as a JFIF file
// with the DIB's resolution in dots per inch: 0, 22001, 22003 or 22006.
// Colour is stored with 2 x 2 chroma subsampling unless `subsample_chroma`
// is false (the stream of an old-style JPEG TIFF page, which TIFF readers
// copy or convert only when it is not subsampled).
int32_t write_jpeg_file(HGLOBAL dib, const char* path, int32_t quality, bool subsample_chroma = true);

}  // namespace codrel
