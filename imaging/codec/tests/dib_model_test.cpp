/*
 * Checks the DIB block model: resolution conversion, the layout CodrelMakeDib writes, how
 * CodrelDibInfo finds the rows, and the copy, invert, flip, mirror, crop and rotate calls. Blocks
 * come from CodrelMakeDib or from bytes that header_bytes lays out and block_with puts in global
 * memory; results are read back through bytes_of, header_of and pixel8. Expected offsets assume a
 * header, then the colour table, then rows stored bottom up and padded to 4 bytes. The live handle
 * count and the injected failure of globalmem are global state, so tests compare the count with
 * one taken beforehand and clear the failure before allocating again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/codrel.h"
#include "win32/bitmap.h"

namespace {

// The bytes of a block, read between lock and unlock.
std::vector<uint8_t> bytes_of(HGLOBAL h) {
  // The size comes from GlobalSize, so the copy also holds any spare bytes behind the rows, such
  // as the 16 that CodrelMakeDib adds.
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  std::vector<uint8_t> v(p, p + GlobalSize(h));
  GlobalUnlock(h);
  return v;
}

BITMAPINFOHEADER header_of(const std::vector<uint8_t>& v) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, v.data(), sizeof h);
  return h;
}

// A block filled with the given bytes (an arbitrary, possibly broken DIB).
HGLOBAL block_with(const std::vector<uint8_t>& v) {
  // The size asked for is exactly that of the bytes, with no spare room added behind the rows. The
  // caller frees the handle.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, v.size());
  std::memcpy(GlobalLock(h), v.data(), v.size());
  GlobalUnlock(h);
  return h;
}

// Only the header is filled in; colour table and rows stay zero. The total is independent of the
// other arguments, so a header can state more than the block holds, but it must be at least 40 for
// the header copy.
std::vector<uint8_t> header_bytes(int32_t w, int32_t h, uint16_t bits, uint32_t clr_used, size_t total) {
  std::vector<uint8_t> v(total, 0);
  BITMAPINFOHEADER bi{};
  bi.biSize = 40;
  bi.biWidth = w;
  bi.biHeight = h;
  bi.biPlanes = 1;
  bi.biBitCount = bits;
  bi.biClrUsed = clr_used;
  std::memcpy(v.data(), &bi, sizeof bi);
  return v;
}

// Pixels per metre are dpi * 10000 / 254, rounded: 72 gives 2834.6 and so 2835, and back 2835 *
// 254 / 10000 is 72.009, which rounds to 72.
TEST(DibResolution, ConvertsBothWays) {
  struct Case { int32_t dpi, ppm; };
  for (Case c : {Case{300, 11811}, Case{72, 2835}, Case{204, 8031}, Case{96, 3780}, Case{100, 3937}}) {
    EXPECT_EQ(codrel::dpi_to_ppm(c.dpi), c.ppm) << c.dpi;
    EXPECT_EQ(codrel::ppm_to_dpi(c.ppm), c.dpi) << c.ppm;
  }
  // Values beyond 32 bits are clamped rather than wrapped.
  EXPECT_EQ(codrel::dpi_to_ppm(INT32_MAX), INT32_MAX);
  EXPECT_EQ(codrel::ppm_to_dpi(INT32_MAX), (int64_t{INT32_MAX} * 254 + 5000) / 10000);
}

TEST(CodrelMakeDib, LayoutForEveryDepth) {
  struct Case { int32_t w, h, bits, dpix, dpiy; int32_t row, entries, ppmx, ppmy; };
  // Rows are padded to 4 bytes: 33 pixels of 1 bit need 5 bytes and take 8. The resolutions 0, 72
  // and -5 all come out as 3937 per metre, which is 100 dpi, while 100, 200 and 300 are kept.
  const Case cases[] = {
      {33, 10, 1, 300, 300, 8, 2, 11811, 11811},
      {5, 5, 24, 0, 72, 16, 0, 3937, 3937},
      {7, 3, 4, 200, 100, 4, 16, 7874, 3937},
      {10, 2, 8, 72, -5, 12, 256, 3937, 3937},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    HGLOBAL dib = CodrelMakeDib(c.w, c.h, c.bits, c.dpix, c.dpiy);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(GlobalFlags(dib) & GMEM_LOCKCOUNT, 0u);
    auto v = bytes_of(dib);
    // Header, 4 bytes per colour, rows and 16 spare bytes: the first case gives 40 + 8 + 80 + 16 =
    // 144.
    ASSERT_EQ(v.size(), size_t(40 + c.entries * 4 + c.row * c.h + 16));
    auto h = header_of(v);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, c.w);
    EXPECT_EQ(h.biHeight, c.h);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, c.bits);
    EXPECT_EQ(h.biCompression, BI_RGB);
    EXPECT_EQ(h.biSizeImage, 0u);
    EXPECT_EQ(h.biClrUsed, uint32_t(c.entries));
    EXPECT_EQ(h.biClrImportant, 0u);
    EXPECT_EQ(h.biXPelsPerMeter, c.ppmx);
    EXPECT_EQ(h.biYPelsPerMeter, c.ppmy);
    // Gray ramp: entry i has level i * 255 / (n - 1), reserved 0.
    for (int32_t i = 0; i < c.entries; ++i) {
      // With 16 entries the step is 17. At 24 bits the loop does not run, so the divisor never
      // becomes -1.
      const uint8_t level = uint8_t(i * 255 / (c.entries - 1));
      const uint8_t* e = &v[40 + i * 4];
      EXPECT_EQ(e[0], level);
      EXPECT_EQ(e[1], level);
      EXPECT_EQ(e[2], level);
      EXPECT_EQ(e[3], 0);
    }
    // A new DIB is white, since set bits select the last and brightest entry. Row padding is 0xFF
    // too; the spare bytes are not checked.
    const size_t bits_at = 40 + c.entries * 4;
    for (size_t i = bits_at; i < bits_at + size_t(c.row * c.h); ++i) ASSERT_EQ(v[i], 0xFF) << i;

    DibInfoRecord info;
    ASSERT_EQ(CodrelDibInfo(dib, &info), 0);
    EXPECT_EQ(info.Width, c.w);
    EXPECT_EQ(info.Height, c.h);
    EXPECT_EQ(info.BytesPerRow, c.row);
    EXPECT_EQ(info.BitsPerPixel, c.bits);
    EXPECT_EQ(info.DPIX, codrel::ppm_to_dpi(c.ppmx));
    EXPECT_EQ(info.DPIY, codrel::ppm_to_dpi(c.ppmy));
    EXPECT_EQ(info.BitsOffset, int32_t(bits_at));
    EXPECT_EQ(GlobalFree(dib), nullptr);
  }
}

TEST(CodrelMakeDib, RefusesBadArguments) {
  struct Case { int32_t w, h, bits; };
  // 70000 x 70000 at 8 bits is 4.9 billion bytes, which 32-bit arithmetic would wrap to a
  // plausible 605 million.
  const Case cases[] = {{10, 10, 16}, {10, 10, 32}, {10, 10, 0}, {0, 10, 1}, {10, 0, 8},
                        {-4, 10, 8}, {10, -4, 24},
                        // Sizes whose pixel area is beyond the block limit, or beyond 32 bits.
                        {INT32_MAX, INT32_MAX, 24}, {INT32_MAX, 1, 24}, {70000, 70000, 8}};
  const size_t live = globalmem::live_handles();
  for (const Case& c : cases) EXPECT_EQ(CodrelMakeDib(c.w, c.h, c.bits, 300, 300), nullptr) << c.w << "x" << c.h;
  EXPECT_EQ(globalmem::live_handles(), live);
}

TEST(CodrelMakeDib, FailedAllocationLeavesNothing) {
  const size_t live = globalmem::live_handles();
  globalmem::inject_failure();
  EXPECT_EQ(CodrelMakeDib(8, 8, 8, 300, 300), nullptr);
  globalmem::clear_failure();
  EXPECT_EQ(globalmem::live_handles(), live);
}

TEST(CodrelDibInfo, RefusesUnreadableDibs) {
  HGLOBAL good = CodrelMakeDib(8, 8, 8, 300, 300);
  EXPECT_EQ(CodrelDibInfo(good, nullptr), codrel::kResultDibUnreadable);
  GlobalFree(good);

  DibInfoRecord info;
  // The fill makes stale fields visible: Width reads 0 afterwards only if the call cleared the
  // record.
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(CodrelDibInfo(nullptr, &info), codrel::kResultDibUnreadable);
  EXPECT_EQ(info.Width, 0);  // the record is cleared first
  EXPECT_EQ(CodrelDibInfo(good, &info), codrel::kResultDibUnreadable);  // freed handle

  struct Case { const char* what; std::vector<uint8_t> bytes; };
  // The second block holds 100 of its 10000 pixel bytes. The third states 0x3FFF colours, 65532
  // bytes of table in a block of 104. In the last, INT32_MAX pixels of 3 bytes overflow a 32-bit
  // row size.
  const Case cases[] = {
      {"shorter than a header", std::vector<uint8_t>(20, 0)},
      {"rows beyond the block", header_bytes(100, 100, 8, 0, 40 + 1024 + 100)},
      {"colour table beyond the block", header_bytes(1, 1, 8, 0x3FFF, 40 + 64)},
      {"width beyond 32 bits", header_bytes(INT32_MAX, 1, 24, 0, 200)},
  };
  for (const Case& c : cases) {
    HGLOBAL h = block_with(c.bytes);
    EXPECT_EQ(CodrelDibInfo(h, &info), codrel::kResultDibUnreadable) << c.what;
    EXPECT_EQ(CodrelCopyDib(h), nullptr) << c.what;
    // Both calls must drop their lock on the failing path as well.
    EXPECT_EQ(globalmem::lock_count(h), 0) << c.what;
    GlobalFree(h);
  }
}

TEST(CodrelDibInfo, BitsOffsetRules) {
  struct Case { uint16_t bits; uint32_t clr_used; int32_t offset; };
  // A colour count of 0 takes 2^bits entries; a stated count wins; 24 bits has
  // none; the colour-table bytes keep their low 16 bits (0x10004 -> 4).
  const Case cases[] = {{1, 0, 48}, {4, 0, 104}, {8, 0, 1064}, {8, 3, 52}, {24, 0, 40}, {24, 2, 48}, {8, 0x4001, 44}};
  for (const Case& c : cases) {
    HGLOBAL h = block_with(header_bytes(4, 2, c.bits, c.clr_used, 2000));
    DibInfoRecord info;
    ASSERT_EQ(CodrelDibInfo(h, &info), 0);
    EXPECT_EQ(info.BitsOffset, c.offset) << c.bits << "/" << c.clr_used;
    GlobalFree(h);
  }

  // Old-style core header: 3-byte entries, counted from its own bit count.
  std::vector<uint8_t> core(200, 0);
  BITMAPCOREHEADER ch{12, 4, 2, 1, 8};
  std::memcpy(core.data(), &ch, sizeof ch);
  // The size is exact: 12 header bytes, 768 of table and two rows of 4. A table counted as 4-byte
  // entries would push the rows past the end.
  core.resize(12 + 256 * 3 + 8);
  HGLOBAL h = block_with(core);
  DibInfoRecord info;
  ASSERT_EQ(CodrelDibInfo(h, &info), 0);
  EXPECT_EQ(info.BitsOffset, 12 + 768);
  EXPECT_EQ(info.Width, 4);
  EXPECT_EQ(info.Height, 2);
  EXPECT_EQ(info.BitsPerPixel, 8);
  GlobalFree(h);
}

TEST(CodrelCopyDib, CopiesAndStaysIndependent) {
  HGLOBAL src = CodrelMakeDib(13, 7, 4, 300, 200);
  {
    auto* p = static_cast<uint8_t*>(GlobalLock(src));
    // 13 pixels of 4 bits pad to 8 bytes a row, and the rows start at 40 + 16 * 4 = 104. The new
    // values differ from a fresh DIB, so a copy that only repeated the shape would fail.
    for (int i = 0; i < 7 * 8; ++i) p[104 + i] = uint8_t(i * 3);
    p[40] = 0x12;  // a palette byte
    GlobalUnlock(src);
  }
  HGLOBAL copy = CodrelCopyDib(src);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, src);
  auto a = bytes_of(src);
  auto b = bytes_of(copy);
  ASSERT_EQ(b.size(), size_t(104 + 7 * 8 + 16));
  // The last 16 bytes are spare, so the comparison stops after the rows.
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 104 + 56, b.begin()));
  EXPECT_EQ(globalmem::lock_count(src), 0);
  EXPECT_EQ(globalmem::lock_count(copy), 0);

  GlobalFree(src);
  EXPECT_EQ(bytes_of(copy), b);
  GlobalFree(copy);

  // A failed allocation of the copy leaves nothing behind.
  HGLOBAL s2 = CodrelMakeDib(4, 4, 1, 0, 0);
  const size_t live = globalmem::live_handles();
  globalmem::inject_failure();
  EXPECT_EQ(CodrelCopyDib(s2), nullptr);
  globalmem::clear_failure();
  EXPECT_EQ(globalmem::live_handles(), live);
  GlobalFree(s2);
}

TEST(CodrelInvertDib, InvertsIndicesAndPaddingKeepsPalette) {
  // 1 bit, 10 pixels wide: 2 data bytes and 2 padding bytes per row.
  HGLOBAL src = CodrelMakeDib(10, 2, 1, 300, 300);
  {
    auto* p = static_cast<uint8_t*>(GlobalLock(src));
    uint8_t* rows = p + 48;
    rows[0] = 0x0F;  // bottom row: left four pixels black
    rows[2] = 0x00;  // padding that was 0
    GlobalUnlock(src);
  }
  const auto before = bytes_of(src);
  HGLOBAL inv = CodrelInvertDib(src);
  ASSERT_NE(inv, nullptr);
  EXPECT_EQ(bytes_of(src), before);  // input untouched
  auto v = bytes_of(inv);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 48, v.begin()));  // header and palette kept
  // Row bytes are complemented, padding included: the padding byte cleared above becomes 0xFF and
  // its untouched neighbour 0. As the palette stays, black and white swap on screen.
  EXPECT_EQ(v[48], 0xF0);
  EXPECT_EQ(v[49], 0x00);
  EXPECT_EQ(v[50], 0xFF);
  EXPECT_EQ(v[51], 0x00);
  EXPECT_EQ(v[52], 0x00);  // top row was all white

  // Inverting twice gives the source back.
  HGLOBAL back = CodrelInvertDib(inv);
  auto w = bytes_of(back);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 48 + 8, w.begin()));

  // 8 bits: index i becomes 255 - i.
  HGLOBAL g = CodrelMakeDib(4, 1, 8, 300, 300);
  // 1064 is 40 + 256 * 4, the first pixel; the next one keeps its initial 255 and so turns into 0.
  static_cast<uint8_t*>(GlobalLock(g))[1064] = 10;
  GlobalUnlock(g);
  HGLOBAL gi = CodrelInvertDib(g);
  EXPECT_EQ(bytes_of(gi)[1064], 245);
  EXPECT_EQ(bytes_of(gi)[1065], 0);

  EXPECT_EQ(CodrelInvertDib(nullptr), nullptr);
  for (HGLOBAL h : {src, inv, back, g, gi}) GlobalFree(h);
}

}  // namespace

namespace {

// A pixel of a DIB through its own header: x from the left, y from the top.
uint8_t pixel8(HGLOBAL h, int32_t x, int32_t y) {
  DibInfoRecord i;
  EXPECT_EQ(CodrelDibInfo(h, &i), 0);
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  // Row y from the top is row Height - 1 - y in memory: with 3 rows of 8 bytes at offset 52, the
  // top row starts at 68. One byte per pixel is assumed.
  const uint8_t v = p[i.BitsOffset + int64_t{i.Height - 1 - y} * i.BytesPerRow + x];
  GlobalUnlock(h);
  return v;
}

}  // namespace

// An 8-bit DIB whose colour table holds only its biClrUsed entries: every
// transform finds the rows right after those entries, and its result keeps
// rows, table and block size in agreement.
TEST(ShortColourTable, EveryTransformFindsTheRows) {
  // The block is 40 + 12 + 24 = 76 bytes. A transform that assumed 256 colours would look for the
  // rows at 1064, far outside it.
  constexpr int32_t kW = 5, kH = 3, kRow = 8;
  std::vector<uint8_t> v = header_bytes(kW, kH, 8, 3, 40 + 3 * 4 + kRow * kH);
  // Pixel values run to 24, beyond these three entries, which does not matter because only indices
  // are compared.
  for (int i = 0; i < 3; ++i) v[40 + 4 * i] = v[41 + 4 * i] = v[42 + 4 * i] = static_cast<uint8_t>(100 * i);
  // Pixel (x, y from the top) = 10 * y + x.
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) v[52 + (kH - 1 - y) * kRow + x] = static_cast<uint8_t>(10 * y + x);
  HGLOBAL source = block_with(v);

  struct Case {
    const char* name;
    HGLOBAL (*make)(HGLOBAL);
    int32_t width, height;
    int32_t (*expected)(int32_t x, int32_t y);  // the source pixel's value at the result's (x, y)
  };
  // Crop takes top, left, height, width, so its (0, 0) is source (1, 1), value 11. Rotate 90 is
  // clockwise: its top left pixel is the source's bottom left, value 20, and the sides swap.
  const Case cases[] = {
      {"copy", [](HGLOBAL d) { return CodrelCopyDib(d); }, kW, kH, [](int32_t x, int32_t y) { return 10 * y + x; }},
      {"flip", [](HGLOBAL d) { return CodrelFlipDib(d); }, kW, kH,
       [](int32_t x, int32_t y) { return 10 * (kH - 1 - y) + x; }},
      {"mirror", [](HGLOBAL d) { return CodrelMirrorDib(d); }, kW, kH,
       [](int32_t x, int32_t y) { return 10 * y + (kW - 1 - x); }},
      {"crop", [](HGLOBAL d) { return CodrelCropDib(d, 1, 1, 2, 3); }, 3, 2,
       [](int32_t x, int32_t y) { return 10 * (y + 1) + x + 1; }},
      {"rotate 180", [](HGLOBAL d) { return CodrelRotateDib(d, 2); }, kW, kH,
       [](int32_t x, int32_t y) { return 10 * (kH - 1 - y) + (kW - 1 - x); }},
      {"rotate 90", [](HGLOBAL d) { return CodrelRotateDib(d, 1); }, kH, kW,
       [](int32_t x, int32_t y) { return 10 * (kH - 1 - x) + y; }},
      {"invert", [](HGLOBAL d) { return CodrelInvertDib(d); }, kW, kH,
       [](int32_t x, int32_t y) { return 255 - (10 * y + x); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HGLOBAL out = c.make(source);
    ASSERT_NE(out, nullptr);
    DibInfoRecord i;
    ASSERT_EQ(CodrelDibInfo(out, &i), 0);
    EXPECT_EQ(i.Width, c.width);
    EXPECT_EQ(i.Height, c.height);
    const BITMAPINFOHEADER h = header_of(bytes_of(out));
    // A result may keep the short table or carry a full one, where a count of 0 stands for 256;
    // either way the row offset has to agree with its header.
    const int64_t entries = h.biClrUsed ? h.biClrUsed : 256;
    EXPECT_EQ(i.BitsOffset, 40 + 4 * entries);
    EXPECT_GE(static_cast<int64_t>(GlobalSize(out)), int64_t{i.BitsOffset} + int64_t{i.BytesPerRow} * i.Height);
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) EXPECT_EQ(pixel8(out, x, y), c.expected(x, y)) << x << "," << y;
    GlobalFree(out);
  }
  GlobalFree(source);
}
