// Windows bitmap files: reading uncompressed 1, 4, 8 and 24-bit files with a
// 40-byte info header, their image information, and writing DIBs as BMP.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/result_codes.h"
#include "global_lock.h"
#include "image_file.h"
#include "simple_formats.h"
#include "win32/bitmap.h"

namespace codrel {
namespace {

constexpr int64_t kFileHeaderBytes = 14;
constexpr int64_t kInfoHeaderBytes = 40;

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct bmp_headers {
  uint32_t pixel_offset = 0;
  BITMAPINFOHEADER info{};
};

// Reads the file header and the info header; false when the file is too short
// or does not start with "BM".
bool read_headers(FILE* f, bmp_headers* h) {
  uint8_t file_header[kFileHeaderBytes];
  if (std::fread(file_header, 1, sizeof file_header, f) != sizeof file_header) return false;
  if (file_header[0] != 'B' || file_header[1] != 'M') return false;
  h->pixel_offset = le32(file_header + 10);
  return std::fread(&h->info, 1, sizeof h->info, f) == sizeof h->info;
}

int32_t color_of_depth(int32_t bits) {
  switch (bits) {
    case 1: return color::kBilevel;
    case 4: return color::kFourBit;
    case 8: return color::kGray8;
    default: return color::kColor24;
  }
}

}  // namespace

HGLOBAL read_bmp(const char* path) {
  unique_file f = open_image_file(path, "rb");
  if (!f) return nullptr;
  const int64_t file_size = file_size_of(f.get());
  bmp_headers h;
  if (file_size < 0 || !read_headers(f.get(), &h)) return nullptr;
  const BITMAPINFOHEADER& bi = h.info;
  if (bi.biSize != kInfoHeaderBytes) return nullptr;
  // Run-length and bit-field files hold no plain rows.
  if (bi.biCompression != BI_RGB) return nullptr;

  const int32_t dpi = ppm_to_dpi(bi.biXPelsPerMeter);
  const int32_t bits = bi.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return nullptr;
  const int64_t width = bi.biWidth;
  const int64_t height = bi.biHeight;  // 0 or less (top-down files) is refused
  if (width <= 0 || height <= 0) return nullptr;

  // The palette holds biClrUsed entries (2^bits when 0); entries the file does
  // not hold stay black, so they never match the gray ramp past index 0.
  RGBQUAD palette[256] = {};
  const int64_t full = bits <= 8 ? int64_t{1} << bits : 0;
  if (full) {
    const int64_t used = bi.biClrUsed == 0 ? full : int64_t{bi.biClrUsed};
    if (used > full) return nullptr;
    if (std::fread(palette, sizeof(RGBQUAD), static_cast<size_t>(used), f.get()) != static_cast<size_t>(used))
      return nullptr;
  }

  // For 4 and 8 bits, more than one entry off the gray ramp makes a colour image.
  bool convert = false;
  if (bits == 4 || bits == 8) {
    int64_t differing = 0;
    for (int64_t i = 0; i < full; ++i) {
      const auto level = static_cast<uint8_t>(i * 255 / (full - 1));
      const RGBQUAD& e = palette[i];
      if (e.rgbBlue != level || e.rgbGreen != level || e.rgbRed != level || e.rgbReserved != 0) ++differing;
    }
    convert = differing > 1;
  }

  // The rows start at the stored pixel offset.
  const int64_t file_row = bytes_per_row(width, bits);
  // Divided, not multiplied: two header sizes near 2^31 overflow even 64 bits.
  if (file_row <= 0 || height > kMaxDibBytes / file_row) return nullptr;
  if (h.pixel_offset < kFileHeaderBytes + kInfoHeaderBytes || h.pixel_offset > file_size) return nullptr;
  // Every row's pixels must be in the file; only the last row's padding may
  // be missing. A few bytes then never stand for a row of a gigabyte.
  const int64_t last_row_pixels = (width * bits + 7) / 8;
  if (file_size - h.pixel_offset < (height - 1) * file_row + last_row_pixels) return nullptr;
  if (std::fseek(f.get(), static_cast<long>(h.pixel_offset), SEEK_SET) != 0) return nullptr;

  dib_filler dib(width, height, convert ? 24 : bits, dpi, dpi);
  if (!dib) return nullptr;

  size_t last_read = 1;
  if (!convert) {
    // File order is the DIB's bottom-up order: the bottom row is the DIB's last.
    for (int64_t y = height - 1; y >= 0 && last_read != 0; --y) {
      uint8_t* row = dib.row(y);
      last_read = std::fread(row, 1, static_cast<size_t>(file_row), f.get());
      // A 1-bit file whose first entry is white stores black as 1: flip so that 0 is black.
      if (bits == 1 && palette[0].rgbBlue == 0xFF)
        for (int64_t i = 0; i < file_row; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
  } else {
    std::vector<uint8_t> in(static_cast<size_t>(file_row));
    for (int64_t y = height - 1; y >= 0 && last_read != 0; --y) {
      std::memset(in.data(), 0, in.size());
      last_read = std::fread(in.data(), 1, in.size(), f.get());
      uint8_t* out = dib.row(y);
      for (int64_t x = 0; x < width; ++x) {
        uint8_t index;
        if (bits == 8) {
          index = in[static_cast<size_t>(x)];
        } else {
          const uint8_t b = in[static_cast<size_t>(x / 2)];
          index = (x & 1) ? (b & 0x0F) : (b >> 4);
        }
        const RGBQUAD& e = palette[index];
        out[x * 3 + 0] = e.rgbBlue;
        out[x * 3 + 1] = e.rgbGreen;
        out[x * 3 + 2] = e.rgbRed;
      }
    }
  }
  if (last_read == 0) return nullptr;
  return dib.release();
}

void bmp_image_info(const char* path, ImageInfo* info) {
  unique_file f = open_image_file(path, "rb");
  if (!f) return;
  bmp_headers h;
  if (!read_headers(f.get(), &h) || h.info.biSize != kInfoHeaderBytes) return;
  info->Width = h.info.biWidth;
  info->Height = h.info.biHeight;
  info->iColor = color_of_depth(h.info.biBitCount);
  info->DPIX = info->DPIY = ppm_to_dpi(h.info.biXPelsPerMeter);
}

int32_t write_bmp(HGLOBAL dib, const char* path) {
  DibInfoRecord di;
  if (CodrelDibInfo(dib, &di) != 0) return result::kDibUnreadable;
  const int32_t bits = di.BitsPerPixel;
  if ((bits != 1 && bits != 4 && bits != 8 && bits != 24) || di.Width <= 0 || di.Height <= 0)
    return result::kDibUnreadable;
  global_lock lock(dib);
  if (!lock) return result::kDibUnreadable;
  const uint8_t* base = lock.bytes();
  BITMAPINFOHEADER src;
  std::memcpy(&src, base, sizeof src);

  const int64_t entries = bits == 24 ? 0 : int64_t{1} << bits;
  const int64_t rows = int64_t{di.Height} * di.BytesPerRow;
  const int64_t offset = kFileHeaderBytes + kInfoHeaderBytes + 4 * entries;

  // The DIB's own colour table may be shorter than 2^bits; missing entries are written as 0.
  std::vector<uint8_t> palette(static_cast<size_t>(4 * entries), 0);
  const int64_t table_bytes = int64_t{di.BitsOffset} - static_cast<int64_t>(src.biSize);
  if (table_bytes > 0)
    std::memcpy(palette.data(), base + src.biSize, static_cast<size_t>(std::min<int64_t>(table_bytes, 4 * entries)));

  uint8_t file_header[kFileHeaderBytes] = {'B', 'M'};
  const auto put32 = [&](int at, int64_t v) {
    for (int i = 0; i < 4; ++i) file_header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(2, offset + rows);
  put32(10, offset);

  BITMAPINFOHEADER out{};
  out.biSize = kInfoHeaderBytes;
  out.biWidth = di.Width;
  out.biHeight = di.Height;
  out.biPlanes = 1;
  out.biBitCount = static_cast<WORD>(bits);
  out.biCompression = BI_RGB;
  out.biXPelsPerMeter = src.biXPelsPerMeter;
  out.biYPelsPerMeter = src.biXPelsPerMeter;
  out.biClrUsed = static_cast<DWORD>(entries);

  const std::string host = host_path_of(path);
  if (host.empty()) return result::kCannotCreate;
  FILE* f = open_host_file(host, "wb").release();
  if (!f) return result::kCannotCreate;
  bool ok = std::fwrite(file_header, 1, sizeof file_header, f) == sizeof file_header &&
            std::fwrite(&out, 1, sizeof out, f) == sizeof out &&
            (palette.empty() || std::fwrite(palette.data(), 1, palette.size(), f) == palette.size()) &&
            std::fwrite(base + di.BitsOffset, 1, static_cast<size_t>(rows), f) == static_cast<size_t>(rows);
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    remove_partial_file(host);
    return result::kCannotCreate;
  }
  return 0;
}

}  // namespace codrel
