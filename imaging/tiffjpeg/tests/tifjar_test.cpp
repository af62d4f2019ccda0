// Tifjar: pages loaded through libtiff's RGBA reader at each depth, pages by
// number and by directory offset, and JPEG-compressed saves read back by
// libtiff, tiffinfo and ImageMagick. Fixtures are written by the tests with
// libtiff and ImageMagick.
#include "tiffjpeg/tifjar.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/codrel.h"
#include "machine/testing.h"

namespace fs = std::filesystem;

namespace {

// Checks Tifjar's TIFF loads and saves against libtiff and ImageMagick. The load tests write a
// page into the test's own folder, load it as a DIB and compare it with the samples written or
// with libtiff's decoding of the same file. The save tests go the other way: they paint a DIB,
// save it and decode the file with libtiff. Loaded DIBs are held in a Dib, which frees the handle
// when it leaves scope. DIB rows lie bottom row first, so the comparisons either flip the row
// index or build the expected picture in stored order.
struct Dib {
  HGLOBAL h = nullptr;
  explicit Dib(HGLOBAL handle) : h(handle) {}
  ~Dib() {
    if (h) GlobalFree(h);
  }
  // A failed read only marks the test as failed; the caller then gets whatever the zeroed record
  // holds.
  DibInfoRecord info() const {
    DibInfoRecord i{};
    EXPECT_EQ(CodrelDibInfo(h, &i), 0);
    return i;
  }
  // Copy of row y counted from the top.
  std::vector<uint8_t> row(int y) const {
    DibInfoRecord i = info();
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    // Row 0 is the last one stored: with Height 5, y = 0 skips 4 rows past BitsOffset and y = 4
    // skips none.
    const uint8_t* r = p + i.BitsOffset + size_t(i.Height - 1 - y) * i.BytesPerRow;
    // The copy includes the padding bytes, and it is taken before the unlock because the pointer
    // is valid only while the block is locked.
    std::vector<uint8_t> out(r, r + i.BytesPerRow);
    GlobalUnlock(h);
    return out;
  }
};

class TifjarTest : public ::testing::Test {
 protected:
  TifjarTest() {
    // The process id and the test name together keep tests that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("tifjar-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  ~TifjarTest() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Gives 0 when the command succeeds. The command goes through the shell, so callers put quotes
// around file paths.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Writes one directory of `tif`: 8-bit samples, top row first.
void write_page(TIFF* tif, uint32_t w, uint32_t h, uint16_t spp, uint16_t photometric, uint16_t compression,
                const std::vector<uint8_t>& px, float xres = 300, float yres = 300) {
  // The tags have to be set before the first scanline, because libtiff fixes the page layout when
  // writing starts. `px` must hold w * h * spp bytes.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, xres);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, yres);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
  for (uint32_t y = 0; y < h; ++y)
    TIFFWriteScanline(tif, const_cast<uint8_t*>(px.data()) + size_t(y) * w * spp, y, 0);
  // Ends this page, so another call on the same open file adds a second one.
  TIFFWriteDirectory(tif);
}

// Samples wrap modulo 256. Pixel (4, 2) of a one-sample page is 4 * 16 + 2 * 3 = 70, and each
// further sample of a pixel adds 50.
std::vector<uint8_t> ramp(uint32_t w, uint32_t h, uint16_t spp) {
  std::vector<uint8_t> px(size_t(w) * h * spp);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint16_t c = 0; c < spp; ++c) px[(size_t(y) * w + x) * spp + c] = uint8_t(x * 16 + y * 3 + c * 50);
  return px;
}

// A gray page whose first pixel is 255 and the rest the ramp, at 200 x 100 dpi.
TEST_F(TifjarTest, LoadAtEachDepth) {
  const std::string file = path("gray.tif");
  std::vector<uint8_t> px = ramp(13, 5, 1);
  // The ramp peaks at 12 * 16 + 4 * 3 = 204 on this page, so this is its only 255. The 254 beside
  // it shows that the 1-bit load turns even the next lower level black.
  px[0] = 255;
  px[1] = 254;
  TIFF* tif = TIFFOpen(file.c_str(), "w");
  write_page(tif, 13, 5, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, px, 200, 100);
  TIFFClose(tif);

  Dib d8(qxTiffLoad(file.c_str(), 1, 0, 8));
  ASSERT_TRUE(d8.h);
  DibInfoRecord i = d8.info();
  EXPECT_EQ(i.Width, 13);
  EXPECT_EQ(i.Height, 5);
  EXPECT_EQ(i.BitsPerPixel, 8);
  // The two resolutions differ so that swapped axes would show.
  EXPECT_EQ(i.DPIX, 200);
  EXPECT_EQ(i.DPIY, 100);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 13; ++x) ASSERT_EQ(d8.row(y)[x], px[y * 13 + x]);

  Dib d24(qxTiffLoad(file.c_str(), 1, 0, 24));
  ASSERT_TRUE(d24.h);
  // Pixel (4, 2) is 70 in the file; blue at offset 0 and red at offset 2 must both carry it.
  EXPECT_EQ(d24.row(2)[3 * 4 + 0], px[2 * 13 + 4]);
  EXPECT_EQ(d24.row(2)[3 * 4 + 2], px[2 * 13 + 4]);

  // 4 bits: the low nibble of each value, first pixel high; an odd last pixel leaves the low half 0.
  Dib d4(qxTiffLoad(file.c_str(), 1, 0, 4));
  ASSERT_TRUE(d4.h);
  for (int y = 0; y < 5; ++y) {
    const auto r = d4.row(y);
    // Even pixels sit in the high half of a byte and odd ones in the low half. The first two, 255
    // and 254, give the byte 0xFE.
    for (int x = 0; x < 13; ++x) ASSERT_EQ((x % 2 ? r[x / 2] : r[x / 2] >> 4) & 0x0F, px[y * 13 + x] & 0x0F);
    // Pixel 12 takes the high half of byte 6, and there is no pixel 13 for the low half.
    EXPECT_EQ(r[6] & 0x0F, 0);
  }

  // 1 bit (0 means 1): only 255 stays white; bits past the width stay 1.
  for (int32_t bits : {1, 0}) {
    Dib d1(qxTiffLoad(file.c_str(), 1, 0, bits));
    ASSERT_TRUE(d1.h);
    // A request for 0 bits must also report a depth of 1.
    EXPECT_EQ(d1.info().BitsPerPixel, 1);
    const auto top = d1.row(0);
    EXPECT_EQ(top[0], 0x80);  // pixel 0 white, 1..7 black
    EXPECT_EQ(top[1], 0x07);  // pixels 8..12 black, padding bits set
  }

  // A null handle is the answer to a depth that is not offered, a page past the last, page 0, a
  // missing file and a null path.
  EXPECT_EQ(qxTiffLoad(file.c_str(), 1, 0, 16), nullptr);
  EXPECT_EQ(qxTiffLoad(file.c_str(), 2, 0, 8), nullptr);
  EXPECT_EQ(qxTiffLoad(file.c_str(), 0, 0, 8), nullptr);
  EXPECT_EQ(qxTiffLoad(path("missing.tif").c_str(), 1, 0, 8), nullptr);
  EXPECT_EQ(qxTiffJpegLoad(nullptr, 1, 0), nullptr);
}

// One page layout written by libtiff for the comparison with its RGBA reader.
struct Layout {
  // Shown through SCOPED_TRACE with a failed check, to tell which layout was being read.
  const char* name;
  uint32_t width, height;
  uint16_t bits, samples, photometric, compression;
  // The members from here on have defaults, so a table entry may stop after the compression.
  // Entries are positional, so setting a later member means writing out those before it.
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t extra = 0xFFFF;       // the kind of the last sample when it is extra; none when 0xFFFF
  uint32_t rows_per_strip = 0;   // 0: the whole page in one strip
  uint32_t tile = 0;             // tile width and length; 0: strips
  uint16_t orientation = ORIENTATION_TOPLEFT;
  bool wide_colour_map = false;  // colour map levels up to 65535, else up to 255
};

// Writes one page of repeatable pseudo-random samples in the given layout. Gives false if the file
// cannot be opened or a write fails; once opened, the file is closed either way.
bool write_layout(const std::string& file, const Layout& l) {
  TIFF* tif = TIFFOpen(file.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, l.orientation);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
  if (l.extra != 0xFFFF) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &l.extra);
  // With JPEGCOLORMODE_RGB libtiff takes RGB rows and does the YCbCr conversion and the 2 x 2
  // subsampling itself. The colour mode tag belongs to the JPEG codec, so it can be set only after
  // the compression.
  if (l.photometric == PHOTOMETRIC_YCBCR && l.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  std::vector<uint16_t> map[3];
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    // libtiff takes a map with no level above 255 as an 8-bit map and otherwise scales 16-bit
    // levels down, so the two ranges exercise different conversions.
    const uint16_t top = l.wide_colour_map ? 65535 : 255;
    // The factor c + 3 and the offset 11 * c make the three channels differ. For v = 1 the red
    // level is 7919 * 3 = 23757 in a wide map, and 23757 % 256 = 205 in a narrow one.
    for (int c = 0; c < 3; ++c)
      for (uint32_t v = 0; v < (1u << l.bits); ++v)
        map[c].push_back(uint16_t((v * 7919u * (c + 3) + 11 * c) % (top + 1u)));
    TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  // The fixed start makes each layout's samples the same on every run. `fill` advances the seed
  // across calls, so successive rows and tiles differ.
  uint32_t seed = 12345u + l.width * 31 + l.bits;
  auto fill = [&](std::vector<uint8_t>& b) {
    for (uint8_t& v : b) {
      seed = seed * 1103515245u + 12345u;
      // Bits 16 to 23 are used because the low bits of such a generator repeat after short
      // periods.
      v = uint8_t(seed >> 16);
    }
    // Runs of equal values, so that the coders have something to shorten.
    for (size_t i = 1; i < b.size(); ++i)
      if ((i / 7) % 3 == 0) b[i] = b[i - 1];
  };
  bool ok = true;
  if (l.tile) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
    // TIFFTileSize depends on the tile tags set just above. Tiles at the right and bottom edges
    // are full size too: a 40 x 35 page with 16 x 16 tiles has 3 x 3 of them.
    std::vector<uint8_t> buffer(static_cast<size_t>(TIFFTileSize(tif)));
    for (uint32_t t = 0; t < TIFFNumberOfTiles(tif) && ok; ++t) {
      fill(buffer);
      ok = TIFFWriteEncodedTile(tif, t, buffer.data(), tmsize_t(buffer.size())) >= 0;
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rows_per_strip ? l.rows_per_strip : l.height);
    // The scanline size follows from the tags already set; with separate planes it covers one
    // sample per pixel.
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    // Separate planes are written one after the other, all rows of a sample before the next
    // sample; contiguous samples need a single pass.
    const uint16_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    for (uint16_t s = 0; s < planes && ok; ++s)
      for (uint32_t y = 0; y < l.height && ok; ++y) {
        fill(line);
        ok = TIFFWriteScanline(tif, line.data(), y, s) >= 0;
      }
  }
  ok = ok && TIFFWriteDirectory(tif);
  TIFFClose(tif);
  return ok;
}

// The page as libtiff's whole-page RGBA reader gives it, rows as stored and
// unassociated alpha taken as associated, reduced to a DIB of `bits` per
// pixel: the bytes of each row, bottom row first, padding as the DIB keeps it.
std::vector<uint8_t> rgba_reference(const std::string& file, int32_t bits, int32_t bytes_per_row) {
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  if (!tif) return {};
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  // This changes only the open handle, not the file. The RGBA reader puts the bottom row first, so
  // with a top-left orientation raster row 0 is the last stored row, as in a DIB, and columns are
  // not mirrored.
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  uint16_t count = 0;
  const uint16_t* kinds = nullptr;
  // Left as unassociated, the alpha would make libtiff multiply the RGB colours by it; marked as
  // associated, the colours come through as stored.
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count == 1 && kinds[0] == EXTRASAMPLE_UNASSALPHA) {
    const uint16_t associated = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &associated);
  }
  std::vector<uint32_t> raster(size_t(w) * h);
  const bool read = TIFFReadRGBAImage(tif, w, h, raster.data(), 0);
  TIFFClose(tif);
  if (!read) return {};
  // Starting from 0xFF gives the padding its expected value and lets the 1-bit case simply clear
  // the black pixels.
  std::vector<uint8_t> out(size_t(bytes_per_row) * h, 0xFF);
  for (uint32_t k = 0; k < h; ++k) {
    uint8_t* dst = out.data() + size_t(k) * bytes_per_row;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t p = raster[size_t(k) * w + x];
      switch (bits) {
        // The depths below 24 take the red channel alone, for colour pages too; no luminance is
        // computed.
        case 8: dst[x] = uint8_t(TIFFGetR(p)); break;
        case 24:
          dst[3 * x] = uint8_t(TIFFGetB(p));
          dst[3 * x + 1] = uint8_t(TIFFGetG(p));
          dst[3 * x + 2] = uint8_t(TIFFGetR(p));
          break;
        case 4:
          // The even pixel assigns the whole byte, which clears the 0xFF in the low half, and the
          // odd pixel then adds its bits. The pixels must therefore be visited from left to right.
          if (x % 2 == 0) dst[x / 2] = uint8_t((TIFFGetR(p) & 0x0F) << 4);
          else dst[x / 2] = uint8_t(dst[x / 2] | (TIFFGetR(p) & 0x0F));
          break;
        case 1:
          // Only a full 255 stays white. Pixel 10 clears 0x80 >> 2 = 0x20 in byte 1.
          if (TIFFGetR(p) != 255) dst[x / 8] = uint8_t(dst[x / 8] & ~(0x80 >> (x % 8)));
          break;
      }
    }
  }
  return out;
}

// Every layout, at every depth, gives the pixels libtiff's RGBA reader gives,
// whether Tifjar reads it row by row or a band of rows at a time.
TEST_F(TifjarTest, PixelsAsLibtiffRgbaReaderGivesThem) {
  const uint16_t kAssoc = EXTRASAMPLE_ASSOCALPHA, kUnassoc = EXTRASAMPLE_UNASSALPHA;
  // Widths that are not multiples of 8, such as 37 or 29, leave partly filled bytes at 1 bit and
  // so test the row ends as well.
  const Layout layouts[] = {
      {"grey 8", 37, 23, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0xFFFF, 5},
      {"grey 8 min-is-white lzw", 37, 23, 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW},
      {"grey 4 deflate", 31, 9, 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 0xFFFF,
       4},
      {"grey 2 min-is-white", 29, 7, 2, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},
      {"grey 1", 29, 7, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS},
      {"grey 8 unassociated alpha", 19, 11, 8, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
       kUnassoc},
      {"grey 16", 19, 11, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
      {"palette 8 wide map", 33, 12, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0xFFFF, 0, 0,
       ORIENTATION_TOPLEFT, true},
      {"palette 8 narrow map", 33, 12, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE},
      {"palette 4 wide map", 33, 12, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0xFFFF, 0, 0,
       ORIENTATION_TOPLEFT, true},
      {"palette 2", 17, 5, 2, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS},
      {"rgb 8", 21, 13, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, 0xFFFF, 4},
      {"rgb 8 unassociated alpha", 21, 13, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG, kUnassoc},
      {"rgb 8 associated alpha", 21, 13, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_CONTIG, kAssoc},
      {"rgb 8 separate planes", 21, 13, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_SEPARATE, 0xFFFF, 3},
      {"rgb 16", 21, 13, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE},
      {"rgb 8 tiles", 40, 35, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_CONTIG, 0xFFFF, 0, 16},
      {"grey 8 tiles", 40, 35, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0xFFFF, 0, 16},
      {"cmyk 8", 21, 13, 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE},
      {"ycbcr jpeg", 45, 40, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, PLANARCONFIG_CONTIG, 0xFFFF, 16},
      {"grey jpeg", 45, 40, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG, PLANARCONFIG_CONTIG, 0xFFFF, 16},
      {"rgb 8 bottom-right", 21, 13, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0xFFFF, 0, 0,
       ORIENTATION_BOTRIGHT},
      {"tiles left-bottom", 40, 35, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG, 0xFFFF, 0, 16,
       ORIENTATION_LEFTBOT},
      // One strip of more rows than a band holds: read in two bands.
      {"ycbcr jpeg, one large strip", 2050, 2080, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    // Each layout overwrites the file of the one before.
    const std::string file = path("layout.tif");
    ASSERT_TRUE(write_layout(file, l));
    for (int32_t bits : {1, 4, 8, 24}) {
      SCOPED_TRACE(bits);
      Dib d(qxTiffLoad(file.c_str(), 1, 0, bits));
      ASSERT_TRUE(d.h);
      const DibInfoRecord i = d.info();
      ASSERT_EQ(i.Width, int32_t(l.width));
      ASSERT_EQ(i.Height, int32_t(l.height));
      ASSERT_EQ(i.BitsPerPixel, bits);
      // The reference borrows the row length of the DIB under test, so both buffers can be
      // compared byte by byte, padding included.
      const std::vector<uint8_t> expected = rgba_reference(file, bits, i.BytesPerRow);
      // A reference that could not be read is empty, and this stops the test before the comparison
      // runs past its end.
      ASSERT_EQ(expected.size(), size_t(i.BytesPerRow) * l.height);
      const auto* p = static_cast<const uint8_t*>(GlobalLock(d.h)) + i.BitsOffset;
      // The full size stands for "no difference". Keeping only the first mismatch gives one
      // message per depth instead of one per byte.
      size_t first_difference = expected.size();
      for (size_t k = 0; k < expected.size() && first_difference == expected.size(); ++k)
        if (p[k] != expected[k]) first_difference = k;
      GlobalUnlock(d.h);
      // With rows of 40 bytes, a first difference at 85 is reported as row 2 from the bottom, byte
      // 5.
      const size_t row_bytes = size_t(i.BytesPerRow);
      EXPECT_EQ(first_difference, expected.size())
          << "row " << first_difference / row_bytes << " from the bottom, byte " << first_difference % row_bytes;
    }
  }
}

TEST_F(TifjarTest, PageByNumberAndByOffset) {
  const std::string file = path("two.tif");
  TIFF* tif = TIFFOpen(file.c_str(), "w");
  write_page(tif, 8, 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, std::vector<uint8_t>(32, 10));
  write_page(tif, 6, 3, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, ramp(6, 3, 3));
  TIFFClose(tif);
  tif = TIFFOpen(file.c_str(), "r");
  // TIFFOpen has already read the first directory, so one step reaches the second, whose file
  // offset is then noted.
  TIFFReadDirectory(tif);
  const auto second = static_cast<int32_t>(TIFFCurrentDirOffset(tif));
  TIFFClose(tif);

  Dib by_number(qxTiffJpegLoad(file.c_str(), 2, 0));
  // The page number here is 1, yet the second page must come back: a directory offset other than 0
  // takes precedence over the number.
  Dib by_offset(qxTiffJpegLoad(file.c_str(), 1, second));
  ASSERT_TRUE(by_number.h && by_offset.h);
  // This load takes no depth; the page decides it, 24 bits for the RGB page and 8 for the grey
  // one.
  EXPECT_EQ(by_number.info().BitsPerPixel, 24);
  EXPECT_EQ(by_number.info().Width, 6);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(by_number.row(y), by_offset.row(y));
  Dib first(qxTiffJpegLoad(file.c_str(), 1, 0));
  ASSERT_TRUE(first.h);
  EXPECT_EQ(first.info().BitsPerPixel, 8);
  // The file has two pages, so page 3 gives no handle.
  EXPECT_EQ(qxTiffJpegLoad(file.c_str(), 3, 0), nullptr);
  EXPECT_EQ(qxTiffJpegLoad(file.c_str(), 1, 3), nullptr);  // no directory there
}

// A JPEG-compressed RGB page from ImageMagick: 24 bits, blue first, libtiff's pixels.
TEST_F(TifjarTest, JpegPageFromImageMagick) {
  const std::string file = path("rgb_jpeg.tif");
  // The gradient runs from red in the top row to blue in the bottom row, so a flipped picture or
  // swapped channels would show.
  ASSERT_EQ(run("convert -size 40x24 gradient:red-blue -compress JPEG -quality 90 '" + file + "'"), 0);
  Dib d(qxTiffJpegLoad(file.c_str(), 1, 0));
  ASSERT_TRUE(d.h);
  ASSERT_EQ(d.info().BitsPerPixel, 24);
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  std::vector<uint32_t> raster(40 * 24);
  // The top-left orientation makes raster row 0 the top row, to match Dib::row.
  ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, 40, 24, raster.data(), ORIENTATION_TOPLEFT, 0));
  TIFFClose(tif);
  for (int y = 0; y < 24; ++y) {
    const auto r = d.row(y);
    for (int x = 0; x < 40; ++x) {
      const uint32_t p = raster[y * 40 + x];
      // The match must be exact even though JPEG is lossy, because both sides decode the same
      // compressed data.
      ASSERT_EQ(r[3 * x + 0], TIFFGetB(p));
      ASSERT_EQ(r[3 * x + 1], TIFFGetG(p));
      ASSERT_EQ(r[3 * x + 2], TIFFGetR(p));
    }
  }
  EXPECT_GT(d.row(0)[2], 200);  // red at the top
  EXPECT_GT(d.row(23)[0], 200);  // blue at the bottom
}

// A DIB painted with a ramp; 24-bit pixels are (b, g, r) from their position.
HGLOBAL painted(int w, int h, int bits, int dpi_x, int dpi_y) {
  // The caller owns the returned handle. Depths other than 8 and 24 keep the pixels that
  // CodrelMakeDib gave them.
  HGLOBAL dib = CodrelMakeDib(w, h, bits, dpi_x, dpi_y);
  DibInfoRecord i{};
  CodrelDibInfo(dib, &i);
  auto* p = static_cast<uint8_t*>(GlobalLock(dib)) + i.BitsOffset;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = p + size_t(h - 1 - y) * i.BytesPerRow;
    for (int x = 0; x < w; ++x) {
      if (bits == 8) {
        // At 101 x 51 the largest value is 100 * 2 + 50 = 250, so nothing wraps and the ramp stays
        // smooth, which keeps the JPEG loss small.
        row[x] = uint8_t(x * 2 + y);
      } else if (bits == 24) {
        row[3 * x + 0] = uint8_t(x * 2);
        row[3 * x + 1] = uint8_t(y * 4);
        row[3 * x + 2] = uint8_t(255 - x * 2);
      }
    }
  }
  GlobalUnlock(dib);
  return dib;
}

// `bits` and `type` go into the save; `photometric` and `width` are what the saved file must
// report.
struct SaveCase {
  int bits, type;
  uint16_t photometric;
  uint32_t width;
};

TEST_F(TifjarTest, SavesReadBackByLibtiffTiffinfoAndImageMagick) {
  const SaveCase cases[] = {
      {8, tifjar::kSaveGray, PHOTOMETRIC_MINISBLACK, 101},
      {24, tifjar::kSaveRgb, PHOTOMETRIC_RGB, 101},
      {24, tifjar::kSaveYCbCr, PHOTOMETRIC_YCBCR, 101},  // the odd last column kept
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.type);
    const std::string file = path("save" + std::to_string(k.type) + ".tif");
    Dib src(painted(101, 51, k.bits, 200, 150));
    ASSERT_EQ(qxTiffJpegSave(src.h, file.c_str(), k.type, 95), 0);
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    ASSERT_TRUE(tif);
    uint32_t w = 0, h = 0;
    uint16_t compression = 0, photometric = 0;
    float xres = 0, yres = 0;
    char* software = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
    // The string belongs to libtiff, so it is checked before TIFFClose.
    TIFFGetField(tif, TIFFTAG_SOFTWARE, &software);
    EXPECT_EQ(w, k.width);
    EXPECT_EQ(h, 51u);
    EXPECT_EQ(compression, COMPRESSION_JPEG);
    EXPECT_EQ(photometric, k.photometric);
    EXPECT_EQ(xres, 200);
    EXPECT_EQ(yres, 150);
    ASSERT_TRUE(software);
    EXPECT_STREQ(software, "Ardex Compression Version 1.1");
    // The picture comes back within JPEG's loss, top row first.
    std::vector<uint32_t> raster(size_t(w) * h);
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0));
    TIFFClose(tif);
    const auto* p = static_cast<uint8_t*>(GlobalLock(src.h));
    DibInfoRecord i = src.info();
    // The largest error over all pixels and channels, in levels of 0 to 255.
    int worst = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Flips the row: the top row of a 51-row picture is stored row 50.
        const uint8_t* s = p + i.BitsOffset + size_t(h - 1 - y) * i.BytesPerRow;
        const uint32_t q = raster[y * w + x];
        if (k.bits == 8) {
          // A grey page decodes to equal red, green and blue, so one channel is enough.
          worst = std::max(worst, std::abs(int(TIFFGetR(q)) - s[x]));
        } else {
          worst = std::max(worst, std::abs(int(TIFFGetB(q)) - s[3 * x]));
          worst = std::max(worst, std::abs(int(TIFFGetG(q)) - s[3 * x + 1]));
          worst = std::max(worst, std::abs(int(TIFFGetR(q)) - s[3 * x + 2]));
        }
      }
    GlobalUnlock(src.h);
    EXPECT_LE(worst, 24);
    // The two tools need only accept the file: an exit status of 0 is checked, not their output.
    EXPECT_EQ(run("tiffinfo '" + file + "'"), 0);
    EXPECT_EQ(run("identify '" + file + "'"), 0);
  }
}

TEST_F(TifjarTest, RefusedSavesLeaveNoFile) {
  struct Case {
    int bits, type, expected;
  };
  // Source depths of 1 and 4 bits give 2. A depth of 8 or 24 with a type meant for the other gives
  // 3.
  for (const Case k : {Case{1, 8, 2}, Case{4, 9, 2}, Case{8, 9, 3}, Case{8, 10, 3}, Case{24, 8, 3}}) {
    const std::string file = path("refused.tif");
    Dib d(CodrelMakeDib(9, 9, k.bits, 300, 300));
    EXPECT_EQ(qxTiffJpegSave(d.h, file.c_str(), k.type, 75), k.expected) << k.bits << " " << k.type;
    // The cases share one path, so a file left by any of them would be noticed here.
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_EQ(qxTiffJpegSave(nullptr, path("null.tif").c_str(), 9, 75), 1);
  Dib d(CodrelMakeDib(9, 9, 24, 300, 300));
  // Depth and type are acceptable here, so the failure comes from the folder that does not exist.
  EXPECT_EQ(qxTiffJpegSave(d.h, path("no-folder/x.tif").c_str(), 9, 75), 6);
}

// Windows paths resolve through the machine's drive map.
TEST_F(TifjarTest, WindowsPathsResolveThroughTheMachine) {
  machine::test::ScopedMachine m;
  Dib d(painted(16, 16, 24, 300, 300));
  // The ".." cancels "Scans", a folder this test does not create, and the file lands in the root
  // of the drive.
  ASSERT_EQ(qxTiffJpegSave(d.h, "C:\\Scans\\..\\page.tif", tifjar::kSaveRgb, 80), 0);
  EXPECT_TRUE(fs::exists(m.Host("C:\\page.tif")));
  // Drive letter and name are in the other case than at the save, and must still find the same
  // file.
  Dib back(qxTiffJpegLoad("c:\\PAGE.TIF", 1, 0));
  ASSERT_TRUE(back.h);
  EXPECT_EQ(back.info().Width, 16);
}

}  // namespace
