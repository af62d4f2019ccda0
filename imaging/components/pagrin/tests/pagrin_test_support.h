// What Pagrin's tests share: a script-style client (IDispatch by name,
// Windows paths) on a fresh machine with Rastora, Probix and Pagrin
// registered, image files written here with libtiff, libjpeg and giflib or by
// hand, and the command-line PDF tools that read the results.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "com/runtime.h"
#include "component_client.h"
#include "machine/testing.h"
#include "pagrin/pagrin.h"
#include "pdf/pdflib.h"
#include "pdf_tools.h"

namespace pagrin_test {

namespace fs = std::filesystem;

using pdf_test::bytes_of;
using pdf_test::output_of;
using pdf_test::qpdf_check;
using pdf_test::write_file;

using component_test::B;
using component_test::F;
using component_test::L;
using component_test::Ref;
using component_test::S;
using component_test::W;

// A VARIANT array of VT_R4 values, as a script hands character positions.
inline VARIANT position_array(const std::vector<float>& values) {
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_ARRAY | VT_VARIANT;
  a.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
  VARIANT* items = nullptr;
  SafeArrayAccessData(a.parray, reinterpret_cast<void**>(&items));
  for (size_t i = 0; i < values.size(); ++i) items[i] = F(values[i]);
  SafeArrayUnaccessData(a.parray);
  return a;
}

// ---- image files ----

// The pixel patterns every fixture is drawn from, so that a rendering can be
// compared with its source without decoding the source again.
inline bool bilevel_black(uint32_t x, uint32_t y) { return ((x / 3 + y / 2) % 3 == 0) != ((x * y) % 11 == 0); }
inline uint8_t gray_value(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 7 + y * 13); }
inline void colour_value(uint32_t x, uint32_t y, uint8_t rgb[3]) {
  rgb[0] = static_cast<uint8_t>(x * 5);
  rgb[1] = static_cast<uint8_t>(y * 9);
  rgb[2] = static_cast<uint8_t>((x + y) * 3);
}
inline uint8_t palette_index(uint32_t x, uint32_t y) { return static_cast<uint8_t>((x / 2 + y) % 16); }
inline void palette_colour(uint8_t i, uint8_t rgb[3]) {
  rgb[0] = static_cast<uint8_t>(i * 16);
  rgb[1] = static_cast<uint8_t>(255 - i * 16);
  rgb[2] = static_cast<uint8_t>((i * 97) & 0xFF);
}

enum class pixels { bilevel, gray, colour, palette };

// The expected RGB of a pixel of a pattern.
inline void expected_rgb(pixels kind, uint32_t x, uint32_t y, uint8_t rgb[3]) {
  switch (kind) {
    case pixels::bilevel: rgb[0] = rgb[1] = rgb[2] = bilevel_black(x, y) ? 0 : 255; break;
    case pixels::gray: rgb[0] = rgb[1] = rgb[2] = gray_value(x, y); break;
    case pixels::colour: colour_value(x, y, rgb); break;
    case pixels::palette: palette_colour(palette_index(x, y), rgb); break;
  }
}

struct tiff_page {
  uint32_t width = 48, height = 20;
  pixels kind = pixels::bilevel;
  uint16_t compression = COMPRESSION_CCITTFAX4;
  float dpi_x = 100, dpi_y = 100;  // 0: no resolution tags
  uint32_t shift = 0;              // the pattern drawn from this column on, so pages differ
};

inline bool write_tiff(const std::string& path, const std::vector<tiff_page>& pages) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  for (const tiff_page& p : pages) {
    const uint16_t bits = p.kind == pixels::bilevel ? 1 : 8;
    const uint16_t samples = p.kind == pixels::colour ? 3 : 1;
    const uint16_t photometric = p.kind == pixels::bilevel  ? PHOTOMETRIC_MINISWHITE
                                 : p.kind == pixels::gray    ? PHOTOMETRIC_MINISBLACK
                                 : p.kind == pixels::colour  ? PHOTOMETRIC_RGB
                                                             : PHOTOMETRIC_PALETTE;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    if (p.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
    if (p.dpi_x > 0) {
      TIFFSetField(t, TIFFTAG_XRESOLUTION, p.dpi_x);
      TIFFSetField(t, TIFFTAG_YRESOLUTION, p.dpi_y);
      TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (p.kind == pixels::palette) {
      std::vector<uint16_t> r(256, 0), g(256, 0), b(256, 0);
      for (int i = 0; i < 16; ++i) {
        uint8_t rgb[3];
        palette_colour(static_cast<uint8_t>(i), rgb);
        r[i] = static_cast<uint16_t>(rgb[0] * 257);
        g[i] = static_cast<uint16_t>(rgb[1] * 257);
        b[i] = static_cast<uint16_t>(rgb[2] * 257);
      }
      TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < p.height; ++y) {
      std::fill(row.begin(), row.end(), 0);
      for (uint32_t x = 0; x < p.width; ++x) {
        const uint32_t px = x + p.shift;
        switch (p.kind) {
          case pixels::bilevel:
            if (bilevel_black(px, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            break;
          case pixels::gray: row[x] = gray_value(px, y); break;
          case pixels::colour: colour_value(px, y, &row[x * 3]); break;
          case pixels::palette: row[x] = palette_index(px, y); break;
        }
      }
      if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
        TIFFClose(t);
        return false;
      }
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return true;
}

inline void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A bottom-up BMP of the bilevel (1 bit) or colour (24 bits) pattern.
inline void write_bmp(const std::string& path, pixels kind, uint32_t width, uint32_t height, uint32_t dpi) {
  const uint32_t bits = kind == pixels::bilevel ? 1 : 24;
  const uint32_t row_bytes = (width * bits + 31) / 32 * 4;
  const uint32_t palette_bytes = bits == 1 ? 8 : 0;
  const uint32_t offset = 14 + 40 + palette_bytes;
  std::string s = "BM";
  put32(s, offset + row_bytes * height);
  put32(s, 0);
  put32(s, offset);
  put32(s, 40);
  put32(s, width);
  put32(s, height);
  put16(s, 1);
  put16(s, bits);
  put32(s, 0);
  put32(s, row_bytes * height);
  const uint32_t ppm = static_cast<uint32_t>(dpi * 10000 / 254);
  put32(s, ppm);
  put32(s, ppm);
  put32(s, bits == 1 ? 2 : 0);
  put32(s, 0);
  if (bits == 1) {
    put32(s, 0x00000000);  // index 0 black
    put32(s, 0x00FFFFFF);  // index 1 white
  }
  for (uint32_t r = 0; r < height; ++r) {
    const uint32_t y = height - 1 - r;
    std::string row(row_bytes, '\0');
    for (uint32_t x = 0; x < width; ++x) {
      if (bits == 1) {
        if (!bilevel_black(x, y)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
      } else {
        uint8_t rgb[3];
        colour_value(x, y, rgb);
        row[x * 3] = static_cast<char>(rgb[2]);
        row[x * 3 + 1] = static_cast<char>(rgb[1]);
        row[x * 3 + 2] = static_cast<char>(rgb[0]);
      }
    }
    s += row;
  }
  write_file(path, s);
}

// A binary PBM (bilevel) or PGM (gray) of the pattern.
inline void write_pnm(const std::string& path, pixels kind, uint32_t width, uint32_t height) {
  std::string s = (kind == pixels::bilevel ? "P4\n" : "P5\n") + std::to_string(width) + " " +
                  std::to_string(height) + "\n" + (kind == pixels::bilevel ? "" : "255\n");
  for (uint32_t y = 0; y < height; ++y) {
    if (kind == pixels::bilevel) {
      std::string row((width + 7) / 8, '\0');
      for (uint32_t x = 0; x < width; ++x)
        if (bilevel_black(x, y)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
      s += row;
    } else {
      for (uint32_t x = 0; x < width; ++x) s += static_cast<char>(gray_value(x, y));
    }
  }
  write_file(path, s);
}

// A GIF of the palette pattern (16 colours).
inline bool write_gif(const std::string& path, uint32_t width, uint32_t height) {
  int error = 0;
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &error);
  if (!g) return false;
  GifColorType colours[16];
  for (int i = 0; i < 16; ++i) {
    uint8_t rgb[3];
    palette_colour(static_cast<uint8_t>(i), rgb);
    colours[i] = {rgb[0], rgb[1], rgb[2]};
  }
  ColorMapObject* map = GifMakeMapObject(16, colours);
  EGifPutScreenDesc(g, static_cast<int>(width), static_cast<int>(height), 4, 0, map);
  EGifPutImageDesc(g, 0, 0, static_cast<int>(width), static_cast<int>(height), false, nullptr);
  std::vector<GifPixelType> row(width);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) row[x] = palette_index(x, y);
    EGifPutLine(g, row.data(), static_cast<int>(width));
  }
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return true;
}

// A JPEG of the colour (3 components) or gray pattern at `dpi`.
inline bool write_jpeg(const std::string& path, pixels kind, uint32_t width, uint32_t height, uint16_t dpi) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  const int components = kind == pixels::gray ? 1 : 3;
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  c.density_unit = 1;
  c.X_density = dpi;
  c.Y_density = dpi;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * components);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (components == 1)
        row[x] = gray_value(x, y);
      else
        colour_value(x, y, &row[x * 3]);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  return true;
}

// ---- the PDF tools ----

// The number of pages as qpdf counts them (poppler refuses a document
// without pages), -1 when it cannot read the file.
inline int page_count(const std::string& pdf) {
  int status = -1;
  const std::string out = output_of("qpdf --show-npages '" + pdf + "'", &status);
  return status == 0 ? std::atoi(out.c_str()) : -1;
}

// Width and height in points of every page (pdfinfo -f 1 -l N).
inline std::vector<std::pair<double, double>> page_sizes(const std::string& pdf) {
  std::vector<std::pair<double, double>> sizes;
  const int n = page_count(pdf);
  if (n <= 0) return sizes;
  const std::string out = output_of("pdfinfo -f 1 -l " + std::to_string(n) + " '" + pdf + "'");
  size_t at = 0;
  while ((at = out.find(" size:", at)) != std::string::npos) {
    double w = 0, h = 0;
    if (std::sscanf(out.c_str() + at + 6, "%lf x %lf", &w, &h) == 2) sizes.emplace_back(w, h);
    at += 6;
  }
  return sizes;
}

// The "enc" column of every row of `pdfimages -list` (ccitt, jpeg, image...).
inline std::vector<std::string> image_encodings(const std::string& pdf) {
  std::vector<std::string> encodings;
  for (const std::string& row : pdf_test::image_list(pdf)) {
    char columns[12][32] = {};
    if (std::sscanf(row.c_str(), "%31s %31s %31s %31s %31s %31s %31s %31s %31s", columns[0], columns[1], columns[2],
                    columns[3], columns[4], columns[5], columns[6], columns[7], columns[8]) == 9)
      encodings.emplace_back(columns[8]);
  }
  return encodings;
}

// A page as RGB cells of the pixels of a `dpi` image (the page being the
// image's natural size), top row first.
inline std::vector<uint8_t> render_page(const std::string& pdf, int page, int dpi, uint32_t* w = nullptr,
                                        uint32_t* h = nullptr) {
  int width = -1, height = -1;  // stay -1 when nothing was rendered
  std::vector<uint8_t> out = pdf_test::render_cells(pdf, page, dpi, pdf + "-render", &width, &height);
  if (w && width >= 0) *w = static_cast<uint32_t>(width);
  if (h && height >= 0) *h = static_cast<uint32_t>(height);
  return out;
}

// Every page of a document rendered as render_page renders one, by one run of
// the renderer: page n at [n - 1]. Nothing when it fails.
struct rendered_page {
  std::vector<uint8_t> rgb;
  uint32_t width = 0, height = 0;
};
inline std::vector<rendered_page> render_pages(const std::string& pdf, int dpi) {
  const int scale = 4;  // as pdf_test::render_cells
  const fs::path prefix = pdf + "-pages";
  output_of("pdftoppm -r " + std::to_string(dpi * scale) + " -aa no -aaVector no '" + pdf + "' '" + prefix.string() +
            "'");
  // The renderer names page n "<prefix>-<n>.ppm", n padded to the digits of the last page.
  std::vector<std::pair<int, fs::path>> files;
  const std::string stem = prefix.filename().string() + "-";
  for (const auto& e : fs::directory_iterator(prefix.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind(stem, 0) == 0 && e.path().extension() == ".ppm")
      files.emplace_back(std::atoi(name.c_str() + stem.size()), e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<rendered_page> pages;
  for (const auto& [number, file] : files) {
    const std::string ppm = bytes_of(file.string());
    fs::remove(file);
    if (number != int(pages.size()) + 1) return {};
    int width = 0, height = 0, max = 0, used = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &used) != 3) return {};
    const auto* data = reinterpret_cast<const uint8_t*>(ppm.data()) + used + 1;
    if (ppm.size() < static_cast<size_t>(used + 1) + size_t(width) * height * 3) return {};
    rendered_page page;
    for (int y = 0; y < height / scale; ++y)
      for (int x = 0; x < width / scale; ++x)
        for (int k = 0; k < 3; ++k)
          page.rgb.push_back(data[(size_t(scale * y + scale / 2) * width + scale * x + scale / 2) * 3 + k]);
    page.width = static_cast<uint32_t>(width / scale);
    page.height = static_cast<uint32_t>(height / scale);
    pages.push_back(std::move(page));
  }
  return pages;
}

// How far a rendering (RGB cells, w x h) is from its source pattern drawn
// from column `shift` on: the largest difference of a channel when `exact`,
// else (a JPEG made on the way) of the mean colour of an 8 x 8 block.
inline double rendering_difference(const std::vector<uint8_t>& rgb, pixels kind, uint32_t w, uint32_t h, bool exact,
                                   uint32_t shift = 0) {
  if (rgb.size() < size_t(w) * h * 3) return 1e9;
  double worst = 0;
  const uint32_t block = exact ? 1 : 8;
  for (uint32_t by = 0; by < h; by += block)
    for (uint32_t bx = 0; bx < w; bx += block)
      for (int k = 0; k < 3; ++k) {
        double got = 0, want_sum = 0;
        for (uint32_t y = by; y < std::min(h, by + block); ++y)
          for (uint32_t x = bx; x < std::min(w, bx + block); ++x) {
            uint8_t want[3];
            expected_rgb(kind, x + shift, y, want);
            got += rgb[(size_t(y) * w + x) * 3 + k];
            want_sum += want[k];
          }
        worst = std::max(worst, std::abs(got - want_sum) / (block * block));
      }
  return worst;
}

// The whole page rendered as PPM bytes (for comparing two renderings).
inline std::string render_bytes(const std::string& pdf, int page, int dpi) {
  const std::string prefix = pdf + "-whole";
  output_of("pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " + std::to_string(page) +
            " -singlefile '" + pdf + "' '" + prefix + "'");
  std::string bytes = bytes_of(prefix + ".ppm");
  std::remove((prefix + ".ppm").c_str());
  return bytes;
}

// One word of `pdftotext -bbox`: its box in points from the top-left corner.
struct word_box {
  std::string text;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};
inline std::vector<word_box> words_of(const std::string& pdf, int page = 1) {
  std::vector<word_box> words;
  const std::string out = output_of("pdftotext -bbox -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                    " '" + pdf + "' -");
  size_t at = 0;
  while ((at = out.find("<word ", at)) != std::string::npos) {
    word_box w;
    std::sscanf(out.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">", &w.x_min, &w.y_min,
                &w.x_max, &w.y_max);
    const size_t open = out.find('>', at) + 1;
    const size_t close = out.find("</word>", open);
    w.text = out.substr(open, close - open);
    words.push_back(w);
    at = close;
  }
  return words;
}

// ---- the client ----

// A Pagrin object driven by name through IDispatch, as a script drives it.
class Client : public component_test::Client {
 public:
  using component_test::Client::Client;

  void put(const char* property, int32_t value) { component_test::Client::put(property, L(value)); }

  bool start(const std::string& file, const std::string& title = "") {
    return ok("StartPDFFile", {S(file), S(title), S(""), S(""), S("")});
  }
  bool page(float width, float height) { return ok("StartPage", {F(width), F(height)}); }
  bool end_page() { return ok("EndPage", {}); }
  bool end_file() { return ok("EndPDFFile", {}); }
  // The image identifier, or -1 on failure.
  int32_t open(const std::string& file, int32_t page = 1) {
    VARIANT id;
    VariantInit(&id);
    if (!ok("OpenImageFromFile", {S(file), L(page), Ref(&id)})) return -1;
    return id.lVal;
  }
  // The placement index, or -1 on failure.
  int32_t add_image(int32_t image, float x, float y, float w, float h, int32_t alignment = 1) {
    VARIANT index;
    VariantInit(&index);
    if (!ok("AddImage", {L(image), F(x), F(y), F(w), F(h), L(alignment), Ref(&index)})) return -1;
    return index.lVal;
  }
  bool close(int32_t image) { return ok("CloseImage", {L(image)}); }
  bool text(const std::string& text, float x, float y, int32_t style = 1, const std::string& font = "Helvetica",
            float size = 12, bool embed = false) {
    return ok("AddText", {S(text), F(x), F(y), L(style), S(font), F(size), B(embed)});
  }
  bool positioned(const std::string& text, int32_t placement, const std::vector<float>& positions,
                  int32_t style = 1, int32_t rotation = 1, const std::string& font = "Helvetica") {
    VARIANT data = position_array(positions);
    const bool result = ok("AddPositionedText", {S(text), L(placement), Ref(&data), L(style), S(font), B(false),
                                                 L(rotation)});
    VariantClear(&data);
    return result;
  }
  // GetJSResult: its HRESULT and the value.
  HRESULT js(int32_t type, VARIANT& result) {
    VariantInit(&result);
    return call("GetJSResult", {L(type)}, &result);
  }
};

// Every case on a fresh machine with the three components registered and a
// Pagrin object made by its program identifier and initialized.
class PagrinFixture : public component_test::ComponentFixture<Client> {
 protected:
  PagrinFixture()
      : ComponentFixture({RASTORA_LIBRARY, PROBIX_LIBRARY, PAGRIN_LIBRARY}, "Qx_PDF_generation.Pagrin", "C:\\Work") {}
  void SetUp() override {
    ComponentFixture::SetUp();
    if (HasFatalFailure()) return;
    if (initialize_) {
      ASSERT_TRUE(c().ok("InitializeComponent", {}));
    }
  }
  void TearDown() override {
    PDF_record_stop();
    ComponentFixture::TearDown();
    EXPECT_EQ(com::loaded_servers(), 0u) << "an object outlived the test";
  }

  bool initialize_ = true;
};

}  // namespace pagrin_test
