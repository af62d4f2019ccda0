// Fixtures of the TIFF and fax tests, made at test time: hand-built TIFF
// files (any entry, either byte order, any chain), files written with
// libtiff, the output of the command-line tools, and libtiff as the oracle of
// the pixels.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/codrel.h"
#include "tvxtest/files.h"

namespace codrel_test {

// A fresh folder for one test's files, removed with the object.
class temp_folder {
 public:
  temp_folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "codrel_tiff_XXXXXX").string();
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~temp_folder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> read_bytes(const std::string& path) { return tvxtest::ReadByteVector(path); }

// Runs a shell command; true when it exits with 0.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// One IFD entry of a hand-built file. RATIONAL values come as numerator,
// denominator pairs; ASCII values as characters. `file_count` (when not -1)
// is written as the entry's count instead of the number of values.
struct tag_spec {
  uint16_t tag;
  uint16_t type;
  std::vector<uint32_t> values;
  int64_t file_count = -1;
};

// A TIFF file of the given pages, little- or big-endian; each IFD's values
// that do not fit the entry follow the IFD. `loop_to` >= 0 makes the last
// IFD's next offset point back at that page's IFD. `offsets_out` receives the
// IFD offsets. `pixel_bytes` are put right after the header (at offset 8).
inline std::vector<uint8_t> build_tiff(bool big_endian, const std::vector<std::vector<tag_spec>>& pages,
                                       int loop_to = -1, std::vector<uint32_t>* offsets_out = nullptr,
                                       const std::vector<uint8_t>& pixel_bytes = {}) {
  std::vector<uint8_t> out;
  auto put = [&](std::vector<uint8_t>& v, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = big_endian ? (size - 1 - i) * 8 : i * 8;
      v.push_back(static_cast<uint8_t>(value >> shift));
    }
  };
  auto patch32 = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> tmp;
    put(tmp, value, 4);
    for (int i = 0; i < 4; ++i) out[at + i] = tmp[i];
  };
  out.push_back(big_endian ? 'M' : 'I');
  out.push_back(big_endian ? 'M' : 'I');
  put(out, 42, 2);
  put(out, 0, 4);  // first IFD, patched below
  out.insert(out.end(), pixel_bytes.begin(), pixel_bytes.end());
  if (out.size() & 1) out.push_back(0);

  std::vector<uint32_t> ifds;
  std::vector<size_t> next_fields;
  for (const auto& entries : pages) {
    const size_t ifd = out.size();
    ifds.push_back(static_cast<uint32_t>(ifd));
    put(out, entries.size(), 2);
    std::vector<uint8_t> extra;
    const size_t extra_base = ifd + 2 + 12 * entries.size() + 4;
    for (const tag_spec& e : entries) {
      std::vector<uint8_t> value;
      for (size_t i = 0; i < e.values.size(); ++i) {
        switch (e.type) {
          case 1: case 2: put(value, e.values[i], 1); break;
          case 3: put(value, e.values[i], 2); break;
          default: put(value, e.values[i], 4); break;
        }
      }
      const uint32_t count = e.file_count >= 0 ? static_cast<uint32_t>(e.file_count)
                                               : static_cast<uint32_t>(e.type == 5 ? e.values.size() / 2 : e.values.size());
      put(out, e.tag, 2);
      put(out, e.type, 2);
      put(out, count, 4);
      if (value.size() <= 4) {
        value.resize(4, 0);
        out.insert(out.end(), value.begin(), value.end());
      } else {
        put(out, extra_base + extra.size(), 4);
        extra.insert(extra.end(), value.begin(), value.end());
        if (extra.size() & 1) extra.push_back(0);
      }
    }
    next_fields.push_back(out.size());
    put(out, 0, 4);
    out.insert(out.end(), extra.begin(), extra.end());
  }
  if (!ifds.empty()) patch32(4, ifds[0]);
  for (size_t i = 0; i + 1 < ifds.size(); ++i) patch32(next_fields[i], ifds[i + 1]);
  if (loop_to >= 0 && !ifds.empty()) patch32(next_fields.back(), ifds[static_cast<size_t>(loop_to)]);
  if (offsets_out) *offsets_out = ifds;
  return out;
}

// A bilevel page: `rows` of packed bits, leftmost pixel in the top bit, the
// samples as stored (what a 1 means depends on the photometric value).
struct bilevel_page {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::vector<uint8_t>> rows;
  bool pixel(uint32_t x, uint32_t y) const { return (rows[y][x / 8] >> (7 - x % 8)) & 1; }
};

// A page of text-like blocks and lines with some rows long runs, made from a seed.
inline bilevel_page make_test_page(uint32_t width, uint32_t height, uint32_t seed) {
  bilevel_page p;
  p.width = width;
  p.height = height;
  const uint32_t stride = (width + 7) / 8;
  p.rows.assign(height, std::vector<uint8_t>(stride, 0));
  uint32_t state = seed * 2654435761u + 12345;
  auto rnd = [&]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  auto set = [&](uint32_t x, uint32_t y) { p.rows[y][x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); };
  // Rectangles of all sizes, a frame, some dots, and a full black row.
  for (int k = 0; k < 40; ++k) {
    const uint32_t x0 = rnd() % width, y0 = rnd() % height;
    const uint32_t w = 1 + rnd() % std::max<uint32_t>(1, width / 6), h = 1 + rnd() % std::max<uint32_t>(1, height / 8);
    for (uint32_t y = y0; y < std::min(height, y0 + h); ++y)
      for (uint32_t x = x0; x < std::min(width, x0 + w); ++x)
        if ((k % 3) != 0 || ((x + y) % 5) != 0) set(x, y);
  }
  for (uint32_t x = 0; x < width; ++x) set(x, 0);
  for (uint32_t y = 0; y < height; ++y) set(width - 1, y);
  for (int k = 0; k < 300; ++k) set(rnd() % width, rnd() % height);
  if (height > 3)
    for (uint32_t x = 0; x < width; ++x) set(x, height / 2);
  return p;
}

struct libtiff_options {
  uint16_t compression = COMPRESSION_CCITTFAX4;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  uint16_t fill_order = FILLORDER_MSB2LSB;
  uint32_t rows_per_strip = 0;  // 0: one strip
  uint16_t orientation = 0;     // 0: no tag
  uint32_t group3_options = 0;
  bool big_endian = false;
  uint32_t dpi = 300;
};

// Writes one page of `width` x `height` with libtiff, row y as `row(y, bytes)`
// puts it in a buffer of the packed row's size.
template <class RowFn>
bool write_libtiff_rows(TIFF* t, uint32_t width, uint32_t height, RowFn&& row, const libtiff_options& o);

// Writes one page with libtiff.
inline bool write_libtiff_page(TIFF* t, const bilevel_page& p, const libtiff_options& o) {
  return write_libtiff_rows(t, p.width, p.height, [&](uint32_t y, std::vector<uint8_t>& bytes) { bytes = p.rows[y]; },
                            o);
}

template <class RowFn>
bool write_libtiff_rows(TIFF* t, uint32_t width, uint32_t height, RowFn&& row, const libtiff_options& o) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, o.compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, o.photometric);
  TIFFSetField(t, TIFFTAG_FILLORDER, o.fill_order);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rows_per_strip ? o.rows_per_strip : height);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(o.dpi));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(o.dpi));
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (o.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, o.orientation);
  if (o.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, o.group3_options);
  // One buffer for every row: libtiff may change the bytes it is given.
  std::vector<uint8_t> bytes((size_t{width} + 7) / 8);
  for (uint32_t y = 0; y < height; ++y) {
    row(y, bytes);
    if (TIFFWriteScanline(t, bytes.data(), y, 0) < 0) return false;
  }
  return TIFFWriteDirectory(t) != 0;
}

inline bool write_libtiff_file(const std::string& path, const std::vector<bilevel_page>& pages, const libtiff_options& o) {
  TIFF* t = TIFFOpen(path.c_str(), o.big_endian ? "wb" : "wl");
  if (!t) return false;
  bool ok = true;
  for (const auto& p : pages) ok = ok && write_libtiff_page(t, p, o);
  TIFFClose(t);
  return ok;
}

// libtiff's reading of a page: the samples as stored, one packed row each.
inline bool read_libtiff_page(const std::string& path, int page_index, bilevel_page& out) {
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  bool ok = TIFFSetDirectory(t, static_cast<tdir_t>(page_index)) != 0;
  if (ok) {
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &out.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &out.height);
    const tmsize_t line = TIFFScanlineSize(t);
    out.rows.assign(out.height, std::vector<uint8_t>(static_cast<size_t>(line), 0));
    for (uint32_t y = 0; y < out.height && ok; ++y) ok = TIFFReadScanline(t, out.rows[y].data(), y, 0) >= 0;
  }
  TIFFClose(t);
  return ok;
}

// The pixels of a 1-bit DIB as "black" flags, top row first.
inline std::vector<std::vector<bool>> dib_black(HGLOBAL dib) {
  DibInfoRecord info;
  std::vector<std::vector<bool>> img;
  if (CodrelDibInfo(dib, &info) != 0 || info.BitsPerPixel != 1) return img;
  auto* base = static_cast<const uint8_t*>(GlobalLock(dib));
  img.assign(static_cast<size_t>(info.Height), std::vector<bool>(static_cast<size_t>(info.Width)));
  for (int32_t y = 0; y < info.Height; ++y) {
    const uint8_t* row = base + info.BitsOffset + static_cast<int64_t>(info.Height - 1 - y) * info.BytesPerRow;
    // Eight white pixels leave their flags as they were made (false): most of a page is white.
    for (int32_t x = 0; x < info.Width; x += 8)
      if (row[x / 8] != 0xFF)
        for (int32_t b = x; b < x + 8 && b < info.Width; ++b) img[y][b] = ((row[b / 8] >> (7 - b % 8)) & 1) == 0;
  }
  GlobalUnlock(dib);
  return img;
}

// The "black" flags of a page as libtiff reads it (min-is-white: 1 is black).
inline std::vector<std::vector<bool>> page_black(const bilevel_page& p, bool one_is_black) {
  std::vector<std::vector<bool>> img(p.height, std::vector<bool>(p.width));
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) img[y][x] = p.pixel(x, y) == one_is_black;
  return img;
}

// First differing row, or -1 when the images are equal (sizes included).
inline int first_difference(const std::vector<std::vector<bool>>& a, const std::vector<std::vector<bool>>& b) {
  if (a.size() != b.size()) return -2;
  for (size_t y = 0; y < a.size(); ++y)
    if (a[y] != b[y]) return static_cast<int>(y);
  return -1;
}

}  // namespace codrel_test
