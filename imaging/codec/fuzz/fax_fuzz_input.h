// The input layout shared by the fax fuzz targets and their seed generator:
// a 16-byte header that describes the page, then the coded data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace codrel_fuzz {

struct fax_header {
  uint8_t compression;     // % 4: 2 MH, 3 Group 3 1-D, 3 Group 3 2-D, 4 Group 4
  uint8_t view;            // & 1: view DIB
  uint8_t orientation;     // % 9
  uint8_t doubling;        // % 3
  uint8_t photometric;     // & 1
  uint8_t fill_order;      // % 3
  uint16_t width;          // % 4096 + 1
  uint16_t height;         // % 512 + 1
  uint16_t rows_per_strip; // 0: one strip
  uint8_t strip_split;     // strips after the first start this many data bytes apart (x 16)
  uint8_t group3_fill;
  uint8_t reserved[2];
};
static_assert(sizeof(fax_header) == 16);

inline bool read_header(const uint8_t* data, size_t size, fax_header& h) {
  if (size < sizeof h) return false;
  std::memcpy(&h, data, sizeof h);
  return true;
}

}  // namespace codrel_fuzz
