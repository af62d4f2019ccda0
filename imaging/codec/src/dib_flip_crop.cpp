// DIB transforms that make their result with CodrelMakeDib (so it carries the
// standard palette of its depth): vertical flip, horizontal mirror and crop.
#include <algorithm>
#include <cstring>

#include "codec/codrel.h"
#include "global_lock.h"
#include "export_guard.h"

using namespace codrel;

namespace {

inline bool bit_of(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void clear_bit(uint8_t* row, int64_t x) { row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & ~(0x80 >> (x & 7))); }
inline uint8_t nibble_of(const uint8_t* row, int64_t x) { return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4); }
inline void set_nibble(uint8_t* row, int64_t x, uint8_t v) {
  uint8_t& b = row[x >> 1];
  b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | v) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
}

// A new DIB of the source's size, depth and resolution, filled row by row by
// fill(source info, result info, source bits, result bits) while both are locked.
template <typename Fill>
HGLOBAL same_size_copy(HGLOBAL dib, Fill fill) {
  return codrel::without_exceptions<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    DibInfoRecord info;
    if (CodrelDibInfo(dib, &info) != 0) return nullptr;
    owned_global out(CodrelMakeDib(info.Width, info.Height, info.BitsPerPixel, info.DPIX, info.DPIY));
    DibInfoRecord out_info;
    if (!out.get() || CodrelDibInfo(out.get(), &out_info) != 0) return nullptr;
    {
      global_lock src(dib), dst(out.get());
      if (!src || !dst) return nullptr;
      fill(info, out_info, src.bytes() + info.BitsOffset, dst.bytes() + out_info.BitsOffset);
    }
    return out.release();
  });
}

}  // namespace

extern "C" HGLOBAL CodrelFlipDib(HGLOBAL dib) {
  return same_size_copy(dib, [](const DibInfoRecord& info, const DibInfoRecord& out_info, const uint8_t* src,
                                uint8_t* dst) {
    for (int32_t r = 0; r < info.Height; ++r)
      std::memcpy(dst + size_t(info.Height - 1 - r) * out_info.BytesPerRow, src + size_t(r) * info.BytesPerRow,
                  size_t(info.BytesPerRow));
  });
}

extern "C" HGLOBAL CodrelMirrorDib(HGLOBAL dib) {
  return same_size_copy(dib, [](const DibInfoRecord& info, const DibInfoRecord& out_info, const uint8_t* src,
                                uint8_t* dst) {
    const int64_t w = info.Width;
    for (int32_t r = 0; r < info.Height; ++r) {
      const uint8_t* s = src + size_t(r) * info.BytesPerRow;
      uint8_t* d = dst + size_t(r) * out_info.BytesPerRow;
      switch (info.BitsPerPixel) {
        case 1:  // the row starts white; each black pixel clears its target bit
          for (int64_t x = 0; x < w; ++x)
            if (!bit_of(s, x)) clear_bit(d, w - 1 - x);
          break;
        case 4:
          for (int64_t x = 0; x < w; ++x) set_nibble(d, w - 1 - x, nibble_of(s, x));
          break;
        case 8:
          for (int64_t x = 0; x < w; ++x) d[w - 1 - x] = s[x];
          break;
        case 24:
          for (int64_t x = 0; x < w; ++x) std::memcpy(d + 3 * (w - 1 - x), s + 3 * x, 3);
          break;
      }
    }
  });
}

extern "C" HGLOBAL CodrelCropDib(HGLOBAL dib, int32_t top, int32_t left, int32_t height, int32_t width) {
  return codrel::without_exceptions<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    if (height < 2 || width < 2) return nullptr;
    // A rectangle starting above or left of the image lies outside the image model.
    if (top < 0 || left < 0) return nullptr;
    DibInfoRecord info;
    if (CodrelDibInfo(dib, &info) != 0) return nullptr;
    int64_t right = int64_t{left} + width, bottom = int64_t{top} + height;
    right = std::min<int64_t>(right, info.Width);
    bottom = std::min<int64_t>(bottom, info.Height);
    if (left >= right || top >= bottom) return nullptr;
    const int32_t w = static_cast<int32_t>(right - left), h = static_cast<int32_t>(bottom - top);
    owned_global out(CodrelMakeDib(w, h, info.BitsPerPixel, info.DPIX, info.DPIY));
    DibInfoRecord out_info;
    if (!out.get() || CodrelDibInfo(out.get(), &out_info) != 0) return nullptr;
    {
      global_lock src(dib), dst(out.get());
      if (!src || !dst) return nullptr;
      for (int32_t r = 0; r < h; ++r) {
        // Rows counted from the top: source row top + r goes to result row r.
        const uint8_t* s = src.bytes() + info.BitsOffset + size_t(info.Height - 1 - (top + r)) * info.BytesPerRow;
        uint8_t* d = dst.bytes() + out_info.BitsOffset + size_t(h - 1 - r) * out_info.BytesPerRow;
        switch (info.BitsPerPixel) {
          case 1: {
            std::memset(d, 0xFF, size_t(out_info.BytesPerRow));
            for (int64_t x = 0; x < w; ++x)
              if (!bit_of(s, left + x)) clear_bit(d, x);
            break;
          }
          case 4:
            for (int64_t x = 0; x < w; ++x) set_nibble(d, x, nibble_of(s, left + x));
            break;
          default: {
            const size_t bpp = size_t(info.BitsPerPixel) / 8;
            std::memcpy(d, s + bpp * size_t(left), bpp * size_t(w));
            break;
          }
        }
      }
    }
    return out.release();
  });
}
