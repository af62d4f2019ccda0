// Storing decoded rows into a DIB.
#include "page_output.h"

#include <algorithm>
#include <cstring>

#include "global_lock.h"

namespace codrel {

int32_t write_dib_row(const uint8_t* row, fax_page_output& page) {
  DibInfoRecord info;
  if (CodrelDibInfo(page.dib, &info) != 0) return kResultDibUnreadable;
  if (page.row_counter >= info.Height || page.row_counter < 0) return 1;
  global_lock lock(page.dib);
  if (!lock) return kResultDibUnreadable;
  // DIB rows are stored bottom up: with a height of 100, row counter 0 writes to stored row 99.
  // Widening to 64 bits comes before the multiplication, so a large DIB does not overflow int.
  uint8_t* dst = lock.bytes() + info.BitsOffset + int64_t{info.Height - 1 - page.row_counter} * info.BytesPerRow;
  const int64_t n = std::min<int64_t>(page.row_bytes, info.BytesPerRow);
  if (info.BitsPerPixel == 24) {
    // Only whole pixels are converted; one or two bytes left over from the division are not
    // written.
    const int64_t pixels = n / 3;
    for (int64_t i = 0; i < pixels; ++i) {
      dst[3 * i] = row[3 * i + 2];
      dst[3 * i + 1] = row[3 * i + 1];
      dst[3 * i + 2] = row[3 * i];
    }
  } else if (n > 0) {
    std::memcpy(dst, row, static_cast<size_t>(n));
  }
  // Advances only after a stored row, so a failed call leaves the position unchanged.
  ++page.row_counter;
  return 0;
}

uint8_t* make_dib_top_row(int32_t width, int32_t height, int32_t bits_per_pixel, int32_t dpi, int32_t* stride,
                          HGLOBAL* dib) {
  if (!dib) return nullptr;
  *dib = CodrelMakeDib(width, height, bits_per_pixel, dpi, dpi);
  if (!*dib) return nullptr;
  DibInfoRecord info;
  if (CodrelDibInfo(*dib, &info) != 0) {
    // On failure the handle is freed and nulled, so the caller has nothing to release.
    GlobalFree(*dib);
    *dib = nullptr;
    return nullptr;
  }
  auto* base = static_cast<uint8_t*>(GlobalLock(*dib));
  if (!base) {
    GlobalFree(*dib);
    *dib = nullptr;
    return nullptr;
  }
  if (stride) *stride = info.BytesPerRow;
  return base + info.BitsOffset + int64_t{info.Height - 1} * info.BytesPerRow;
}

}  // namespace codrel
