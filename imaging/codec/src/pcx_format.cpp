// PCX files: bilevel, 8-bit with a 256-entry palette at the file's end (gray
// or colour-mapped) and true colour in three 8-bit planes, run-length coded.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image_file.h"
#include "simple_formats.h"

namespace codrel {
namespace {

constexpr int64_t kHeaderBytes = 128;
constexpr int64_t kPaletteBytes = 768;
constexpr int kGrayEntriesForGray = 251;
// The most values one pair of run bytes produces.
constexpr int64_t kLongestRun = 63;

enum class pcx_class { unsupported, bilevel, gray, mapped, true_color };

struct pcx_header {
  int64_t width = 0;
  int64_t height = 0;
  int32_t dpi_x = 0;
  int32_t dpi_y = 0;
  int32_t planes = 0;
  int64_t bytes_per_line = 0;
  pcx_class kind = pcx_class::unsupported;
  uint8_t palette[kPaletteBytes] = {};
};

int16_t le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

// Reads the header and, for one-plane 8-bit files, the palette at the file's
// end; false when the file is shorter than what its class needs.
bool read_header(FILE* f, int64_t file_size, pcx_header* h) {
  uint8_t b[kHeaderBytes];
  if (file_size < kHeaderBytes || std::fread(b, 1, sizeof b, f) != sizeof b) return false;
  const int bits = b[3];
  h->width = int64_t{le16(b + 8)} - le16(b + 4) + 1;
  h->height = int64_t{le16(b + 10)} - le16(b + 6) + 1;
  h->dpi_x = le16(b + 12);
  h->dpi_y = le16(b + 14);
  h->planes = b[65];
  h->bytes_per_line = le16(b + 66);

  if (bits == 1 && h->planes == 1) {
    h->kind = pcx_class::bilevel;
  } else if (bits == 8 && h->planes == 3) {
    h->kind = pcx_class::true_color;
  } else if (bits == 8 && h->planes == 1) {
    if (file_size < kHeaderBytes + kPaletteBytes) return false;
    if (std::fseek(f, static_cast<long>(file_size - kPaletteBytes), SEEK_SET) != 0) return false;
    if (std::fread(h->palette, 1, kPaletteBytes, f) != kPaletteBytes) return false;
    int gray = 0;
    for (int i = 0; i < 256; ++i) {
      const uint8_t* e = h->palette + 3 * i;
      if (e[0] == e[1] && e[1] == e[2]) ++gray;
    }
    h->kind = gray >= kGrayEntriesForGray ? pcx_class::gray : pcx_class::mapped;
  } else {
    h->kind = pcx_class::unsupported;
  }
  return true;
}

int32_t color_of(pcx_class kind) {
  switch (kind) {
    case pcx_class::bilevel: return color::kBilevel;
    case pcx_class::gray: return color::kGray8;
    case pcx_class::mapped: return color::kMapped8;
    default: return color::kColor24;
  }
}

}  // namespace

HGLOBAL read_pcx(const char* path) {
  unique_file f = open_image_file(path, "rb");
  if (!f) return nullptr;
  const int64_t file_size = file_size_of(f.get());
  pcx_header h;
  if (file_size < 0 || !read_header(f.get(), file_size, &h)) return nullptr;
  if (h.kind == pcx_class::unsupported) return nullptr;
  if (h.width <= 0 || h.height <= 0) return nullptr;
  // A plane line must hold the row's pixels.
  const int64_t bits_per_value = h.kind == pcx_class::bilevel ? 1 : 8;
  if (h.bytes_per_line * 8 < h.width * bits_per_value) return nullptr;
  const int32_t dpi_x = h.dpi_x == 0 ? 100 : h.dpi_x;
  const int32_t dpi_y = h.dpi_y == 0 ? 100 : h.dpi_y;

  // Every value comes from the file: a header asking for more than the file's
  // bytes can code, even in the longest runs, is refused before any allocation.
  const int64_t values = h.height * h.planes * h.bytes_per_line;
  if (values / kLongestRun > file_size - kHeaderBytes) return nullptr;

  // Each value takes at most two bytes of the file: nothing past that is read.
  std::vector<uint8_t> data;
  if (!read_file_part(f.get(), kHeaderBytes, 2 * values, &data)) return nullptr;

  const int32_t bits = h.kind == pcx_class::bilevel ? 1 : h.kind == pcx_class::gray ? 8 : 24;
  dib_filler dib(h.width, h.height, bits, dpi_x, dpi_y);
  if (!dib) return nullptr;
  const int64_t dib_row = bytes_per_row(h.width, bits);
  // Bilevel rows keep the file's bytes up to the DIB row; the others store
  // pixels only within the width. What a line leaves unset stays white.
  const int64_t stored = h.kind == pcx_class::bilevel ? std::min(dib_row, h.bytes_per_line) : h.width;

  size_t pos = 0;
  for (int64_t y = 0; y < h.height; ++y) {
    uint8_t* out = dib.row(y);
    std::memset(out, 0xFF, static_cast<size_t>(dib_row));
    int run = 0;  // values left of the current run; a run ends with its row
    uint8_t value = 0;
    for (int32_t p = 0; p < h.planes; ++p) {
      for (int64_t x = 0; x < h.bytes_per_line; ++x) {
        if (run == 0) {
          if (pos >= data.size()) {
            // The end of the data ends decoding; the unfinished row is not stored.
            std::memset(out, 0xFF, static_cast<size_t>(dib_row));
            return dib.release();
          }
          const uint8_t b = data[pos++];
          if (b >= 0xC0) {
            run = b & 0x3F;
            if (pos >= data.size()) {
              std::memset(out, 0xFF, static_cast<size_t>(dib_row));
              return dib.release();
            }
            value = data[pos++];
            if (run == 0) {
              --x;  // an empty run gives no value
              continue;
            }
          } else {
            run = 1;
            value = b;
          }
        }
        --run;
        if (x >= stored) continue;
        switch (h.kind) {
          case pcx_class::bilevel: out[x] = value; break;
          case pcx_class::gray: out[x] = h.palette[3 * value]; break;
          case pcx_class::mapped: {
            const uint8_t* e = h.palette + 3 * value;
            out[x * 3 + 0] = e[2];
            out[x * 3 + 1] = e[1];
            out[x * 3 + 2] = e[0];
            break;
          }
          default: out[x * 3 + 2 - p] = value; break;
        }
      }
    }
  }
  return dib.release();
}

void pcx_image_info(const char* path, ImageInfo* info) {
  unique_file f = open_image_file(path, "rb");
  if (!f) return;
  const int64_t file_size = file_size_of(f.get());
  pcx_header h;
  if (file_size < 0 || !read_header(f.get(), file_size, &h)) return;
  info->Width = static_cast<int32_t>(h.width);
  info->Height = static_cast<int32_t>(h.height);
  info->DPIX = info->DPIY = h.dpi_x;
  info->iColor = color_of(h.kind);
}

}  // namespace codrel
