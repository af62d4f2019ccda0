// The DIB model: resolution conversions, making, describing and copying DIBs.
#include <cstring>
#include <limits>

#include "codec/codrel.h"
#include "global_lock.h"
#include "win32/bitmap.h"
#include "export_guard.h"

namespace codrel {
namespace {

// Builds, reads and duplicates device-independent bitmaps held in movable global memory blocks.
// CodrelMakeDib lays out header, grey palette, white pixel rows and 16 zero bytes in one
// allocation. dib_header_info goes the other way and turns a header into sizes, resolution and the
// offset of the pixels; CodrelCopyDib gets its measurements from it through CodrelDibInfo before
// allocating. Row and block sizes are worked out in 64 bits and checked against kMaxDibBytes or
// the 32-bit range before they are narrowed.
int32_t clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

bool fits32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

int32_t palette_entries(int32_t bits_per_pixel) {
  switch (bits_per_pixel) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

}  // namespace

// Rounds to the nearest pixel per metre, an inch being 0.0254 m: 100 dpi gives 1000127 / 254 =
// 3937, and ppm_to_dpi turns 3937 back into 100.
int32_t dpi_to_ppm(int32_t dpi) { return clamp32((int64_t{dpi} * 10000 + 127) / 254); }

int32_t ppm_to_dpi(int32_t ppm) { return clamp32((int64_t{ppm} * 254 + 5000) / 10000); }

// Pads a row to a multiple of 4 bytes: 33 pixels of 1 bit need (33 + 31) / 32 = 2 units, so 8
// bytes.
int64_t bytes_per_row(int64_t width, int64_t bits_per_pixel) {
  return ((width * bits_per_pixel + 31) / 32) * 4;
}

}  // namespace codrel

using namespace codrel;

extern "C" HGLOBAL CodrelMakeDib(int32_t width, int32_t height, int32_t bits_per_pixel,
                                 int32_t dpi_x, int32_t dpi_y) {
  return codrel::without_exceptions<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    if (bits_per_pixel != 1 && bits_per_pixel != 4 && bits_per_pixel != 8 && bits_per_pixel != 24)
      return nullptr;
    if (width <= 0 || height <= 0) return nullptr;
    // One missing resolution replaces both, so 200 x 0 becomes 100 x 100 and not 200 x 100.
    if (dpi_x <= 0 || dpi_y <= 0) dpi_x = dpi_y = 100;

    const int64_t row = bytes_per_row(width, bits_per_pixel);
    if (row > kMaxDibBytes) return nullptr;
    const int64_t entries = palette_entries(bits_per_pixel);
    const int64_t rows = row * height;  // both below 2^31: no overflow
    // The 56 is the 40-byte BITMAPINFOHEADER plus the 16 zero bytes written after the last row.
    const int64_t total = rows + entries * 4 + 56;
    if (total > kMaxDibBytes) return nullptr;

    owned_global block(GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(total)));
    if (!block.get()) return nullptr;
    {
      global_lock lock(block.get());
      if (!lock) return nullptr;
      uint8_t* p = lock.bytes();

      BITMAPINFOHEADER h;
      std::memset(&h, 0, sizeof h);
      h.biSize = sizeof(BITMAPINFOHEADER);
      h.biWidth = width;
      h.biHeight = height;
      h.biPlanes = 1;
      h.biBitCount = static_cast<WORD>(bits_per_pixel);
      if (entries) h.biClrUsed = static_cast<DWORD>(entries);
      h.biXPelsPerMeter = dpi_to_ppm(dpi_x);
      h.biYPelsPerMeter = dpi_to_ppm(dpi_y);
      std::memcpy(p, &h, sizeof h);

      uint8_t* pal = p + sizeof h;
      for (int64_t i = 0; i < entries; ++i) {
        // Spreads the indexes over 0..255 so that the last entry is white: steps of 255 for 1 bit,
        // 17 for 4 bits and 1 for 8 bits. The 0xFF fill below therefore gives a white image at
        // every accepted depth.
        const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
        pal[i * 4 + 0] = level;
        pal[i * 4 + 1] = level;
        pal[i * 4 + 2] = level;
        pal[i * 4 + 3] = 0;
      }
      uint8_t* bits = pal + entries * 4;
      std::memset(bits, 0xFF, static_cast<size_t>(rows));
      std::memset(bits + rows, 0, 16);
    }
    return block.release();
  });
}

// Returns 0, or kResultDibUnreadable with *info left zeroed if info is not null. With
// rows_in_block false, a header whose rows run past the block is still described.
int32_t codrel::dib_header_info(HGLOBAL dib, DibInfoRecord* info, bool rows_in_block) {
  if (!info) return kResultDibUnreadable;
  std::memset(info, 0, sizeof *info);

  global_lock lock(dib);
  if (!lock) return kResultDibUnreadable;
  const uint8_t* p = lock.bytes();
  const int64_t block = static_cast<int64_t>(lock.size());

  if (block < 4) return kResultDibUnreadable;
  DWORD header_size;
  std::memcpy(&header_size, p, sizeof header_size);

  int64_t width, height, bits, palette_bytes;
  int32_t ppm_x = 0, ppm_y = 0;
  if (header_size == sizeof(BITMAPCOREHEADER)) {
    // Old-style core header: 16-bit sizes and 3-byte colour-table entries.
    if (block < static_cast<int64_t>(sizeof(BITMAPCOREHEADER))) return kResultDibUnreadable;
    BITMAPCOREHEADER c;
    std::memcpy(&c, p, sizeof c);
    width = c.bcWidth;
    height = c.bcHeight;
    bits = c.bcBitCount;
    palette_bytes = (bits <= 8 ? (int64_t{1} << bits) : 0) * 3;
  } else {
    if (block < static_cast<int64_t>(sizeof(BITMAPINFOHEADER))) return kResultDibUnreadable;
    BITMAPINFOHEADER h;
    std::memcpy(&h, p, sizeof h);
    width = h.biWidth;
    height = h.biHeight;
    bits = h.biBitCount;
    ppm_x = h.biXPelsPerMeter;
    ppm_y = h.biYPelsPerMeter;
    // A nonzero biClrUsed wins over the usual count for the depth, even at 24 bits, where
    // palette_entries gives 0.
    const int64_t entries = h.biClrUsed != 0 ? int64_t{h.biClrUsed} : palette_entries(static_cast<int32_t>(bits));
    palette_bytes = entries * 4;
  }
  palette_bytes &= 0xFFFF;

  const int64_t row = bytes_per_row(width, bits);
  const int64_t offset = int64_t{header_size} + palette_bytes;
  if (!fits32(row) || !fits32(offset) || offset > block) return kResultDibUnreadable;
  // The rows the header names must lie inside the block.
  if (rows_in_block && width > 0 && height > 0 && (row * height > block - offset)) return kResultDibUnreadable;

  info->Width = static_cast<int32_t>(width);
  info->BytesPerRow = static_cast<int32_t>(row);
  info->Height = static_cast<int32_t>(height);
  info->BitsPerPixel = static_cast<int32_t>(bits);
  info->DPIX = ppm_to_dpi(ppm_x);
  info->DPIY = ppm_to_dpi(ppm_y);
  info->BitsOffset = static_cast<int32_t>(offset);
  return 0;
}

extern "C" int32_t CodrelDibInfo(HGLOBAL dib, DibInfoRecord* info) { return dib_header_info(dib, info, true); }

extern "C" HGLOBAL CodrelCopyDib(HGLOBAL dib) {
  return codrel::without_exceptions<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    DibInfoRecord info;
    if (CodrelDibInfo(dib, &info) != 0) return nullptr;
    // CodrelDibInfo accepts zero and negative sizes and reports them unchanged, so they are turned
    // away here before `used` is computed from them.
    if (info.Width <= 0 || info.Height <= 0 || info.BytesPerRow <= 0) return nullptr;

    const int64_t used = int64_t{info.BitsOffset} + int64_t{info.Height} * info.BytesPerRow;
    if (used + 16 > kMaxDibBytes) return nullptr;

    owned_global copy(GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(used + 16)));
    if (!copy.get()) return nullptr;
    {
      global_lock src(dib);
      global_lock dst(copy.get());
      if (!src || !dst) return nullptr;
      // The measurements came from an earlier lock, so the size is checked again under this one
      // before memcpy reads `used` bytes.
      if (static_cast<int64_t>(src.size()) < used) return nullptr;
      std::memcpy(dst.bytes(), src.bytes(), static_cast<size_t>(used));
      std::memset(dst.bytes() + used, 0, 16);
    }
    return copy.release();
  });
}
