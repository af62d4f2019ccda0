// Tifjar over libtiff: pages read row by row, or through libtiff's RGBA
// reader a band of rows at a time, into DIBs of a requested depth, and
// JPEG-compressed one-page TIFF files written from DIBs. libtiff's warning
// and error handlers are silenced.
#include "tiffjpeg/tifjar.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "global_lock.h"
#include "image_file.h"
#include "machine/paths.h"
#include "tifjar_dib.h"

#define TIFJAR_EXPORT __attribute__((visibility("default")))

namespace tifjar {
namespace {

// The Software text of the codec library's own TIFF writers.
constexpr const char* kSoftwareText = "Ardex Compression Version 1.1";

void silent(const char*, const char*, va_list) {}

void silence_libtiff() {
  static const bool done = [] {
    TIFFSetWarningHandler(silent);
    TIFFSetErrorHandler(silent);
    return true;
  }();
  (void)done;
}

struct tiff_closer {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using unique_tiff = std::unique_ptr<TIFF, tiff_closer>;

struct raster_free {
  void operator()(uint32_t* r) const { _TIFFfree(r); }
};
using unique_raster = std::unique_ptr<uint32_t, raster_free>;

unique_tiff open_tiff(const char* path, const char* mode) {
  silence_libtiff();
  const std::string host = codrel::host_path_of(path);
  if (host.empty()) return nullptr;
  return unique_tiff(TIFFOpen(host.c_str(), mode));
}

// XResolution or YResolution truncated to an integer; 0 when absent.
int32_t resolution(TIFF* tif, ttag_t tag) {
  float v = 0;
  if (!TIFFGetField(tif, tag, &v) || !(v > 0) || v > 1e9f) return 0;
  return static_cast<int32_t>(v);
}

// The reader gives the pixels as stored: Codrel applies the page's
// Orientation to every kind of page alike, so libtiff is told the rows are
// in the usual order. Unassociated alpha is read as associated, so that the
// colours come out as stored rather than multiplied by their alpha.
void read_as_stored(TIFF* tif) {
  uint16_t orientation = ORIENTATION_TOPLEFT;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation != ORIENTATION_TOPLEFT)
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  uint16_t count = 0;
  const uint16_t* kinds = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count > 0 && kinds) {
    std::vector<uint16_t> associated(kinds, kinds + count);
    bool changed = false;
    for (uint16_t& k : associated)
      if (k == EXTRASAMPLE_UNASSALPHA) k = EXTRASAMPLE_ASSOCALPHA, changed = true;
    if (changed) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, associated.data());
  }
}

// A 1-bit page of one sample, black and white (PhotometricInterpretation 0
// or 1), in strips: read row by row straight into the DIB's rows, with the
// same pixels as the RGBA reader gives (a sample is white when it reads as
// 255 there) at the cost of one row beside the DIB. Null when the page is
// not of that kind; `failed` is set when it is but cannot be read.
HGLOBAL load_bilevel_rows(TIFF* tif, uint32_t width, uint32_t height, int32_t dpi_x, int32_t dpi_y, bool& failed) {
  uint16_t bits = 1, samples = 1, photometric = 0xFFFF;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (bits != 1 || samples != 1 || TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) ||
      (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK))
    return nullptr;
  failed = true;
  // A page the RGBA reader refuses (a compression libtiff lacks) is refused here too.
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return nullptr;
  const tmsize_t line = TIFFScanlineSize(tif);
  const size_t row_bytes = (size_t{width} + 7) / 8;
  if (line <= 0 || static_cast<size_t>(line) < row_bytes) return nullptr;
  codrel::owned_global dib(make_dib(static_cast<int32_t>(width), static_cast<int32_t>(height), 1, dpi_x, dpi_y));
  if (!dib.get()) return nullptr;
  DibInfoRecord info;
  if (dib_info(dib.get(), &info) != 0) return nullptr;
  std::vector<uint8_t> row(static_cast<size_t>(line));
  codrel::global_lock lock(dib.get());
  if (!lock) return nullptr;
  // Min-is-white samples are 0 for white; the DIB's white is 1. Bits past
  // the width stay 1.
  const uint8_t flip = photometric == PHOTOMETRIC_MINISWHITE ? 0xFF : 0x00;
  const uint8_t last_mask = static_cast<uint8_t>(0xFF00u >> (((width - 1) & 7) + 1));
  for (uint32_t y = 0; y < height; ++y) {
    // A row that cannot be read (a strip past the file's end, one that does
    // not decode) fails the page: it is not shown as whatever the buffer held.
    if (TIFFReadScanline(tif, row.data(), y, 0) < 0) return nullptr;
    uint8_t* dst = lock.bytes() + info.BitsOffset + size_t{height - 1 - y} * info.BytesPerRow;
    for (size_t k = 0; k + 1 < row_bytes; ++k) dst[k] = static_cast<uint8_t>(row[k] ^ flip);
    dst[row_bytes - 1] = static_cast<uint8_t>(((row[row_bytes - 1] ^ flip) & last_mask) | ~last_mask);
  }
  failed = false;
  return dib.release();
}

// One pixel as the RGBA reader gives it, reduced to the DIB's depth: 8 bits
// take red, 24 bits blue, green and red, 4 bits red's low four bits, and 1 bit
// is black unless red is 255 (the DIB's rows start white).
void put_pixel(uint8_t* dst, uint32_t x, int32_t bits, uint8_t r, uint8_t g, uint8_t b) {
  switch (bits) {
    case 8:
      dst[x] = r;
      break;
    case 24:
      dst[3 * size_t{x} + 0] = b;
      dst[3 * size_t{x} + 1] = g;
      dst[3 * size_t{x} + 2] = r;
      break;
    case 4:
      if (x & 1) {
        dst[x / 2] = static_cast<uint8_t>((dst[x / 2] & 0xF0) | (r & 0x0F));
      } else {
        dst[x / 2] = static_cast<uint8_t>((r & 0x0F) << 4);
      }
      break;
    case 1:
      if (r != 255) dst[x / 8] = static_cast<uint8_t>(dst[x / 8] & ~(0x80 >> (x % 8)));
      break;
  }
}

// The kinds of page read row by row straight into the DIB.
enum class row_kind { none, grey, palette, rgb };

// A page of samples in strips, interleaved, of 8 bits (grey, palette or RGB,
// with any extra samples after the colour) or of 1, 2 or 4 bits (grey or
// palette, one sample): each row
// is read with TIFFReadScanline, which decodes a strip a row at a time, and
// its pixels are mapped as the RGBA reader maps them (grey levels scaled by
// 255 / (2^bits - 1), 16-bit colour maps reduced to their high bytes). The
// cost beside the DIB is one row and the decoder's own buffers. Null when the
// page is not of that kind; `failed` is set when it is but cannot be read.
HGLOBAL load_rows(TIFF* tif, uint32_t width, uint32_t height, int32_t bits, int32_t dpi_x, int32_t dpi_y,
                  bool& failed) {
  uint16_t sample_bits = 1, samples = 1, photometric = 0xFFFF, planar = PLANARCONFIG_CONTIG, compression = 1;
  uint16_t extras = 0;
  const uint16_t* extra_kinds = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &sample_bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &extra_kinds);
  if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || compression == COMPRESSION_JPEG ||
      compression == COMPRESSION_OJPEG || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || extras >= samples)
    return nullptr;
  const int colour = samples - extras;
  row_kind kind = row_kind::none;
  // Samples below 8 bits are taken only alone: the RGBA reader reads such rows
  // as packed pixels of one sample.
  const bool small_bits =
      sample_bits == 8 || (samples == 1 && (sample_bits == 1 || sample_bits == 2 || sample_bits == 4));
  if ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && colour == 1 && small_bits)
    kind = row_kind::grey;
  else if (photometric == PHOTOMETRIC_PALETTE && colour == 1 && small_bits)
    kind = row_kind::palette;
  else if (photometric == PHOTOMETRIC_RGB && colour == 3 && sample_bits == 8)
    kind = row_kind::rgb;
  if (kind == row_kind::none) return nullptr;
  failed = true;
  // A page the RGBA reader refuses is refused here too.
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return nullptr;

  // The levels of the samples: grey scaled to 0..255, or the colour map.
  const uint32_t levels = 1u << sample_bits;
  std::vector<uint8_t> red(levels), green(levels), blue(levels);
  if (kind == row_kind::grey) {
    const uint32_t range = levels - 1;
    for (uint32_t v = 0; v < levels; ++v) {
      const uint32_t level = photometric == PHOTOMETRIC_MINISWHITE ? range - v : v;
      red[v] = green[v] = blue[v] = static_cast<uint8_t>(level * 255 / range);
    }
  } else if (kind == row_kind::palette) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return nullptr;
    // A map with any entry above 255 holds 16-bit levels.
    bool wide = false;
    for (uint32_t v = 0; v < levels; ++v) wide = wide || r[v] >= 256 || g[v] >= 256 || b[v] >= 256;
    const int shift = wide ? 8 : 0;
    for (uint32_t v = 0; v < levels; ++v) {
      red[v] = static_cast<uint8_t>(r[v] >> shift);
      green[v] = static_cast<uint8_t>(g[v] >> shift);
      blue[v] = static_cast<uint8_t>(b[v] >> shift);
    }
  }

  const tmsize_t line = TIFFScanlineSize(tif);
  const uint64_t row_bits = uint64_t{width} * samples * sample_bits;
  if (line <= 0 || static_cast<uint64_t>(line) < (row_bits + 7) / 8) return nullptr;
  codrel::owned_global dib(make_dib(static_cast<int32_t>(width), static_cast<int32_t>(height), bits, dpi_x, dpi_y));
  if (!dib.get()) return nullptr;
  DibInfoRecord info;
  if (dib_info(dib.get(), &info) != 0) return nullptr;
  std::vector<uint8_t> row(static_cast<size_t>(line), 0);
  codrel::global_lock lock(dib.get());
  if (!lock) return nullptr;
  const uint32_t mask = levels - 1;
  for (uint32_t y = 0; y < height; ++y) {
    // A row that cannot be read fails the page.
    if (TIFFReadScanline(tif, row.data(), y, 0) < 0) return nullptr;
    uint8_t* dst = lock.bytes() + info.BitsOffset + size_t{height - 1 - y} * info.BytesPerRow;
    const uint8_t* src = row.data();
    if (kind == row_kind::rgb) {
      for (uint32_t x = 0; x < width; ++x, src += samples) put_pixel(dst, x, bits, src[0], src[1], src[2]);
      continue;
    }
    if (sample_bits == 8) {
      for (uint32_t x = 0; x < width; ++x, src += samples) put_pixel(dst, x, bits, red[*src], green[*src], blue[*src]);
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint64_t at = uint64_t{x} * samples * sample_bits;
      const uint32_t v = (src[at / 8] >> (8 - sample_bits - at % 8)) & mask;
      put_pixel(dst, x, bits, red[v], green[v], blue[v]);
    }
  }
  failed = false;
  return dib.release();
}

// Rows of RGBA raster read at a time by load_bands: at most this many bytes
// unless one strip or tile row needs more.
constexpr uint64_t kBandBytes = uint64_t{16} << 20;

// Any other page libtiff's RGBA reader takes (JPEG and YCbCr, tiles, separate
// planes, 16-bit and odd depths, CMYK, CIE L*a*b* ...): read through that
// reader a band of rows at a time (a strip, or a row of tiles, or fewer rows
// of a strip too large) into a raster of the band, then into the DIB.
HGLOBAL load_bands(TIFF* tif, uint32_t width, uint32_t height, int32_t bits, int32_t dpi_x, int32_t dpi_y) {
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return nullptr;
  uint32_t band = height;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
  }
  // Bands of subsampled YCbCr start on a whole block of rows.
  uint16_t photometric = 0, sub_x = 1, sub_y = 1;
  uint32_t unit = 1;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_YCBCR &&
      TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &sub_x, &sub_y) && sub_y > 1)
    unit = sub_y;
  const uint64_t row_bytes = uint64_t{width} * 4;
  if (band == 0 || band > height) band = height;
  // libtiff's old-style JPEG decoder takes a page as one stream: read again
  // from a later band, strips of a page without restart points come out
  // wrong. Such a page (Codrel's own decoder reads most of them) is read in
  // one band.
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_OJPEG) band = height;
  if (uint64_t{band} * row_bytes > kBandBytes && compression != COMPRESSION_OJPEG)
    band = static_cast<uint32_t>(std::max<uint64_t>(unit, kBandBytes / row_bytes / unit * unit));
  if (uint64_t{band} * row_bytes > static_cast<uint64_t>(codrel::kMaxDibBytes)) return nullptr;

  codrel::owned_global dib(make_dib(static_cast<int32_t>(width), static_cast<int32_t>(height), bits, dpi_x, dpi_y));
  if (!dib.get()) return nullptr;
  DibInfoRecord info;
  if (dib_info(dib.get(), &info) != 0) return nullptr;
  unique_raster raster(static_cast<uint32_t*>(_TIFFmalloc(static_cast<tmsize_t>(uint64_t{band} * row_bytes))));
  if (!raster) return nullptr;
  TIFFRGBAImage img;
  // A strip or tile that cannot be read fails the page: the reader stops on
  // errors. An old-style JPEG page is the exception, read from its interchange
  // stream whatever its strips say.
  if (!TIFFRGBAImageBegin(&img, tif, compression == COMPRESSION_OJPEG ? 0 : 1, message)) return nullptr;
  struct image_end {
    TIFFRGBAImage* img;
    ~image_end() { TIFFRGBAImageEnd(img); }
  } end{&img};
  img.req_orientation = ORIENTATION_TOPLEFT;
  codrel::global_lock lock(dib.get());
  if (!lock) return nullptr;
  for (uint32_t top = 0; top < height; top += band) {
    const uint32_t rows = std::min(band, height - top);
    img.row_offset = static_cast<int>(top);
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, raster.get(), width, rows)) return nullptr;
    for (uint32_t k = 0; k < rows; ++k) {
      const uint32_t* src = raster.get() + size_t{k} * width;
      uint8_t* dst = lock.bytes() + info.BitsOffset + size_t{height - 1 - (top + k)} * info.BytesPerRow;
      for (uint32_t x = 0; x < width; ++x)
        put_pixel(dst, x, bits, static_cast<uint8_t>(TIFFGetR(src[x])), static_cast<uint8_t>(TIFFGetG(src[x])),
                  static_cast<uint8_t>(TIFFGetB(src[x])));
    }
  }
  return dib.release();
}

HGLOBAL load_page(const char* path, int32_t page, int32_t ifd_offset, int32_t bits, bool jpeg_depth) {
  unique_tiff tif = open_tiff(path, "r");
  if (!tif) return nullptr;
  if (ifd_offset != 0) {
    if (!TIFFSetSubDirectory(tif.get(), static_cast<uint32_t>(ifd_offset))) return nullptr;
  } else if (page != 1) {
    if (page < 1 || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page - 1))) return nullptr;
  }
  uint32_t width = 0, height = 0;
  uint16_t samples = 1;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  const int32_t dpi_x = resolution(tif.get(), TIFFTAG_XRESOLUTION);
  const int32_t dpi_y = resolution(tif.get(), TIFFTAG_YRESOLUTION);
  if (jpeg_depth) bits = samples == 1 ? 8 : 24;
  read_as_stored(tif.get());
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  bool failed = false;
  if (bits == 1) {
    if (HGLOBAL dib = load_bilevel_rows(tif.get(), width, height, dpi_x, dpi_y, failed)) return dib;
    if (failed) return nullptr;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return nullptr;
  if (HGLOBAL dib = load_rows(tif.get(), width, height, bits, dpi_x, dpi_y, failed)) return dib;
  if (failed) return nullptr;
  return load_bands(tif.get(), width, height, bits, dpi_x, dpi_y);
}

// The local time as the C library's fixed 24-character text, without its newline.
std::string date_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &local);
  return buf;
}

int32_t write_gray_or_rgb(TIFF* tif, const uint8_t* bits, const DibInfoRecord& info, uint32_t rows_per_strip) {
  const size_t bpp = info.BitsPerPixel / 8;
  const size_t packed = size_t(info.Width) * bpp;
  const uint32_t height = static_cast<uint32_t>(info.Height);
  const uint32_t buffer_rows = std::min(height, rows_per_strip);
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(packed * buffer_rows);
  } catch (const std::bad_alloc&) {
    return kSaveStripMemory;
  }
  uint32_t strip = 0;
  for (uint32_t top = 0; top < height; top += rows_per_strip, ++strip) {
    const uint32_t n = std::min(rows_per_strip, height - top);
    for (uint32_t r = 0; r < n; ++r) {
      const uint8_t* src = bits + size_t(height - 1 - (top + r)) * info.BytesPerRow;
      uint8_t* dst = buffer.data() + size_t(r) * packed;
      if (bpp == 1) {
        std::memcpy(dst, src, packed);
      } else {
        for (int32_t x = 0; x < info.Width; ++x) {
          dst[3 * x + 0] = src[3 * x + 2];
          dst[3 * x + 1] = src[3 * x + 1];
          dst[3 * x + 2] = src[3 * x + 0];
        }
      }
    }
    if (TIFFWriteEncodedStrip(tif, strip, buffer.data(), static_cast<tmsize_t>(packed * n)) < 0)
      return kSaveStripWrite;
  }
  return kSaveOk;
}

// Raw YCbCr strips with 2 x 2 subsampling: blocks of four Y values (top-left,
// top-right, bottom-left, bottom-right), then Cb, then Cr. The data is stored in
// whole blocks: an odd last column is padded with a copy of itself (readers cut
// the padding off by ImageWidth, which stays the true width).
int32_t write_ycbcr(TIFF* tif, const uint8_t* bits, const DibInfoRecord& info, uint32_t width,
                    uint32_t rows_per_strip) {
  std::vector<float> ry, gy, by;
  try {
    ry.resize(256);
    gy.resize(256);
    by.resize(256);
  } catch (const std::bad_alloc&) {
    return kSaveYCbCrOrDirectory;
  }
  for (int v = 0; v < 256; ++v) {
    ry[v] = 0.299f * static_cast<float>(v);
    gy[v] = 0.587f * static_cast<float>(v);
    by[v] = 0.114f * static_cast<float>(v);
  }
  const float cb_factor = 1.0f / (2.0f - 2.0f * 0.114f);
  const float cr_factor = 1.0f / (2.0f - 2.0f * 0.299f);

  const uint32_t height = static_cast<uint32_t>(info.Height);
  const uint32_t strip_rows = std::min((height + 1) & ~1u, rows_per_strip);
  const uint32_t buffer_pairs = (strip_rows + 1) / 2;
  const size_t blocks_per_pair = (size_t{width} + 1) / 2;
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(size_t(buffer_pairs) * blocks_per_pair * 6);
  } catch (const std::bad_alloc&) {
    return kSaveYCbCrOrDirectory;
  }
  auto pixel = [&](uint32_t row, uint32_t x) { return bits + size_t(height - 1 - row) * info.BytesPerRow + 3 * x; };
  auto luma = [&](const uint8_t* p) {
    return static_cast<int>(std::floor(ry[p[2]] + gy[p[1]] + by[p[0]] + 0.5f));
  };
  uint32_t strip = 0;
  for (uint32_t top = 0; top < height; top += strip_rows, ++strip) {
    const uint32_t n = std::min(strip_rows, height - top);
    const uint32_t pairs = (n + 1) / 2;
    uint8_t* out = buffer.data();
    for (uint32_t pr = 0; pr < pairs; ++pr) {
      const uint32_t r0 = top + 2 * pr;
      const bool second = r0 + 1 < height;
      for (uint32_t x = 0; x < width; x += 2) {
        int y[4] = {0, 0, 0, 0};
        float sum_b = 0, sum_r = 0;
        int count = 0;
        for (int i = 0; i < 4; ++i) {
          const uint32_t row = r0 + (i >> 1);
          if (i >= 2 && !second) continue;  // below the last image row: Y = 0
          const uint8_t* p = pixel(row, std::min(x + (i & 1), width - 1));
          y[i] = luma(p);
          sum_b += static_cast<float>(p[0] - y[i]);
          sum_r += static_cast<float>(p[2] - y[i]);
          ++count;
        }
        const int cb = static_cast<int>(std::floor(128.0f + sum_b / static_cast<float>(count) * cb_factor + 0.5f));
        const int cr = static_cast<int>(std::floor(128.0f + sum_r / static_cast<float>(count) * cr_factor + 0.5f));
        for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(std::min(y[i], 255));
        *out++ = static_cast<uint8_t>(std::clamp(cb, 0, 255));
        *out++ = static_cast<uint8_t>(std::clamp(cr, 0, 255));
      }
    }
    if (TIFFWriteEncodedStrip(tif, strip, buffer.data(), static_cast<tmsize_t>(out - buffer.data())) < 0)
      return kSaveYCbCrOrDirectory;
  }
  return kSaveOk;
}

int32_t save(HGLOBAL dib, const char* path, int32_t type, int32_t quality) {
  DibInfoRecord info;
  if (dib_info(dib, &info) != 0) return kSaveInvalidDib;
  if (info.BitsPerPixel < 8) return kSaveTooFewBits;
  if (info.BitsPerPixel == 8 && type != kSaveGray) return kSaveWrongType;
  // A 24-bit DIB as gray would write YCbCr tags over unconverted rows.
  if (info.BitsPerPixel == 24 && type == kSaveGray) return kSaveWrongType;
  if (info.BitsPerPixel != 8 && info.BitsPerPixel != 24) return kSaveInvalidDib;
  if (info.Width <= 0 || info.Height <= 0) return kSaveInvalidDib;

  codrel::global_lock lock(dib);
  if (!lock) return kSaveInvalidDib;
  const uint8_t* bits = lock.bytes() + info.BitsOffset;

  const std::string host = codrel::host_path_of(path);
  if (host.empty()) return kSaveYCbCrOrDirectory;
  silence_libtiff();
  // Opened where the name leads inside the machine, never through a link put there, and a file
  // with another name (a hard link) gets a file of its own rather than being cut short.
  const int fd = machine::OpenForWriting(host, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return kSaveYCbCrOrDirectory;
  unique_tiff tif(TIFFFdOpen(fd, host.c_str(), "w"));
  if (!tif) {
    ::close(fd);
    return kSaveYCbCrOrDirectory;
  }

  const uint32_t width = static_cast<uint32_t>(info.Width);
  const bool gray = info.BitsPerPixel == 8;
  const bool ycbcr = !gray && type != kSaveRgb;

  int32_t result = kSaveOk;
  TIFF* t = tif.get();
  TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(info.Height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  if (gray) {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  } else {
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, ycbcr ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB);
  }
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(t, TIFFTAG_JPEGQUALITY, quality);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(info.DPIX));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(info.DPIY));
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_SOFTWARE, kSoftwareText);
  TIFFSetField(t, TIFFTAG_DATETIME, date_time_text().c_str());
  if (ycbcr) {
    const float reference[6] = {0, 255, 128, 255, 128, 255};
    const float coefficients[3] = {0.299f, 0.587f, 0.114f};
    TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, reference);
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(t, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_CENTERED);
    TIFFSetField(t, TIFFTAG_YCBCRCOEFFICIENTS, coefficients);
  }
  const uint32_t rows_per_strip = TIFFDefaultStripSize(t, static_cast<uint32_t>(std::max(info.DPIY / 2, 0)));
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);

  if (width == 0 || rows_per_strip == 0)
    result = kSaveYCbCrOrDirectory;
  else if (!ycbcr)
    result = write_gray_or_rgb(t, bits, info, rows_per_strip);
  else
    result = write_ycbcr(t, bits, info, width, rows_per_strip);
  if (result == kSaveOk && !TIFFWriteDirectory(t)) result = kSaveYCbCrOrDirectory;
  tif.reset();
  if (result != kSaveOk) std::remove(host.c_str());
  return result;
}

}  // namespace
}  // namespace tifjar

// No C++ exception (a failed allocation, mostly) leaves an export: the callers
// are C code. The loads give null and the save its strip-memory failure.
extern "C" TIFJAR_EXPORT HGLOBAL qxTiffJpegLoad(const char* path, int32_t page, int32_t ifd_offset) {
  try {
    return tifjar::load_page(path, page, ifd_offset, 0, true);
  } catch (...) {
    return nullptr;
  }
}

extern "C" TIFJAR_EXPORT HGLOBAL qxTiffLoad(const char* path, int32_t page, int32_t ifd_offset,
                                            int32_t bits_per_pixel) {
  if (bits_per_pixel == 0) bits_per_pixel = 1;
  if (bits_per_pixel != 1 && bits_per_pixel != 4 && bits_per_pixel != 8 && bits_per_pixel != 24) return nullptr;
  try {
    return tifjar::load_page(path, page, ifd_offset, bits_per_pixel, false);
  } catch (...) {
    return nullptr;
  }
}

extern "C" TIFJAR_EXPORT int32_t qxTiffJpegSave(HGLOBAL dib, const char* path, int32_t type, int32_t quality) {
  try {
    return tifjar::save(dib, path, type, quality);
  } catch (...) {
    return tifjar::kSaveStripMemory;
  }
}
