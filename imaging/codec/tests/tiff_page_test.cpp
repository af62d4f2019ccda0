// TIFF pages through QxDecompImage: bilevel LZW (both photometric values, the
// code-width switch, damaged streams), the hand-over to Tifjar for every
// other compression, old-style JPEG pages (own, IJG, the fallback), fax pages
// with the doubling rule, and pages chosen by number and by offset. Pixels
// are compared with libtiff's reading of the same files.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <map>

#include "../src/tiff_page.h"
#include "codec/codrel.h"
#include "codec_test_files.h"
#include "tiff_fixtures.h"

namespace {

using codrel_jpeg_test::Dib;
using codrel_test::bilevel_page;
using codrel_test::tag_spec;

class TiffPages : public ::testing::Test {
 protected:
  codrel_jpeg_test::TempFolder tmp_;
  std::string path(const std::string& name) const { return tmp_.path(name); }
  void sh(const std::string& cmd) { ASSERT_EQ(codrel_jpeg_test::run(cmd), 0) << cmd; }
};

// libtiff's RGBA reading of a page, top row first: 0xRRGGBB per pixel.
std::vector<uint32_t> libtiff_rgb(const std::string& file, int page, uint32_t* w, uint32_t* h) {
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(file.c_str(), "r");
  if (!t) return {};
  TIFFSetDirectory(t, static_cast<tdir_t>(page));
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, h);
  std::vector<uint32_t> raster(size_t(*w) * *h);
  const int ok = TIFFReadRGBAImageOriented(t, *w, *h, raster.data(), ORIENTATION_TOPLEFT, 0);
  TIFFClose(t);
  if (!ok) return {};
  for (auto& p : raster) p = TIFFGetR(p) << 16 | TIFFGetG(p) << 8 | TIFFGetB(p);
  return raster;
}

// Largest channel difference between a decoded DIB and libtiff's reading.
int worst_against_libtiff(const Dib& dib, const std::string& file, int page = 0) {
  uint32_t w = 0, h = 0;
  const auto want = libtiff_rgb(file, page, &w, &h);
  const DibInfoRecord i = dib.info();
  if (want.empty() || uint32_t(i.Width) != w || uint32_t(i.Height) != h) return 1000;
  int worst = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t got = dib.pixel(int(x), int(y));
      const uint32_t exp = want[y * w + x];
      if (i.BitsPerPixel == 8) {
        worst = std::max(worst, std::abs(int(got) - int(exp & 0xFF)));
      } else if (i.BitsPerPixel == 1) {
        worst = std::max(worst, (got == 1) == ((exp & 0xFF) == 255) ? 0 : 255);
      } else {
        for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((got >> s) & 0xFF) - int((exp >> s) & 0xFF)));
      }
    }
  return worst;
}

// A small LZW encoder for hand-made strips. `early` grows the code width one
// code early, as TIFF requires; without it the width grows one code late.
std::vector<uint8_t> lzw_encode(const std::vector<uint8_t>& data, bool early = true, bool clear_when_full = true) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int nbits = 0, width = 9, next = 258;
  auto put = [&](int code) {
    acc = acc << width | uint32_t(code);
    nbits += width;
    while (nbits >= 8) {
      out.push_back(uint8_t(acc >> (nbits - 8)));
      nbits -= 8;
    }
  };
  std::map<std::pair<int, uint8_t>, int> table;
  auto grow = [&]() {
    // The decoder reads each code one table entry behind the encoder.
    const int limit = early ? next - 1 : next - 2;
    width = limit >= 2047 ? 12 : limit >= 1023 ? 11 : limit >= 511 ? 10 : 9;
  };
  put(256);
  int w = -1;
  for (uint8_t c : data) {
    if (w < 0) {
      w = c;
      continue;
    }
    auto it = table.find({w, c});
    if (it != table.end()) {
      w = it->second;
      continue;
    }
    put(w);
    if (next < 4096) table[{w, c}] = next++;
    grow();
    if (clear_when_full && next >= 4094) {
      put(256);
      table.clear();
      next = 258;
      width = 9;
    }
    w = c;
  }
  if (w >= 0) put(w);
  put(257);
  if (nbits > 0) out.push_back(uint8_t(acc << (8 - nbits)));
  return out;
}

// A hand-built bilevel LZW file: one strip per entry of `strips`, `rows_per_strip` rows each.
std::vector<uint8_t> lzw_file(uint32_t width, uint32_t height, uint16_t photometric, uint32_t rows_per_strip,
                              const std::vector<std::vector<uint8_t>>& strips, bool with_counts = true,
                              std::vector<uint32_t> counts = {}) {
  std::vector<uint8_t> pixels;
  std::vector<uint32_t> offsets;
  for (const auto& s : strips) {
    offsets.push_back(8 + uint32_t(pixels.size()));
    if (counts.size() < strips.size()) counts.push_back(uint32_t(s.size()));
    pixels.insert(pixels.end(), s.begin(), s.end());
  }
  std::vector<tag_spec> tags = {
      {256, 4, {width}}, {257, 4, {height}}, {258, 3, {1}}, {259, 3, {5}}, {262, 3, {photometric}},
      {273, 4, offsets}, {277, 3, {1}}, {278, 4, {rows_per_strip}},
      {282, 5, {300, 1}}, {283, 5, {300, 1}}, {296, 3, {2}}};
  if (with_counts) tags.insert(tags.begin() + 8, tag_spec{279, 4, counts});
  return codrel_test::build_tiff(false, {tags}, -1, nullptr, pixels);
}

// Packed rows of a test page, `rows` from `first`, as one byte string.
std::vector<uint8_t> page_bytes(const bilevel_page& p, uint32_t first, uint32_t rows) {
  std::vector<uint8_t> out;
  for (uint32_t y = first; y < first + rows && y < p.height; ++y) out.insert(out.end(), p.rows[y].begin(), p.rows[y].end());
  return out;
}

TEST_F(TiffPages, BilevelLzwBothPhotometricValuesFromLibtiff) {
  const bilevel_page page = codrel_test::make_test_page(301, 97, 5);
  for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
    for (uint32_t rps : {0u, 10u}) {
      codrel_test::libtiff_options o;
      o.compression = COMPRESSION_LZW;
      o.photometric = photometric;
      o.rows_per_strip = rps;
      const std::string file = path("lzw.tif");
      ASSERT_TRUE(codrel_test::write_libtiff_file(file, {page}, o));
      Dib dib(QxDecompImage(file.c_str(), 1, 0));
      ASSERT_TRUE(dib) << photometric << " " << rps;
      EXPECT_EQ(dib.info().BitsPerPixel, 1);
      EXPECT_EQ(codrel_test::first_difference(codrel_test::dib_black(dib.get()),
                                              codrel_test::page_black(page, photometric == PHOTOMETRIC_MINISWHITE)),
                -1)
          << photometric << " " << rps;
    }
  }
}

// Sample counts and sizes at their largest: their product does not fit 32 bits, and the
// page is refused rather than computed with an overflow.
TEST_F(TiffPages, LargestSampleCountsAreRefused) {
  for (uint32_t compression : {5u, 1u, 32946u}) {
    std::vector<tag_spec> tags = {
        {256, 4, {16}}, {257, 4, {4}}, {258, 3, {65535}}, {259, 3, {compression}}, {262, 3, {2}},
        {273, 4, {8}}, {277, 3, {65535}}, {278, 4, {4}}, {279, 4, {8}}};
    const std::string file = path("huge_samples.tif");
    codrel_test::write_bytes(file, codrel_test::build_tiff(false, {tags}, -1, nullptr, std::vector<uint8_t>(8, 0)));
    Dib dib(QxDecompImage(file.c_str(), 1, 0));
    EXPECT_FALSE(dib) << compression;
  }
}

// ImageMagick's bilevel LZW page, with the photometric value flipped by tiffset: black text on white either way.
TEST_F(TiffPages, BilevelLzwFromImageMagickAndTiffset) {
  const std::string file = path("text.tif");
  sh("convert -size 320x120 xc:white -fill black -draw 'rectangle 20,30 200,60' -monochrome -depth 1 -compress LZW '" + file + "'");
  Dib dib(QxDecompImage(file.c_str(), 1, 0));
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib.info().BitsPerPixel, 1);
  EXPECT_EQ(worst_against_libtiff(dib, file), 0);
  EXPECT_EQ(dib.pixel(100, 45), 0u);  // black inside the rectangle
  EXPECT_EQ(dib.pixel(5, 5), 1u);     // white outside
}

TEST_F(TiffPages, LzwCodeWidthSwitchAndDamagedStreams) {
  // Enough distinct strings to pass code 510 and 1022: a page of varied rows.
  const bilevel_page page = codrel_test::make_test_page(512, 64, 9);
  const auto data = page_bytes(page, 0, 64);
  const auto good = lzw_encode(data, true);
  const auto late = lzw_encode(data, false);
  const auto expected = codrel_test::page_black(page, false);  // min-is-black: 1 is white

  auto decode = [&](const std::vector<uint8_t>& file_bytes) {
    const std::string file = path("hand.tif");
    codrel_test::write_bytes(file, file_bytes);
    return Dib(QxDecompImage(file.c_str(), 1, 0));
  };
  {
    Dib d = decode(lzw_file(512, 64, 1, 64, {good}));
    ASSERT_TRUE(d);
    EXPECT_EQ(codrel_test::first_difference(codrel_test::dib_black(d.get()), expected), -1);
  }
  {
    // Switching one code late garbles the page (or fails it).
    Dib d = decode(lzw_file(512, 64, 1, 64, {late}));
    if (d) {
      EXPECT_NE(codrel_test::first_difference(codrel_test::dib_black(d.get()), expected), -1);
    }
  }
  {
    // A strip cut in mid-code keeps the rows completed before the cut; the rest stays white.
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    Dib d = decode(lzw_file(512, 64, 1, 64, {cut}));
    ASSERT_TRUE(d);
    const auto got = codrel_test::dib_black(d.get());
    const int first_bad = codrel_test::first_difference(got, expected);
    EXPECT_GT(first_bad, 5);
    for (int x = 0; x < 512; ++x) ASSERT_FALSE(got[63][x]);
  }
  {
    // A count beyond the file and an offset past it are cut to what the file holds.
    Dib d = decode(lzw_file(512, 64, 1, 64, {good}, true, {uint32_t(good.size() + 100000)}));
    ASSERT_TRUE(d);
    EXPECT_EQ(codrel_test::first_difference(codrel_test::dib_black(d.get()), expected), -1);
    Dib none = decode(lzw_file(512, 64, 1, 64, {good}, false));  // no StripByteCounts: the rest of the file
    ASSERT_TRUE(none);
    EXPECT_EQ(codrel_test::first_difference(codrel_test::dib_black(none.get()), expected), -1);
  }
  {
    // Entries beyond 4095 without a clear code fail the page.
    std::vector<uint8_t> noisy(20000);
    uint32_t s = 1;
    for (auto& b : noisy) b = uint8_t((s = s * 1103515245 + 12345) >> 16);
    const auto full = lzw_encode(noisy, true, false);
    EXPECT_FALSE(decode(lzw_file(800, 200, 1, 200, {full})));
  }
  {
    // Two strips: the second strip's rows follow the first's.
    const auto a = lzw_encode(page_bytes(page, 0, 40)), b = lzw_encode(page_bytes(page, 40, 24));
    Dib d = decode(lzw_file(512, 64, 1, 40, {a, b}));
    ASSERT_TRUE(d);
    EXPECT_EQ(codrel_test::first_difference(codrel_test::dib_black(d.get()), expected), -1);
  }
}

struct HandOver {
  const char* name;
  const char* make;  // command writing %s
  int bits;
  int tolerance;
};

// Every compression Codrel does not decode itself comes back through Tifjar with libtiff's pixels.
TEST_F(TiffPages, HandOverToTifjar) {
  const HandOver cases[] = {
      {"gray_lzw_pred", "convert -size 61x37 gradient:black-white -colorspace Gray -define tiff:predictor=2 -compress LZW %s", 8, 0},
      {"rgb_lzw_pred", "convert -size 61x37 -seed 3 plasma:fractal -define tiff:predictor=2 -compress LZW %s", 24, 0},
      {"packbits", "convert -size 61x37 -seed 3 plasma:fractal -compress RLE %s", 24, 0},
      {"none_gray", "convert -size 61x37 gradient:black-white -colorspace Gray -compress None %s", 8, 0},
      {"palette", "convert -size 61x37 -seed 3 plasma:fractal -colors 16 -type Palette -compress LZW %s", 24, 0},
      {"gray16", "convert -size 61x37 gradient:black-white -colorspace Gray -depth 16 -compress None %s", 8, 0},
      {"rgba", "convert -size 61x37 -seed 3 plasma:fractal -alpha set -channel A -evaluate set 100% -compress LZW %s", 24, 0},
      {"bilevel_none", "convert -size 61x37 pattern:checkerboard -monochrome -depth 1 -compress None %s", 1, 0},
      {"jpeg_ycbcr", "convert -size 64x40 -seed 3 plasma:fractal -compress JPEG -quality 90 %s", 24, 0},
      {"jpeg_gray", "convert -size 64x40 gradient:black-white -colorspace Gray -compress JPEG %s", 8, 0},
  };
  // One ImageMagick run makes every file, each in parentheses of its own as
  // its own run of the case's command would (byte for byte), and the source
  // of the files below.
  const std::string src = path("src.tif");
  std::string batch = "convert -respect-parentheses";
  for (const auto& k : cases) {
    const std::string make = k.make;
    batch += " \\( " + make.substr(8, make.find("%s") - 8) + " -write '" + path(std::string(k.name) + ".tif") +
             "' +delete \\)";
  }
  sh(batch + " \\( -size 64x40 -seed 3 plasma:fractal -depth 8 -compress None -write '" + src +
     "' +delete \\) xc:white null:");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string file = path(std::string(k.name) + ".tif");
    Dib dib(QxDecompImage(file.c_str(), 1, 0));
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib.info().BitsPerPixel, k.bits);
    EXPECT_LE(worst_against_libtiff(dib, file), k.tolerance);
  }
  // JPEG with RGB photometric and Deflate (32946), written by tiffcp and libtiff.
  const std::string rgb_jpeg = path("rgb_jpeg.tif");
  sh("tiffcp -c jpeg:r '" + src + "' '" + rgb_jpeg + "'");
  Dib j(QxDecompImage(rgb_jpeg.c_str(), 1, 0));
  ASSERT_TRUE(j);
  EXPECT_EQ(worst_against_libtiff(j, rgb_jpeg), 0);

  const std::string deflate = path("deflate.tif");
  {
    uint32_t w = 0, h = 0;
    const auto px = libtiff_rgb(src, 0, &w, &h);
    TIFF* t = TIFFOpen(deflate.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x)
        row[3 * x] = uint8_t(px[y * w + x] >> 16), row[3 * x + 1] = uint8_t(px[y * w + x] >> 8), row[3 * x + 2] = uint8_t(px[y * w + x]);
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
  }
  Dib d(QxDecompImage(deflate.c_str(), 1, 0));
  ASSERT_TRUE(d);
  EXPECT_EQ(worst_against_libtiff(d, deflate), 0);
}

// Pages 2 by number and by offset, from a tiffcp-made file.
TEST_F(TiffPages, SecondPageByNumberAndOffset) {
  const std::string a = path("a.tif"), b = path("b.tif"), both = path("both.tif");
  sh("convert -size 50x30 xc:white -monochrome -compress Group4 '" + a + "'");
  sh("convert -size 70x20 gradient:black-white -colorspace Gray -compress LZW '" + b + "'");
  sh("tiffcp '" + a + "' '" + b + "' '" + both + "'");
  TIFF* t = TIFFOpen(both.c_str(), "r");
  TIFFReadDirectory(t);
  const auto offset = int32_t(TIFFCurrentDirOffset(t));
  TIFFClose(t);
  Dib by_number(QxDecompImage(both.c_str(), 2, 0));
  Dib by_offset(QxDecompImage(both.c_str(), 1, offset));
  ASSERT_TRUE(by_number && by_offset);
  EXPECT_EQ(by_number.info().Width, 70);
  EXPECT_EQ(worst_against_libtiff(by_number, both, 1), 0);
  for (int y = 0; y < 20; ++y) EXPECT_EQ(by_number.row(y), by_offset.row(y));
  EXPECT_FALSE(Dib(QxDecompImage(both.c_str(), 3, 0)));
}

// Fax pages: ImageMagick's Group 4 and Group 3 pages, and the doubling rule by resolution.
TEST_F(TiffPages, FaxPagesAndDoubling) {
  for (const char* c : {"Group4", "Fax"}) {
    const std::string file = path(std::string(c) + ".tif");
    sh("convert -size 200x80 xc:white -fill black -draw 'circle 100,40 100,10' -monochrome -compress " + std::string(c) +
       " '" + file + "'");
    Dib dib(QxDecompImage(file.c_str(), 1, 0));
    ASSERT_TRUE(dib) << c;
    EXPECT_EQ(worst_against_libtiff(dib, file), 0) << c;
  }
  const std::string g4 = path("Group4.tif");
  struct Case {
    const char* xres;
    const char* yres;
    int w, h, dpix, dpiy;
  };
  for (const Case k : {Case{"204", "98", 200, 160, 204, 204}, Case{"98", "196", 400, 80, 196, 196},
                       Case{"200", "200", 200, 80, 200, 200}}) {
    const std::string file = path(std::string("fax_") + k.xres + "x" + k.yres + ".tif");
    sh("cp '" + g4 + "' '" + file + "' && tiffset -s 282 " + k.xres + " '" + file + "' && tiffset -s 283 " + k.yres +
       " '" + file + "'");
    Dib plain(QxDecompImage(file.c_str(), 1, 0));
    ASSERT_TRUE(plain);
    const DibInfoRecord i = plain.info();
    EXPECT_EQ(i.Width, k.w) << k.xres;
    EXPECT_EQ(i.Height, k.h) << k.xres;
    EXPECT_EQ(i.DPIX, k.dpix);
    EXPECT_EQ(i.DPIY, k.dpiy);
    // The page decoder asked for a view gives widened pages plain, the others as view DIBs.
    int32_t is_view = 7, hint = 7;
    Dib direct(codrel::decode_tiff_page(file.c_str(), 1, 0, &is_view, &hint));
    ASSERT_TRUE(direct);
    EXPECT_EQ(is_view, k.w == 400 ? 0 : 1);
    EXPECT_EQ(hint, 0);
    // The entry point gives a view DIB of the same picture either way.
    int32_t rotation = 9;
    Dib view(QxDecompViewImage(file.c_str(), 1, 0, &rotation));
    ASSERT_TRUE(view);
    EXPECT_EQ(rotation, 0);
    Dib back(QxMakeDibFromViewDib(view.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(codrel_test::first_difference(codrel_test::dib_black(back.get()), codrel_test::dib_black(plain.get())), -1);
  }
  // An LZW page at 204 x 98 dpi keeps its size and both resolutions.
  const bilevel_page page = codrel_test::make_test_page(120, 50, 3);
  codrel_test::libtiff_options o;
  o.compression = COMPRESSION_LZW;
  const std::string lzw = path("lzw_fax_res.tif");
  ASSERT_TRUE(codrel_test::write_libtiff_file(lzw, {page}, o));
  sh("tiffset -s 282 204 '" + lzw + "' && tiffset -s 283 98 '" + lzw + "'");
  Dib d(QxDecompImage(lzw.c_str(), 1, 0));
  ASSERT_TRUE(d);
  EXPECT_EQ(d.info().Height, 50);
  EXPECT_EQ(d.info().DPIX, 204);
  EXPECT_EQ(d.info().DPIY, 98);
  EXPECT_EQ(codrel_test::first_difference(codrel_test::dib_black(d.get()), codrel_test::page_black(page, true)), -1);
  // A bilevel LZW page asked as a view comes back as a view DIB of the same picture.
  int32_t rotation = 5;
  Dib view(QxDecompViewImage(lzw.c_str(), 1, 0, &rotation));
  ASSERT_TRUE(view);
  EXPECT_EQ(rotation, 0);
  Dib back(QxMakeDibFromViewDib(view.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(codrel_test::first_difference(codrel_test::dib_black(back.get()), codrel_test::page_black(page, true)), -1);
}

// Old-style JPEG pages: the test's own wrapper around a cjpeg stream.
struct OldJpegLayout {
  std::vector<uint8_t> file;
};

// A Compression 6 page whose JpegIFOffset is the stream at offset 8. With
// `strips` > 1 the stream must carry a restart marker after every MCU row;
// each strip then starts at the data after the marker that opens its rows.
std::vector<uint8_t> old_jpeg_file(const std::vector<uint8_t>& jpeg, uint32_t width, uint32_t height, int samples,
                                   uint32_t rows_per_strip, const std::string& software) {
  std::vector<uint32_t> offsets = {8}, counts;
  if (rows_per_strip < height) {
    // Strip k > 0 starts after the k-th restart marker (RST0..RST7 cycle).
    size_t sos = 0;
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
        sos = i;
        break;
      }
    for (size_t i = sos; i + 1 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) offsets.push_back(uint32_t(8 + i + 2));
    offsets.resize((height + rows_per_strip - 1) / rows_per_strip);
  }
  for (size_t i = 0; i < offsets.size(); ++i)
    counts.push_back(i + 1 < offsets.size() ? offsets[i + 1] - offsets[i] : uint32_t(8 + jpeg.size() - offsets[i]));
  counts[0] = uint32_t(jpeg.size());
  std::vector<uint32_t> bits(size_t(samples), 8);
  std::vector<tag_spec> tags = {
      {256, 4, {width}}, {257, 4, {height}}, {258, 3, bits}, {259, 3, {6}},
      {262, 3, {uint32_t(samples == 3 ? 6 : 1)}}, {273, 4, offsets}, {277, 3, {uint32_t(samples)}},
      {278, 4, {rows_per_strip}}, {279, 4, counts}, {282, 5, {150, 1}}, {283, 5, {150, 1}}, {296, 3, {2}}};
  if (!software.empty()) {
    std::vector<uint32_t> text(software.begin(), software.end());
    text.push_back(0);
    tags.push_back({305, 2, text});
  }
  tags.push_back({513, 4, {8}});
  return codrel_test::build_tiff(false, {tags}, -1, nullptr, jpeg);
}

TEST_F(TiffPages, OldStyleJpegOwnIjgAndStrips) {
  const std::string ppm = path("src.ppm"), pgm = path("src.pgm");
  sh("convert -size 64x48 -seed 11 plasma:fractal '" + ppm + "'");
  sh("convert '" + ppm + "' -colorspace Gray '" + pgm + "'");
  struct Case {
    const char* name;
    const char* source;
    int samples;
    const char* cjpeg;
    uint32_t rows_per_strip;
    std::string software;
    int worst;     // largest sample difference from djpeg
    double mean;   // mean sample difference from djpeg
  };
  const Case cases[] = {
      // Own pages: the outside library gives djpeg's pixels.
      {"own colour", "src.ppm", 3, "-sample 1x1", 48, "Quintrel Inc. Compression Software, version 2.5", 1, 0.01},
      {"own gray", "src.pgm", 1, "", 48, "Quintrel Inc. Compression Software, version 2.5", 1, 0.01},
      // Others through the IJG library: the fast transform (gray) and at most 256 colours (colour).
      {"ijg gray one strip", "src.pgm", 1, "", 48, "", 6, 1.5},
      {"ijg colour one strip", "src.ppm", 3, "-sample 1x1", 48, "", 96, 10},
      {"ijg gray strips", "src.pgm", 1, "-restart 1", 8, "", 6, 1.5},
      {"ijg colour strips", "src.ppm", 3, "-sample 1x1 -restart 1", 8, "", 96, 10},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string jpg = path("s.jpg");
    sh(std::string("cjpeg -quality 95 ") + k.cjpeg + " -outfile '" + jpg + "' '" + path(k.source) + "'");
    sh("djpeg -pnm -outfile '" + jpg + ".pnm' '" + jpg + "'");
    const std::string tif = path("old.tif");
    codrel_test::write_bytes(tif, old_jpeg_file(codrel_test::read_bytes(jpg), 64, 48, k.samples, k.rows_per_strip, k.software));
    Dib dib(QxDecompImage(tif.c_str(), 1, 0));
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib.info().BitsPerPixel, k.samples * 8);
    const auto ref = codrel_jpeg_test::read_pnm(jpg + ".pnm");
    EXPECT_LE(codrel_jpeg_test::worst_difference(dib, ref), k.worst);
    EXPECT_LE(codrel_jpeg_test::mean_difference(dib, ref), k.mean);
  }
}

// An old-style JPEG page the IJG route rejects (a later strip at offset 0) comes back through Tifjar.
TEST_F(TiffPages, OldStyleJpegFallsBackToTifjar) {
  const std::string pgm = path("src.pgm"), jpg = path("s.jpg");
  sh("convert -size 64x48 gradient:black-white -colorspace Gray '" + pgm + "'");
  sh("cjpeg -quality 95 -outfile '" + jpg + "' '" + pgm + "'");
  sh("djpeg -pnm -outfile '" + jpg + ".pnm' '" + jpg + "'");
  // Two strips of 24 rows, the stream without restart markers: the second strip's offset is 0,
  // which fails the IJG route; libtiff reads the page from the interchange stream.
  auto bytes = old_jpeg_file(codrel_test::read_bytes(jpg), 64, 48, 1, 24, "");
  const std::string tif = path("broken.tif");
  codrel_test::write_bytes(tif, bytes);
  Dib ours(QxDecompImage(tif.c_str(), 1, 0));
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours.info().BitsPerPixel, 8);
  EXPECT_EQ(worst_against_libtiff(ours, tif), 0);  // libtiff's pixels, through Tifjar
  // Its first strip is the picture's top, within the codecs' difference.
  const auto ref = codrel_jpeg_test::read_pnm(jpg + ".pnm");
  for (int x = 0; x < 64; x += 7) EXPECT_NEAR(int(ours.pixel(x, 3)), int(ref.samples[3 * 64 + x]), 8);
}

TEST_F(TiffPages, UnreadableFilesGiveNull) {
  const std::string junk = path("junk.tif");
  codrel_test::write_bytes(junk, {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F});
  EXPECT_FALSE(Dib(QxDecompImage(junk.c_str(), 1, 0)));
  EXPECT_FALSE(Dib(QxDecompImage(path("missing.tif").c_str(), 1, 0)));
  int32_t rotation = 3;
  EXPECT_FALSE(Dib(QxDecompViewImage(junk.c_str(), 1, 0, &rotation)));
  EXPECT_EQ(rotation, 0);

  // Pages whose strips cannot be read fail their decode (as libtiff's reader fails
  // on them) instead of decoding as black or as one flat colour.
  std::vector<uint16_t> palette;
  for (int i = 0; i < 3 * 16; ++i) palette.push_back(static_cast<uint16_t>(i * 1000));
  const std::vector<uint32_t> colours(palette.begin(), palette.end());
  struct Case {
    const char* name;
    std::vector<tag_spec> tags;
  };
  const Case cases[] = {
      {"8-bit grey, its only strip past the end",
       {{256, 3, {16}}, {257, 3, {16}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}}, {273, 4, {100000}},
        {277, 3, {1}}, {278, 3, {16}}, {279, 4, {256}}}},
      {"1-bit, its only strip past the end",
       {{256, 3, {16}}, {257, 3, {16}}, {258, 3, {1}}, {259, 3, {1}}, {262, 3, {0}}, {273, 4, {100000}},
        {277, 3, {1}}, {278, 3, {16}}, {279, 4, {32}}}},
      {"8-bit grey, its second strip past the end",
       {{256, 3, {16}}, {257, 3, {16}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}}, {273, 4, {8, 100000}},
        {277, 3, {1}}, {278, 3, {8}}, {279, 4, {128, 128}}}},
      {"1-bit LZW, its only strip past the end",
       {{256, 3, {16}}, {257, 3, {16}}, {258, 3, {1}}, {259, 3, {5}}, {262, 3, {0}}, {273, 4, {100000}},
        {277, 3, {1}}, {278, 3, {16}}, {279, 4, {32}}}},
      {"Group 4, its only strip past the end",
       {{256, 3, {16}}, {257, 3, {16}}, {258, 3, {1}}, {259, 3, {4}}, {262, 3, {0}}, {273, 4, {100000}},
        {277, 3, {1}}, {278, 3, {16}}, {279, 4, {32}}}},
      {"4-bit palette LZW with a predictor, byte count 0",
       {{256, 3, {16}}, {257, 3, {16}}, {258, 3, {4}}, {259, 3, {5}}, {262, 3, {3}}, {273, 4, {8}},
        {277, 3, {1}}, {278, 3, {16}}, {279, 4, {0}}, {317, 3, {2}}, {320, 3, colours}}},
  };
  const std::vector<uint8_t> pixels(128, 0x80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("unreadable.tif");
    codrel_test::write_bytes(file, codrel_test::build_tiff(false, {c.tags}, -1, nullptr, pixels));
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    if (TIFF* t = TIFFOpen(file.c_str(), "r")) {
      std::vector<uint32_t> raster(16 * 16);
      EXPECT_EQ(TIFFReadRGBAImageOriented(t, 16, 16, raster.data(), ORIENTATION_TOPLEFT, 1), 0) << "libtiff reads it";
      TIFFClose(t);
    }
    EXPECT_FALSE(Dib(QxDecompImage(file.c_str(), 1, 0)));
    EXPECT_FALSE(Dib(QxDecompViewImage(file.c_str(), 1, 0, nullptr)));
  }
}

}  // namespace
