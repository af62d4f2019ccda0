// The view DIB exports, quarter-turn rotation, and the CALS and "!Co" files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "../src/cals.h"
#include "../src/ccitt_decode.h"
#include "../src/page_output.h"
#include "tiff_fixtures.h"
#include "win32/bitmap.h"

using namespace codrel_test;

namespace {

// Tests that build small DIBs and fax files in memory or a temporary folder, pass them through the
// library and compare pixels. Coordinates count from the top while the DIBs are stored bottom-up,
// so helpers turn y into Height - 1 - y before touching a row. Most DIB tests write pixels,
// convert or rotate, then read back; the file tests write headers byte by byte, then check the
// reported sizes and the decoded page. Handles are freed by the test that got them, and a block is
// read or written only between GlobalLock and GlobalUnlock.
constexpr int32_t kTable = 48;  // header and two palette entries

// Sets pixel (x, y from the top) of a 1-bit DIB black.
void set_black(HGLOBAL dib, int32_t x, int32_t y) {
  DibInfoRecord info;
  // A failed ASSERT here returns from this helper only, so the calling test goes on with the pixel
  // unset.
  ASSERT_EQ(CodrelDibInfo(dib, &info), 0);
  auto* base = static_cast<uint8_t*>(GlobalLock(dib));
  // Black is a cleared bit, so the mask is inverted and ANDed, which leaves the other seven pixels
  // of the byte alone. For x = 10 the byte is 10 / 8 = 1 and the mask is 0x80 >> 2 = 0x20.
  base[info.BitsOffset + int64_t{info.Height - 1 - y} * info.BytesPerRow + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
  GlobalUnlock(dib);
}

// The words of row y of a view DIB, up to `n` of them.
std::vector<uint16_t> view_words(HGLOBAL view, int32_t y, size_t n) {
  auto* base = static_cast<const uint8_t*>(GlobalLock(view));
  int32_t off;
  // The row table follows the 48 bytes of header and palette and holds one signed 32-bit offset
  // per row, counted from the start of the block. Neither the offset nor `n` is checked here, so
  // ask only for words that the view is known to hold.
  std::memcpy(&off, base + kTable + 4 * y, 4);
  std::vector<uint16_t> w(n);
  std::memcpy(w.data(), base + off, n * 2);
  GlobalUnlock(view);
  return w;
}

// Pins the exact run words: each row starts with a white run, then the colours alternate, and the
// runs add up to the width rounded up to whole bytes.
TEST(QxMakeViewDib, RunsOfRows) {
  HGLOBAL dib = CodrelMakeDib(10, 3, 1, 200, 200);
  for (int x = 0; x < 10; ++x) set_black(dib, x, 1);
  set_black(dib, 0, 2);
  HGLOBAL view = QxMakeViewDib(dib);
  ASSERT_NE(view, nullptr);
  // An all-white row is a single run. Its 10 pixels are padded with white to 16, and the padding
  // counts in the run.
  EXPECT_EQ(view_words(view, 0, 1), (std::vector<uint16_t>{16}));
  // Row 1 starts black, so its first white run is 0; then come 10 black pixels and 6 white ones of
  // padding, 16 in all.
  EXPECT_EQ(view_words(view, 1, 3), (std::vector<uint16_t>{0, 10, 6}));
  EXPECT_EQ(view_words(view, 2, 3), (std::vector<uint16_t>{0, 1, 15}));
  // The end mark follows the last row.
  EXPECT_EQ(view_words(view, 2, 5), (std::vector<uint16_t>{0, 1, 15, 0, 0}));
  HGLOBAL back = QxMakeDibFromViewDib(view);
  // Compares pixels and not blocks, so the padding that the runs carried must not come back as
  // extra columns.
  EXPECT_EQ(dib_black(back), dib_black(dib));
  GlobalFree(back);
  GlobalFree(view);
  GlobalFree(dib);

  // A 1-pixel black row: 0, 1, 7 (more words than the width's 4 bytes).
  dib = CodrelMakeDib(1, 1, 1, 0, 0);
  set_black(dib, 0, 0);
  view = QxMakeViewDib(dib);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view_words(view, 0, 3), (std::vector<uint16_t>{0, 1, 7}));
  GlobalFree(view);
  GlobalFree(dib);

  // Wider than a 16-bit word can count, so a run of this row cannot be held in one word.
  dib = CodrelMakeDib(70000, 2, 1, 0, 0);
  set_black(dib, 69999, 1);
  view = QxMakeViewDib(dib);
  ASSERT_NE(view, nullptr);
  // The white run of 70000 is split as 32768 + 32768 + 4464. The 0x8000 words add to the same run:
  // no zero-length black run stands between them, so a reader must not change colour after one.
  EXPECT_EQ(view_words(view, 0, 3), (std::vector<uint16_t>{0x8000, 0x8000, 4464}));
  back = QxMakeDibFromViewDib(view);
  EXPECT_EQ(dib_black(back), dib_black(dib));
  GlobalFree(back);
  GlobalFree(view);
  GlobalFree(dib);
}

TEST(QxMakeViewDib, RoundTripAndOtherDepths) {
  // The width of 333 is 41 bytes and 5 pixels, so the rows end inside a byte.
  const bilevel_page page = make_test_page(333, 97, 11);
  HGLOBAL dib = CodrelMakeDib(333, 97, 1, 300, 300);
  for (uint32_t y = 0; y < 97; ++y)
    for (uint32_t x = 0; x < 333; ++x)
      if (page.pixel(x, y)) set_black(dib, static_cast<int32_t>(x), static_cast<int32_t>(y));
  HGLOBAL view = QxMakeViewDib(dib);
  ASSERT_NE(view, nullptr);
  HGLOBAL back = QxMakeDibFromViewDib(view);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(dib_black(back), page_black(page, true));
  DibInfoRecord info;
  ASSERT_EQ(CodrelDibInfo(back, &info), 0);
  EXPECT_EQ(info.DPIX, 300);
  GlobalFree(back);
  GlobalFree(view);
  GlobalFree(dib);

  // Only 1-bit DIBs have a view form. The forward call refuses 8 bits with null, while the
  // backward call takes the same DIB and returns a new block that the caller frees separately.
  HGLOBAL gray = CodrelMakeDib(5, 5, 8, 0, 0);
  EXPECT_EQ(QxMakeViewDib(gray), nullptr);
  HGLOBAL copy = QxMakeDibFromViewDib(gray);
  ASSERT_NE(copy, nullptr);
  // The copy may be up to 16 bytes smaller than its source, since the size of a global block can
  // include rounding beyond the bytes asked for.
  EXPECT_EQ(GlobalSize(copy) >= GlobalSize(gray) - 16, true);
  GlobalFree(copy);
  GlobalFree(gray);
  EXPECT_EQ(QxMakeViewDib(nullptr), nullptr);
  EXPECT_EQ(QxMakeDibFromViewDib(nullptr), nullptr);
}

// Offsets that point outside the block end the row instead of reading past it.
TEST(QxMakeDibFromViewDib, DamagedRowTable) {
  HGLOBAL dib = CodrelMakeDib(40, 3, 1, 0, 0);
  // A black pixel in row 0, whose table entry stays intact, shows later that damage to other rows
  // does not spread to it.
  set_black(dib, 3, 0);
  HGLOBAL view = QxMakeViewDib(dib);
  ASSERT_NE(view, nullptr);
  auto* base = static_cast<uint8_t*>(GlobalLock(view));
  // The first offset is 15 below the largest int32_t, so adding even a few words to it in 32 bits
  // would overflow. The second points in front of the block, which a check against the end alone
  // would miss if done with signed numbers.
  const int32_t far = 0x7FFFFFF0, before = -8;
  // Entry 0 is at kTable, so + 4 is the entry of row 1 and + 8 that of row 2.
  std::memcpy(base + kTable + 4, &far, 4);
  std::memcpy(base + kTable + 8, &before, 4);
  GlobalUnlock(view);
  HGLOBAL back = QxMakeDibFromViewDib(view);
  ASSERT_NE(back, nullptr);
  const auto img = dib_black(back);
  EXPECT_TRUE(img[0][3]);
  // A row whose offset is refused comes out white, and the conversion still returns a DIB instead
  // of failing as a whole.
  EXPECT_EQ(std::count(img[1].begin(), img[1].end(), true), 0);
  GlobalFree(back);
  GlobalFree(view);
  GlobalFree(dib);
}

TEST(CodrelRotateDib, QuarterTurns) {
  // 3 x 2: top row a b c, bottom row d e f; black marks a and f.
  for (int bits : {1, 8, 24, 4}) {
    SCOPED_TRACE(bits);
    HGLOBAL dib = CodrelMakeDib(3, 2, bits, 200, 100);
    DibInfoRecord info;
    ASSERT_EQ(CodrelDibInfo(dib, &info), 0);
    auto* base = static_cast<uint8_t*>(GlobalLock(dib));
    // Gives the byte in which the pixel starts, not the pixel itself; callers still have to pick
    // the bit or nibble. At 4 bits, x = 0 and x = 1 both give byte 0, and x = 2 gives byte 1.
    auto pixel = [&](uint8_t* b, const DibInfoRecord& i, int x, int y) -> uint8_t* {
      uint8_t* row = b + i.BitsOffset + int64_t{i.Height - 1 - y} * i.BytesPerRow;
      return row + (x * i.BitsPerPixel) / 8;
    };
    // Writes zero bits as black and relies on a new DIB being white. At 4 bits an even x is the
    // high nibble, so 0x0F keeps only its right neighbour. The 1-bit shift needs no x % 8 because
    // x stays below 3.
    auto mark = [&](int x, int y) {
      uint8_t* p = pixel(base, info, x, y);
      if (bits == 1) *p &= static_cast<uint8_t>(~(0x80 >> x));
      else if (bits == 4) *p &= (x & 1) ? 0xF0 : 0x0F;
      else std::memset(p, 0, static_cast<size_t>(bits / 8));
    };
    mark(0, 0);
    mark(2, 1);
    GlobalUnlock(dib);
    // Takes its own lock and reads the header again, because the rotated DIBs differ from the
    // source in size and stride. At 24 bits the first byte is enough, as marked pixels are zero in
    // all three.
    auto is_black = [&](HGLOBAL h, int x, int y) {
      DibInfoRecord i;
      CodrelDibInfo(h, &i);
      auto* b = static_cast<uint8_t*>(GlobalLock(h));
      const uint8_t* p = pixel(b, i, x, y);
      bool black;
      if (bits == 1) black = !(*p & (0x80 >> x));
      else if (bits == 4) black = ((x & 1) ? (*p & 0x0F) : (*p >> 4)) == 0;
      else black = *p == 0;
      GlobalUnlock(h);
      return black;
    };
    // Rotation 1 is clockwise: (x, y) goes to (1 - y, x) for this height of 2. So a at (0, 0)
    // lands on (1, 0), and f at (2, 1) lands on (0, 2).
    HGLOBAL r1 = CodrelRotateDib(dib, 1);
    ASSERT_NE(r1, nullptr);
    DibInfoRecord ri;
    ASSERT_EQ(CodrelDibInfo(r1, &ri), 0);
    EXPECT_EQ(ri.Width, 2);
    EXPECT_EQ(ri.Height, 3);
    EXPECT_EQ(ri.DPIX, 200);  // resolutions are not swapped
    EXPECT_EQ(ri.DPIY, 100);
    // Top row of the result: the source's left column read bottom to top (d a).
    EXPECT_TRUE(is_black(r1, 1, 0));
    EXPECT_FALSE(is_black(r1, 0, 0));
    EXPECT_TRUE(is_black(r1, 0, 2));
    HGLOBAL r3 = CodrelRotateDib(dib, 3);
    // Top row: the source's right column read top to bottom (c f).
    EXPECT_TRUE(is_black(r3, 1, 0));
    EXPECT_TRUE(is_black(r3, 0, 2));
    // A half turn sends (x, y) to (2 - x, 1 - y), so a and f change places; (0, 1) receives c,
    // which is white.
    HGLOBAL r2 = CodrelRotateDib(dib, 2);
    EXPECT_TRUE(is_black(r2, 2, 1));
    EXPECT_TRUE(is_black(r2, 0, 0));
    EXPECT_FALSE(is_black(r2, 0, 1));
    // Four quarter turns give the source back.
    HGLOBAL a = CodrelRotateDib(r1, 1), b = CodrelRotateDib(a, 1), c = CodrelRotateDib(b, 1);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(is_black(c, x, y), is_black(dib, x, y)) << x << "," << y;
    // Only 1, 2 and 3 are accepted: neither 0 nor 4 is treated as "no turn" that returns a copy.
    EXPECT_EQ(CodrelRotateDib(dib, 0), nullptr);
    EXPECT_EQ(CodrelRotateDib(dib, 4), nullptr);
    for (HGLOBAL h : {r1, r2, r3, a, b, c, dib}) GlobalFree(h);
  }
  EXPECT_EQ(CodrelRotateDib(nullptr, 1), nullptr);
}

// A DIB built by hand, with a header of `header_size` bytes (12: the core
// header with 3-byte colour entries; else an info header padded with zeros),
// `entries` colour-table entries and pixel (x, y from the top) holding
// value(x, y) in its `bits` bits, most significant bit first.
HGLOBAL hand_dib(uint32_t header_size, int32_t w, int32_t h, int32_t bits, uint32_t entries,
                 const std::function<uint64_t(int32_t, int32_t)>& value) {
  const bool core = header_size == sizeof(BITMAPCOREHEADER);
  // Rows are padded to whole 32-bit units. For 5 pixels of 12 bits, 60 bits become (60 + 31) / 32
  // = 2 units, or 8 bytes.
  const int64_t row = ((int64_t{w} * bits + 31) / 32) * 4;
  const int64_t table = header_size + int64_t{entries} * (core ? 3 : 4);
  // The zero fill is needed: the pixel loop below only sets bits, and headers longer than 40 bytes
  // keep zeros in the fields that are not written.
  HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(table + row * h));
  auto* base = static_cast<uint8_t*>(GlobalLock(dib));
  if (core) {
    BITMAPCOREHEADER c{};
    c.bcSize = header_size;
    c.bcWidth = static_cast<WORD>(w);
    c.bcHeight = static_cast<WORD>(h);
    c.bcPlanes = 1;
    c.bcBitCount = static_cast<WORD>(bits);
    std::memcpy(base, &c, sizeof c);
  } else {
    BITMAPINFOHEADER i{};
    i.biSize = header_size;
    i.biWidth = w;
    i.biHeight = h;
    i.biPlanes = 1;
    i.biBitCount = static_cast<WORD>(bits);
    // 11811 and 7874 pixels per metre are 300 and 200 dpi after rounding (11811 x 0.0254 =
    // 299.9994). They differ so that a swap of the two would show. The core header has no such
    // fields.
    i.biXPelsPerMeter = 11811;
    i.biYPelsPerMeter = 7874;
    // States the table length, so that a table shorter than the depth allows still puts the pixels
    // right behind its last entry.
    i.biClrUsed = entries;
    std::memcpy(base, &i, sizeof i);
  }
  // Fills the colour table with a pattern that repeats only after 256 bytes, so a table copied
  // from the wrong place does not match. Byte 40, for example, gets 1480 mod 256 = 200.
  for (int64_t k = header_size; k < table; ++k) base[k] = static_cast<uint8_t>(k * 37);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* r = base + table + int64_t{h - 1 - y} * row;
    for (int32_t x = 0; x < w; ++x)
      for (int32_t k = 0; k < bits; ++k)
        if ((value(x, y) >> (bits - 1 - k)) & 1) {
          // Counts bits from the start of the row so that a pixel may cross bytes. At 12 bits,
          // pixel 1 starts at bit 12, which is mask 0x08 of byte 1.
          const int64_t at = int64_t{x} * bits + k;
          r[at >> 3] |= static_cast<uint8_t>(0x80 >> (at & 7));
        }
  }
  GlobalUnlock(dib);
  return dib;
}

// Pixel (x, y from the top) of a DIB of any depth, as hand_dib stores it.
uint64_t pixel_value(HGLOBAL dib, int32_t x, int32_t y) {
  DibInfoRecord info;
  // All 64 bits set marks a failed header read; it cannot equal a test value, since those have at
  // most 32 bits.
  if (CodrelDibInfo(dib, &info) != 0) return ~uint64_t{0};
  auto* base = static_cast<const uint8_t*>(GlobalLock(dib));
  const uint8_t* r = base + info.BitsOffset + int64_t{info.Height - 1 - y} * info.BytesPerRow;
  uint64_t v = 0;
  for (int32_t k = 0; k < info.BitsPerPixel; ++k) {
    const int64_t at = int64_t{x} * info.BitsPerPixel + k;
    // Gathers the bits in the order hand_dib wrote them. For 16 and 32 bits this is the order of
    // bytes in memory and not the little-endian number, which does not matter while both helpers
    // agree.
    v = v << 1 | ((r[at >> 3] >> (7 - (at & 7))) & 1);
  }
  GlobalUnlock(dib);
  return v;
}

// Depths outside the model are turned as they are packed: 2 bits inside
// bytes, 16 and 32 bits as whole pixels, 12 bits across byte boundaries.
TEST(CodrelRotateDib, OtherDepthsMovePackedPixels) {
  constexpr int32_t w = 5, h = 3;
  for (int32_t bits : {2, 12, 16, 32}) {
    SCOPED_TRACE(bits);
    // The 64-bit 1 keeps the shift defined at 32 bits, where a 32-bit one would be shifted by its
    // full width.
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    // x * 7 + y * 13 + 1 differs for all 15 pixels, and the odd factor keeps the products
    // different in their low 12 bits. From 12 bits up, any misplaced pixel is therefore seen; at 2
    // bits values must repeat.
    auto value = [&](int32_t x, int32_t y) { return (uint64_t(x * 7 + y * 13 + 1) * 0x9E3779B1u) & mask; };
    HGLOBAL dib = hand_dib(40, w, h, bits, bits == 2 ? 4 : 0, value);
    DibInfoRecord in;
    ASSERT_EQ(CodrelDibInfo(dib, &in), 0);
    for (int32_t rotation : {1, 2, 3}) {
      SCOPED_TRACE(rotation);
      HGLOBAL r = CodrelRotateDib(dib, rotation);
      ASSERT_NE(r, nullptr);
      DibInfoRecord out;
      ASSERT_EQ(CodrelDibInfo(r, &out), 0);
      EXPECT_EQ(out.BitsPerPixel, bits);
      EXPECT_EQ(out.Width, rotation == 2 ? w : h);
      EXPECT_EQ(out.Height, rotation == 2 ? h : w);
      EXPECT_EQ(out.DPIX, 300);
      EXPECT_EQ(out.DPIY, 200);
      // Must hold before the table comparison below, which uses the source's offset as the end of
      // the range in both blocks. Without a colour table the offset is 40 and the range is empty.
      ASSERT_EQ(out.BitsOffset, in.BitsOffset);
      auto* a = static_cast<const uint8_t*>(GlobalLock(dib));
      auto* b = static_cast<const uint8_t*>(GlobalLock(r));
      EXPECT_TRUE(std::equal(a + 40, a + in.BitsOffset, b + 40));  // the colour table
      GlobalUnlock(r);
      GlobalUnlock(dib);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          // Where source pixel (x, y) must land. For (1, 0) in this 5 x 3 DIB that is (2, 1) for
          // rotation 1, (3, 2) for rotation 2 and (0, 3) for rotation 3.
          const int32_t tx = rotation == 1 ? h - 1 - y : rotation == 3 ? y : w - 1 - x;
          const int32_t ty = rotation == 1 ? x : rotation == 3 ? w - 1 - x : h - 1 - y;
          EXPECT_EQ(pixel_value(r, tx, ty), value(x, y)) << x << "," << y;
        }
      GlobalFree(r);
    }
    GlobalFree(dib);
  }
  // A header that names no bits per pixel has nothing to turn.
  HGLOBAL none = hand_dib(40, w, h, 0, 0, [](int32_t, int32_t) { return uint64_t{0}; });
  EXPECT_EQ(CodrelRotateDib(none, 1), nullptr);
  GlobalFree(none);
}

// Headers other than the 40-byte one: a core header and the longer info
// headers read as in any DIB, for the 1-bit round trip and for the copy.
TEST(QxMakeDibFromViewDib, HeadersOfOtherSizes) {
  // The value is the stored bit, so 0 is black: (0, 0) gives 0 % 7 == 0 and is black.
  auto black = [](int32_t x, int32_t y) -> uint64_t { return (x * 3 + y * 5) % 7 == 0 ? 0 : 1; };
  for (uint32_t header : {12u, 40u, 108u, 124u}) {
    SCOPED_TRACE(header);
    // With two entries the pixels start at byte 18 for the core header (3-byte entries), and at
    // 48, 116 and 132 for the others, so a fixed offset of 48 would fail.
    HGLOBAL dib = hand_dib(header, 45, 9, 1, 2, black);
    HGLOBAL view = QxMakeViewDib(dib);
    ASSERT_NE(view, nullptr);
    HGLOBAL back = QxMakeDibFromViewDib(view);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(first_difference(dib_black(back), dib_black(dib)), -1);
    for (HGLOBAL h : {back, view, dib}) GlobalFree(h);

    // A core header has no field for the number of colours, so its 8-bit table must have all 256
    // entries. The info headers state 3, which puts the pixels at 52 instead of 780 for the 12-
    // and 40-byte headers.
    HGLOBAL gray = hand_dib(header, 7, 4, 8, header == 12 ? 256 : 3,
                            [](int32_t x, int32_t y) -> uint64_t { return static_cast<uint64_t>(x * 30 + y); });
    HGLOBAL copy = QxMakeDibFromViewDib(gray);
    ASSERT_NE(copy, nullptr);
    DibInfoRecord a, b;
    ASSERT_EQ(CodrelDibInfo(gray, &a), 0);
    ASSERT_EQ(CodrelDibInfo(copy, &b), 0);
    // The bytes in use are everything before the pixels plus 4 rows of 8 bytes. Only these are
    // compared, because the blocks may be larger than the DIB in them.
    const size_t used = static_cast<size_t>(a.BitsOffset + a.Height * a.BytesPerRow);
    auto* p = static_cast<const uint8_t*>(GlobalLock(gray));
    auto* q = static_cast<const uint8_t*>(GlobalLock(copy));
    EXPECT_TRUE(std::equal(p, p + used, q));
    GlobalUnlock(copy);
    GlobalUnlock(gray);
    GlobalFree(copy);
    GlobalFree(gray);
  }
}

// A "!Co" file: the 96-byte header and Group 4 data.
std::vector<uint8_t> co_file(uint16_t rows, uint16_t row_bytes, uint8_t resolution, uint16_t first, uint16_t second,
                             const std::vector<uint8_t>& data) {
  // Numbers of two bytes are stored low byte first, whatever the machine's byte order.
  std::vector<uint8_t> f(96, 0);
  f[0] = static_cast<uint8_t>(first);
  f[1] = static_cast<uint8_t>(first >> 8);
  f[2] = '!';
  f[3] = 'C';
  f[4] = 'o';
  f[24] = static_cast<uint8_t>(rows);
  f[25] = static_cast<uint8_t>(rows >> 8);
  f[26] = static_cast<uint8_t>(row_bytes);
  f[27] = static_cast<uint8_t>(row_bytes >> 8);
  f[32] = resolution;
  f[64] = static_cast<uint8_t>(second);
  f[65] = static_cast<uint8_t>(second >> 8);
  // The data starts at the sum of the two header fields, and the gap is filled with zeros. `first`
  // must be at least 96 here, as a smaller sum would cut the header off.
  f.resize(size_t{first} + second, 0);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

std::vector<uint8_t> raw_strip0(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  // Reads the strip still compressed, which is what a "!Co" file carries after its header. The
  // page must lie in strip 0 as a whole for these bytes to describe all of it.
  std::vector<uint8_t> v(static_cast<size_t>(TIFFRawStripSize(t, 0)));
  TIFFReadRawStrip(t, 0, v.data(), static_cast<tmsize_t>(v.size()));
  TIFFClose(t);
  return v;
}

// Takes Group 4 data from a TIFF written by libtiff, puts a "!Co" header before it and expects the
// same page back.
TEST(CoFile, HeaderAndDecoding) {
  temp_folder tmp;
  const bilevel_page page = make_test_page(1728, 60, 21);
  const std::string g4 = tmp.file("g4.tif");
  ASSERT_TRUE(write_libtiff_file(g4, {page}, libtiff_options{}));
  const std::vector<uint8_t> data = raw_strip0(g4);
  const std::string co = tmp.file("page.co");
  // 216 bytes per row give the width of 1728. The fields 96 and 32 place the data at byte 128, so
  // a reader that used only the first field would start in the zeros.
  write_bytes(co, co_file(60, 216, 5, 96, 32, data));
  // Starting at -1 shows that the call itself writes all three values.
  int32_t w = -1, h = -1, dpi = -1;
  ASSERT_EQ(codrel::read_co_info(co.c_str(), &w, &h, &dpi), 0);
  EXPECT_EQ(w, 1728);
  EXPECT_EQ(h, 60);
  EXPECT_EQ(dpi, 300);
  EXPECT_EQ(CodrelImageType(co.c_str()), QX_FILE_CO_G4);
  HGLOBAL dib = codrel::decode_co_file(co.c_str());
  ASSERT_NE(dib, nullptr);
  DibInfoRecord info;
  ASSERT_EQ(CodrelDibInfo(dib, &info), 0);
  EXPECT_EQ(info.DPIX, 300);
  EXPECT_EQ(dib_black(dib), page_black(page, true));
  GlobalFree(dib);

  struct bad_case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Starts from a good file and changes one letter of the mark, so nothing else can be the reason
  // for the refusal.
  std::vector<uint8_t> no_mark = co_file(60, 216, 5, 96, 0, data);
  no_mark[3] = 'X';
  const bad_case bad[] = {
      {"resolution code 7", co_file(60, 216, 7, 96, 0, data)},
      {"no mark", no_mark},
      {"zero rows", co_file(0, 216, 4, 96, 0, data)},
      {"short header", std::vector<uint8_t>(no_mark.begin(), no_mark.begin() + 50)},
  };
  for (const bad_case& c : bad) {
    SCOPED_TRACE(c.name);
    write_bytes(co, c.bytes);
    EXPECT_EQ(codrel::decode_co_file(co.c_str()), nullptr);
  }
  // Without data bytes (they would begin at or past the file's end) the page is white.
  for (const auto& [first, second] : {std::pair<uint16_t, uint16_t>{96, 0}, {60000, 60000}}) {
    write_bytes(co, co_file(60, 216, 4, first, second, {}));
    if (first > 96) {
      // The fields add up to 120000, more than 16 bits hold. co_file made the file that long, so
      // it is cut back to its header and the data offset then points far past the end. With 96 and
      // 0 the offset is exactly the end.
      std::vector<uint8_t> header = read_bytes(co);
      header.resize(96);
      write_bytes(co, header);
    }
    HGLOBAL white = QxDecompImage(co.c_str(), 1, 0);
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(first_difference(dib_black(white), std::vector<std::vector<bool>>(60, std::vector<bool>(1728))), -1);
    ASSERT_EQ(CodrelDibInfo(white, &info), 0);
    EXPECT_EQ(info.DPIX, 200);
    GlobalFree(white);
  }
  write_bytes(co, co_file(60, 216, 7, 96, 0, data));
  EXPECT_EQ(codrel::read_co_info(co.c_str(), &w, &h, &dpi), 1);
  // A refused header resets the width to 0; it does not leave the 1728 of the earlier call.
  EXPECT_EQ(w, 0);
  EXPECT_EQ(codrel::read_co_info(tmp.file("missing").c_str(), &w, &h, &dpi), 1);
}

TEST(CalsFile, ImageMagickFilesAndHeaders) {
  temp_folder tmp;
  const std::string cal = tmp.file("page.cal"), pbm = tmp.file("page.pbm");
  // Needs ImageMagick's convert on the machine. The PBM is written from the same image just before
  // the CALS file, so it can serve as the expected page.
  ASSERT_TRUE(run("convert -size 640x200 xc:white -font DejaVu-Sans -pointsize 28 -fill black "
                  "-annotate +10+60 \"CALS raster page\" -monochrome -density 200 -units PixelsPerInch "
                  "-write " + pbm + " cals:" + cal));
  int32_t w = 0, h = 0, dpi = 0;
  ASSERT_EQ(codrel::read_cals_info(cal.c_str(), &w, &h, &dpi), 0);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(CodrelImageType(cal.c_str()), QX_FILE_CALS);
  HGLOBAL dib = codrel::decode_cals_file(cal.c_str());
  ASSERT_NE(dib, nullptr);
  // ImageMagick's own pixels of the page, as a PBM (P4: 1 is black).
  const std::vector<uint8_t> p4 = read_bytes(pbm);
  // Skips the PBM's text header, taken to be two lines: the loop steps past the second newline and
  // leaves pos on the first pixel byte.
  size_t pos = 0;
  for (int lines = 0; lines < 2 && pos < p4.size(); ++pos)
    if (p4[pos] == '\n') ++lines;
  bilevel_page expected;
  expected.width = 640;
  expected.height = 200;
  // Each row is 640 / 8 = 80 bytes, with no padding between rows.
  for (uint32_t y = 0; y < 200; ++y) expected.rows.emplace_back(p4.begin() + pos + y * 80, p4.begin() + pos + (y + 1) * 80);
  EXPECT_EQ(first_difference(dib_black(dib), page_black(expected, true)), -1);
  GlobalFree(dib);

  // Headers written by hand: 2550 x 3300 at 300 dpi; no density; no count.
  auto header = [](const std::string& records) {
    // Blanks fill the header to its 2048 bytes, and longer text is cut there, so data appended to
    // the result always starts at byte 2048.
    std::vector<uint8_t> v(2048, ' ');
    std::memcpy(v.data(), records.data(), std::min<size_t>(records.size(), 2048));
    return v;
  };
  const std::string f = tmp.file("h.cal");
  write_bytes(f, header("srcdocid: NONE rpelcnt: 002550,003300 rdensty: 0300 notes: NONE"));
  ASSERT_EQ(codrel::read_cals_info(f.c_str(), &w, &h, &dpi), 0);
  EXPECT_EQ(w, 2550);
  EXPECT_EQ(h, 3300);
  EXPECT_EQ(dpi, 300);
  // Without data bytes after the header the page is white.
  HGLOBAL white = QxDecompImage(f.c_str(), 1, 0);
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(first_difference(dib_black(white), std::vector<std::vector<bool>>(3300, std::vector<bool>(2550))), -1);
  GlobalFree(white);

  // Without "rdensty" the resolution reads 0 and decodes at 100 dpi.
  std::vector<uint8_t> bytes = header("srcdocid: NONE rpelcnt: 000016,000002 notes: NONE");
  const std::vector<uint8_t> white_rows = {0x00, 0x10, 0x01, 0x00, 0x10, 0x01};  // EOFB
  bytes.insert(bytes.end(), white_rows.begin(), white_rows.end());
  write_bytes(f, bytes);
  ASSERT_EQ(codrel::read_cals_info(f.c_str(), &w, &h, &dpi), 0);
  // The 0 replaces the 300 left by the file before, so a missing density is reported and not
  // skipped; the call still succeeds.
  EXPECT_EQ(dpi, 0);

  struct bad_case {
    const char* name;
    std::string text;
  };
  // Each text must make both the header reader and the decoder refuse the file. The long number is
  // only 16 with leading zeros, so it is refused for its length and not its value.
  const bad_case bad[] = {
      {"no rpelcnt", "srcdocid: NONE rdensty: 0300"},
      {"rpelcnt at 0", "rpelcnt: 000016,000002"},
      {"not src", "xrcdocid: NONE rpelcnt: 000016,000002"},
      {"number longer than its buffer", "srcdocid: rpelcnt: 0000000000000000000000000000016,000002 "},
  };
  for (const bad_case& c : bad) {
    SCOPED_TRACE(c.name);
    write_bytes(f, header(c.text));
    EXPECT_EQ(codrel::read_cals_info(f.c_str(), &w, &h, &dpi), 1);
    EXPECT_EQ(codrel::decode_cals_file(f.c_str()), nullptr);
  }
  // A file shorter than its header is searched over the bytes it has.
  const std::string small = "srcdocid: NONE rpelcnt: 000016,000002 ";
  write_bytes(f, std::vector<uint8_t>(small.begin(), small.end()));
  ASSERT_EQ(codrel::read_cals_info(f.c_str(), &w, &h, &dpi), 0);
  EXPECT_EQ(w, 16);
  white = codrel::decode_cals_file(f.c_str());
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(first_difference(dib_black(white), std::vector<std::vector<bool>>(2, std::vector<bool>(16))), -1);
  GlobalFree(white);
}

}  // namespace

namespace {

TEST(PageOutputRows, WriteDibRowAndTopRow) {
  codrel::fax_page_output page;
  page.dib = CodrelMakeDib(2, 2, 24, 0, 0);
  // The caller sets the length of a source row: 2 pixels of 3 bytes. The DIB's own rows are 8
  // bytes long because of padding.
  page.row_bytes = 6;
  const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(codrel::write_dib_row(rgb, page), 0);
  EXPECT_EQ(codrel::write_dib_row(rgb, page), 0);
  EXPECT_EQ(codrel::write_dib_row(rgb, page), 1);  // beyond the height: dropped
  // Only rows that were stored are counted, so the dropped third call leaves the counter at the
  // height.
  EXPECT_EQ(page.row_counter, 2);
  DibInfoRecord info;
  ASSERT_EQ(CodrelDibInfo(page.dib, &info), 0);
  auto* base = static_cast<const uint8_t*>(GlobalLock(page.dib));
  const uint8_t* top = base + info.BitsOffset + info.BytesPerRow;  // bottom-up: the top row is last
  // The source pixels are in RGB order and the DIB stores BGR, so 1, 2, 3 becomes 3, 2, 1.
  EXPECT_EQ(std::vector<uint8_t>(top, top + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  GlobalUnlock(page.dib);
  GlobalFree(page.dib);
  page.dib = GlobalAlloc(GMEM_MOVEABLE, 8);  // not a DIB
  // The counter is still at the old height, yet the result is 22001 and not 1: the block is
  // checked as a DIB before the row is checked against the height.
  EXPECT_EQ(codrel::write_dib_row(rgb, page), 22001);
  GlobalFree(page.dib);

  HGLOBAL dib = nullptr;
  int32_t stride = 0;
  // Returns a pointer into the new DIB and leaves the block locked, so the caller unlocks it when
  // done with the rows. The stride is positive (9 bytes padded to 12), and the next row down is
  // found by subtracting it.
  uint8_t* row = codrel::make_dib_top_row(9, 3, 8, 150, &stride, &dib);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(stride, 12);
  row[0] = 7;              // top row, first pixel
  (row - 2 * stride)[8] = 9;  // bottom row, last pixel
  GlobalUnlock(dib);
  ASSERT_EQ(CodrelDibInfo(dib, &info), 0);
  EXPECT_EQ(info.DPIX, 150);
  base = static_cast<const uint8_t*>(GlobalLock(dib));
  // The top row is the last of three in memory, 2 x 12 = 24 bytes after the start of the pixels;
  // the bottom row is at the start itself.
  EXPECT_EQ(base[info.BitsOffset + 2 * 12], 7);
  EXPECT_EQ(base[info.BitsOffset + 8], 9);
  GlobalUnlock(dib);
  GlobalFree(dib);
  // Without a place to return the handle, or with a width of 0, the call gives null.
  EXPECT_EQ(codrel::make_dib_top_row(9, 3, 8, 150, &stride, nullptr), nullptr);
  EXPECT_EQ(codrel::make_dib_top_row(0, 3, 8, 150, &stride, &dib), nullptr);
}

}  // namespace
