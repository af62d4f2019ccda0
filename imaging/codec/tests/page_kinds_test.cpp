// Every kind of TIFF page alike through QxDecompImage: bilevel pages that are
// uncompressed or PackBits-coded read straight into their DIB with the pixels
// libtiff gives, Orientation 1 to 8 over every kind of page, and colours kept
// as stored beside an unassociated alpha sample.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <functional>

#include "codec/codrel.h"
#include "codec_test_files.h"
#include "tiff_fixtures.h"

namespace {

using codrel_jpeg_test::Dib;
using codrel_test::bilevel_page;
using black_image = std::vector<std::vector<bool>>;

// The pixels of a decoded DIB of any depth as "black" flags, top row first.
black_image black_of(const Dib& dib) {
  const DibInfoRecord i = dib.info();
  black_image img(static_cast<size_t>(i.Height), std::vector<bool>(static_cast<size_t>(i.Width)));
  for (int32_t y = 0; y < i.Height; ++y)
    for (int32_t x = 0; x < i.Width; ++x) {
      const uint32_t p = dib.pixel(x, y);
      img[y][x] = i.BitsPerPixel == 1 ? p == 0 : (p & 0xFF) < 128;
    }
  return img;
}

// libtiff's RGBA reading of page 1 as "black" flags (red below 128), in stored
// row order: the RGBA reader's own orientation handling is what Codrel replaces.
black_image libtiff_black(const std::string& file) {
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(file.c_str(), "r");
  if (!t) return {};
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> raster(size_t{w} * h);
  const int ok = TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
  TIFFClose(t);
  if (!ok) return {};
  black_image img(h, std::vector<bool>(w));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) img[y][x] = TIFFGetR(raster[size_t{y} * w + x]) < 128;
  return img;
}

// What a viewer shows of a page stored as `stored` under TIFF Orientation
// `o`: the stored row 0 and column 0 at the sides the value names.
black_image displayed(const black_image& stored, int o) {
  const size_t h = stored.size(), w = stored.empty() ? 0 : stored[0].size();
  const bool transposed = o >= 5;
  black_image out(transposed ? w : h, std::vector<bool>(transposed ? h : w));
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      size_t dx = x, dy = y;
      switch (o) {
        case 2: dx = w - 1 - x; break;
        case 3: dx = w - 1 - x, dy = h - 1 - y; break;
        case 4: dy = h - 1 - y; break;
        case 5: dx = y, dy = x; break;
        case 6: dx = h - 1 - y, dy = x; break;
        case 7: dx = h - 1 - y, dy = w - 1 - x; break;
        case 8: dx = y, dy = w - 1 - x; break;
        default: break;
      }
      out[dy][dx] = stored[y][x];
    }
  return out;
}

// A page of 8-bit samples written with libtiff: gray, or RGB with each
// sample the gray level; black pixels of `page` are 0, white ones 255.
bool write_byte_page(const std::string& file, const bilevel_page& page, uint16_t samples, uint16_t compression,
                     uint16_t orientation) {
  TIFF* t = TIFFOpen(file.c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  std::vector<uint8_t> row(size_t{page.width} * samples);
  bool ok = true;
  for (uint32_t y = 0; y < page.height && ok; ++y) {
    for (uint32_t x = 0; x < page.width; ++x)
      for (uint16_t s = 0; s < samples; ++s) row[size_t{x} * samples + s] = page.pixel(x, y) ? 0 : 255;
    ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
  }
  ok = ok && TIFFWriteDirectory(t);
  TIFFClose(t);
  return ok;
}

TEST(BilevelPages, UncompressedAndPackBitsStraightIntoTheDib) {
  codrel_jpeg_test::TempFolder tmp;
  for (uint32_t width : {1u, 7u, 8u, 61u, 301u}) {
    const bilevel_page page = codrel_test::make_test_page(width, 23, width);
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_PACKBITS})
      for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK})
        for (uint16_t fill_order : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB})
          for (uint32_t rows_per_strip : {0u, 4u}) {
            SCOPED_TRACE(testing::Message() << width << " " << compression << " " << photometric << " " << fill_order
                                            << " " << rows_per_strip);
            codrel_test::libtiff_options o;
            o.compression = compression;
            o.photometric = photometric;
            o.fill_order = fill_order;
            o.rows_per_strip = rows_per_strip;
            const std::string file = tmp.path("page.tif");
            ASSERT_TRUE(codrel_test::write_libtiff_file(file, {page}, o));
            Dib dib(QxDecompImage(file.c_str(), 1, 0));
            ASSERT_TRUE(dib);
            EXPECT_EQ(dib.info().BitsPerPixel, 1);
            const black_image got = black_of(dib);
            EXPECT_EQ(codrel_test::first_difference(got, codrel_test::page_black(page, photometric == 0)), -1);
            EXPECT_EQ(codrel_test::first_difference(got, libtiff_black(file)), -1);
            // The padding bits of every row stay white.
            for (int y = 0; y < dib.info().Height; ++y) {
              const auto row = dib.row(y);
              const uint32_t pad = 8 - width % 8;
              if (pad != 8) {
                EXPECT_EQ(row[(width - 1) / 8] & ((1u << pad) - 1), (1u << pad) - 1) << y;
              }
            }
          }
  }
}

// Orientation 1 to 8 gives what a viewer shows of the stored page, whichever
// decoder reads the page: Codrel's own (fax, bilevel LZW) or Tifjar's.
TEST(PageOrientation, EveryOrientationOverEveryPageKind) {
  codrel_jpeg_test::TempFolder tmp;
  const bilevel_page page = codrel_test::make_test_page(29, 13, 4);
  const black_image stored = codrel_test::page_black(page, true);
  struct Kind {
    const char* name;
    std::function<bool(const std::string&, uint16_t)> write;
  };
  auto bilevel = [&](uint16_t compression) {
    return [&page, compression](const std::string& file, uint16_t orientation) {
      codrel_test::libtiff_options o;
      o.compression = compression;
      o.orientation = orientation;
      o.rows_per_strip = 5;
      return codrel_test::write_libtiff_file(file, {page}, o);
    };
  };
  const Kind kinds[] = {
      {"uncompressed 1-bit", bilevel(COMPRESSION_NONE)},
      {"PackBits 1-bit", bilevel(COMPRESSION_PACKBITS)},
      {"LZW 1-bit", bilevel(COMPRESSION_LZW)},
      {"Group 4", bilevel(COMPRESSION_CCITTFAX4)},
      {"Group 3", bilevel(COMPRESSION_CCITTFAX3)},
      {"uncompressed gray",
       [&page](const std::string& f, uint16_t o) { return write_byte_page(f, page, 1, COMPRESSION_NONE, o); }},
      {"LZW RGB", [&page](const std::string& f, uint16_t o) { return write_byte_page(f, page, 3, COMPRESSION_LZW, o); }},
  };
  for (const Kind& kind : kinds)
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(testing::Message() << kind.name << ", Orientation " << orientation);
      const std::string file = tmp.path("oriented.tif");
      ASSERT_TRUE(kind.write(file, orientation));
      Dib dib(QxDecompImage(file.c_str(), 1, 0));
      ASSERT_TRUE(dib);
      EXPECT_EQ(codrel_test::first_difference(black_of(dib), displayed(stored, orientation)), -1);
    }
}

// An RGBA page whose alpha is unassociated keeps its colours as stored,
// whatever the alpha; associated alpha is stored multiplied already.
TEST(PageAlpha, UnassociatedAlphaKeepsTheStoredColours) {
  codrel_jpeg_test::TempFolder tmp;
  const uint32_t w = 6, h = 3;
  for (uint16_t kind : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA}) {
    SCOPED_TRACE(kind);
    const std::string file = tmp.path("rgba.tif");
    TIFF* t = TIFFOpen(file.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    auto colour = [](uint32_t x, uint32_t y) {
      return std::array<uint8_t, 4>{uint8_t(40 * x + 10), uint8_t(200 - 50 * y), uint8_t(30 + 20 * x + 7 * y),
                                    uint8_t(x * 51)};  // alpha 0, 51, ... 255
    };
    for (uint32_t y = 0; y < h; ++y) {
      std::vector<uint8_t> row;
      for (uint32_t x = 0; x < w; ++x) {
        const auto c = colour(x, y);
        row.insert(row.end(), c.begin(), c.end());
      }
      ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
    }
    TIFFClose(t);
    Dib dib(QxDecompImage(file.c_str(), 1, 0));
    ASSERT_TRUE(dib);
    ASSERT_EQ(dib.info().BitsPerPixel, 24);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const auto c = colour(x, y);
        EXPECT_EQ(dib.pixel(int(x), int(y)), uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2]) << x << "," << y;
      }
  }
}

}  // namespace
