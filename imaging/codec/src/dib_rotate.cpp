// Rotation of a DIB by quarter turns.
#include <algorithm>
#include <cstring>

#include "codec/codrel.h"
#include "global_lock.h"
#include "win32/bitmap.h"
#include "export_guard.h"

using namespace codrel;

namespace {

// Pixel access on packed rows of 4, 8 or 24 bits.
inline uint32_t get_pixel(const uint8_t* row, int64_t x, int32_t bits) {
  switch (bits) {
    case 4: return (row[x / 2] >> ((x & 1) ? 0 : 4)) & 15;
    case 8: return row[x];
    default: return uint32_t{row[3 * x]} | uint32_t{row[3 * x + 1]} << 8 | uint32_t{row[3 * x + 2]} << 16;
  }
}

inline void set_pixel(uint8_t* row, int64_t x, int32_t bits, uint32_t v) {
  switch (bits) {
    case 4: {
      uint8_t& b = row[x / 2];
      b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | v) : static_cast<uint8_t>((b & 0x0F) | v << 4);
      break;
    }
    case 8: row[x] = static_cast<uint8_t>(v); break;
    default:
      row[3 * x] = static_cast<uint8_t>(v);
      row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
      break;
  }
}

// Moves pixel x of `from` to pixel tx of `to` for any other depth the header
// names: whole bytes when the depth is a multiple of 8, else bit by bit, most
// significant bit first as packed rows store them.
inline void move_pixel(const uint8_t* from, int64_t x, uint8_t* to, int64_t tx, int64_t bits) {
  if (bits % 8 == 0) {
    std::memcpy(to + tx * (bits / 8), from + x * (bits / 8), static_cast<size_t>(bits / 8));
    return;
  }
  for (int64_t k = 0; k < bits; ++k) {
    const int64_t s = x * bits + k, d = tx * bits + k;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (d & 7));
    if (from[s >> 3] & (0x80 >> (s & 7))) to[d >> 3] |= mask;
    else to[d >> 3] &= static_cast<uint8_t>(~mask);
  }
}

}  // namespace

extern "C" HGLOBAL CodrelRotateDib(HGLOBAL dib, int32_t rotation) {
  return codrel::without_exceptions<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    if (!dib) return nullptr;
    if (rotation < 1 || rotation > 3) return nullptr;
    DibInfoRecord info;
    if (CodrelDibInfo(dib, &info) != 0) return nullptr;
    const int32_t bits = info.BitsPerPixel;
    // Depths outside the model (2, 16, 32 bits and others) are moved as they
    // are packed; a header naming no bits per pixel has no pixels to turn.
    if (bits <= 0) return nullptr;
    const bool model_depth = bits == 1 || bits == 4 || bits == 8 || bits == 24;
    const int64_t w = info.Width, h = info.Height;
    if (w <= 0 || h <= 0) return nullptr;
    const bool quarter = rotation != 2;
    const int64_t out_w = quarter ? h : w, out_h = quarter ? w : h;
    const int64_t out_row = bytes_per_row(out_w, bits);
    // Header and palette plus both dimensions rounded up to 32.
    const int64_t area = std::max(((bits * w + 31) / 32) * ((h + 31) / 32) * 128, out_row * out_h);
    const int64_t total = info.BitsOffset + area;
    if (total > kMaxDibBytes) return nullptr;
    owned_global out(GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(total)));
    if (!out.get()) return nullptr;
    {
      global_lock src(dib);
      global_lock dst(out.get());
      if (!src || !dst) return nullptr;
      std::memcpy(dst.bytes(), src.bytes(), static_cast<size_t>(info.BitsOffset));
      const uint8_t* sbits = src.bytes() + info.BitsOffset;
      uint8_t* dbits = dst.bytes() + info.BitsOffset;
      std::memset(dbits, bits == 1 ? 0xFF : 0x00, static_cast<size_t>(area));
      // Row y counted from the top.
      auto src_row = [&](int64_t y) { return sbits + (h - 1 - y) * info.BytesPerRow; };
      auto dst_row = [&](int64_t y) { return dbits + (out_h - 1 - y) * out_row; };
      auto target = [&](int64_t x, int64_t y, int64_t& tx, int64_t& ty) {
        switch (rotation) {
          case 1: tx = h - 1 - y; ty = x; break;
          case 3: tx = y; ty = w - 1 - x; break;
          default: tx = w - 1 - x; ty = h - 1 - y; break;
        }
      };
      for (int64_t y = 0; y < h; ++y) {
        const uint8_t* row = src_row(y);
        if (bits == 1) {
          for (int64_t xb = 0; xb < (w + 7) / 8; ++xb) {
            const uint8_t b = row[xb];
            if (b == 0xFF) continue;  // eight white pixels
            for (int k = 0; k < 8; ++k) {
              const int64_t x = xb * 8 + k;
              if (x >= w) break;
              if (b & (0x80 >> k)) continue;
              int64_t tx, ty;
              target(x, y, tx, ty);
              dst_row(ty)[tx / 8] &= static_cast<uint8_t>(~(0x80 >> (tx % 8)));
            }
          }
        } else if (model_depth) {
          for (int64_t x = 0; x < w; ++x) {
            int64_t tx, ty;
            target(x, y, tx, ty);
            set_pixel(dst_row(ty), tx, bits, get_pixel(row, x, bits));
          }
        } else {
          for (int64_t x = 0; x < w; ++x) {
            int64_t tx, ty;
            target(x, y, tx, ty);
            move_pixel(row, x, dst_row(ty), tx, bits);
          }
        }
      }
      if (quarter && info.BitsOffset >= static_cast<int32_t>(sizeof(BITMAPINFOHEADER))) {
        BITMAPINFOHEADER hdr;
        std::memcpy(&hdr, dst.bytes(), sizeof hdr);
        hdr.biWidth = static_cast<LONG>(out_w);
        hdr.biHeight = static_cast<LONG>(out_h);
        std::memcpy(dst.bytes(), &hdr, sizeof hdr);
      }
    }
    return out.release();
  });
}
