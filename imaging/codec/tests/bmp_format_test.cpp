// BMP reading, information and writing, against ImageMagick's files and
// pixels and against small files built here.
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include "../src/simple_formats.h"
#include "format_fixtures.h"

namespace {

using codrel::bmp_image_info;
using codrel::read_bmp;
using codrel::write_bmp;

// A BMP file: headers, the given palette entries (0x00RRGGBB), `gap` spare
// bytes, then the rows (bottom row first, as given).
struct bmp_spec {
  int32_t width = 1;
  int32_t height = 1;
  int bits = 8;
  std::vector<uint32_t> palette;
  std::string rows;
  uint32_t info_size = 40;
  uint32_t compression = 0;
  uint32_t clr_used = 0;
  int32_t ppm_x = 11811;
  int gap = 0;
};

std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

std::string make_bmp(const bmp_spec& b) {
  const uint32_t offset = 54 + 4 * static_cast<uint32_t>(b.palette.size()) + b.gap;
  std::string s = "BM" + le(offset + b.rows.size(), 4) + le(0, 4) + le(offset, 4);
  s += le(b.info_size, 4) + le(static_cast<uint32_t>(b.width), 4) + le(static_cast<uint32_t>(b.height), 4) +
       le(1, 2) + le(b.bits, 2) + le(b.compression, 4) + le(0, 4) + le(static_cast<uint32_t>(b.ppm_x), 4) +
       le(0, 4) + le(b.clr_used, 4) + le(0, 4);
  for (uint32_t e : b.palette) s += le(e, 4);
  s += std::string(b.gap, '\x55');
  return s + b.rows;
}

std::vector<uint32_t> gray_ramp(int entries) {
  std::vector<uint32_t> p;
  for (int i = 0; i < entries; ++i) {
    const uint32_t l = static_cast<uint32_t>(i * 255 / (entries - 1));
    p.push_back(l << 16 | l << 8 | l);
  }
  return p;
}

using BmpReadTest = FormatTest;

// ImageMagick's uncompressed files of every depth decode to its pixels; colour
// palettes come out as 24 bits, gray ramps and bilevel files keep their depth.
TEST_F(BmpReadTest, ImageMagickFilesGiveItsPixels) {
  struct Case { const char* name; const char* make; int bits; int32_t color; };
  // ImageMagick picks the depth from the colour count; dithering is off to keep it quick.
  const Case cases[] = {
      {"b1.bmp", "convert -size 13x7 pattern:gray25 -dither None -colors 2 -compress none BMP3:b1.bmp", 1, 1},
      {"b4.bmp", "convert -size 13x7 gradient:red-blue -dither None -colors 12 -compress none BMP3:b4.bmp", 24, 2},
      {"b8.bmp", "convert -size 32x8 gradient:red-blue -swirl 90 -dither None -colors 200 -compress none BMP3:b8.bmp",
       24, 3},
      {"g8.bmp", "convert -size 3x256 gradient: -dither None -colors 256 -compress none BMP3:g8.bmp", 8, 3},
      {"c24.bmp", "convert -size 13x7 gradient:red-blue -type truecolor -density 300 -units PixelsPerInch BMP3:c24.bmp",
       24, 5},
  };
  std::vector<std::string> makes;
  for (const Case& c : cases) makes.push_back(c.make);
  convert_all(makes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rgb_image got = take_dib(read_bmp(path(c.name).c_str()));
    EXPECT_EQ(got.bits, c.bits);
    EXPECT_EQ(max_difference(got, reference(path(c.name))), 0);
    ImageInfo info{};
    bmp_image_info(path(c.name).c_str(), &info);
    EXPECT_EQ(info.Width, got.width);
    EXPECT_EQ(info.Height, got.height);
    EXPECT_EQ(info.iColor, c.color);
    EXPECT_EQ(info.DPIX, info.DPIY);
  }
}

// ImageMagick's default for 8-bit palettes is run-length coded: refused, as
// are other compressions, not decoded to garbage.
TEST_F(BmpReadTest, CompressedFilesGiveNull) {
  sh("convert -size 13x7 plasma:fractal -colors 200 BMP3:rle.bmp");
  EXPECT_EQ(read_bmp(path("rle.bmp").c_str()), nullptr);
  bmp_spec b;
  b.palette = gray_ramp(256);
  b.rows = std::string(4, '\0');
  b.compression = 3;
  EXPECT_EQ(read_bmp(write("bf.bmp", make_bmp(b)).c_str()), nullptr);

  // 24-bit rows of width and height near 2^31: their product is past even 64 bits.
  bmp_spec huge;
  huge.width = 1701998605;
  huge.height = 1953391468;
  huge.bits = 24;
  huge.rows = std::string(16, '\x22');
  EXPECT_EQ(read_bmp(write("huge.bmp", make_bmp(huge)).c_str()), nullptr);
}

// Palettes against the gray ramp, the 1-bit inversion, 4-bit expansion, the
// stored pixel offset, short palettes and rows the file does not hold.
TEST_F(BmpReadTest, PaletteRules) {
  struct Case {
    const char* what;
    bmp_spec spec;
    int bits;               // of the DIB; 0 for null
    std::string first_row;  // the DIB's first bytes of its bottom row
  };
  std::vector<uint32_t> one_off = gray_ramp(256);
  one_off[7] = 0x00FF0000;
  std::vector<uint32_t> two_off = one_off;
  two_off[9] = 0x000000FF;
  std::vector<uint32_t> colors16(16, 0);
  colors16[10] = 0x00102030;
  colors16[11] = 0x00405060;
  colors16[12] = 0x00708090;

  std::vector<Case> cases;
  cases.push_back({"1 bit, white first: inverted", {2, 1, 1, {0xFFFFFF, 0}, std::string("\x0F\x00\x00\x00", 4)},
                   1, std::string("\xF0\xFF\xFF\xFF", 4)});
  cases.push_back({"1 bit, black first: as stored", {2, 1, 1, {0, 0xFFFFFF}, std::string("\x0F\x00\x00\x00", 4)},
                   1, std::string("\x0F\x00\x00\x00", 4)});
  cases.push_back({"8 bit, one entry off the ramp: gray", {2, 1, 8, one_off, std::string("\x07\x09\0\0", 4)}, 8,
                   std::string("\x07\x09", 2)});
  cases.push_back({"8 bit, two entries off: colour", {2, 1, 8, two_off, std::string("\x07\x09\0\0", 4)}, 24,
                   std::string("\x00\x00\xFF\xFF\x00\x00", 6)});
  cases.push_back({"4 bit, 0xAB 0xC0 gives entries 10, 11, 12", {3, 1, 4, colors16, std::string("\xAB\xC0\0\0", 4)},
                   24, std::string("\x30\x20\x10\x60\x50\x40\x90\x80\x70", 9)});
  bmp_spec short_palette{2, 1, 8, {0x00FFFFFF, 0x000000FF}, std::string("\x01\x00\0\0", 4)};
  short_palette.clr_used = 2;
  cases.push_back({"8 bit, 2 entries used", short_palette, 24, std::string("\xFF\x00\x00\xFF\xFF\xFF", 6)});
  bmp_spec gap{2, 1, 24, {}, std::string("\x01\x02\x03\x04\x05\x06\0\0", 8)};
  gap.gap = 10;
  cases.push_back({"rows at the stored offset", gap, 24, std::string("\x01\x02\x03\x04\x05\x06", 6)});
  bmp_spec v5{2, 1, 24, {}, std::string(8, '\0')};
  v5.info_size = 124;
  cases.push_back({"biSize 124", v5, 0, ""});
  cases.push_back({"16 bits", {2, 1, 16, {}, std::string(4, '\0')}, 0, ""});
  cases.push_back({"top-down", {2, -1, 24, {}, std::string(8, '\0')}, 0, ""});
  bmp_spec too_many{2, 1, 1, {0, 0xFFFFFF, 0}, std::string(4, '\0')};
  too_many.clr_used = 3;
  cases.push_back({"more palette entries than 2^bits", too_many, 0, ""});
  cases.push_back({"rows missing", {2, 3, 24, {}, std::string(8, '\0')}, 0, ""});
  cases.push_back({"last row without its padding", {3, 2, 8, gray_ramp(256), std::string("\x01\x02\x03\0\x04\x05\x06", 7)},
                   8, std::string("\x01\x02\x03", 3)});
  cases.push_back({"last row cut inside its pixels", {3, 2, 8, gray_ramp(256), std::string("\x01\x02\x03\0\x04\x05", 6)},
                   0, ""});
  // One byte for a row of 150 million 4-bit colour pixels (a 450 MB DIB).
  cases.push_back({"one wide row cut short", {150000001, 1, 4, colors16, std::string(1, '\x11')}, 0, ""});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HGLOBAL dib = read_bmp(write("case.bmp", make_bmp(c.spec)).c_str());
    if (c.bits == 0) {
      EXPECT_EQ(dib, nullptr);
      if (dib) GlobalFree(dib);
      continue;
    }
    ASSERT_NE(dib, nullptr);
    DibInfoRecord info;
    ASSERT_EQ(CodrelDibInfo(dib, &info), 0);
    EXPECT_EQ(info.BitsPerPixel, c.bits);
    EXPECT_EQ(info.DPIX, 300);
    EXPECT_EQ(info.DPIY, 300);
    const auto* base = static_cast<const uint8_t*>(GlobalLock(dib));
    const int64_t bottom = info.BitsOffset;  // the bottom row comes first
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(base + bottom), c.first_row.size()), c.first_row);
    GlobalUnlock(dib);
    GlobalFree(dib);
  }
}

TEST_F(BmpReadTest, InformationOfOtherHeadersStaysZero) {
  bmp_spec v5{2, 1, 24, {}, std::string(8, '\0')};
  v5.info_size = 124;
  ImageInfo info{};
  bmp_image_info(write("v5.bmp", make_bmp(v5)).c_str(), &info);
  EXPECT_EQ(info.Width, 0);
  EXPECT_EQ(info.iColor, 0);
  bmp_image_info(path("missing.bmp").c_str(), &info);
  EXPECT_EQ(info.Width, 0);
}

using BmpWriteTest = FormatTest;

// A 24-bit 10 x 10 DIB is 54 + 320 bytes; DIBs of every depth come back
// through ImageMagick and through the reader with their pixels.
TEST_F(BmpWriteTest, WritesEveryDepth) {
  HGLOBAL dib = CodrelMakeDib(10, 10, 24, 300, 150);
  ASSERT_EQ(write_bmp(dib, path("w.bmp").c_str()), 0);
  GlobalFree(dib);
  const std::string bytes = read(path("w.bmp"));
  ASSERT_EQ(bytes.size(), 374u);
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<uint8_t>(bytes[10]), 54);
  // Both resolutions are the DIB's horizontal one.
  EXPECT_EQ(bytes.substr(38, 4), bytes.substr(42, 4));

  for (int bits : {1, 4, 8, 24}) {
    SCOPED_TRACE(bits);
    // A patterned DIB of this depth with the gray ramp.
    HGLOBAL in = CodrelMakeDib(11, 5, bits, 200, 200);
    ASSERT_NE(in, nullptr);
    DibInfoRecord info;
    ASSERT_EQ(CodrelDibInfo(in, &info), 0);
    auto* base = static_cast<uint8_t*>(GlobalLock(in));
    for (int32_t i = 0; i < info.Height * info.BytesPerRow; ++i) base[info.BitsOffset + i] = static_cast<uint8_t>(i * 37 + 11);
    GlobalUnlock(in);
    const std::string out = path("out" + std::to_string(bits) + ".bmp");
    ASSERT_EQ(write_bmp(in, out.c_str()), 0);
    const rgb_image written = take_dib(in);
    EXPECT_EQ(max_difference(written, reference(out)), 0);
    const rgb_image back = take_dib(read_bmp(out.c_str()));
    EXPECT_EQ(back.bits, bits);
    EXPECT_EQ(max_difference(written, back), 0);
  }
}

TEST_F(BmpWriteTest, Failures) {
  EXPECT_EQ(write_bmp(nullptr, path("x.bmp").c_str()), 22001);
  HGLOBAL dib = CodrelMakeDib(10, 10, 24, 300, 300);
  EXPECT_EQ(write_bmp(dib, path("no/such/folder/x.bmp").c_str()), 22003);

  // A write that fails part way (the file-size limit) gives 22003 and leaves no file.
  const std::string target = path("limited.bmp");
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(write_bmp(dib, target.c_str()) == 22003 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(target));
  GlobalFree(dib);
}

}  // namespace
