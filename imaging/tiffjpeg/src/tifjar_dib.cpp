/*
 * Allocates bottom-up DIBs in movable global memory and reads the layout of existing ones. The
 * page loaders call make_dib, then dib_info on the new block, to learn where rows start and how
 * far apart they lie; the save path runs dib_info alone on the caller's DIB. Both share the same
 * row-size and palette-size rules, so these must change together.
 */
#include "tifjar_dib.h"

#include <cstring>

#include "global_lock.h"
#include "win32/bitmap.h"

namespace tifjar {
namespace {

int32_t palette_entries(int32_t bits) { return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0; }

// Rows are padded to whole 32-bit words: 33 pixels of 1 bit need 8 bytes, not 5.
int64_t bytes_per_row(int64_t width, int64_t bits) { return ((width * bits + 31) / 32) * 4; }

}  // namespace

HGLOBAL make_dib(int32_t width, int32_t height, int32_t bits_per_pixel, int32_t dpi_x, int32_t dpi_y) {
  if (bits_per_pixel != 1 && bits_per_pixel != 4 && bits_per_pixel != 8 && bits_per_pixel != 24) return nullptr;
  if (width < 0 || height < 0) return nullptr;
  // One missing resolution discards the other too, so the pair stays consistent.
  if (dpi_x <= 0 || dpi_y <= 0) dpi_x = dpi_y = 100;
  const int64_t row = bytes_per_row(width, bits_per_pixel);
  const int64_t entries = palette_entries(bits_per_pixel);
  // Tested before multiplying by height, since a huge 24-bit row times a huge height would
  // overflow even 64 bits.
  if (row > codrel::kMaxDibBytes) return nullptr;
  const int64_t rows = row * height;
  const int64_t total = rows + entries * 4 + 56;
  if (total > codrel::kMaxDibBytes) return nullptr;

  codrel::owned_global block(GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(total)));
  if (!block.get()) return nullptr;
  {
    codrel::global_lock lock(block.get());
    if (!lock) return nullptr;
    uint8_t* p = lock.bytes();
    BITMAPINFOHEADER h;
    std::memset(&h, 0, sizeof h);
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits_per_pixel);
    if (entries) h.biClrUsed = static_cast<DWORD>(entries);
    h.biXPelsPerMeter = static_cast<LONG>((int64_t{dpi_x} * 10000 + 127) / 254);
    h.biYPelsPerMeter = static_cast<LONG>((int64_t{dpi_y} * 10000 + 127) / 254);
    std::memcpy(p, &h, sizeof h);
    uint8_t* pal = p + sizeof h;
    for (int64_t i = 0; i < entries; ++i) {
      // An even grey ramp from 0 to 255: entry 5 of 16 becomes 85.
      const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
      pal[i * 4 + 0] = pal[i * 4 + 1] = pal[i * 4 + 2] = level;
      pal[i * 4 + 3] = 0;
    }
    // Rows start all ones because 1-bit put_pixel only clears bits for black, never sets white.
    std::memset(pal + entries * 4, 0xFF, static_cast<size_t>(rows));
    std::memset(pal + entries * 4 + rows, 0, 16);
  }
  return block.release();
}

// Returns 0 on success and 1 on failure, leaving a non-null info zeroed; negative heights
// (top-down DIBs) are refused.
int32_t dib_info(HGLOBAL dib, DibInfoRecord* info) {
  if (!info) return 1;
  std::memset(info, 0, sizeof *info);
  codrel::global_lock lock(dib);
  if (!lock || lock.size() < sizeof(BITMAPINFOHEADER)) return 1;
  BITMAPINFOHEADER h;
  std::memcpy(&h, lock.bytes(), sizeof h);
  if (h.biSize != sizeof h) return 1;
  const int64_t entries = h.biClrUsed ? int64_t{h.biClrUsed} : palette_entries(h.biBitCount);
  const int64_t offset = h.biSize + ((entries * 4) & 0xFFFF);
  const int64_t row = bytes_per_row(h.biWidth, h.biBitCount);
  // The rows the header names must lie inside the block.
  if (h.biWidth < 0 || h.biHeight < 0 || row * h.biHeight > static_cast<int64_t>(lock.size()) - offset) return 1;
  info->Width = h.biWidth;
  info->BytesPerRow = static_cast<int32_t>(row);
  info->Height = h.biHeight;
  info->BitsPerPixel = h.biBitCount;
  // Rounding undoes make_dib's conversion: 100 dpi is stored as 3937 per metre and reads back as
  // 100.
  info->DPIX = static_cast<int32_t>((int64_t{h.biXPelsPerMeter} * 254 + 5000) / 10000);
  info->DPIY = static_cast<int32_t>((int64_t{h.biYPelsPerMeter} * 254 + 5000) / 10000);
  info->BitsOffset = static_cast<int32_t>(offset);
  return 0;
}

}  // namespace tifjar
