// DIB composition: stacking, drawing (copy and AND), scaling, filling and
// pasting, with the depth conversion rules of the drawing pinned.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/codrel.h"
#include "win32/bitmap.h"
#include "win32/gdi.h"

namespace {

// A DIB owned by the test, with pixel access from the top.
class dib {
 public:
  // Takes ownership of the handle, which may be null: the destructor then frees nothing, so a
  // failed codec call can be wrapped first and checked through get() afterwards.
  explicit dib(HGLOBAL h) : h_(h) {}
  dib(int32_t w, int32_t hgt, int32_t bits, int32_t dpi_x = 100, int32_t dpi_y = 100)
      : h_(CodrelMakeDib(w, hgt, bits, dpi_x, dpi_y)) {}
  ~dib() {
    if (h_) GlobalFree(h_);
  }
  // A copy would hold the same handle and free it a second time.
  dib(const dib&) = delete;
  dib& operator=(const dib&) = delete;
  HGLOBAL get() const { return h_; }
  DibInfoRecord info() const {
    DibInfoRecord i{};
    CodrelDibInfo(h_, &i);
    return i;
  }
  // Rows lie bottom first, so y from the top is stored row Height - 1 - y: in a DIB 30 high, y 29
  // is the row at BitsOffset. The product is formed in 64 bits. Nothing checks x or y, so callers
  // must stay inside the DIB. Up to 8 bits the result is the stored index, not its colour.
  uint32_t px(int32_t x, int32_t y) const {
    const DibInfoRecord i = info();
    const auto* r = static_cast<const uint8_t*>(GlobalLock(h_)) + i.BitsOffset + int64_t(i.Height - 1 - y) * i.BytesPerRow;
    uint32_t v = 0;
    switch (i.BitsPerPixel) {
      // The leftmost pixel is the top bit: x 10 is byte 1 shifted right by 5.
      case 1: v = (r[x / 8] >> (7 - x % 8)) & 1; break;
      // Even columns sit in the high half of the byte: x 12 and x 13 are the high and low halves
      // of byte 6.
      case 4: v = (x & 1) ? r[x / 2] & 15 : r[x / 2] >> 4; break;
      case 8: v = r[x]; break;
      // Bytes are stored blue, green, red, so the result reads 0xRRGGBB: 56 34 12 in memory gives
      // 0x123456.
      default: v = r[3 * x] | r[3 * x + 1] << 8 | r[3 * x + 2] << 16; break;
    }
    GlobalUnlock(h_);
    return v;
  }
  // Writes one pixel in the form px() returns it, leaving pixels that share its byte alone. That
  // holds at 4 bits only for v up to 15, as a larger value at an odd x would spill into the left
  // neighbour.
  void set(int32_t x, int32_t y, uint32_t v) {
    const DibInfoRecord i = info();
    auto* r = static_cast<uint8_t*>(GlobalLock(h_)) + i.BitsOffset + int64_t(i.Height - 1 - y) * i.BytesPerRow;
    switch (i.BitsPerPixel) {
      // Any nonzero v sets the bit; zero clears it.
      case 1: r[x / 8] = uint8_t(v ? r[x / 8] | (0x80 >> (x % 8)) : r[x / 8] & ~(0x80 >> (x % 8))); break;
      case 4: r[x / 2] = uint8_t((x & 1) ? (r[x / 2] & 0xF0) | v : (r[x / 2] & 0x0F) | v << 4); break;
      case 8: r[x] = uint8_t(v); break;
      default: r[3 * x] = uint8_t(v), r[3 * x + 1] = uint8_t(v >> 8), r[3 * x + 2] = uint8_t(v >> 16); break;
    }
    GlobalUnlock(h_);
  }
  // Copies the whole block, header and palette included, so comparing two snapshots also catches
  // changes outside the pixels.
  std::vector<uint8_t> bytes() const {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h_));
    std::vector<uint8_t> out(p, p + GlobalSize(h_));
    GlobalUnlock(h_);
    return out;
  }

 private:
  HGLOBAL h_;
};

TEST(DibCombine, StacksFirstAboveSecond) {
  dib a(100, 10, 1), b(80, 20, 1);
  a.set(0, 0, 0);
  // The bottom row of b, 19, must land in row 10 + 19 = 29 of the result, below the 10 rows of a.
  b.set(5, 19, 0);
  dib c(CodrelCombineDib(a.get(), b.get(), nullptr));
  ASSERT_TRUE(c.get());
  EXPECT_EQ(c.info().Width, 100);
  EXPECT_EQ(c.info().Height, 30);
  EXPECT_EQ(c.px(0, 0), 0u);
  EXPECT_EQ(c.px(5, 29), 0u);
  // Row 15 of the result is row 5 of b, which is only 80 wide; columns 80 to 99 have no source
  // pixel.
  for (int x = 80; x < 100; ++x) EXPECT_EQ(c.px(x, 15), 1u) << "white padding";
  // Each differs from a in one respect that matters: the depth, or the horizontal resolution of
  // 200 against 100.
  dib other_depth(10, 10, 8), other_dpi(80, 20, 1, 200, 100);
  EXPECT_EQ(CodrelCombineDib(a.get(), other_depth.get(), nullptr), nullptr);
  EXPECT_EQ(CodrelCombineDib(a.get(), other_dpi.get(), nullptr), nullptr);
  EXPECT_EQ(CodrelCombineDib(nullptr, b.get(), nullptr), nullptr);
}

TEST(DibMerge, CopyAndModesAndClipping) {
  dib target(20, 10, 1), small(4, 4, 1), big(40, 40, 1);
  target.set(3, 3, 0);
  const auto before = target.bytes();
  // AND with a white source changes nothing; copy does.
  ASSERT_EQ(CodrelMergeDib(target.get(), small.get(), 2, 2, 1), 0);
  EXPECT_EQ(target.bytes(), before);
  ASSERT_EQ(CodrelMergeDib(target.get(), small.get(), 2, 2, 0), 0);
  // The white 4 x 4 source covers rows and columns 2 to 5, so copying replaces the black pixel
  // that AND had kept.
  EXPECT_EQ(target.px(3, 3), 1u);
  // A larger black source at (0, 0) covers every pixel.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) big.set(x, y, 0);
  ASSERT_EQ(CodrelMergeDib(target.get(), big.get(), 0, 0, 0), 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(target.px(x, y), 0u);
  // Negative positions clip; positions at the size give 22013.
  dib t2(8, 8, 1);
  // Of the 40 x 40 source only its last 2 rows and columns remain, since 40 - 38 = 2; pixel (1, 1)
  // turns black and (2, 2) stays white.
  ASSERT_EQ(CodrelMergeDib(t2.get(), big.get(), -38, -38, 0), 0);
  EXPECT_EQ(t2.px(1, 1), 0u);
  EXPECT_EQ(t2.px(2, 2), 1u);
  // The position is given as row, then column: 10 is the target's height here, though it would be
  // a valid column of the 20. The next call uses the width, 20, as the column.
  EXPECT_EQ(CodrelMergeDib(target.get(), small.get(), 10, 0, 0), 22013);
  EXPECT_EQ(CodrelMergeDib(target.get(), small.get(), 0, 20, 0), 22013);
  EXPECT_EQ(CodrelMergeDib(nullptr, small.get(), 0, 0, 0), 22001);
  EXPECT_EQ(CodrelMergeDib(target.get(), nullptr, 0, 0, 0), 22001);

  // Other depths go through their colours: 24-bit mid gray onto 8-bit gray
  // becomes the nearest ramp entry; onto 1 bit, the nearer of black and white.
  dib colour(2, 1, 24), gray(2, 1, 8), bilevel(2, 1, 1);
  colour.set(0, 0, 0x404040);
  colour.set(1, 0, 0xC0C0C0);
  ASSERT_EQ(CodrelMergeDib(gray.get(), colour.get(), 0, 0, 0), 0);
  EXPECT_EQ(gray.px(0, 0), 0x40u);
  ASSERT_EQ(CodrelMergeDib(bilevel.get(), colour.get(), 0, 0, 0), 0);
  EXPECT_EQ(bilevel.px(0, 0), 0u);
  EXPECT_EQ(bilevel.px(1, 0), 1u);
  // The way back goes through the 1-bit palette: index 0 becomes black and index 1 becomes
  // 0xFFFFFF, not 1.
  ASSERT_EQ(CodrelMergeDib(colour.get(), bilevel.get(), 0, 0, 0), 0);
  EXPECT_EQ(colour.px(0, 0), 0u);
  EXPECT_EQ(colour.px(1, 0), 0xFFFFFFu);
}

// Every drawing step can fail: the merge then gives 22013 with the target
// unchanged, scaling gives no DIB, and no drawing object is left behind.
TEST(DibMerge, InjectedDrawingFailuresLeaveTheTargetUnchanged) {
  struct Step {
    const char* function;
    // Calls of the function to let through before one fails, so 0 hits the first call and 1 the
    // second.
    uint32_t skip;
  };
  const std::vector<Step> merge_steps = {{"CreateCompatibleDC", 0}, {"CreateCompatibleDC", 1}, {"SelectObject", 0},
                                         {"CreateDIBSection", 0},   {"CreateDIBSection", 1},   {"SetDIBits", 0},
                                         {"SetDIBits", 1},          {"SelectObject", 3},       {"BitBlt", 0},
                                         {"GetDIBits", 0}};
  dib target(16, 8, 8), source(4, 4, 1);
  source.set(1, 1, 0);
  // The source's black pixel (1, 1) will land here. 0x33 is neither black nor white, so even a
  // partial merge would show in the snapshot.
  target.set(2, 2, 0x33);
  const auto before = target.bytes();
  // Counted after both DIBs exist, as the baseline that each failed call must return to.
  const size_t live = gdi::live_objects();
  for (const Step& step : merge_steps) {
    gdi::inject_failure(step.function, step.skip);
    EXPECT_EQ(CodrelMergeDib(target.get(), source.get(), 1, 1, 0), 22013) << step.function << " " << step.skip;
    // Cleared before the next step, so that an injected failure that was not used up cannot hit a
    // later call.
    gdi::clear_failures();
    EXPECT_EQ(target.bytes(), before) << step.function << " " << step.skip;
    EXPECT_EQ(gdi::live_objects(), live);
  }
  // The same call without an injected failure succeeds, which shows that the refusals above came
  // from the injection and not from the arguments.
  ASSERT_EQ(CodrelMergeDib(target.get(), source.get(), 1, 1, 0), 0);
  EXPECT_EQ(target.px(2, 2), 0u);
  EXPECT_EQ(target.px(3, 3), 255u);

  const std::vector<Step> scale_steps = {{"CreateCompatibleDC", 1}, {"CreateDIBSection", 1}, {"SetStretchBltMode", 1},
                                         {"StretchBlt", 0},         {"GetDIBits", 0},        {"SetDIBits", 0}};
  for (const Step& step : scale_steps) {
    gdi::inject_failure(step.function, step.skip);
    EXPECT_EQ(CodrelScaleDib(target.get(), 2.0f), nullptr) << step.function;
    gdi::clear_failures();
    EXPECT_EQ(gdi::live_objects(), live);
  }
}

TEST(DibScale, SizesResolutionAndPixels) {
  dib src(100, 50, 1, 200, 100);
  src.set(99, 49, 0);
  dib half(CodrelScaleDib(src.get(), 0.5f));
  ASSERT_TRUE(half.get());
  EXPECT_EQ(half.info().Width, 50);
  EXPECT_EQ(half.info().Height, 25);
  // Both resolutions of the result are the source's horizontal one: 200 x 100 becomes 200 x 200.
  EXPECT_EQ(half.info().DPIX, 200);
  EXPECT_EQ(half.info().DPIY, 200);
  dib more(CodrelScaleDib(src.get(), 1.5f));
  ASSERT_TRUE(more.get());
  EXPECT_EQ(more.info().Width, 150);
  EXPECT_EQ(more.info().Height, 75);
  // The black corner (99, 49) must still reach the last pixel at a factor that is not whole.
  EXPECT_EQ(more.px(149, 74), 0u);
  EXPECT_EQ(more.px(0, 0), 1u);
  dib four(7, 3, 4);
  four.set(6, 2, 9);
  dib four2(CodrelScaleDib(four.get(), 2.0f));
  ASSERT_TRUE(four2.get());
  // Doubling turns pixel (6, 2) into columns 12 and 13 of rows 4 and 5; the two checks read both
  // halves of one byte.
  EXPECT_EQ(four2.px(13, 5), 9u);
  EXPECT_EQ(four2.px(12, 4), 9u);
  // 100 x 0.001 is less than one pixel, so there is no size to make.
  EXPECT_EQ(CodrelScaleDib(src.get(), 0.001f), nullptr);
  EXPECT_EQ(CodrelScaleDib(src.get(), -1.0f), nullptr);
  EXPECT_EQ(CodrelScaleDib(nullptr, 1.0f), nullptr);
}

TEST(DibRectangle, ColoursAndBounds) {
  struct Case {
    int32_t bits;
    uint8_t colour[3];
    int32_t result;
    uint32_t value;
  };
  // At 1 bit, mid gray 0x80 fills as black. At 4 bits only grays on the ramp, in steps of 0x11,
  // are taken: 0x11 is entry 1 and 0x12 is refused. Unequal components fail below 24 bits. At 24
  // bits the three bytes are stored in the order given, so {1, 2, 3} reads back as 0x030201, blue
  // first.
  const Case cases[] = {{1, {0x80, 0x80, 0x80}, 0, 0}, {1, {0xFF, 0xFF, 0xFF}, 0, 1},
                        {1, {0x80, 0x40, 0x80}, 22019, 0}, {4, {0x11, 0x11, 0x11}, 0, 1},
                        {4, {0x12, 0x12, 0x12}, 22019, 0}, {8, {0x33, 0x33, 0x33}, 0, 0x33},
                        {8, {1, 2, 3}, 22019, 0},           {24, {1, 2, 3}, 0, 0x030201}};
  for (const Case& c : cases) {
    dib d(21, 5, c.bits);
    if (c.bits == 1) {
      const int32_t white[4] = {0, 0, 21, 5};
      const uint8_t black[3] = {0, 0, 0};
      // A new 1-bit DIB is already white, so it is blackened first; otherwise a white fill could
      // not be told from its surroundings.
      if (c.value == 1) {
        ASSERT_EQ(CodrelSetDibRectangle(d.get(), white, black), 0);
      }
    }
    // Left, top, right, bottom, with right and bottom exclusive: columns 3 to 20 and rows 1 to 3
    // are filled.
    const int32_t rect[4] = {3, 1, 21, 4};
    ASSERT_EQ(CodrelSetDibRectangle(d.get(), rect, c.colour), c.result) << c.bits;
    if (c.result) continue;
    for (int x = 3; x < 21; ++x) EXPECT_EQ(d.px(x, 2), c.value) << c.bits << " x " << x;
    // At 1 and 4 bits column 2 shares a byte with column 3, so this catches a fill that writes
    // whole bytes.
    EXPECT_NE(d.px(2, 2), c.value) << c.bits;
    EXPECT_NE(d.px(5, 0), c.value) << c.bits;
    EXPECT_NE(d.px(5, 4), c.value) << c.bits;
  }
  dib d(10, 10, 8);
  const uint8_t gray[3] = {7, 7, 7};
  // The fill does not clip: rectangles past the right edge, left of 0, of no width, of no height
  // and past the bottom are each refused.
  for (const auto& r : std::vector<std::vector<int32_t>>{{0, 0, 11, 10}, {-1, 0, 5, 5}, {5, 0, 5, 5}, {0, 4, 5, 4},
                                                        {0, 0, 5, 11}})
    EXPECT_EQ(CodrelSetDibRectangle(d.get(), r.data(), gray), 22020);
  const int32_t full[4] = {0, 0, 10, 10};
  EXPECT_EQ(CodrelSetDibRectangle(d.get(), full, gray), 0);
  EXPECT_EQ(CodrelSetDibRectangle(nullptr, full, gray), 22001);
}

TEST(DibPaste, CopiesClippedSameDepth) {
  for (int bits : {1, 4, 8, 24}) {
    dib target(10, 8, bits), source(6, 6, bits);
    // The mark must differ from a new DIB's pixels at each depth, or the checks that a pixel was
    // left alone would mean nothing.
    const uint32_t mark = bits == 1 ? 0 : bits == 4 ? 5 : bits == 8 ? 77 : 0x123456;
    source.set(0, 0, mark);
    source.set(5, 5, mark);
    // Here the position is column, then row. Of the 6 source columns only 3 fit in columns 7 to 9,
    // so the mark at (5, 5) is cut off. Column 7 also starts inside a byte at 1 and 4 bits.
    ASSERT_EQ(CodrelCopyDibInDib(target.get(), source.get(), 7, 1), 0) << bits;
    EXPECT_EQ(target.px(7, 1), mark) << bits;
    EXPECT_NE(target.px(6, 1), mark) << bits;
    const auto before = target.bytes();
    // A column equal to the width is accepted and copies nothing, whereas CodrelMergeDib answers a
    // position at the size with 22013.
    EXPECT_EQ(CodrelCopyDibInDib(target.get(), source.get(), 10, 0), 0);
    EXPECT_EQ(target.bytes(), before);
  }
  dib one(8, 8, 1), four(8, 8, 4);
  EXPECT_EQ(CodrelCopyDibInDib(four.get(), one.get(), 0, 0), 22021);
  EXPECT_EQ(CodrelCopyDibInDib(one.get(), one.get(), -1, 0), 22012);
  EXPECT_EQ(CodrelCopyDibInDib(one.get(), one.get(), 0, 9), 22012);
  EXPECT_EQ(CodrelCopyDibInDib(nullptr, one.get(), 0, 0), 22001);
}

}  // namespace

namespace {

// A DIB whose header names far more colours than it holds: the codec library
// reads its table as empty (the count is kept to 16 bits of bytes), and the
// drawing and scaling read no colour beyond the block (a fuzzer finding).
TEST(DibMerge, HeaderNamingMoreColoursThanTheBlockHolds) {
  // 25 one-byte pixels are padded to a multiple of 4, giving 28 bytes a row.
  const int32_t width = 25, height = 9, row = 28;
  HGLOBAL odd = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + row * height);
  auto* p = static_cast<uint8_t*>(GlobalLock(odd));
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 8;
  // At 4 bytes a colour this is 0x04000000 bytes, whose low 16 bits are zero; hence the pixel
  // offset of 40 checked below.
  h.biClrUsed = 0x01000000;
  std::memcpy(p, &h, sizeof h);
  for (int i = 0; i < row * height; ++i) p[40 + i] = static_cast<uint8_t>(i);
  GlobalUnlock(odd);
  DibInfoRecord info{};
  ASSERT_EQ(CodrelDibInfo(odd, &info), 0);
  ASSERT_EQ(info.BitsOffset, 40);
  dib source(4, 4, 1);
  source.set(0, 0, 0);
  EXPECT_EQ(CodrelMergeDib(odd, source.get(), 0, 0, 0), 0);
  // From here the wrapper owns the block, so the test must not free it itself.
  dib wrapped(odd);
  // Every index is black without a table: white draws to the nearest, index 0.
  EXPECT_EQ(wrapped.px(1, 1), 0u);
  dib scaled(CodrelScaleDib(odd, 2.0f));
  ASSERT_TRUE(scaled.get());
  EXPECT_EQ(scaled.info().Width, 50);
  dib other(CodrelScaleDib(source.get(), 1.0f));
  EXPECT_EQ(CodrelMergeDib(source.get(), odd, 0, 0, 1), 0);
}

}  // namespace

namespace {

// Depths without a pixel layout here (2 and 16 bits) are refused by the
// fill and the paste instead of being written as 3-byte pixels past their
// rows (a fuzzer finding).
TEST(DibRectangle, DepthsWithoutPixelLayoutAreRefused) {
  for (WORD bits : {WORD{2}, WORD{16}}) {
    const int32_t width = 6, height = 6;
    // Rows are rounded up to 4 bytes: 6 pixels take 4 bytes at 2 bits and 12 at 16 bits.
    const int32_t row = ((width * bits + 31) / 32) * 4;
    // 4 bytes for each of 2^bits colours: 16 bytes at 2 bits, and no table at 16 bits.
    const int32_t table = bits <= 8 ? 4 << bits : 0;
    HGLOBAL odd = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + table + row * height);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    std::memcpy(GlobalLock(odd), &h, sizeof h);
    GlobalUnlock(odd);
    DibInfoRecord info{};
    // The header itself is readable, so the refusals below come from the fill and the paste.
    ASSERT_EQ(CodrelDibInfo(odd, &info), 0) << bits;
    const int32_t rect[4] = {0, 0, width, height};
    const uint8_t white[3] = {255, 255, 255};
    EXPECT_EQ(CodrelSetDibRectangle(odd, rect, white), 22001) << bits;
    // Using one block as both source and target keeps the depths equal, so 22021 for differing
    // depths cannot be the answer.
    EXPECT_EQ(CodrelCopyDibInDib(odd, odd, 0, 0), 22001) << bits;
    GlobalFree(odd);
  }
}

}  // namespace

namespace {

// A header of 0 bits a pixel has rows of no bytes, so any height fits its
// block: stacking refuses it at once instead of copying two billion empty
// rows (a fuzzer finding).
TEST(DibCombine, ZeroBitDibIsRefused) {
  // A 40-byte header and 8 spare bytes are enough, as the rows take up no space.
  HGLOBAL odd = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 48);
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = 5;
  h.biHeight = 0x7FFFFFF0;
  h.biPlanes = 1;
  h.biBitCount = 0;
  std::memcpy(GlobalLock(odd), &h, sizeof h);
  GlobalUnlock(odd);
  // A valid target, so the 22001 from the merge can only be due to the source.
  dib other(5, 5, 1);
  EXPECT_EQ(CodrelCombineDib(odd, odd, nullptr), nullptr);
  EXPECT_EQ(CodrelMergeDib(other.get(), odd, 0, 0, 0), 22001);
  EXPECT_EQ(CodrelScaleDib(odd, 1.0f), nullptr);
  GlobalFree(odd);
}

}  // namespace
