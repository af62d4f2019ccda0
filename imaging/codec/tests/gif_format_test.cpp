// GIF decoding and information, against ImageMagick's files and pixels and
// against small files built here with a plain LZW coder.
#include "../src/simple_formats.h"
#include "format_fixtures.h"

namespace {

using codrel::gif_image_info;
using codrel::read_gif;

// The DIB of read_gif, unlocked as the decoding entry points do; null on failure.
HGLOBAL decode_gif(const std::string& file) {
  HGLOBAL dib = nullptr;
  if (!read_gif(file.c_str(), &dib)) return nullptr;
  GlobalUnlock(dib);
  return dib;
}

// LZW data for `indices` with 3-bit codes only (minimum code size 2): a Clear
// code before every two pixels keeps the table from growing. `tail` codes
// follow the pixels (the end code by default).
std::string plain_lzw(const std::vector<int>& indices, const std::vector<int>& tail = {5}) {
  std::vector<int> codes;
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i % 2 == 0) codes.push_back(4);
    codes.push_back(indices[i]);
  }
  codes.insert(codes.end(), tail.begin(), tail.end());
  std::string bytes;
  uint32_t buffer = 0;
  int held = 0;
  for (int c : codes) {
    buffer |= static_cast<uint32_t>(c) << held;
    held += 3;
    while (held >= 8) {
      bytes += static_cast<char>(buffer & 0xFF);
      buffer >>= 8;
      held -= 8;
    }
  }
  if (held > 0) bytes += static_cast<char>(buffer & 0xFF);
  std::string blocks;
  for (size_t at = 0; at < bytes.size(); at += 255) {
    const std::string part = bytes.substr(at, 255);
    blocks += static_cast<char>(part.size()) + part;
  }
  return blocks + '\0';
}

std::string le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A GIF89a file of one image; colour maps of four entries (12 bytes) when given.
std::string make_gif(int width, int height, const std::string& global_map, const std::string& local_map,
                     const std::string& lzw, int code_size = 2, const std::string& before_image = "") {
  std::string s = "GIF89a" + le16(width) + le16(height);
  s += static_cast<char>(global_map.empty() ? 0x00 : 0x81);
  s += std::string("\0\0", 2) + global_map + before_image;
  s += "\x2C" + le16(0) + le16(0) + le16(width) + le16(height);
  s += static_cast<char>(local_map.empty() ? 0x00 : 0x81);
  s += local_map + static_cast<char>(code_size) + lzw + "\x3B";
  return s;
}

const std::string kGlobalMap("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0", 12);
const std::string kLocalMap("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12);

using GifTest = FormatTest;

// ImageMagick's files, plain, interlaced, GIF87a and large enough to fill the
// 12-bit table, decode to its pixels; the information is the first image's.
TEST_F(GifTest, ImageMagickFilesGiveItsPixels) {
  sh("convert -size 61x37 gradient:red-blue -swirl 180 -dither None -colors 40 plain.gif");
  convert_all({"convert plain.gif -interlace GIF interlaced.gif", "convert plain.gif GIF87:old.gif",
               "convert -size 200x150 xc: +noise Random -dither None -colors 256 noise.gif"});
  for (const char* name : {"plain.gif", "interlaced.gif", "old.gif", "noise.gif"}) {
    SCOPED_TRACE(name);
    HGLOBAL dib = decode_gif(path(name));
    DibInfoRecord di{};
    ASSERT_EQ(CodrelDibInfo(dib, &di), 0);
    EXPECT_EQ(di.DPIX, 100);
    EXPECT_EQ(di.DPIY, 100);
    const rgb_image got = take_dib(dib);
    EXPECT_EQ(got.bits, 24);
    EXPECT_EQ(max_difference(got, reference(path(name))), 0);
    ImageInfo info{};
    EXPECT_EQ(gif_image_info(path(name).c_str(), &info), 0);
    EXPECT_EQ(info.Width, got.width);
    EXPECT_EQ(info.Height, got.height);
    EXPECT_EQ(info.iColor, 5);
    EXPECT_EQ(info.DPIX, 100);
    EXPECT_EQ(info.DPIY, 100);
  }
}

// Built files: colour maps, extensions, and what makes the decoder fail.
TEST_F(GifTest, BuiltFiles) {
  struct Case { const char* what; std::string file; std::string top_row_bgr; bool info_ok; };
  const std::vector<int> pixels = {0, 1, 2, 3};
  const std::string lzw = plain_lzw(pixels);
  const std::string global_row("\x30\x20\x10\x60\x50\x40\x90\x80\x70\xC0\xB0\xA0", 12);
  const std::string local_row("\x03\x02\x01\x06\x05\x04\x09\x08\x07\x0C\x0B\x0A", 12);
  const std::string gce("\x21\xF9\x04\x01\x00\x00\x00\x00", 8);
  const std::string comment("\x21\xFE\x03" "abc" "\x02" "de" "\x00", 10);
  const std::string full = make_gif(4, 1, kGlobalMap, "", lzw);
  const std::vector<Case> cases = {
      {"global map", full, global_row, true},
      {"a local map replaces the global one", make_gif(4, 1, kGlobalMap, kLocalMap, lzw), local_row, true},
      {"extensions before the image are skipped", make_gif(4, 1, kGlobalMap, "", lzw, 2, gce + comment), global_row,
       true},
      {"no end code after the last pixel", make_gif(4, 1, kGlobalMap, "", plain_lzw(pixels, {})), global_row, true},
      {"cut after the header", full.substr(0, 13), "", false},
      {"cut in the data", full.substr(0, full.size() - 5), "", true},
      {"a code beyond the table", make_gif(4, 1, kGlobalMap, "", plain_lzw({0, 7, 1, 1})), "", true},
      {"a code size above 12", make_gif(4, 1, kGlobalMap, "", lzw, 12), "", false},
      {"the end code before the last pixel", make_gif(4, 1, kGlobalMap, "", plain_lzw({0, 1, 5, 5})), "", true},
      {"the trailer before any image", full.substr(0, 25) + "\x3B", "", false},
      {"not a GIF signature", "GIF90a" + full.substr(6), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = write("case.gif", c.file);
    HGLOBAL dib = decode_gif(file);
    ImageInfo info{};
    EXPECT_EQ(gif_image_info(file.c_str(), &info), c.info_ok ? 0 : 1);
    EXPECT_EQ(info.Width, c.info_ok ? 4 : 0);
    if (c.top_row_bgr.empty()) {
      EXPECT_EQ(dib, nullptr);
      if (dib) GlobalFree(dib);
      continue;
    }
    ASSERT_NE(dib, nullptr);
    DibInfoRecord di{};
    ASSERT_EQ(CodrelDibInfo(dib, &di), 0);
    const auto* base = static_cast<const char*>(GlobalLock(dib));
    EXPECT_EQ(std::string(base + di.BitsOffset, 12), c.top_row_bgr);
    GlobalUnlock(dib);
    GlobalFree(dib);
  }
}

// Interlaced rows come in passes (every 8th from 0, every 8th from 4, every
// 4th from 2, every 2nd from 1) and land in display order.
TEST_F(GifTest, InterlacedRowsInDisplayOrder) {
  const int height = 11;
  const int order[] = {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9};
  std::vector<int> coded;
  for (int row : order) coded.push_back(row % 4);  // one pixel per row: its display row's colour
  std::string file = make_gif(1, height, kGlobalMap, "", plain_lzw(coded));
  file[25 + 9] = 0x40;  // the image descriptor's interlace flag (after 13 + 12 bytes of header and map)
  const rgb_image got = take_dib(decode_gif(write("i.gif", file)));
  ASSERT_EQ(got.height, height);
  for (int y = 0; y < height; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(got.rgb[y * 3], static_cast<uint8_t>(kGlobalMap[(y % 4) * 3]));
  }
}

}  // namespace
