// DIB composition: stacking two DIBs, drawing one onto another (copy or AND),
// scaling, filling a rectangle with one colour and pasting one DIB into
// another. Drawing and scaling work as a graphics device does with DIB
// sections: a source pixel of another depth or palette is taken through its
// colour to the nearest entry of the target's palette (or to the colour
// itself at 24 bits); scaling picks the nearest source pixel.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "codec/codrel.h"
#include "codec/result_codes.h"
#include "global_lock.h"
#include "win32/bitmap.h"

namespace codrel {
namespace {

// A locked DIB with its header, palette and rows (row y counted from the top).
class dib_access {
 public:
  explicit dib_access(HGLOBAL dib) : lock_(dib) {
    if (!lock_ || CodrelDibInfo(dib, &info_) != 0) return;
    std::memcpy(&header_, lock_.bytes(), sizeof header_);
    ok_ = info_.Height > 0 && info_.Width > 0;
  }
  explicit operator bool() const { return ok_; }
  const DibInfoRecord& info() const { return info_; }
  const BITMAPINFOHEADER& header() const { return header_; }
  uint8_t* base() const { return lock_.bytes(); }
  uint8_t* row(int64_t y) const { return base() + info_.BitsOffset + (int64_t{info_.Height} - 1 - y) * info_.BytesPerRow; }
  int32_t palette_entries() const {
    if (info_.BitsPerPixel > 8) return 0;
    return static_cast<int32_t>((info_.BitsOffset - header_.biSize) / 4);
  }
  const uint8_t* palette() const { return base() + header_.biSize; }

  uint32_t get(int64_t x, int64_t y) const {
    const uint8_t* r = row(y);
    switch (info_.BitsPerPixel) {
      case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
      case 4: return (x & 1) ? r[x >> 1] & 0x0F : r[x >> 1] >> 4;
      case 8: return r[x];
      default: return uint32_t{r[x * 3]} | uint32_t{r[x * 3 + 1]} << 8 | uint32_t{r[x * 3 + 2]} << 16;
    }
  }
  void set(int64_t x, int64_t y, uint32_t v) const {
    uint8_t* r = row(y);
    switch (info_.BitsPerPixel) {
      case 1: {
        const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
        r[x >> 3] = static_cast<uint8_t>(v ? r[x >> 3] | mask : r[x >> 3] & ~mask);
        break;
      }
      case 4:
        r[x >> 1] = static_cast<uint8_t>((x & 1) ? (r[x >> 1] & 0xF0) | (v & 0x0F) : (r[x >> 1] & 0x0F) | (v << 4));
        break;
      case 8: r[x] = static_cast<uint8_t>(v); break;
      default:
        r[x * 3] = static_cast<uint8_t>(v);
        r[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
        r[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
        break;
    }
  }
  // The colour of a pixel value as blue | green << 8 | red << 16.
  uint32_t colour(uint32_t v) const {
    if (info_.BitsPerPixel > 8) return v;
    if (static_cast<int32_t>(v) >= palette_entries()) return 0;
    const uint8_t* p = palette() + 4 * v;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  }
  // The value of the palette entry nearest to a colour (the colour itself at 24 bits).
  uint32_t nearest(uint32_t c) const {
    if (info_.BitsPerPixel > 8) return c;
    const int32_t n = palette_entries();
    uint32_t best = 0;
    int64_t best_distance = std::numeric_limits<int64_t>::max();
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* p = palette() + 4 * i;
      const int64_t db = int64_t{p[0]} - (c & 0xFF), dg = int64_t{p[1]} - ((c >> 8) & 0xFF),
                    dr = int64_t{p[2]} - ((c >> 16) & 0xFF);
      const int64_t d = db * db + dg * dg + dr * dr;
      if (d < best_distance) {
        best_distance = d;
        best = static_cast<uint32_t>(i);
      }
    }
    return best;
  }

 private:
  global_lock lock_;
  DibInfoRecord info_{};
  BITMAPINFOHEADER header_{};
  bool ok_ = false;
};

int64_t row_bytes(int64_t width, int64_t bits) { return ((bits * width + 31) / 32) * 4; }

}  // namespace
}  // namespace codrel

using namespace codrel;

extern "C" HGLOBAL CodrelCombineDib(HGLOBAL first, HGLOBAL second, HGLOBAL /*ignored*/) {
  dib_access a(first), b(second);
  if (!a || !b) return nullptr;
  const BITMAPINFOHEADER& ha = a.header();
  const BITMAPINFOHEADER& hb = b.header();
  if (ha.biBitCount != hb.biBitCount || ha.biXPelsPerMeter != hb.biXPelsPerMeter ||
      ha.biYPelsPerMeter != hb.biYPelsPerMeter)
    return nullptr;
  const int64_t row_a = a.info().BytesPerRow, row_b = b.info().BytesPerRow;
  const int64_t row = std::max(row_a, row_b);
  const int64_t height = int64_t{a.info().Height} + b.info().Height;
  const int64_t palette = a.info().BitsOffset - ha.biSize;
  const int64_t total = palette + row * ((height + 31) / 32) * 32 + 56;
  if (height > std::numeric_limits<int32_t>::max() || total > kMaxDibBytes) return nullptr;
  owned_global block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(total)));
  if (!block.get()) return nullptr;
  {
    global_lock out(block.get());
    if (!out) return nullptr;
    BITMAPINFOHEADER h = ha;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biHeight = static_cast<LONG>(height);
    if (b.info().Width > a.info().Width) h.biWidth = b.info().Width;
    std::memcpy(out.bytes(), &h, sizeof h);
    std::memcpy(out.bytes() + sizeof h, a.palette(), static_cast<size_t>(palette));
    uint8_t* dst = out.bytes() + sizeof h + palette;  // bottom row first
    auto copy_rows = [&](const dib_access& d, int64_t bytes) {
      const uint8_t* src = d.base() + d.info().BitsOffset;
      for (int32_t y = 0; y < d.info().Height; ++y, dst += row, src += bytes) {
        std::memcpy(dst, src, static_cast<size_t>(bytes));
        std::memset(dst + bytes, 0xFF, static_cast<size_t>(row - bytes));
      }
    };
    copy_rows(b, row_b);
    copy_rows(a, row_a);
  }
  return block.release();
}

extern "C" int32_t CodrelMergeDib(HGLOBAL target, HGLOBAL source, int32_t y, int32_t x, int32_t and_mode) {
  dib_access t(target);
  if (!t) return result::kDibUnreadable;
  dib_access s(source);
  if (!s) return result::kDibUnreadable;
  if (y >= t.info().Height || x >= t.info().Width) return result::kMergePosition;
  // The value each source colour takes in the target, worked out before any
  // pixel changes (nothing can fail once drawing starts).
  std::vector<uint32_t> mapped;
  if (s.info().BitsPerPixel <= 8) {
    mapped.resize(size_t{1} << s.info().BitsPerPixel);
    for (uint32_t v = 0; v < mapped.size(); ++v) mapped[v] = t.nearest(s.colour(v));
  }
  const int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
  const int64_t x1 = std::min<int64_t>(t.info().Width, int64_t{x} + s.info().Width);
  const int64_t y1 = std::min<int64_t>(t.info().Height, int64_t{y} + s.info().Height);
  for (int64_t ty = y0; ty < y1; ++ty)
    for (int64_t tx = x0; tx < x1; ++tx) {
      const uint32_t sv = s.get(tx - x, ty - y);
      uint32_t v = mapped.empty() ? t.nearest(sv) : mapped[sv];
      if (and_mode) v &= t.get(tx, ty);
      t.set(tx, ty, v);
    }
  return result::kSuccess;
}

extern "C" HGLOBAL CodrelScaleDib(HGLOBAL dib, float factor) {
  dib_access s(dib);
  if (!s || !(factor > 0) || !std::isfinite(factor)) return nullptr;
  const double w = std::trunc(static_cast<double>(s.info().Width) * factor), h = std::trunc(static_cast<double>(s.info().Height) * factor);
  if (w < 1 || h < 1 || w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max())
    return nullptr;
  const auto nw = static_cast<int64_t>(w), nh = static_cast<int64_t>(h);
  const int32_t bits = s.info().BitsPerPixel;
  const int64_t total = ((nw * bits + 31) / 32) * ((nh + 31) / 32) * 128 + 1576;
  if (total > kMaxDibBytes) return nullptr;
  owned_global block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(total)));
  if (!block.get()) return nullptr;
  {
    global_lock out(block.get());
    if (!out) return nullptr;
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = static_cast<LONG>(nw);
    h.biHeight = static_cast<LONG>(nh);
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    h.biXPelsPerMeter = s.header().biXPelsPerMeter;
    h.biYPelsPerMeter = s.header().biXPelsPerMeter;
    std::memcpy(out.bytes(), &h, sizeof h);
    const int64_t entries = bits <= 8 ? int64_t{1} << bits : 0;
    const int64_t have = std::min<int64_t>(entries, s.palette_entries());
    std::memcpy(out.bytes() + sizeof h, s.palette(), static_cast<size_t>(4 * have));
    uint8_t* rows = out.bytes() + sizeof h + 4 * entries;
    const int64_t stride = row_bytes(nw, bits);
    for (int64_t y = 0; y < nh; ++y) {
      const int64_t sy = y * s.info().Height / nh;
      uint8_t* r = rows + (nh - 1 - y) * stride;
      for (int64_t x = 0; x < nw; ++x) {
        const uint32_t v = s.get(x * s.info().Width / nw, sy);
        switch (bits) {
          case 1:
            if (v) r[x >> 3] = static_cast<uint8_t>(r[x >> 3] | (0x80 >> (x & 7)));
            break;
          case 4: r[x >> 1] = static_cast<uint8_t>(r[x >> 1] | ((x & 1) ? v : v << 4)); break;
          case 8: r[x] = static_cast<uint8_t>(v); break;
          default:
            r[x * 3] = static_cast<uint8_t>(v);
            r[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
            r[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
            break;
        }
      }
    }
  }
  return block.release();
}

extern "C" int32_t CodrelSetDibRectangle(HGLOBAL dib, const int32_t* rect, const uint8_t* colour) {
  dib_access d(dib);
  if (!d) return result::kDibUnreadable;
  if (!rect) return result::kBadRectangle;
  const int32_t left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
  if (left < 0 || right <= left || top < 0 || bottom <= top || right > d.info().Width || bottom > d.info().Height)
    return result::kBadRectangle;
  if (!colour) return result::kColorNotAllowed;
  const int32_t bits = d.info().BitsPerPixel;
  uint32_t value = 0;
  if (bits <= 8) {
    if (colour[0] != colour[1] || colour[1] != colour[2]) return result::kColorNotAllowed;
    if (bits == 1) {
      value = colour[0] == 0xFF ? 1 : 0;
    } else if (bits == 4) {
      const int32_t n = std::min(16, d.palette_entries());
      int32_t found = -1;
      for (int32_t i = 0; i < n && found < 0; ++i)
        if (d.palette()[4 * i] == colour[0]) found = i;
      if (found < 0) return result::kColorNotAllowed;
      value = static_cast<uint32_t>(found);
    } else {
      value = colour[0];
    }
  } else {
    value = uint32_t{colour[0]} | uint32_t{colour[1]} << 8 | uint32_t{colour[2]} << 16;
  }
  for (int64_t y = top; y < bottom; ++y) {
    if (bits == 1) {
      // Partial first and last bytes, whole bytes between.
      int64_t x = left;
      for (; x < right && (x & 7); ++x) d.set(x, y, value);
      const int64_t whole = (right - x) / 8;
      std::memset(d.row(y) + (x >> 3), value ? 0xFF : 0x00, static_cast<size_t>(whole));
      for (x += whole * 8; x < right; ++x) d.set(x, y, value);
    } else {
      for (int64_t x = left; x < right; ++x) d.set(x, y, value);
    }
  }
  return result::kSuccess;
}

extern "C" int32_t CodrelCopyDibInDib(HGLOBAL target, HGLOBAL source, int32_t x, int32_t y) {
  DibInfoRecord ti{}, si{};
  if (CodrelDibInfo(target, &ti) != 0 || CodrelDibInfo(source, &si) != 0) return result::kDibUnreadable;
  if (ti.BitsPerPixel != si.BitsPerPixel) return result::kDepthMismatch;
  if (x < 0 || x > ti.Width || y < 0 || y > ti.Height) return result::kNullInfoOrPaste;
  dib_access t(target);
  if (!t) return result::kDibUnreadable;
  dib_access s(source);
  if (!s) return result::kDibUnreadable;
  const int64_t right = std::min<int64_t>(int64_t{x} + si.Width, ti.Width);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + si.Height, ti.Height);
  for (int64_t ty = y; ty < bottom; ++ty)
    for (int64_t tx = x; tx < right; ++tx) t.set(tx, ty, s.get(tx - x, ty - y));
  return result::kSuccess;
}
