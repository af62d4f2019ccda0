/*
 * Checks dib_handle_class against DIB blocks built in global memory: resolution conversion, row
 * and colour table layout, lock counting and the reports for broken use. make_dib() builds a block
 * whose contents are predictable, and reports_during() runs an action while answering its message
 * boxes and returns their texts for mentions() to search. The class locks a block but does not
 * free it, so each test detaches or destroys the object first and then frees the memory itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "classlib/dib_handle_class.h"
#include "gravix/qx_critical_errors.h"
#include "win32/msgbox.h"

namespace {

constexpr int kIdYes = 6;

// A DIB block with a 40-byte header, a full colour table for its depth and
// zeroed rows; the header's colour count is set separately.
HGLOBAL make_dib(int32_t w, int32_t h, uint16_t bits, uint32_t clr_used = 0, int32_t ppm = 11811) {
  // Rows are padded to 4 bytes: 33 pixels at 1 bit round up to 64 bits, or 8 bytes, and 5 pixels
  // at 24 bits go from 120 to 128 bits, or 16 bytes.
  const int64_t row = ((int64_t{w} * bits + 31) / 32) * 4;
  // Four bytes for each of 2^bits colours: 8 bytes at 1 bit, 64 at 4 bits and 1024 at 8 bits.
  // Deeper images get no table.
  const int64_t table = bits <= 8 ? (int64_t{4} << bits) : 0;
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(40 + table + row * h));
  auto* bi = static_cast<BITMAPINFOHEADER*>(GlobalLock(mem));
  bi->biSize = 40;
  bi->biWidth = w;
  bi->biHeight = h;
  bi->biPlanes = 1;
  bi->biBitCount = bits;
  bi->biClrUsed = clr_used;
  bi->biXPelsPerMeter = ppm;
  bi->biYPelsPerMeter = ppm;
  auto* colors = reinterpret_cast<RGBQUAD*>(bi + 1);
  // Entry i has blue i and red i + 2, modulo 256, so a test can tell which entry it was given.
  for (int64_t i = 0; i < table / 4; ++i) colors[i] = RGBQUAD{BYTE(i), BYTE(i + 1), BYTE(i + 2), 0};
  GlobalUnlock(mem);
  return mem;
}

// Reports made while running f, each answered with "continue".
template <class F>
std::vector<std::string> reports_during(int expected, F f) {
  tvx::win32::clear_message_boxes();
  // The answers must be queued before f runs. The expected count only sizes this queue; it is not
  // compared with the number of boxes shown.
  for (int i = 0; i < expected; ++i) tvx::win32::queue_message_box_answer(kIdYes);
  f();
  std::vector<std::string> texts;
  for (const auto& box : tvx::win32::shown_message_boxes()) texts.push_back(box.text);
  tvx::win32::clear_message_boxes();
  return texts;
}

bool mentions(const std::vector<std::string>& texts, const char* needle) {
  for (const auto& t : texts)
    if (t.find(needle) != std::string::npos) return true;
  return false;
}

// The conversion has to round to the nearest value both ways: 72 dpi is 2834.6 pixels per metre,
// stored as 2835, and 11811 converts back to 299.9994, which truncation would turn into 299.
TEST(DpiConversion, RoundTrips) {
  struct Case { int32_t dpi, ppm; };
  for (Case c : {Case{300, 11811}, Case{72, 2835}, Case{96, 3780}}) {
    EXPECT_EQ(dpi_to_pixels_per_meter(c.dpi), c.ppm);
    HGLOBAL mem = make_dib(4, 4, 24, 0, c.ppm);
    dib_handle_class dib(mem);
    EXPECT_EQ(dib.x_resolution(), c.dpi);
    EXPECT_EQ(dib.y_resolution(), c.dpi);
    // Detaching unlocks the block before it is freed, and leaves the destructor nothing to unlock
    // in freed memory.
    dib.set_dib_handle(nullptr);
    GlobalFree(mem);
  }
}

TEST(DibHandleClass, GeometryAndLayout) {
  struct Case { int32_t w, h; uint16_t bits; uint32_t clr_used; int64_t row; int32_t entries; };
  // A colour count of 0 stands for the full table of the depth, 16 entries at 4 bits and 256 at 8,
  // while a nonzero count is taken as given. At 24 bits there is no table.
  const Case cases[] = {
      {33, 10, 1, 2, 8, 2}, {5, 3, 24, 0, 16, 0}, {7, 2, 4, 16, 4, 16}, {7, 2, 4, 0, 4, 16},
      {10, 100, 8, 0, 12, 256},
      {10, 100, 8, 3, 12, 3},  // the rows follow a short table
      {3, 1, 1, 1, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    HGLOBAL mem = make_dib(c.w, c.h, c.bits, c.clr_used);
    dib_handle_class dib(mem);
    EXPECT_EQ(dib.dib_handle, mem);
    EXPECT_EQ(globalmem::lock_count(mem), 1);
    EXPECT_EQ(dib.width(), c.w);
    EXPECT_EQ(dib.height(), c.h);
    EXPECT_EQ(dib.bits_per_pixel(), c.bits);
    EXPECT_EQ(dib.bytes_per_scan_line(), c.row);
    EXPECT_EQ(dib.image_size(), c.row * c.h);
    EXPECT_EQ(dib.color_table_valid_entries(), c.entries);
    EXPECT_EQ(dib.color_table_size(), c.entries * 4);
    // The rows start after the valid entries, not after the largest possible table: with 3 entries
    // at 8 bits the offset is 40 + 12 = 52.
    EXPECT_EQ(dib.image_bits - reinterpret_cast<BYTE*>(dib.bitmap_info), 40 + c.entries * 4);
    if (c.entries) {
      const RGBQUAD last = dib.color_table_entry(short(c.entries - 1));
      // With 256 entries the last index is 255, so blue is 255 and red wraps from 257 to 1.
      EXPECT_EQ(last.rgbBlue, BYTE(c.entries - 1));
      EXPECT_EQ(last.rgbRed, BYTE(c.entries + 1));
    }
    // Rows are stored bottom up: with height 10, y = 0 is stored row 9 and y = 9 is stored row 0.
    EXPECT_EQ(dib.scan_line_number(0), c.h - 1);
    EXPECT_EQ(dib.scan_line_number(c.h - 1), 0);
    dib.set_dib_handle(nullptr);
    EXPECT_EQ(globalmem::lock_count(mem), 0);
    EXPECT_EQ(dib.bitmap_info, nullptr);
    EXPECT_EQ(dib.image_bits, nullptr);
    EXPECT_EQ(dib.dib_handle, nullptr);
    GlobalFree(mem);
  }
}

TEST(DibHandleClass, ReattachUnlocksAndDestructorUnlocks) {
  HGLOBAL a = make_dib(4, 4, 8);
  HGLOBAL b = make_dib(4, 4, 1);
  {
    dib_handle_class dib(a);
    dib.set_dib_handle(b);
    EXPECT_EQ(globalmem::lock_count(a), 0);
    EXPECT_EQ(globalmem::lock_count(b), 1);
  }
  EXPECT_EQ(globalmem::lock_count(b), 0);
  GlobalFree(a);
  GlobalFree(b);
}

// With messages shown and answered by "continue", the faulty calls return, so their fallback
// values can be checked along with the reports.
TEST(DibHandleClass, ReportsBrokenUse) {
  set_critical_error_action(CRITICAL_ERROR_SHOW_MESSAGE);

  dib_handle_class empty;
  EXPECT_TRUE(mentions(reports_during(1, [&] { EXPECT_EQ(empty.width(), 0); }), "\"bitmap_info\" is false."));

  HGLOBAL mem = make_dib(4, 100, 8);
  dib_handle_class dib(mem);
  // An 8-bit DIB without a colour count has entries 0 to 255, so 256 is the first index past the
  // table.
  EXPECT_TRUE(mentions(reports_during(1, [&] { EXPECT_EQ(dib.color_table_entry(256).rgbRed, 0); }),
                       "index >= 0 && index < color_table_valid_entries()"));
  EXPECT_TRUE(mentions(reports_during(1, [&] { dib.color_table_entry(-1); }), "index >= 0"));
  // A row outside the image is reported and the nearest stored row returned.
  EXPECT_TRUE(mentions(reports_during(1, [&] { EXPECT_EQ(dib.scan_line_number(-1), 99); }), "y_coordinate >= 0"));
  // With height 100, y = 100 is treated as 99, which is stored row 0; y = -1 above was treated as
  // 0, stored row 99.
  EXPECT_TRUE(mentions(reports_during(1, [&] { EXPECT_EQ(dib.scan_line_number(100), 0); }),
                       "y_coordinate < height()"));
  dib.set_dib_handle(nullptr);
  GlobalFree(mem);

  HGLOBAL bad = make_dib(4, 4, 16);
  // The 16-bit block is reported yet stays attached: the next call complains about the depth, not
  // about a missing header.
  EXPECT_TRUE(mentions(reports_during(2, [&] { dib.set_dib_handle(bad); }), "biBitCount == 24"));
  EXPECT_TRUE(mentions(reports_during(1, [&] { EXPECT_EQ(dib.bytes_per_scan_line(), 0); }),
                       "Illegal value for bitmap_info->bmiHeader.biBitCount."));
  dib.set_dib_handle(nullptr);
  GlobalFree(bad);

  HGLOBAL rgb = make_dib(4, 4, 24, 3);
  EXPECT_TRUE(mentions(reports_during(1, [&] { dib.set_dib_handle(rgb); }), "biClrUsed == 0"));
  // The colour count of 3 is reported and then ignored for 24 bits; honouring it would put the
  // rows at 52.
  EXPECT_EQ(dib.image_bits - reinterpret_cast<BYTE*>(dib.bitmap_info), 40);
  dib.set_dib_handle(nullptr);
  GlobalFree(rgb);

  // A handle that cannot be locked.
  HGLOBAL gone = make_dib(4, 4, 8);
  GlobalFree(gone);
  EXPECT_TRUE(mentions(reports_during(1, [&] { dib.set_dib_handle(gone); }), "\"bitmap_info\" is false."));
  EXPECT_EQ(dib.bitmap_info, nullptr);
  dib.set_dib_handle(nullptr);
}

}  // namespace
