// Binary PNM and PCX reading and information, against ImageMagick's files and
// pixels and against small files built here.
#include "../src/simple_formats.h"
#include "format_fixtures.h"

namespace {

using codrel::pcx_image_info;
using codrel::pnm_image_info;
using codrel::read_pcx;
using codrel::read_pnm;

// The DIB's geometry and its bottom-up pixel bytes (null DIB: bits 0).
struct dib_bytes {
  DibInfoRecord info{};
  std::string bits;
};

// Takes over the handle: it is freed whether or not CodrelDibInfo succeeds, so a caller must not
// use it afterwards. A null handle returns early with a zeroed record and empty bits, which is
// what the case tables expect when a reader gives no DIB.
dib_bytes take_bytes(HGLOBAL dib) {
  dib_bytes r;
  if (!dib) return r;
  if (CodrelDibInfo(dib, &r.info) == 0) {
    const auto* base = static_cast<const char*>(GlobalLock(dib));
    // Copies whole rows with their padding, so the expected strings must spell the padding out. A
    // 3 x 2 DIB of 8 bits has 4-byte rows and gives 8 bytes, with 0xFF closing each row.
    r.bits.assign(base + r.info.BitsOffset, static_cast<size_t>(r.info.Height) * r.info.BytesPerRow);
    GlobalUnlock(dib);
  }
  GlobalFree(dib);
  return r;
}

// Concatenation by appending: g++ 12 warns falsely on some temporary chains.
std::string join(std::initializer_list<std::string> parts) {
  std::string s;
  for (const std::string& p : parts) s.append(p);
  return s;
}

using PnmTest = FormatTest;

TEST_F(PnmTest, ImageMagickFilesGiveItsPixels) {
  struct Case { const char* name; int bits; int32_t color; };
  const Case cases[] = {{"a.pbm", 1, 1}, {"a.pgm", 8, 3}, {"a.ppm", 24, 5}};
  sh("convert -size 13x7 gradient:red-blue -swirl 90 -depth 8 src.ppm");
  convert_each("src.ppm", {{"-monochrome", "a.pbm"},
                           {"-colorspace gray -depth 8", "a.pgm"},
                           {"-colorspace gray -depth 16", "deep.pgm"}});
  // The reader gives no DIB for 16-bit samples, so this file stays out of the case table.
  EXPECT_EQ(read_pnm(path("deep.pgm").c_str()), nullptr);
  sh("cp src.ppm a.ppm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HGLOBAL dib = read_pnm(path(c.name).c_str());
    DibInfoRecord info{};
    ASSERT_EQ(CodrelDibInfo(dib, &info), 0);
    // The DIB carries 96 DPI although a PNM header holds no resolution; pnm_image_info reports 0
    // for the same file, as checked below.
    EXPECT_EQ(info.DPIX, 96);
    EXPECT_EQ(info.DPIY, 96);
    const rgb_image got = take_dib(dib);
    EXPECT_EQ(got.bits, c.bits);
    EXPECT_EQ(max_difference(got, reference(path(c.name))), 0);
    ImageInfo ii{};
    pnm_image_info(path(c.name).c_str(), &ii);
    EXPECT_EQ(ii.Width, 13);
    EXPECT_EQ(ii.Height, 7);
    EXPECT_EQ(ii.iColor, c.color);
    EXPECT_EQ(ii.DPIX, 0);
    EXPECT_EQ(ii.DPIY, 0);
  }
}

// Headers and rows: the DIB's bottom-up bytes, or null (empty).
TEST_F(PnmTest, HeadersAndRows) {
  // bits and dib describe what read_pnm gives, with 0 and empty for a null DIB. width and color
  // come from pnm_image_info, which can fill them for a file the reader turns down: the 65535 case
  // has no DIB but still reports width 1 and colour 3.
  struct Case { const char* what; std::string file; int bits; std::string dib; int32_t width; int32_t color; };
  // One character beyond the longest token accepted below, which has 79: 76 zeros followed by 255.
  const std::string long_token(80, '1');
  // Samples are scaled by 255 / maxval: with maxval 15, 0x07 becomes 7 * 255 / 15 = 119 = 0x77,
  // and 0x10 is held at 0xFF. Strings containing a zero byte need an explicit length, since a
  // plain literal would end there.
  const Case cases[] = {
      {"P5 3 x 2", join({"P5 3 2 255 ", "\x01\x02\x03\x04\x05\x06"}), 8,
       "\x04\x05\x06\xFF\x01\x02\x03\xFF", 3, 3},
      {"P4 byte 0xF0: four black, four white", std::string("P4\n8 1\n\xF0", 8), 1, "\x0F\xFF\xFF\xFF", 8, 1},
      {"P6 stored blue, green, red", "P6\t1  1\n\n255\nabc", 24, "cba\xFF", 1, 5},
      {"lower-case p5", "p5 1 1 255\nz", 8, "z\xFF\xFF\xFF", 1, 3},
      {"a comment's words are tokens", "P6\n# made by hand\n1 1\n255\nabc", 0, "", 0, 5},
      {"two bytes per sample", "P5 1 1 65535\nzz", 0, "", 1, 3},
      {"rows missing", "P5 2 2 255\nabc", 0, "", 2, 3},
      {"a token longer than its buffer", join({"P5 ", long_token, " 1 255\nz"}), 0, "", 0, 0},
      {"a token of 79 characters", join({"P5 1 1 ", std::string(76, '0'), "255\nz"}), 8, "z\xFF\xFF\xFF", 1, 3},
      {"plain-text PPM", "P3 1 1 255\n1 2 3\n", 0, "", 0, 0},
      {"P5 maxval 15 scaled to 255, a sample above it as the maximum", std::string("P5 3 1 15\n\x0F\x07\x10", 13),
       8, "\xFF\x77\xFF\xFF", 3, 3},
      {"P6 maxval 1", std::string("P6 1 1 1\n\x01\x00\x01", 12), 24, std::string("\xFF\x00\xFF\xFF", 4), 1, 5},
      {"maxval 0 refused", "P5 1 1 0\nz", 0, "", 1, 3},
      {"P6 of 2^31 by 2^31 pixels", "P6 2147483647 2147483647 255\nabc", 0, "", INT32_MAX, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = write("case.pnm", c.file);
    const dib_bytes got = take_bytes(read_pnm(file.c_str()));
    EXPECT_EQ(got.info.BitsPerPixel, c.bits);
    EXPECT_EQ(got.bits, c.dib);
    if (c.bits) {
      EXPECT_EQ(got.info.DPIX, 96);
    }
    ImageInfo ii{};
    pnm_image_info(file.c_str(), &ii);
    EXPECT_EQ(ii.Width, c.width);
    EXPECT_EQ(ii.iColor, c.color);
  }
}

// A PCX file: header fields, then the coded data and, when given, the palette
// (768 bytes after a 0x0C marker).
struct pcx_spec {
  // The cases fill these members by position, so their order matters. encoding comes last so that
  // the initialisers can leave it at 1.
  int bits = 8;
  int planes = 1;
  // Bounds are inclusive: xmin 0 and xmax 639 make 640 columns, and the defaults make a single
  // pixel.
  int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  int hres = 300, vres = 300;
  int bytes_per_line = 0;
  // Written as it stands, so a case must supply bytes that are already run-coded.
  std::string data;
  std::string palette;
  int encoding = 1;
};

// Low byte first, as PCX stores its 16-bit fields: 300 = 0x012C gives 2C 01.
std::string le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

// Each replace swaps two bytes for two, which keeps the header at 128 bytes and the coded data at
// its fixed start. An empty palette leaves out the 0x0C marker as well.
std::string make_pcx(const pcx_spec& p) {
  std::string h(128, '\0');
  h[0] = 0x0A;
  h[1] = 5;
  h[2] = static_cast<char>(p.encoding);
  h[3] = static_cast<char>(p.bits);
  h.replace(4, 2, le16(p.xmin));
  h.replace(6, 2, le16(p.ymin));
  h.replace(8, 2, le16(p.xmax));
  h.replace(10, 2, le16(p.ymax));
  h.replace(12, 2, le16(p.hres));
  h.replace(14, 2, le16(p.vres));
  h[65] = static_cast<char>(p.planes);
  h.replace(66, 2, le16(p.bytes_per_line));
  return join({h, p.data, p.palette.empty() ? "" : "\x0C", p.palette});
}

// 256 entries, the first `gray` of them gray, the others red-ish.
std::string palette_with_gray(int gray) {
  std::string p;
  for (int i = 0; i < 256; ++i) {
    const char v = static_cast<char>(i);
    // Entry i past the gray ones is red 0xFF, green i, blue 0, so the index can be read back from
    // the green byte of a decoded pixel.
    if (i < gray) p += {v, v, v};
    else p += {'\xFF', v, '\0'};
  }
  return p;
}

using PcxTest = FormatTest;

TEST_F(PcxTest, ImageMagickFilesGiveItsPixels) {
  sh("convert -size 32x8 gradient:red-blue -swirl 90 -dither None -colors 200 -density 150 -units PixelsPerInch c8.pcx");
  sh("convert -size 13x7 gradient:red-blue -swirl 90 -type truecolor c24.pcx");
  struct Case { const char* name; int32_t color; };
  for (const Case& c : {Case{"c8.pcx", 4}, Case{"c24.pcx", 5}}) {
    SCOPED_TRACE(c.name);
    const rgb_image got = take_dib(read_pcx(path(c.name).c_str()));
    EXPECT_EQ(got.bits, 24);
    EXPECT_EQ(max_difference(got, reference(path(c.name))), 0);
    ImageInfo ii{};
    pcx_image_info(path(c.name).c_str(), &ii);
    EXPECT_EQ(ii.Width, got.width);
    EXPECT_EQ(ii.Height, got.height);
    EXPECT_EQ(ii.iColor, c.color);
  }
  ImageInfo ii{};
  pcx_image_info(path("c8.pcx").c_str(), &ii);
  EXPECT_EQ(ii.DPIX, 150);
  EXPECT_EQ(ii.DPIY, 150);
}

// Classes, runs, planes and bounds: the DIB's bottom-up bytes, or null (empty).
TEST_F(PcxTest, ClassesRunsAndBounds) {
  struct Case { const char* what; pcx_spec spec; int bits; std::string dib; int32_t color; };
  std::vector<Case> cases;

  // 640 pixels of 1 bit fill 80 bytes, already a multiple of 4, so the DIB rows have no padding.
  // Bytes below 0xC0 stand for themselves in the coding.
  pcx_spec vga{1, 1, 0, 0, 639, 479, 300, 300, 80, std::string(480 * 80, '\0'), ""};
  cases.push_back({"640 x 480", vga, 1, std::string(480 * 80, '\0'), 1});
  // This case and the next sit on both sides of the limit: 251 gray entries keep the 8-bit
  // indices, 250 turn the page into 24-bit colour.
  pcx_spec gray251{8, 1, 0, 0, 1, 0, 300, 300, 2, "\x05\x06", palette_with_gray(251)};
  cases.push_back({"251 gray entries: gray", gray251, 8, std::string("\x05\x06\xFF\xFF", 4), 3});
  pcx_spec gray250 = gray251;
  gray250.palette = palette_with_gray(250);
  // Index 0xFA is above 0xBF and would be taken for a run count, so it is coded as a run of one,
  // C1 FA. It is entry 250, the first that is not gray: red FF, green FA, blue 00, stored in the
  // DIB as 00 FA FF.
  gray250.data = std::string("\x05\xC1\xFA", 3);
  cases.push_back({"250 gray entries: colour", gray250, 24, std::string("\x05\x05\x05\x00\xFA\xFF\xFF\xFF", 8), 4});
  // A run of 6 crosses the end of a 4-pixel row: its rest is dropped.
  pcx_spec cut{8, 1, 0, 0, 3, 1, 300, 300, 4, std::string("\xC6\x0A\x14\x14\x14\x14", 6), palette_with_gray(256)};
  // C6 0A is six times 0x0A: four fill the first row and two are dropped, so the second row starts
  // at the first 0x14. The DIB is bottom-up, which puts the 0x14 row first.
  cases.push_back({"run cut at the row's end", cut, 8, std::string("\x14\x14\x14\x14\x0A\x0A\x0A\x0A", 8), 3});
  // A run of 3 crosses from the red plane into the green one.
  pcx_spec planes{8, 3, 0, 0, 1, 0, 0, 0, 2, std::string("\xC3\x01\x02\x03\x04", 5), ""};
  // Decoded, the line is 01 01 | 01 02 | 03 04 for red, green and blue. Pixel 0 is therefore 03 01
  // 01 in blue, green, red order, and pixel 1 is 04 02 01. Unlike the end of a row, the end of a
  // plane does not cut a run.
  cases.push_back({"run across planes", planes, 24, "\x03\x01\x01\x04\x02\x01\xFF\xFF", 5});
  // Lines far longer than the width: only the width's pixels are stored.
  std::string long_lines;
  // FF 07 is a run of 63, and 2000 / 63 + 1 = 32 of them give 2016 bytes, enough for one line of
  // 2000.
  for (int i = 0; i < 2000 / 63 + 1; ++i) long_lines += "\xFF\x07";
  pcx_spec wide{8, 1, 0, 0, 1, 0, 300, 300, 2000, long_lines, palette_with_gray(0)};
  cases.push_back({"lines longer than the width", wide, 24, std::string("\x00\x07\xFF\x00\x07\xFF\xFF\xFF", 8), 4});
  pcx_spec four{4, 1, 0, 0, 1, 0, 300, 300, 1, "\x12", ""};
  cases.push_back({"4 bits", four, 0, "", 5});
  // Ten pixels need 10 bytes per plane but the header declares 4, so there is no DIB even though
  // the 12 data bytes match the declared size.
  pcx_spec short_lines{8, 3, 0, 0, 9, 0, 300, 300, 4, std::string(12, '\0'), ""};
  cases.push_back({"lines shorter than the width", short_lines, 0, "", 5});
  pcx_spec no_palette{8, 1, 0, 0, 1, 0, 300, 300, 2, "\x01\x02", ""};
  cases.push_back({"palette missing", no_palette, 0, "", 0});
  // 30001 x 30001 pixels of 3 bytes come to about 2.7 billion bytes, more than a signed 32-bit
  // size can hold, against two bytes of data.
  pcx_spec huge{8, 3, 0, 0, 30000, 30000, 300, 300, 30002, "\x01\x02", ""};
  cases.push_back({"bounds beyond the data", huge, 0, "", 5});
  // A row takes 2 bytes for each of 3 planes. The first six bytes complete the top row; the
  // seventh starts a row that never completes, and that row stays white.
  pcx_spec ended{8, 3, 0, 0, 1, 1, 300, 300, 2, std::string("\x01\x02\x03\x04\x05\x06\x07", 7), ""};
  cases.push_back({"data ending mid-row", ended, 24, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x05\x03\x01\x06\x04\x02\xFF\xFF", 5});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = write("case.pcx", make_pcx(c.spec));
    const dib_bytes got = take_bytes(read_pcx(file.c_str()));
    EXPECT_EQ(got.info.BitsPerPixel, c.bits);
    // Compared as a bool because the 640 x 480 case holds 38400 bytes; a failure prints just the
    // first 32.
    EXPECT_TRUE(got.bits == c.dib) << testing::PrintToString(got.bits.substr(0, 32));
    if (c.bits) {
      EXPECT_EQ(got.info.Width, c.spec.xmax - c.spec.xmin + 1);
      // A header resolution of 0 becomes 100 in the DIB, while pcx_image_info reports the 0
      // itself, as the check below shows.
      EXPECT_EQ(got.info.DPIX, c.spec.hres ? c.spec.hres : 100);
    }
    ImageInfo ii{};
    pcx_image_info(file.c_str(), &ii);
    EXPECT_EQ(ii.iColor, c.color);
    if (c.color) {
      EXPECT_EQ(ii.DPIX, c.spec.hres);
    }
  }
}

TEST_F(PcxTest, ShortFilesFail) {
  // 100 bytes end inside the 128-byte header, so neither the reader nor the information call has a
  // full header to work from.
  const std::string file = write("short.pcx", make_pcx(pcx_spec{}).substr(0, 100));
  EXPECT_EQ(read_pcx(file.c_str()), nullptr);
  ImageInfo ii{};
  pcx_image_info(file.c_str(), &ii);
  EXPECT_EQ(ii.Width, 0);
  EXPECT_EQ(ii.iColor, 0);
}

}  // namespace
