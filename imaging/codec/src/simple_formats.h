// The readers and writers of the formats Codrel handles with small code of its
// own (BMP, binary PNM, PCX, GIF) and of JPEG 2000 through OpenJPEG. Each
// reader turns page 1 of its file into a new DIB (null on failure); each
// information reader fills the ImageInfo fields of its format and leaves
// ImageType to the caller.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/codrel.h"

namespace codrel {

// BMP: reads 1, 4, 8 and 24-bit uncompressed files with a 40-byte info header.
HGLOBAL read_bmp(const char* path);
// Never fails: fields stay 0 where nothing could be read.
void bmp_image_info(const char* path, ImageInfo* info);
// 0, 22001 (DIB unreadable) or 22003 (file cannot be created or written; no
// file is left behind).
int32_t write_bmp(HGLOBAL dib, const char* path);

// Binary PNM (P4, P5, P6; "p" too).
HGLOBAL read_pnm(const char* path);
void pnm_image_info(const char* path, ImageInfo* info);

// PCX: bilevel, 8-bit with a palette, 24-bit in three planes.
HGLOBAL read_pcx(const char* path);
void pcx_image_info(const char* path, ImageInfo* info);

// GIF: the first image as a 24-bit DIB at 100 dpi. On success *dib holds the
// new DIB, still locked once (the decoding entry points unlock it).
bool read_gif(const char* path, HGLOBAL* dib);
// 0, or 1 when the header or the first image descriptor cannot be read.
int32_t gif_image_info(const char* path, ImageInfo* info);

// JPEG 2000 (JP2 files, and raw code streams) through OpenJPEG.
HGLOBAL read_jpeg2000(const char* path);
void jp2_image_info(const char* path, ImageInfo* info);
// 0, 1 (the library could not be started), 22001, 22003 or 22008.
int32_t write_jpeg2000(HGLOBAL dib, const char* path);

// The size of an open file in bytes, -1 when it cannot be found; the position
// is left at the start.
int64_t file_size_of(FILE* f);

// Removes what a failed write left at `host`, when it is a regular file.
void remove_partial_file(const std::string& host);

// Up to `most` bytes of an open file from `offset` (fewer where the file ends);
// false when the offset is past the end or the bytes cannot be read.
bool read_file_part(FILE* f, int64_t offset, int64_t most, std::vector<uint8_t>* out);

}  // namespace codrel

namespace codrel {

// A new DIB held locked while a reader fills it row by row from the top; the
// DIB is freed unless release() hands it out.
class dib_filler {
 public:
  dib_filler(int64_t width, int64_t height, int32_t bits_per_pixel, int32_t dpi_x, int32_t dpi_y);
  ~dib_filler();
  dib_filler(const dib_filler&) = delete;
  dib_filler& operator=(const dib_filler&) = delete;

  explicit operator bool() const { return top_ != nullptr; }
  // Row y counted from the top (0 <= y < height).
  uint8_t* row(int64_t y) const { return top_ - y * stride_; }
  int64_t stride() const { return stride_; }
  // The DIB, unlocked, now the caller's.
  HGLOBAL release();
  // The DIB, still locked once, now the caller's.
  HGLOBAL release_locked();

 private:
  HGLOBAL dib_ = nullptr;
  uint8_t* top_ = nullptr;
  int64_t stride_ = 0;
};

}  // namespace codrel
