/*
 * Checks bitmap sections, colour conversion, block transfers and object lifetimes of the GDI layer
 * by comparing pixels. Info builds the header and colour table, Pixels holds the rows, and Canvas
 * turns both into a bitmap selected in a memory context, from which read() fetches the result
 * after a transfer. Bitmaps must be deselected before they can be deleted, and Canvas keeps that
 * order. Several tests compare gdi::live_objects() before and after to catch objects left behind.
 * Injected failures are shared by call name, so each one has to be used up or cleared before other
 * code makes that call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32/error.h"
#include "win32/gdi.h"

namespace {

// A header with its colour table, as CreateDIBSection and the DIB calls take it.
struct Info {
  std::vector<uint8_t> bytes;
  Info(int32_t width, int32_t height, int bits, std::vector<RGBQUAD> table = {}) {
    // Header and table have to lie in one block, with the colours straight after the header. 256
    // colours take 40 + 1024 bytes.
    bytes.resize(sizeof(BITMAPINFOHEADER) + 4 * table.size());
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    // Stays 0 when there is no table, as for depths of 16 bits and more.
    h.biClrUsed = static_cast<DWORD>(table.size());
    std::memcpy(bytes.data(), &h, sizeof h);
    if (!table.empty()) std::memcpy(bytes.data() + sizeof h, table.data(), 4 * table.size());
  }
  // The pointer leads into the vector, so it is valid only while this Info lives and bytes is not
  // resized.
  BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(bytes.data()); }
  RGBQUAD colour(size_t i) const {
    RGBQUAD q;
    std::memcpy(&q, bytes.data() + sizeof(BITMAPINFOHEADER) + 4 * i, 4);
    return q;
  }
};

RGBQUAD Grey(uint8_t v) { return RGBQUAD{v, v, v, 0}; }
std::vector<RGBQUAD> Mono() { return {Grey(0), Grey(255)}; }
// Spreads n greys evenly from 0 to 255; n must be at least 2 because of the division. With 16
// entries the step is 17, and with 256 each index equals its grey value, which lets tests read
// indices as greys.
std::vector<RGBQUAD> Ramp(int n) {
  std::vector<RGBQUAD> t;
  for (int i = 0; i < n; ++i) t.push_back(Grey(static_cast<uint8_t>(i * 255 / (n - 1))));
  return t;
}

// Rows are padded to whole 32-bit units. 13 pixels at 24 bits are 312 bits, rounded up to 10 units
// or 40 bytes; at 1 bit they take 4 bytes.
int64_t Stride(int64_t width, int bits) { return ((width * bits + 31) / 32) * 4; }

// Packed rows of one depth, row y counted from the top.
struct Pixels {
  int32_t width, height;
  int bits;
  std::vector<uint8_t> rows;
  // The height must be positive, since it sizes the buffer. The rows start as zeros, padding
  // included, so whole buffers can be compared.
  Pixels(int32_t w, int32_t h, int b) : width(w), height(h), bits(b), rows(static_cast<size_t>(Stride(w, b) * h)) {}
  // Storage is bottom-up, as a positive biHeight means: with 5 rows, row 0 begins after four
  // strides.
  uint8_t* row(int y) { return rows.data() + (height - 1 - y) * Stride(width, bits); }
  // Returns an index for depths up to 8 bits and 0xRRGGBB for 24. The leftmost pixel sits in the
  // highest bits of a byte: at 1 bit x = 5 is read with a shift of 2, and at 4 bits an even x is
  // the upper half.
  uint32_t get(int x, int y) {
    uint8_t* r = row(y);
    switch (bits) {
      case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
      case 4: return (x & 1) ? r[x >> 1] & 15 : r[x >> 1] >> 4;
      case 8: return r[x];
      default: return r[3 * x] | r[3 * x + 1] << 8 | r[3 * x + 2] << 16;
    }
  }
  // Changes one pixel and leaves those sharing its byte alone. At 1 bit any nonzero v sets the
  // pixel; at 4 bits v must not exceed 15, or it would spill into the neighbour.
  void set(int x, int y, uint32_t v) {
    uint8_t* r = row(y);
    switch (bits) {
      case 1: r[x >> 3] = static_cast<uint8_t>(v ? r[x >> 3] | (0x80 >> (x & 7)) : r[x >> 3] & ~(0x80 >> (x & 7))); break;
      case 4: r[x >> 1] = static_cast<uint8_t>((x & 1) ? (r[x >> 1] & 0xF0) | v : (r[x >> 1] & 0x0F) | v << 4); break;
      case 8: r[x] = static_cast<uint8_t>(v); break;
      default: r[3 * x] = static_cast<uint8_t>(v); r[3 * x + 1] = static_cast<uint8_t>(v >> 8); r[3 * x + 2] = static_cast<uint8_t>(v >> 16);
    }
  }
};

// A memory context holding a new section loaded with `pixels`; released at the end.
class Canvas {
 public:
  // The pixels are loaded before the bitmap is selected, and the bitmap that was selected until
  // then is kept for the destructor. EXPECT is used because ASSERT cannot return from a
  // constructor.
  Canvas(Info& info, Pixels& pixels) {
    dc_ = CreateCompatibleDC(GetDC(nullptr));
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(bitmap_, nullptr);
    EXPECT_EQ(SetDIBits(dc_, bitmap_, 0, static_cast<UINT>(pixels.height), pixels.rows.data(), info.get(), DIB_RGB_COLORS),
              pixels.height);
    old_ = SelectObject(dc_, bitmap_);
  }
  // The earlier bitmap goes back first, because DeleteObject refuses a bitmap that is still
  // selected.
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  // Takes size and depth from the info's header, so its height must be positive. With the info the
  // canvas was made from, the tables are equal and the stored indices come back unconverted.
  Pixels read(Info& info) {
    const BITMAPINFOHEADER& h = info.get()->bmiHeader;
    Pixels p(h.biWidth, h.biHeight, h.biBitCount);
    EXPECT_EQ(GetDIBits(dc_, bitmap_, 0, static_cast<UINT>(p.height), p.rows.data(), info.get(), DIB_RGB_COLORS), p.height);
    return p;
  }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

TEST(GdiSections, RoundTripOfEveryDepthAndTopDownRows) {
  const size_t live = gdi::live_objects();
  for (int bits : {1, 4, 8, 24}) {
    Info info(13, 5, bits, bits <= 8 ? Ramp(1 << bits) : std::vector<RGBQUAD>{});
    Pixels p(13, 5, bits);
    // The mask cuts the pattern to the depth. At 1 bit only the parity of x + y remains, which
    // makes a chequerboard, so shifted or swapped pixels show up.
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x) p.set(x, y, static_cast<uint32_t>(x * 7 + y * 31 + 0x102030) & ((bits == 24) ? 0xFFFFFF : (1u << bits) - 1));
    {
      // The inner block releases the canvas at once, before the objects are counted at the end.
      Canvas c(info, p);
      Pixels back = c.read(info);
      EXPECT_EQ(back.rows, p.rows) << bits;
    }
    // A top-down section: *bits holds the top row first.
    Info down(13, -5, bits, bits <= 8 ? Ramp(1 << bits) : std::vector<RGBQUAD>{});
    void* raw = nullptr;
    HBITMAP b = CreateDIBSection(nullptr, down.get(), DIB_RGB_COLORS, &raw, nullptr, 0);
    ASSERT_NE(b, nullptr);
    // The source info is bottom-up and the section top-down, so the rows must be turned over on
    // the way in. The next check then finds the source's top row at the start of the section's
    // memory.
    EXPECT_EQ(SetDIBits(nullptr, b, 0, 5, p.rows.data(), info.get(), DIB_RGB_COLORS), 5);
    EXPECT_EQ(std::memcmp(raw, p.row(0), static_cast<size_t>(Stride(13, bits))), 0) << bits;
    EXPECT_TRUE(DeleteObject(b));
  }
  EXPECT_EQ(gdi::live_objects(), live);
}

// 16- and 32-bit BI_RGB sections: 5-5-5 pixels with blue in the low bits, and blue, green,
// red and an unused byte; colours pass through them to 24 bits and back.
TEST(GdiSections, SixteenAndThirtyTwoBitSections) {
  const size_t live = gdi::live_objects();
  Info rgb(3, 2, 24);
  Pixels p(3, 2, 24);
  const uint32_t colours[3] = {0xFF0000, 0x00FF08, 0x1020F8};  // red, green, blue-ish (0xRRGGBB as stored B,G,R)
  for (int x = 0; x < 3; ++x) {
    p.set(x, 0, colours[x]);
    // The lower row is black, so rows stored in the wrong order would fail the check on the first
    // bytes.
    p.set(x, 1, 0);
  }
  for (int bits : {16, 32}) {
    SCOPED_TRACE(bits);
    Info info(3, -2, bits);  // top-down: the first row first
    void* raw = nullptr;
    HBITMAP b = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &raw, nullptr, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(SetDIBits(nullptr, b, 0, 2, p.rows.data(), rgb.get(), DIB_RGB_COLORS), 2);
    const auto* bytes = static_cast<const uint8_t*>(raw);
    if (bits == 32) {
      // Each pixel is blue, green, red and a zero byte: 0x00FF08 is stored as 08 FF 00 00.
      const uint8_t want[12] = {0x00, 0x00, 0xFF, 0, 0x08, 0xFF, 0x00, 0, 0xF8, 0x20, 0x10, 0};
      EXPECT_EQ(std::memcmp(bytes, want, sizeof want), 0);
    } else {
      // Each channel loses its low three bits. 0x1020F8 has red 0x10, green 0x20 and blue 0xF8,
      // which become 2, 4 and 0x1F.
      const uint16_t want[3] = {0x1F << 10, 0x1F << 5 | 0x01, 0x02 << 10 | 0x04 << 5 | 0x1F};
      for (int x = 0; x < 3; ++x) EXPECT_EQ(bytes[2 * x] | bytes[2 * x + 1] << 8, want[x]) << x;
    }
    Info back_info(3, 2, 24);
    Pixels back(3, 2, 24);
    EXPECT_EQ(GetDIBits(nullptr, b, 0, 2, back.rows.data(), back_info.get(), DIB_RGB_COLORS), 2);
    for (int x = 0; x < 3; ++x) {
      const uint32_t got = back.get(x, 0);
      if (bits == 32) {
        EXPECT_EQ(got, colours[x]) << x;
      } else {
        // Five bits a channel: each comes back within 8 of what was written.
        for (int shift : {0, 8, 16})
          EXPECT_LE(std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((colours[x] >> shift) & 0xFF)), 8)
              << x << " " << shift;
      }
    }
    EXPECT_TRUE(DeleteObject(b));
  }
  EXPECT_EQ(gdi::live_objects(), live);
}

TEST(GdiSections, RefusedFormatsAndHeaderQuery) {
  // Starts as something other than null, so that the first refusal must itself clear the pointer
  // to pass.
  void* bits = reinterpret_cast<void*>(1);
  // The refused headers are depths of 2 and 12 bits, a width of 0 and a height of 0.
  Info two(4, 4, 2), twelve(4, 4, 12), zero(0, 4, 8, Ramp(256)), flat(4, 0, 1, Mono());
  for (Info* i : {&two, &twelve, &zero, &flat}) {
    EXPECT_EQ(CreateDIBSection(nullptr, i->get(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
  }
  Info eight(4, 4, 8, Ramp(256));
  EXPECT_EQ(CreateDIBSection(nullptr, eight.get(), DIB_PAL_COLORS, &bits, nullptr, 0), nullptr);
  HBITMAP b = CreateDIBSection(nullptr, eight.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(b, nullptr);
  // With a bit count of 0 and no buffer the call only describes the bitmap. Four pixels at 8 bits
  // fill a 4-byte row, and four rows give the image size of 16.
  BITMAPINFO query{};
  query.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  EXPECT_EQ(GetDIBits(nullptr, b, 0, 4, nullptr, &query, DIB_RGB_COLORS), 4);
  EXPECT_EQ(query.bmiHeader.biWidth, 4);
  EXPECT_EQ(query.bmiHeader.biHeight, 4);
  EXPECT_EQ(query.bmiHeader.biBitCount, 8);
  EXPECT_EQ(query.bmiHeader.biSizeImage, 16u);
  DeleteObject(b);
}

// The colour rules: through the colour to the nearest table entry, indices
// unchanged between equal tables (even duplicated entries), SRCAND on values.
TEST(GdiColours, ConversionToNearestEntryAndAndMode) {
  struct Case {
    int from_bits;
    std::vector<RGBQUAD> from_table;
    uint32_t from_value;
    int to_bits;
    std::vector<RGBQUAD> to_table;
    uint32_t to_value;     // what the target pixel holds before
    DWORD rop;
    uint32_t expected;
  };
  // RGBQUAD lists blue first, so the second entry is dark red and the third dark green. The table
  // has only six of the sixteen possible entries.
  const std::vector<RGBQUAD> vga4 = {Grey(0), RGBQUAD{0, 0, 128, 0}, RGBQUAD{0, 128, 0, 0}, Grey(128), Grey(192), Grey(255)};
  const std::vector<RGBQUAD> dup = {Grey(0), Grey(255), Grey(255), Grey(0)};
  // SRCAND combines stored values, so with a table it works on indices: white maps to index 255,
  // and 255 AND 0x5A leaves 0x5A. At 24 bits it works on the colour: 0xC8 AND 0x0F is 0x08. In
  // dup, index 2 is a second white; a nearest-colour search would give 1, so the expected 2 shows
  // that equal tables skip the search.
  const std::vector<Case> cases = {
      {24, {}, 0x7F7F7F, 1, Mono(), 1, SRCCOPY, 0},                 // grey 127 is nearer black
      {24, {}, 0x808080, 1, Mono(), 0, SRCCOPY, 1},                 // grey 128 is nearer white
      {24, {}, 0xC00000, 4, vga4, 0, SRCCOPY, 1},                   // red 192 goes to the red entry
      {24, {}, 0xA0A0A0, 4, vga4, 0, SRCCOPY, 3},                   // 160: 128 (d 32) before 192 (d 32): the first
      {8, Ramp(256), 200, 24, {}, 0, SRCCOPY, 0xC8C8C8},
      {8, Ramp(256), 200, 24, {}, 0x0F0F0F, SRCAND, 0x080808},
      {1, Mono(), 1, 8, Ramp(256), 0x5A, SRCCOPY, 255},
      {1, Mono(), 1, 8, Ramp(256), 0x5A, SRCAND, 0x5A},             // white ANDs to the target's index
      {1, Mono(), 0, 1, Mono(), 1, SRCAND, 0},                      // black stays black
      {1, Mono(), 1, 1, Mono(), 0, SRCAND, 0},
      {4, dup, 2, 4, dup, 0, SRCCOPY, 2},                           // equal tables: index kept
      {4, dup, 3, 4, {Grey(255), Grey(0), Grey(0)}, 0, SRCCOPY, 1}, // other table: first nearest
      {4, {Grey(0)}, 9, 24, {}, 0xFFFFFF, SRCCOPY, 0},              // index past the table is black
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Info fi(1, 1, c.from_bits, c.from_table), ti(1, 1, c.to_bits, c.to_table);
    Pixels fp(1, 1, c.from_bits), tp(1, 1, c.to_bits);
    fp.set(0, 0, c.from_value);
    tp.set(0, 0, c.to_value);
    // Loading each pixel with its own table keeps the index, even 9 in a table of one entry. Any
    // conversion seen afterwards therefore comes from BitBlt.
    Canvas from(fi, fp), to(ti, tp);
    ASSERT_TRUE(BitBlt(to.dc(), 0, 0, 1, 1, from.dc(), 0, 0, c.rop)) << i;
    EXPECT_EQ(to.read(ti).get(0, 0), c.expected) << "case " << i;
  }
}

TEST(GdiTransfers, BitBltClipsToBothBitmaps) {
  Info info(6, 4, 8, Ramp(256));
  Pixels t(6, 4, 8), s(3, 3, 8);
  Info sinfo(3, 3, 8, Ramp(256));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) s.set(x, y, static_cast<uint32_t>(10 * y + x + 1));
  struct Case {
    int x, y, w, h, sx, sy;
    // Source values are 1 to 3, 11 to 13 and 21 to 23. None ends in 0, so every copied pixel shows
    // a digit, but the digit tells only the source column.
    std::vector<std::string> expected;  // rows of the target, '.' for 0 and the value's last digit otherwise
  };
  // Clipping one side shifts the other. With the target at -1,-1 the first visible pixel is source
  // 1,1, shown as 2. With the source at -1 the first target column has nothing to receive and
  // stays untouched, so 1 lands in the second.
  const std::vector<Case> cases = {
      {-1, -1, 3, 3, 0, 0, {"23....", "23....", "......", "......"}},
      {4, 2, 3, 3, 0, 0, {"......", "......", "....12", "....12"}},
      {0, 0, 9, 9, 1, 2, {"23....", "......", "......", "......"}},
      {0, 0, 2, 2, -1, 0, {".1....", ".1....", "......", "......"}},
  };
  for (const Case& c : cases) {
    // New canvases for each case, loaded from the unchanged zero target, keep one case's pixels
    // out of the next.
    Canvas to(info, t), from(sinfo, s);
    ASSERT_TRUE(BitBlt(to.dc(), c.x, c.y, c.w, c.h, from.dc(), c.sx, c.sy, SRCCOPY));
    Pixels r = to.read(info);
    std::vector<std::string> rows;
    for (int y = 0; y < 4; ++y) {
      std::string line;
      for (int x = 0; x < 6; ++x) line += r.get(x, y) ? static_cast<char>('0' + r.get(x, y) % 10) : '.';
      rows.push_back(line);
    }
    EXPECT_EQ(rows, c.expected) << c.x << "," << c.y;
  }
}

TEST(GdiTransfers, StretchPicksTheNearestSourcePixelBelow) {
  Info si(3, 2, 8, Ramp(256)), ti(7, 3, 8, Ramp(256)), hi(2, 1, 8, Ramp(256));
  Pixels s(3, 2, 8), t(7, 3, 8), h(2, 1, 8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) s.set(x, y, static_cast<uint32_t>(10 * y + x + 1));
  Canvas from(si, s), to(ti, t), half(hi, h);
  // The call returns the mode it replaces: first the default, then the one just set. The invalid
  // mode 9 gives 0.
  EXPECT_EQ(SetStretchBltMode(to.dc(), COLORONCOLOR), BLACKONWHITE);
  EXPECT_EQ(SetStretchBltMode(to.dc(), COLORONCOLOR), COLORONCOLOR);
  EXPECT_EQ(SetStretchBltMode(to.dc(), 9), 0);
  ASSERT_TRUE(StretchBlt(to.dc(), 0, 0, 7, 3, from.dc(), 0, 0, 3, 2, SRCCOPY));
  Pixels r = to.read(ti);
  // A target column x reads source column x * 3 / 7, rounded down: 0 0 0 1 1 2 2. Target rows read
  // y * 2 / 3, which is 0, 0 and 1, so only the last row shows the values from 11.
  const uint32_t want[3][7] = {{1, 1, 1, 2, 2, 3, 3}, {1, 1, 1, 2, 2, 3, 3}, {11, 11, 11, 12, 12, 13, 13}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(r.get(x, y), want[y][x]) << x << "," << y;
  // Shrinking follows the same rule without blending: columns 0 and 1 read x * 3 / 2, which is 0
  // and 1, and source column 2 is dropped.
  ASSERT_TRUE(StretchBlt(half.dc(), 0, 0, 2, 1, from.dc(), 0, 0, 3, 2, SRCCOPY));
  Pixels hr = half.read(hi);
  EXPECT_EQ(hr.get(0, 0), 1u);
  EXPECT_EQ(hr.get(1, 0), 2u);
  // A target without width and the raster code 0x00EE0086 are both refused.
  EXPECT_FALSE(StretchBlt(to.dc(), 0, 0, 0, 3, from.dc(), 0, 0, 3, 2, SRCCOPY));
  EXPECT_FALSE(StretchBlt(to.dc(), 0, 0, 7, 3, from.dc(), 0, 0, 3, 2, 0x00EE0086));
}

TEST(GdiObjects, SelectionAndRelease) {
  const size_t live = gdi::live_objects();
  HDC screen = GetDC(nullptr);
  HDC a = CreateCompatibleDC(screen), b = CreateCompatibleDC(nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Info info(2, 2, 1, Mono());
  void* bits;
  HBITMAP bm = CreateDIBSection(a, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ stock_brush = SelectObject(a, GetStockObject(NULL_BRUSH));
  EXPECT_EQ(stock_brush, GetStockObject(WHITE_BRUSH));
  // The previous bitmap must be kept: selecting it again is what frees bm while the context lives
  // on.
  HGDIOBJ stock_bitmap = SelectObject(a, bm);
  ASSERT_NE(stock_bitmap, nullptr);
  // A bitmap can be selected in one context at a time, so b gets it only after a has let go.
  EXPECT_EQ(SelectObject(b, bm), nullptr);  // already in a
  EXPECT_FALSE(DeleteObject(bm));           // still selected
  EXPECT_EQ(SelectObject(a, stock_bitmap), bm);
  EXPECT_NE(SelectObject(b, bm), nullptr);
  EXPECT_TRUE(DeleteDC(b));                  // deselects
  EXPECT_FALSE(DeleteDC(b));
  EXPECT_TRUE(DeleteObject(bm));
  EXPECT_FALSE(DeleteObject(bm));
  EXPECT_TRUE(DeleteDC(a));
  // Deleting a stock object reports success, and the final count must still match the starting
  // one.
  EXPECT_TRUE(DeleteObject(GetStockObject(NULL_BRUSH)));
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  EXPECT_EQ(gdi::live_objects(), live);
}

TEST(GdiObjects, InjectedFailuresFailOnceAfterTheSkip) {
  Info info(2, 2, 8, Ramp(256));
  Pixels p(2, 2, 8);
  void* bits;
  for (const char* name : {"CreateCompatibleDC", "CreateDIBSection"}) {
    // Lets one call through and makes the next one fail. The first pair of calls uses up the skip,
    // so dc and bm are valid.
    gdi::inject_failure(name, 1);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateDIBSection(dc, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(dc, nullptr);
    EXPECT_NE(bm, nullptr);
    HDC dc2 = CreateCompatibleDC(nullptr);
    // Uses dc and not dc2, so a failed second context cannot also spoil the bitmap. The two checks
    // below together demand that exactly one of the pair failed.
    HBITMAP bm2 = CreateDIBSection(dc, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_TRUE(dc2 == nullptr || bm2 == nullptr) << name;
    EXPECT_TRUE(dc2 != nullptr || bm2 != nullptr) << name;
    if (dc2) DeleteDC(dc2);
    if (bm2) DeleteObject(bm2);
    DeleteObject(bm);
    DeleteDC(dc);
  }
  // Canvas calls both creation functions, so it can be built only now that their injected failures
  // are used up.
  Canvas a(info, p), b(info, p);
  // Without a skip count the very next call fails, and the one after it works again.
  gdi::inject_failure("BitBlt");
  EXPECT_FALSE(BitBlt(a.dc(), 0, 0, 2, 2, b.dc(), 0, 0, SRCCOPY));
  EXPECT_TRUE(BitBlt(a.dc(), 0, 0, 2, 2, b.dc(), 0, 0, SRCCOPY));
  gdi::inject_failure("StretchBlt");
  EXPECT_FALSE(StretchBlt(a.dc(), 0, 0, 2, 2, b.dc(), 0, 0, 1, 1, SRCCOPY));
  gdi::inject_failure("GetDIBits");
  EXPECT_EQ(GetDIBits(a.dc(), a.bitmap(), 0, 2, p.rows.data(), info.get(), DIB_RGB_COLORS), 0);
  gdi::inject_failure("SetDIBits");
  EXPECT_EQ(SetDIBits(a.dc(), a.bitmap(), 0, 2, p.rows.data(), info.get(), DIB_RGB_COLORS), 0);
  gdi::inject_failure("SelectObject");
  // Withdraws the SelectObject failure before it is used. The selection below must succeed, and so
  // must those in the Canvas destructors.
  gdi::clear_failures();
  EXPECT_NE(SelectObject(a.dc(), GetStockObject(NULL_BRUSH)), nullptr);
}

}  // namespace
