// A DIB handle held locked while attached, with questions about its bitmap:
// size, depth, resolution, row layout and colour table. The object never
// allocates or frees the DIB; the handle's owner keeps it.
#pragma once

#include <cstdint>

#include "win32/bitmap.h"
#include "win32/globalmem.h"

class dib_handle_class {
 public:
  dib_handle_class() = default;
  explicit dib_handle_class(HGLOBAL handle);
  ~dib_handle_class();
  dib_handle_class(const dib_handle_class&) = delete;
  dib_handle_class& operator=(const dib_handle_class&) = delete;

  void verify_integrity() const {}

  // Unlocks the DIB attached so far and attaches (and locks) the new one;
  // a null handle leaves nothing attached.
  void set_dib_handle(HGLOBAL handle);

  int32_t width() const;
  int32_t height() const;
  int32_t x_resolution() const;  // dots per inch
  int32_t y_resolution() const;
  int32_t bits_per_pixel() const;
  int64_t bytes_per_scan_line() const;  // a multiple of 4
  int64_t image_size() const;           // bytes_per_scan_line() * height()
  int32_t color_table_valid_entries() const;
  int32_t color_table_size() const;  // bytes
  RGBQUAD color_table_entry(short index) const;
  // The stored row of the row y counted from the top (rows are stored bottom-up).
  int32_t scan_line_number(int32_t y_coordinate) const;

  // Holders read these directly: the header and colour table, and the pixels.
  HGLOBAL dib_handle = nullptr;
  BITMAPINFO* bitmap_info = nullptr;
  BYTE* image_bits = nullptr;

 private:
  bool attached() const;
};

// Dots per inch to the pixels per metre of a DIB header (300 -> 11811).
int32_t dpi_to_pixels_per_meter(int32_t dpi);
