// The record that describes a page being decoded row by row, and the helpers
// that store decoded rows into a DIB.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/codrel.h"

namespace codrel {

struct fax_page_output {
  int32_t width = 0;   // output pixels
  int32_t height = 0;  // output rows
  int32_t bits_per_sample = 1;
  int32_t samples_per_pixel = 1;
  int32_t planar_configuration = 1;
  int32_t extra_samples = 0;
  int64_t row_bytes = 0;    // bytes of one decoded row
  int32_t row_counter = 0;  // rows written so far, from the top
  HGLOBAL dib = nullptr;
  int32_t doubling = 0;       // 0 none, 1 every row twice, 2 every pixel twice
  int32_t view_request = 0;   // nonzero: a run-length view DIB instead of a packed DIB
  int32_t rotation_hint = 0;  // out, view DIB only: 0 none, 1 90, 2 180, 3 270 degrees clockwise

  // View DIB building state (fax page assembly).
  bool mirror = false;
  bool photometric = false;  // PhotometricInterpretation 0: decoded white is white
  int32_t view_row = 0;
  int64_t capacity = 0;
  int64_t growth_step = 0;
  int64_t end_offset = 0;
  int64_t table_offset = 0;
  bool error = false;
  uint8_t* view_bytes = nullptr;  // the locked view block while it is built
  std::vector<uint16_t> run_buffer;
};

// Writes one decoded row at the row counter's position, counted from the top:
// 0, 1 without writing when the DIB is full, or 22001 when the handle is not
// a readable DIB. 24-bit rows arrive RGB and are stored BGR.
int32_t write_dib_row(const uint8_t* row, fax_page_output& page);

// A new DIB (CodrelMakeDib, `dpi` both ways) left locked: returns its top
// row, which the caller writes downwards by subtracting `stride` (the DIB's
// bytes per row) and then unlocks. Null when `dib` is null or the DIB cannot
// be made.
uint8_t* make_dib_top_row(int32_t width, int32_t height, int32_t bits_per_pixel, int32_t dpi, int32_t* stride,
                          HGLOBAL* dib);

}  // namespace codrel
