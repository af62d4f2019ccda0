/*
 * Gives access to a device-independent bitmap held in a global memory block. Attaching a handle
 * locks the block and works out where the pixel rows start; the accessors then read the header in
 * place, so their results follow any change made to it. The block is locked and unlocked here but
 * not freed. Broken expectations go to handle_unrecoverable_error, and the code after each report
 * falls back to zero, an empty entry or the nearest row.
 */
#include "classlib/dib_handle_class.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "gravix/qx_critical_errors.h"

namespace {

constexpr const char* kLocation = "dib_handle_class.cpp";
// Inches per metre / 100, as the single-precision constant the conversions use.
constexpr double kTwoPointFiftyFour = static_cast<double>(2.54f);

void report(int32_t line, const char* reason) { handle_unrecoverable_error(kLocation, line, reason); }

// Converts toward zero and clamps to the 32-bit range, because casting an out-of-range double is
// undefined. The negated comparisons also catch NaN, which gives the minimum.
int32_t truncate32(double v) {
  if (!(v > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (!(v < std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// Adding 50 before dividing by 100 rounds to the nearest whole value: 3780 pixels per metre gives
// about 9651.2 / 100, hence 96 dpi.
int32_t ppm_to_dpi(LONG ppm) { return truncate32((ppm * kTwoPointFiftyFour + 50) / 100); }

}  // namespace

dib_handle_class::dib_handle_class(HGLOBAL handle) { set_dib_handle(handle); }

dib_handle_class::~dib_handle_class() { set_dib_handle(nullptr); }

// Guards the accessors: each one asks here before it dereferences bitmap_info.
bool dib_handle_class::attached() const {
  if (bitmap_info) return true;
  report(__LINE__, "Logic error detected: \"bitmap_info\" is false.");
  return false;
}

// Passing null only detaches, which is how the destructor releases its lock.
void dib_handle_class::set_dib_handle(HGLOBAL handle) {
  // The unlock needs the old handle, so it must come before dib_handle is overwritten. A handle
  // whose lock failed has a null bitmap_info and is not unlocked.
  if (bitmap_info) GlobalUnlock(dib_handle);
  dib_handle = nullptr;
  bitmap_info = nullptr;
  image_bits = nullptr;

  dib_handle = handle;
  if (!handle) return;

  bitmap_info = static_cast<BITMAPINFO*>(GlobalLock(handle));
  if (!bitmap_info) {
    report(__LINE__, "Logic error detected: \"bitmap_info\" is false.");
    return;
  }
  const WORD bits = bitmap_info->bmiHeader.biBitCount;
  if (!(bits == 1 || bits == 4 || bits == 8 || bits == 24)) {
    report(__LINE__,
           "Logic error detected: \"bitmap_info->bmiHeader.biBitCount == 1 || "
           "bitmap_info->bmiHeader.biBitCount == 4 || bitmap_info->bmiHeader.biBitCount == 8 || "
           "bitmap_info->bmiHeader.biBitCount == 24\" is false.");
  }
  // The rows follow the header and the colour table. With a 40-byte header, 8 bits and biClrUsed 0
  // they start at 40 + 4 * 256 = 1064. color_table_size() reads through bitmap_info, so that must
  // be set first.
  image_bits = reinterpret_cast<BYTE*>(bitmap_info) + bitmap_info->bmiHeader.biSize + color_table_size();
}

int32_t dib_handle_class::width() const { return attached() ? bitmap_info->bmiHeader.biWidth : 0; }

int32_t dib_handle_class::height() const { return attached() ? bitmap_info->bmiHeader.biHeight : 0; }

int32_t dib_handle_class::x_resolution() const {
  return attached() ? ppm_to_dpi(bitmap_info->bmiHeader.biXPelsPerMeter) : 0;
}

int32_t dib_handle_class::y_resolution() const {
  return attached() ? ppm_to_dpi(bitmap_info->bmiHeader.biYPelsPerMeter) : 0;
}

int32_t dib_handle_class::bits_per_pixel() const { return attached() ? bitmap_info->bmiHeader.biBitCount : 0; }

// The arithmetic is 64-bit because three bytes per pixel can exceed 32 bits for a large width.
int64_t dib_handle_class::bytes_per_scan_line() const {
  if (!attached()) return 0;
  const int64_t w = bitmap_info->bmiHeader.biWidth;
  int64_t bytes;
  switch (bitmap_info->bmiHeader.biBitCount) {
    case 1: bytes = (w + 7) / 8; break;
    case 4: bytes = (w + 1) / 2; break;
    case 8: bytes = w; break;
    case 24: bytes = w * 3; break;
    default:
      report(__LINE__, "Illegal value for bitmap_info->bmiHeader.biBitCount.");
      return 0;
  }
  // Rows are padded to a multiple of four bytes: 10 pixels take 30 bytes at 24 bits and become 32;
  // at 1 bit they take 2 and become 4.
  return (bytes + 3) / 4 * 4;
}

// Row padding is counted: 10 by 4 pixels at 24 bits give 32 * 4 = 128 bytes.
int64_t dib_handle_class::image_size() const {
  return attached() ? bytes_per_scan_line() * bitmap_info->bmiHeader.biHeight : 0;
}

// The colour table holds biClrUsed entries, or 2^bits when that is 0: the
// codec library and the drawing layer place the rows after the same count.
int32_t dib_handle_class::color_table_valid_entries() const {
  if (!attached()) return 0;
  const uint32_t used = bitmap_info->bmiHeader.biClrUsed;
  int32_t full = 0;
  switch (bitmap_info->bmiHeader.biBitCount) {
    case 1: full = 2; break;
    case 4: full = 16; break;
    case 8: full = 256; break;
    case 24: return 0;
    default:
      report(__LINE__, "Illegal value for bitmap_info->bmiHeader.biBitCount.");
      return 0;
  }
  // A count beyond any block still gives a byte size that fits 32 bits; such
  // a table ends past the block, which the holders' size checks refuse.
  constexpr uint32_t kLargestCount = INT32_MAX / 4;
  // An 8-bit image with biClrUsed 16 has 16 entries, not 256, so its table takes 64 bytes.
  return used == 0 ? full : static_cast<int32_t>(std::min(used, kLargestCount));
}

int32_t dib_handle_class::color_table_size() const {
  if (!attached()) return 0;
  switch (bitmap_info->bmiHeader.biBitCount) {
    case 1:
    case 4:
    case 8: return 4 * color_table_valid_entries();
    case 24:
      // A 24-bit image is treated as having no table: a non-zero count is reported, and the size
      // stays 0.
      if (bitmap_info->bmiHeader.biClrUsed != 0)
        report(__LINE__, "Logic error detected: \"bitmap_info->bmiHeader.biClrUsed == 0\" is false.");
      return 0;
    default:
      report(__LINE__, "Illegal value for bitmap_info->bmiHeader.biBitCount.");
      return 0;
  }
}

RGBQUAD dib_handle_class::color_table_entry(short index) const {
  if (!attached()) return RGBQUAD{};
  // The count is 0 for 24-bit images, so every index is refused there.
  if (!(index >= 0 && index < color_table_valid_entries())) {
    report(__LINE__, "Logic error detected: \"index >= 0 && index < color_table_valid_entries()\" is false.");
    return RGBQUAD{};
  }
  // The table follows a header of the standard 40 bytes.
  const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(bitmap_info) +
                                                      sizeof(BITMAPINFOHEADER));
  return table[index];
}

// Turns a row counted from the top into its place in a block stored bottom row first. With 100
// rows, 0 gives 99 and 99 gives 0; 150 is reported, taken as 99 and gives 0.
int32_t dib_handle_class::scan_line_number(int32_t y_coordinate) const {
  if (!attached()) return 0;
  const int32_t rows = bitmap_info->bmiHeader.biHeight;
  // After a report the nearest row is used, so callers stay inside the image.
  if (!(y_coordinate >= 0)) {
    report(__LINE__, "Logic error detected: \"y_coordinate >= 0\" is false.");
    y_coordinate = 0;
  }
  if (!(y_coordinate < rows)) {
    report(__LINE__, "Logic error detected: \"y_coordinate < height()\" is false.");
    y_coordinate = rows > 0 ? rows - 1 : 0;
  }
  return rows > 0 ? rows - y_coordinate - 1 : 0;
}

// Counterpart of ppm_to_dpi, where adding 0.5 rounds positive values: 96 dpi gives about 3779.53 +
// 0.5, hence 3780.
int32_t dpi_to_pixels_per_meter(int32_t dpi) { return truncate32(static_cast<double>(dpi) * 100 / kTwoPointFiftyFour + 0.5); }
