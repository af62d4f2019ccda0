// Images on pages and the conversions of whole files and list files: what the
// library is handed for each kind of input, how the pages render, the
// fitting arithmetic, the page ranges and the list files.
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <csignal>
#include <set>

#include "codec/codrel.h"
#include "pagrin_test_support.h"
#include "win32/files.h"

using namespace pagrin_test;

namespace {

enum class render_group;

class PagrinImages : public PagrinFixture {
 protected:
  void check_renderings(render_group group);
  void check_every_page(int32_t conversion);
  // The host folder the components' temporary files go to.
  std::string temporary_folder() {
    char folder[260] = "";
    GetTempPathA(sizeof folder, folder);
    return machine_.Host(folder).string();
  }
  std::set<std::string> temporary_files() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temporary_folder(), ec)) names.insert(entry.path().string());
    return names;
  }
};

// The first PDF_open_image_file call of a recording, split into its
// arguments: kind, file, string parameter, page.
struct open_call {
  std::string kind, file, parameter;
  int page = -99;
};
open_call first_open_call(const std::string& log) {
  open_call call;
  const size_t at = log.find("PDF_open_image_file(");
  if (at == std::string::npos) return call;
  std::vector<std::string> texts;
  size_t p = at + 20;
  for (int i = 0; i < 3; ++i) {
    const size_t open = log.find('"', p);
    size_t close = open + 1;
    std::string text;
    while (log[close] != '"') {
      if (log[close] == '\\') ++close;
      text += log[close++];
    }
    texts.push_back(text);
    p = close + 1;
  }
  call.kind = texts[0];
  call.file = texts[1];
  call.parameter = texts[2];
  call.page = std::atoi(log.c_str() + p + 2);
  return call;
}

// What the library is handed for each kind of input, with both conversion
// paths: the file itself (with its page) or a temporary file (page 1), and
// the kind; the temporary files are gone afterwards.
TEST_F(PagrinImages, WhatTheLibraryIsHanded) {
  ASSERT_TRUE(write_tiff(host("g4.tif"), {tiff_page{}, tiff_page{48, 20, pixels::bilevel, COMPRESSION_CCITTFAX4,
                                                                   300, 300}}));
  ASSERT_TRUE(write_tiff(host("lzw.tif"), {tiff_page{48, 20, pixels::bilevel, COMPRESSION_LZW}}));
  ASSERT_TRUE(write_tiff(host("packbits.tif"), {tiff_page{48, 20, pixels::bilevel, COMPRESSION_PACKBITS}}));
  ASSERT_TRUE(write_tiff(host("fax.tif"), {tiff_page{48, 20, pixels::bilevel, COMPRESSION_CCITTFAX4, 204, 98}}));
  ASSERT_TRUE(write_tiff(host("square.tif"), {tiff_page{48, 20, pixels::bilevel, COMPRESSION_CCITTFAX4, 200, 200}}));
  ASSERT_TRUE(write_tiff(host("raw.tif"), {tiff_page{48, 20, pixels::bilevel, COMPRESSION_NONE}}));
  ASSERT_TRUE(write_tiff(host("rgb.tif"), {tiff_page{48, 20, pixels::colour, COMPRESSION_NONE}}));
  ASSERT_TRUE(write_tiff(host("gray_lzw.tif"), {tiff_page{48, 20, pixels::gray, COMPRESSION_LZW}}));
  ASSERT_TRUE(write_jpeg(host("photo.jpg"), pixels::colour, 48, 20, 100));
  ASSERT_TRUE(write_gif(host("palette.gif"), 48, 20));
  write_bmp(host("mono.bmp"), pixels::bilevel, 48, 20, 100);
  write_bmp(host("colour.bmp"), pixels::colour, 48, 20, 100);
  write_pnm(host("mono.pbm"), pixels::bilevel, 48, 20);

  const struct {
    const char* file;
    int32_t page;
    int32_t conversion;
    const char* kind;
    bool original;  // the file itself, else a temporary file
  } rows[] = {
      {"g4.tif", 2, 1, "tiff", true},        {"g4.tif", 2, 2, "tiff", true},
      {"lzw.tif", 1, 2, "tiff", false},      {"packbits.tif", 1, 2, "tiff", false},
      {"fax.tif", 1, 2, "tiff", false},      {"square.tif", 1, 2, "tiff", true},
      {"raw.tif", 1, 1, "tiff", false},      {"raw.tif", 1, 2, "tiff", true},
      {"rgb.tif", 1, 1, "jpeg", false},      {"rgb.tif", 1, 2, "tiff", true},
      {"gray_lzw.tif", 1, 2, "jpeg", false}, {"photo.jpg", 1, 1, "jpeg", true},
      {"palette.gif", 1, 2, "gif", true},    {"palette.gif", 1, 1, "jpeg", false},
      {"mono.bmp", 1, 2, "tiff", false},     {"colour.bmp", 1, 2, "jpeg", false},
      {"mono.pbm", 1, 1, "tiff", false},
  };
  ASSERT_TRUE(c().start(win("handed.pdf")));
  const std::set<std::string> before = temporary_files();
  for (const auto& row : rows) {
    c().put("ImageConversion", row.conversion);
    PDF_record_start();
    const int32_t image = c().open(win(row.file), row.page);
    const std::string log = PDF_record_log();
    PDF_record_stop();
    ASSERT_GT(image, 0) << row.file << " " << c().last_extra_info();
    const open_call call = first_open_call(log);
    EXPECT_EQ(call.kind, row.kind) << row.file << " " << row.conversion;
    if (row.original) {
      EXPECT_EQ(call.file, win(row.file)) << row.file << " " << row.conversion;
      EXPECT_EQ(call.page, std::string(row.kind) == "tiff" ? row.page : 0) << row.file;
    } else {
      EXPECT_NE(call.file, win(row.file)) << row.file << " " << row.conversion;
      EXPECT_EQ(call.page, std::string(row.kind) == "tiff" ? 1 : 0) << row.file;
    }
    EXPECT_EQ(call.parameter, std::string(row.kind) == "tiff" ? "page" : "") << row.file;
    EXPECT_EQ(temporary_files(), before) << row.file;
    ASSERT_TRUE(c().close(image));
  }

  // Failures of the preparation carry its code; nothing is left behind.
  write_file(host("text.txt"), "not an image at all");
  const struct {
    const char* file;
    int32_t page;
    int32_t code;
  } failures[] = {{"text.txt", 1, 1}, {"g4.tif", 3, 2}, {"missing.tif", 1, 1}};
  for (const auto& f : failures) {
    EXPECT_EQ(c().open(win(f.file), f.page), -1) << f.file;
    EXPECT_EQ(c().last_error(), PAGRIN_ERR_INTERNAL) << f.file;
    EXPECT_EQ(c().last_extra_info(),
              "The image could not be prepared for the PDF library (code " + std::to_string(f.code) + ").")
        << f.file;
  }
  // A file the codec recognises but the library refuses.
  c().put("ImageConversion", 2);
  write_file(host("cut.jpg"), bytes_of(host("photo.jpg")).substr(0, 40));
  EXPECT_EQ(c().open(win("cut.jpg")), -1);
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_IMAGE);
  EXPECT_EQ(c().last_extra_info(), "The PDF library could not read the image file.");
  EXPECT_EQ(temporary_files(), before);
  ASSERT_TRUE(c().page(1, 1));  // a document needs a page
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
}

// Every page written renders like its source: bit for bit unless a JPEG was
// made on the way, then keeping the mean colour of each 8 x 8 block. The
// table is run in parts (bilevel pages with each conversion path, other pages
// written without loss, pages that become JPEGs) to keep each case short.
enum class render_group { bilevel_as_given, bilevel_converted, lossless, jpeg };

void PagrinImages::check_renderings(render_group group) {
  const uint32_t w = 40, h = 24;
  ASSERT_TRUE(write_tiff(host("g4.tif"), {tiff_page{w, h, pixels::bilevel, COMPRESSION_CCITTFAX4}}));
  ASSERT_TRUE(write_tiff(host("g3.tif"), {tiff_page{w, h, pixels::bilevel, COMPRESSION_CCITTFAX3}}));
  ASSERT_TRUE(write_tiff(host("lzw.tif"), {tiff_page{w, h, pixels::bilevel, COMPRESSION_LZW}}));
  ASSERT_TRUE(write_tiff(host("packbits.tif"), {tiff_page{w, h, pixels::bilevel, COMPRESSION_PACKBITS}}));
  ASSERT_TRUE(write_tiff(host("raw.tif"), {tiff_page{w, h, pixels::bilevel, COMPRESSION_NONE}}));
  ASSERT_TRUE(write_tiff(host("gray.tif"), {tiff_page{w, h, pixels::gray, COMPRESSION_NONE}}));
  ASSERT_TRUE(write_tiff(host("palette.tif"), {tiff_page{w, h, pixels::palette, COMPRESSION_NONE}}));
  ASSERT_TRUE(write_tiff(host("rgb.tif"), {tiff_page{w, h, pixels::colour, COMPRESSION_NONE}}));
  ASSERT_TRUE(write_gif(host("palette.gif"), w, h));
  write_bmp(host("mono.bmp"), pixels::bilevel, w, h, 100);
  write_bmp(host("colour.bmp"), pixels::colour, w, h, 100);
  write_pnm(host("mono.pbm"), pixels::bilevel, w, h);
  write_pnm(host("gray.pgm"), pixels::gray, w, h);
  ASSERT_TRUE(write_jpeg(host("photo.jpg"), pixels::colour, w, h, 100));

  const struct {
    const char* file;
    pixels kind;
    int32_t conversion;
    bool exact;
    const char* encoding;  // of pdfimages -list
    int dpi = 100;
  } rows[] = {
      {"g4.tif", pixels::bilevel, 1, true, "ccitt"},      {"g4.tif", pixels::bilevel, 2, true, "ccitt"},
      {"g3.tif", pixels::bilevel, 2, true, "image"},      {"lzw.tif", pixels::bilevel, 2, true, "ccitt"},
      {"packbits.tif", pixels::bilevel, 1, true, "ccitt"}, {"raw.tif", pixels::bilevel, 1, true, "ccitt"},
      {"raw.tif", pixels::bilevel, 2, true, "image"},     {"gray.tif", pixels::gray, 2, true, "image"},
      {"gray.tif", pixels::gray, 1, false, "jpeg"},       {"palette.tif", pixels::palette, 2, true, "image"},
      {"rgb.tif", pixels::colour, 2, true, "image"},      {"rgb.tif", pixels::colour, 1, false, "jpeg"},
      {"palette.gif", pixels::palette, 2, true, "image"}, {"palette.gif", pixels::palette, 1, false, "jpeg"},
      {"mono.bmp", pixels::bilevel, 1, true, "ccitt"},    {"mono.bmp", pixels::bilevel, 2, true, "ccitt"},
      {"colour.bmp", pixels::colour, 2, false, "jpeg"},   {"mono.pbm", pixels::bilevel, 2, true, "ccitt", 96},
      {"gray.pgm", pixels::gray, 2, false, "jpeg", 96},       {"photo.jpg", pixels::colour, 1, false, "jpeg"},
  };
  for (const auto& row : rows) {
    const render_group row_group = !row.exact                   ? render_group::jpeg
                                   : row.kind != pixels::bilevel ? render_group::lossless
                                   : row.conversion == 1         ? render_group::bilevel_converted
                                                                 : render_group::bilevel_as_given;
    if (row_group != group) continue;
    SCOPED_TRACE(std::string(row.file) + " conversion " + std::to_string(row.conversion));
    c().put("ImageConversion", row.conversion);
    const std::string pdf = host("render.pdf");
    ASSERT_TRUE(c().ok("ConvertPages", {S(win(row.file)), L(1), L(0), S(win("render.pdf"))}))
        << c().last_extra_info();
    ASSERT_TRUE(qpdf_check(pdf));
    EXPECT_EQ(image_encodings(pdf), std::vector<std::string>{row.encoding});
    uint32_t rw = 0, rh = 0;
    const std::vector<uint8_t> rgb = render_page(pdf, 1, row.dpi, &rw, &rh);
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    if (row.exact)
      EXPECT_EQ(rendering_difference(rgb, row.kind, w, h, true), 0);
    else
      EXPECT_LT(rendering_difference(rgb, row.kind, w, h, false), 10.0);
  }
}

TEST_F(PagrinImages, BilevelPagesRenderExactly) { check_renderings(render_group::bilevel_as_given); }
TEST_F(PagrinImages, BilevelPagesConvertedFirstRenderExactly) { check_renderings(render_group::bilevel_converted); }
TEST_F(PagrinImages, OtherPagesRenderExactlyWithoutJpeg) { check_renderings(render_group::lossless); }
TEST_F(PagrinImages, PagesMadeIntoJpegsKeepTheirColours) { check_renderings(render_group::jpeg); }

// Every page of a multi-page file lands on its own PDF page, in each
// compression and with both conversion paths, through ConvertPages (which
// opens each page with OpenImageFromFile) and through a list file: the pages
// differ in size and content, and each rendering matches its own source page.
void PagrinImages::check_every_page(int32_t conversion) {
  const struct {
    const char* file;
    pixels kind;
    uint16_t compression;
  } files[] = {
      {"raw.tif", pixels::bilevel, COMPRESSION_NONE},      {"g3.tif", pixels::bilevel, COMPRESSION_CCITTFAX3},
      {"g4.tif", pixels::bilevel, COMPRESSION_CCITTFAX4},  {"lzw.tif", pixels::bilevel, COMPRESSION_LZW},
      {"packbits.tif", pixels::bilevel, COMPRESSION_PACKBITS}, {"gray.tif", pixels::gray, COMPRESSION_NONE},
      {"gray_lzw.tif", pixels::gray, COMPRESSION_LZW},     {"rgb.tif", pixels::colour, COMPRESSION_NONE},
      {"palette.tif", pixels::palette, COMPRESSION_NONE},
  };
  struct size_and_shift {
    uint32_t w, h, shift;
  };
  const size_and_shift pages[] = {{40, 24, 0}, {24, 40, 7}, {32, 16, 3}};
  c().put("ImageConversion", conversion);
  for (const auto& f : files) {
    std::vector<tiff_page> tiff;
    for (const auto& p : pages) {
      tiff_page page{p.w, p.h, f.kind, f.compression};
      page.shift = p.shift;
      tiff.push_back(page);
    }
    ASSERT_TRUE(write_tiff(host(f.file), tiff));
    // Deep pages become JPEGs with conversion 1, and deep LZW pages with both.
    const bool exact = f.kind == pixels::bilevel || (conversion == 2 && f.compression == COMPRESSION_NONE);
    write_file(host("list.txt"), win(f.file) + "\n");
    for (const bool list : {false, true}) {
      SCOPED_TRACE(std::string(f.file) + (list ? " from a list file" : " by ConvertPages"));
      const std::string pdf = host("pages.pdf");
      const bool ok = list ? c().ok("ConvertListFile", {S(win("list.txt")), S(win("pages.pdf"))})
                           : c().ok("ConvertPages", {S(win(f.file)), L(1), L(0), S(win("pages.pdf"))});
      ASSERT_TRUE(ok) << c().last_extra_info();
      ASSERT_EQ(page_count(pdf), 3);
      // The three pages in one run of the renderer.
      const std::vector<rendered_page> rendered = render_pages(pdf, 100);
      ASSERT_EQ(rendered.size(), 3u);
      for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE("page " + std::to_string(n + 1));
        const uint32_t rw = rendered[n].width, rh = rendered[n].height;
        ASSERT_EQ(rw, pages[n].w);
        ASSERT_EQ(rh, pages[n].h);
        const double difference = rendering_difference(rendered[n].rgb, f.kind, rw, rh, exact, pages[n].shift);
        if (exact)
          EXPECT_EQ(difference, 0);
        else
          EXPECT_LT(difference, 10.0);
      }
    }
  }
}

TEST_F(PagrinImages, EveryPageIsTheOneAskedForWithConversion1) { check_every_page(1); }
TEST_F(PagrinImages, EveryPageIsTheOneAskedForWithConversion2) { check_every_page(2); }

// The resolution rules and the page size of a conversion: a page is its
// image's natural size.
TEST_F(PagrinImages, ResolutionRulesAndPageSizes) {
  ASSERT_TRUE(write_tiff(host("letter.tif"), {tiff_page{2550, 3300, pixels::bilevel, COMPRESSION_CCITTFAX4, 300,
                                                        300}}));
  ASSERT_TRUE(write_tiff(host("none.tif"), {tiff_page{50, 20, pixels::bilevel, COMPRESSION_CCITTFAX4, 0, 0}}));
  ASSERT_TRUE(write_tiff(host("low.tif"), {tiff_page{50, 20, pixels::bilevel, COMPRESSION_CCITTFAX4, 30, 300}}));
  ASSERT_TRUE(write_tiff(host("wide.tif"), {tiff_page{50, 20, pixels::bilevel, COMPRESSION_CCITTFAX4, 200, 50}}));
  ASSERT_TRUE(write_gif(host("a.gif"), 50, 20));
  write_pnm(host("a.pbm"), pixels::bilevel, 50, 20);
  ASSERT_TRUE(write_jpeg(host("a.jpg"), pixels::gray, 50, 20, 200));
  const struct {
    const char* file;
    double width, height;  // points
  } rows[] = {
      {"letter.tif", 612, 792},       {"none.tif", 36, 14.4},     {"low.tif", 36, 14.4},
      {"wide.tif", 18, 28.8},         {"a.gif", 36, 14.4},        {"a.pbm", 37.5, 15},
      {"a.jpg", 18, 7.2},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(c().ok("ConvertPages", {S(win(row.file)), L(1), L(0), S(win("size.pdf"))}))
        << row.file << " " << c().last_extra_info();
    const auto sizes = page_sizes(host("size.pdf"));
    ASSERT_EQ(sizes.size(), 1u) << row.file;
    EXPECT_NEAR(sizes[0].first, row.width, 0.01) << row.file;
    EXPECT_NEAR(sizes[0].second, row.height, 0.01) << row.file;
  }
}

TEST_F(PagrinImages, OutputMetrics) {
  // 850 x 1100 pixels at 100 dpi: 8.5 x 11 inches.
  ASSERT_TRUE(write_tiff(host("page.tif"), {tiff_page{850, 1100, pixels::bilevel, COMPRESSION_CCITTFAX4}}));
  ASSERT_TRUE(c().start(win("metrics.pdf")));
  const int32_t image = c().open(win("page.tif"));
  ASSERT_GT(image, 0);
  VARIANT m[5];
  auto metrics = [&](int32_t id, float x, float y, float w, float h, int32_t alignment) {
    for (VARIANT& v : m) VariantInit(&v);
    return c().ok("DetermineImageOutputMetrics", {L(id), F(x), F(y), F(w), F(h), L(alignment), Ref(&m[0]),
                                                  Ref(&m[1]), Ref(&m[2]), Ref(&m[3]), Ref(&m[4])});
  };
  EXPECT_FALSE(metrics(image, 0, 0, 1, 1, 1));
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_PAGE_NOT_STARTED);
  ASSERT_TRUE(c().page(8.5f, 11));

  const float s = 4.0f / 11.0f, fitted = 8.5f * 4.0f / 11.0f, spare = 4.0f - 8.5f * 4.0f / 11.0f;
  const struct {
    float x, y, w, h;
    int32_t alignment;
    float left, top, width, height, scale;
  } rows[] = {
      {0, 0, 8.5f, 11, 1, 0, 0, 8.5f, 11, 1},        {0, 0, 8.5f, 11, 2, 0, 0, 8.5f, 11, 1},
      {0, 0, 8.5f, 11, 3, 0, 0, 8.5f, 11, 1},        {0, 0, 8.5f, 11, 4, 0, 0, 8.5f, 11, 1},
      {0, 0, 8.5f, 11, 5, 0, 0, 8.5f, 11, 1},        {1, 2, 4, 4, 1, 1, 2, fitted, 4, s},
      {1, 2, 4, 4, 2, 1 + spare, 2, fitted, 4, s},   {1, 2, 4, 4, 3, 1, 2, fitted, 4, s},
      {1, 2, 4, 4, 4, 1 + spare, 2, fitted, 4, s},   {1, 2, 4, 4, 5, 1 + spare / 2, 2, fitted, 4, s},
      {-3, 20, 17, 11, 5, -3 + 4.25f, 20, 8.5f, 11, 1},  // the box may lie outside the page
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(metrics(image, r.x, r.y, r.w, r.h, r.alignment)) << r.alignment << " " << c().last_extra_info();
    for (const VARIANT& v : m) EXPECT_EQ(v.vt, VT_R4);
    EXPECT_FLOAT_EQ(m[0].fltVal, r.left) << r.alignment;
    EXPECT_FLOAT_EQ(m[1].fltVal, r.top) << r.alignment;
    EXPECT_FLOAT_EQ(m[2].fltVal, r.width) << r.alignment;
    EXPECT_FLOAT_EQ(m[3].fltVal, r.height) << r.alignment;
    EXPECT_FLOAT_EQ(m[4].fltVal, r.scale) << r.alignment;
  }
  const struct {
    int32_t id;
    float w, h;
    int32_t alignment;
    const char* message;
  } bad[] = {
      {image + 100, 1, 1, 1, "No open image has this identifier."},
      {image, 1, 1, 0, "The image alignment is not 1 to 5."},
      {image, 1, 1, 6, "The image alignment is not 1 to 5."},
      {image, 0, 1, 3, "The box width or height is not greater than 0."},
      {image, 1, -2, 5, "The box width or height is not greater than 0."},
  };
  for (const auto& b : bad) {
    VARIANT before = F(42);
    m[0] = before;
    EXPECT_FALSE(metrics(b.id, 0, 0, b.w, b.h, b.alignment));
    EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM);
    EXPECT_EQ(c().last_extra_info(), b.message);
  }
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
}

// The fields of a bilevel Group 4 page of one strip at `dpi`.
void set_group4_fields(TIFF* t, uint32_t w, uint32_t h, float dpi) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, dpi);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, dpi);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

// AddImage puts the image's top-left corner at the computed position, at the
// computed size; placement indexes count per page; a closed image is gone.
TEST_F(PagrinImages, PlacementOnThePage) {
  // A black frame one pixel wide around a white 60 x 30 image at 100 dpi.
  const uint32_t w = 60, h = 30;
  TIFF* t = TIFFOpen(host("frame.tif").c_str(), "w");
  ASSERT_NE(t, nullptr);
  set_group4_fields(t, w, h, 100);
  for (uint32_t y = 0; y < h; ++y) {
    std::vector<uint8_t> row((w + 7) / 8, 0);
    for (uint32_t x = 0; x < w; ++x)
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);

  ASSERT_TRUE(c().start(win("placed.pdf")));
  const int32_t image = c().open(win("frame.tif"));
  ASSERT_GT(image, 0);
  ASSERT_TRUE(c().page(4, 3));
  // The 0.6 x 0.3 inch image fitted into a 1.2 x 1.2 box at (1, 0.5), at the
  // bottom right: scale 2, 1.2 x 0.6 inches, top-left corner at (1, 1.1).
  EXPECT_EQ(c().add_image(image, 1, 0.5f, 1.2f, 1.2f, 4), 0);
  EXPECT_EQ(c().add_image(image, 0, 0, 0.6f, 0.3f, 1), 1);
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().page(1, 1));
  EXPECT_EQ(c().add_image(image, 0, 0, 1, 1, 1), 0);
  ASSERT_TRUE(c().close(image));
  EXPECT_FALSE(c().close(image));
  EXPECT_EQ(c().last_extra_info(), "No open image has this identifier.");
  EXPECT_EQ(c().add_image(image, 0, 0, 1, 1, 1), -1);
  EXPECT_EQ(c().last_extra_info(), "No open image has this identifier.");
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  ASSERT_TRUE(qpdf_check(host("placed.pdf")));

  // At 100 dpi the page is 400 x 300 pixels; find each frame's black box.
  uint32_t rw = 0, rh = 0;
  const std::vector<uint8_t> rgb = render_page(host("placed.pdf"), 1, 100, &rw, &rh);
  ASSERT_EQ(rw, 400u);
  ASSERT_EQ(rh, 300u);
  auto black = [&](uint32_t x, uint32_t y) { return rgb[(size_t(y) * rw + x) * 3] < 128; };
  auto box_of = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    uint32_t l = x1, t = y1, r = 0, b = 0;
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x)
        if (black(x, y)) {
          l = std::min(l, x);
          t = std::min(t, y);
          r = std::max(r, x);
          b = std::max(b, y);
        }
    return std::array<uint32_t, 4>{l, t, r, b};
  };
  EXPECT_EQ(box_of(80, 0, 400, 300), (std::array<uint32_t, 4>{100, 110, 219, 169}));
  EXPECT_EQ(box_of(0, 0, 80, 50), (std::array<uint32_t, 4>{0, 0, 59, 29}));
}

TEST_F(PagrinImages, ImagesFromTheClientsDib) {
  HGLOBAL dib = CodrelMakeDib(30, 20, 1, 100, 100);
  ASSERT_NE(dib, nullptr);
  ASSERT_TRUE(c().start(win("dib.pdf")));
  VARIANT id;
  VariantInit(&id);
  ASSERT_TRUE(c().ok("OpenImageFromDIB", {L(static_cast<int32_t>(globalmem::handle_value(dib))), Ref(&id)}))
      << c().last_extra_info();
  ASSERT_TRUE(c().page(0.3f, 0.2f));
  EXPECT_EQ(c().add_image(id.lVal, 0, 0, 0.3f, 0.2f), 0);
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  EXPECT_TRUE(qpdf_check(host("dib.pdf")));
  // The DIB stays the client's.
  DibInfoRecord info{};
  EXPECT_EQ(CodrelDibInfo(dib, &info), 0);
  EXPECT_EQ(GlobalFree(dib), nullptr);
}

TEST_F(PagrinImages, ConvertPagesRanges) {
  ASSERT_TRUE(write_tiff(host("three.tif"), {tiff_page{}, tiff_page{}, tiff_page{}}));
  const struct {
    int32_t first, last;
    int pages;  // -1: fails with the message
    const char* message;
  } rows[] = {
      {1, 0, 3, nullptr},
      {2, 2, 1, nullptr},
      {2, 3, 2, nullptr},
      {0, 1, -1, "The start page number is less than 1."},
      {3, 2, -1, "The end page number is less than the start page number."},
      {1, 4, -1, "The start or end page number is beyond the number of pages in the file."},
      {4, 0, -1, "The end page number is less than the start page number."},
      {4, 4, -1, "The start or end page number is beyond the number of pages in the file."},
      {1, -1, -1, "The end page number is less than 0."},
  };
  for (const auto& row : rows) {
    const bool ok = c().ok("ConvertPages", {S(win("three.tif")), L(row.first), L(row.last), S(win("r.pdf"))});
    if (row.pages >= 0) {
      ASSERT_TRUE(ok) << row.first << "-" << row.last << " " << c().last_extra_info();
      EXPECT_TRUE(qpdf_check(host("r.pdf")));
      EXPECT_EQ(page_count(host("r.pdf")), row.pages);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM);
      EXPECT_EQ(c().last_extra_info(), row.message) << row.first << "-" << row.last;
    }
  }
  for (const std::string& missing : {win("none.tif"), win(std::string(300, 'n'))}) {
    EXPECT_FALSE(c().ok("ConvertPages", {S(missing), L(1), L(0), S(win("r.pdf"))}));
    EXPECT_EQ(c().last_extra_info(), "The input file does not exist.");
  }

  // A conversion while a document is open leaves that document alone.
  ASSERT_TRUE(c().start(win("open.pdf")));
  ASSERT_TRUE(c().page(1, 1));
  EXPECT_FALSE(c().ok("ConvertPages", {S(win("three.tif")), L(1), L(0), S(win("r2.pdf"))}));
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_DOCUMENT_ALREADY_STARTED);
  EXPECT_FALSE(fs::exists(host("r2.pdf")));
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  EXPECT_EQ(page_count(host("open.pdf")), 1);

  // The inner calls fill no script-result slot.
  VARIANT r;
  EXPECT_EQ(c().js(1, r), E_FAIL);
  EXPECT_EQ(c().js(2, r), E_FAIL);
}

// A 100-page A4 Group 4 file at 300 dpi: 100 pages of 595.2 x 841.92 points,
// each carrying its Group 4 data.
TEST_F(PagrinImages, HundredPageGroupFourFile) {
  // One page of lines of "text" (black bars), encoded once by libtiff; its
  // strip is written 100 times.
  const uint32_t w = 2480, h = 3508;
  std::string strip;
  {
    TIFF* t = TIFFOpen(host("one.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint8_t> row(w / 8);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t i = 0; i < row.size(); ++i)
        row[i] = (y % 48 < 30 && i > 20 && i < 290 && (i / 7 + y / 48) % 5 != 0) ? 0xF3 : 0x00;
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    t = TIFFOpen(host("one.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    strip.resize(static_cast<size_t>(TIFFRawStripSize(t, 0)));
    TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(t);
  }
  TIFF* t = TIFFOpen(host("hundred.tif").c_str(), "w");
  ASSERT_NE(t, nullptr);
  for (int page = 0; page < 100; ++page) {
    set_group4_fields(t, w, h, 300);
    TIFFWriteRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);

  ASSERT_TRUE(c().ok("ConvertPages", {S(win("hundred.tif")), L(1), L(0), S(win("hundred.pdf"))}))
      << c().last_extra_info();
  const std::string pdf = host("hundred.pdf");
  ASSERT_TRUE(qpdf_check(pdf));
  const auto sizes = page_sizes(pdf);
  ASSERT_EQ(sizes.size(), 100u);
  for (const auto& s : sizes) {
    EXPECT_NEAR(s.first, 595.2, 0.005);
    EXPECT_NEAR(s.second, 841.92, 0.005);
  }
  const std::vector<std::string> encodings = image_encodings(pdf);
  EXPECT_EQ(encodings, std::vector<std::string>(100, "ccitt"));
}

TEST_F(PagrinImages, ListFiles) {
  ASSERT_TRUE(write_tiff(host("two.tif"), {tiff_page{}, tiff_page{}}));
  ASSERT_TRUE(write_jpeg(host("photo.jpg"), pixels::colour, 30, 20, 100));
  const std::string two = win("two.tif"), photo = win("photo.jpg");
  const struct {
    std::string content;
    int pages;  // of the written file; -1: no file
    bool ok;
    std::string message;
  } rows[] = {
      {two + "\n" + photo + "\n", 3, true, ""},
      {two + "\r\n" + photo + "\r\n", 3, true, ""},
      // An empty list makes no document: a PDF file needs a page.
      {"", -1, false, "The document has no pages; a document needs at least one page."},
      {two + "\n" + photo, -1, false, "A line of the list file does not end with a line feed."},
      // A conversion that fails part-way leaves no file, not the pages done so far.
      {two + "\n\n" + photo + "\n", -1, false, "The image file \"\" named in the list file does not exist."},
      {photo + "\n" + win("gone.tif") + "\n", -1, false,
       "The image file \"" + win("gone.tif") + "\" named in the list file does not exist."},
      // A line longer than any path (a list file has no limit on its lines).
      {photo + "\n" + std::string(300, '\xFF') + "\n", -1, false,
       "The image file \"" + std::string(300, '\xFF') + "\" named in the list file does not exist."},
  };
  for (const bool existing : {false, true}) {
    for (const auto& row : rows) {
      std::error_code ec;
      fs::remove(host("list.pdf"), ec);
      if (existing) write_file(host("list.pdf"), "an earlier file");
      write_file(host("list.txt"), row.content);
      EXPECT_EQ(c().ok("ConvertListFile", {S(win("list.txt")), S(win("list.pdf"))}), row.ok) << row.content;
      if (!row.ok) {
        EXPECT_EQ(c().last_extra_info(), row.message) << row.content;
      }
      if (row.pages < 0 && existing) {
        EXPECT_EQ(bytes_of(host("list.pdf")), "an earlier file") << row.content;  // left as it was
      } else if (row.pages < 0) {
        EXPECT_FALSE(fs::exists(host("list.pdf"))) << row.content;
      } else {
        EXPECT_EQ(page_count(host("list.pdf")), row.pages) << row.content;
        EXPECT_TRUE(qpdf_check(host("list.pdf")));
      }
    }
  }
  // A missing list file, or a folder named as one: the file class's error,
  // and no output.
  std::error_code ec;
  fs::remove(host("list.pdf"), ec);
  fs::create_directories(host("folder"));
  for (const char* list : {"no-list.txt", "folder"}) {
    EXPECT_FALSE(c().ok("ConvertListFile", {S(win(list)), S(win("list.pdf"))})) << list;
    EXPECT_EQ(c().last_error(), FILE_CLASS_ERR_FILE_OPEN_READ) << list;
    EXPECT_FALSE(fs::exists(host("list.pdf"))) << list;
  }
  // JPEG files keep their JPEG data.
  write_file(host("list.txt"), photo + "\n");
  ASSERT_TRUE(c().ok("ConvertListFile", {S(win("list.txt")), S(win("list.pdf"))}));
  EXPECT_EQ(image_encodings(host("list.pdf")), std::vector<std::string>{"jpeg"});
}

// A TIFF page whose re-encoding cannot be written fails like every other
// image instead of handing on the file's first page. The write is made to
// fail by a file-size limit in a child process.
TEST_F(PagrinImages, PageWhoseReencodingCannotBeWrittenFails) {
  // Page 2 is an LZW page of noise, which the codec re-encodes as Group 4.
  tiff_page noise{1600, 1600, pixels::bilevel, COMPRESSION_LZW};
  ASSERT_TRUE(write_tiff(host("pages.tif"), {tiff_page{}, noise}));
  ASSERT_TRUE(c().start(win("limited.pdf")));
  auto open_under_limit = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    PDF_record_start();
    const int32_t image = c().open(win("pages.tif"), 2);
    const bool refused = image == -1 && c().last_error() == PAGRIN_ERR_INTERNAL &&
                         c().last_extra_info() == "The image could not be prepared for the PDF library (code 4).";
    const bool library_untouched = std::string(PDF_record_log()).find("PDF_open_image_file") == std::string::npos;
    std::_Exit(refused && library_untouched ? 0 : 1);
  };
  EXPECT_EXIT(open_under_limit(), ::testing::ExitedWithCode(0), "");
  // Without the limit the page goes through.
  EXPECT_GT(c().open(win("pages.tif"), 2), 0) << c().last_extra_info();
  ASSERT_TRUE(c().page(1, 1));  // a document needs a page
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
}

}  // namespace
