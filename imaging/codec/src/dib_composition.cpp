// DIB composition: stacking two DIBs, drawing one onto another (copy or AND),
// scaling, filling a rectangle with one colour and pasting one DIB into
// another. Drawing and scaling go through the graphics device interface with
// DIB sections in memory contexts; stacking, filling and pasting work on the
// packed rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "codec/codrel.h"
#include "codec/result_codes.h"
#include "global_lock.h"
#include "win32/bitmap.h"
#include "win32/gdi.h"
#include "export_guard.h"

namespace codrel {
namespace {

// A locked DIB with its header, palette and rows (row y counted from the top).
class dib_access {
 public:
  explicit dib_access(HGLOBAL dib) : lock_(dib) {
    if (!lock_ || CodrelDibInfo(dib, &info_) != 0) return;
    DWORD header_size;
    std::memcpy(&header_size, lock_.bytes(), sizeof header_size);
    if (header_size == sizeof(BITMAPCOREHEADER)) {
      // An old-style core header holds no resolution or compression.
      header_.biSize = header_size;
      header_.biWidth = info_.Width;
      header_.biHeight = info_.Height;
      header_.biPlanes = 1;
      header_.biBitCount = static_cast<WORD>(info_.BitsPerPixel);
    } else {
      std::memcpy(&header_, lock_.bytes(), sizeof header_);
    }
    // A depth of 0 bits makes rows of no bytes, which any height fits.
    ok_ = info_.Height > 0 && info_.Width > 0 && info_.BytesPerRow > 0;
  }
  explicit operator bool() const { return ok_; }
  // Pixels of 1, 4, 8 or 24 bits: the depths whose pixels get and set address.
  bool addressable() const {
    const int32_t b = info_.BitsPerPixel;
    return b == 1 || b == 4 || b == 8 || b == 24;
  }
  const DibInfoRecord& info() const { return info_; }
  const BITMAPINFOHEADER& header() const { return header_; }
  uint8_t* base() const { return lock_.bytes(); }
  uint8_t* row(int64_t y) const { return base() + info_.BitsOffset + (int64_t{info_.Height} - 1 - y) * info_.BytesPerRow; }
  int32_t palette_entries() const {
    if (info_.BitsPerPixel > 8) return 0;
    return static_cast<int32_t>((info_.BitsOffset - header_.biSize) / 4);
  }
  const uint8_t* palette() const { return base() + header_.biSize; }

  uint32_t get(int64_t x, int64_t y) const { return GetRowPixel(row(y), info_.BitsPerPixel, x); }
  void set(int64_t x, int64_t y, uint32_t v) const { SetRowPixel(row(y), info_.BitsPerPixel, x, v); }
 private:
  global_lock lock_;
  DibInfoRecord info_{};
  BITMAPINFOHEADER header_{};
  bool ok_ = false;
};

// The DIB's header as a 40-byte info header (an old-style core header
// converted) followed by its colour table, as the graphics calls take it;
// `width` and `height` replace the DIB's own size when not 0.
std::vector<uint8_t> section_info(const dib_access& d, int64_t width = 0, int64_t height = 0) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = static_cast<LONG>(width ? width : d.info().Width);
  h.biHeight = static_cast<LONG>(height ? height : d.info().Height);
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(d.info().BitsPerPixel);
  h.biCompression = BI_RGB;
  std::vector<RGBQUAD> table;
  DWORD header_size;
  std::memcpy(&header_size, d.base(), sizeof header_size);
  if (header_size == sizeof(BITMAPCOREHEADER)) {
    const int64_t n = (d.info().BitsOffset - header_size) / 3;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* e = d.base() + header_size + 3 * i;
      table.push_back(RGBQUAD{e[0], e[1], e[2], 0});
    }
  } else {
    h.biCompression = d.header().biCompression;
    h.biXPelsPerMeter = d.header().biXPelsPerMeter;
    h.biYPelsPerMeter = d.header().biYPelsPerMeter;
    table.resize(static_cast<size_t>((d.info().BitsOffset - header_size) / 4));
    if (!table.empty()) std::memcpy(table.data(), d.base() + header_size, 4 * table.size());
  }
  // A full table of 2^bits entries: a shorter one is padded with black (the
  // colour an index past the table stands for), a longer one cut.
  table.resize(d.info().BitsPerPixel <= 8 ? size_t{1} << d.info().BitsPerPixel : 0);
  std::vector<uint8_t> out(sizeof h + 4 * table.size());
  std::memcpy(out.data(), &h, sizeof h);
  if (!table.empty()) std::memcpy(out.data() + sizeof h, table.data(), 4 * table.size());
  return out;
}

const BITMAPINFO* as_info(const std::vector<uint8_t>& bytes) { return reinterpret_cast<const BITMAPINFO*>(bytes.data()); }

// The screen's device context for the length of a call.
class screen_dc {
 public:
  screen_dc() : dc_(GetDC(nullptr)) {}
  ~screen_dc() {
    if (dc_) ReleaseDC(nullptr, dc_);
  }
  screen_dc(const screen_dc&) = delete;
  screen_dc& operator=(const screen_dc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// A memory context compatible with the screen, holding the null brush and a
// DIB section made from `info`, loaded with `rows` when they are given.
// Everything is deselected and released when the scope ends.
class memory_section {
 public:
  memory_section(HDC screen, const BITMAPINFO* info, const void* rows, int32_t height) {
    if (!screen || !(dc_ = CreateCompatibleDC(screen))) return;
    if (!(old_brush_ = SelectObject(dc_, GetStockObject(NULL_BRUSH)))) return;
    void* bits = nullptr;
    if (!(section_ = CreateDIBSection(dc_, info, DIB_RGB_COLORS, &bits, nullptr, 0))) return;
    if (rows && SetDIBits(dc_, section_, 0, static_cast<UINT>(height), rows, info, DIB_RGB_COLORS) != height) return;
    old_bitmap_ = SelectObject(dc_, section_);
  }
  ~memory_section() {
    if (old_bitmap_) SelectObject(dc_, old_bitmap_);
    if (old_brush_) SelectObject(dc_, old_brush_);
    if (section_) DeleteObject(section_);
    if (dc_) DeleteDC(dc_);
  }
  memory_section(const memory_section&) = delete;
  memory_section& operator=(const memory_section&) = delete;
  explicit operator bool() const { return old_bitmap_ != nullptr; }
  HDC dc() const { return dc_; }
  HBITMAP section() const { return section_; }

 private:
  HDC dc_ = nullptr;
  HGDIOBJ old_brush_ = nullptr;
  HBITMAP section_ = nullptr;
  HGDIOBJ old_bitmap_ = nullptr;
};

}  // namespace
}  // namespace codrel

using namespace codrel;

extern "C" HGLOBAL CodrelCombineDib(HGLOBAL first, HGLOBAL second, HGLOBAL /*ignored*/) {
  return codrel::without_exceptions<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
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
  });
}

extern "C" int32_t CodrelMergeDib(HGLOBAL target, HGLOBAL source, int32_t y, int32_t x, int32_t and_mode) {
  return codrel::without_exceptions<int32_t>(codrel::result::kOutOfMemory, [&]() -> int32_t {
    dib_access t(target);
    if (!t) return result::kDibUnreadable;
    dib_access s(source);
    if (!s) return result::kDibUnreadable;
    if (y >= t.info().Height || x >= t.info().Width) return result::kMergePosition;
    screen_dc screen;
    const std::vector<uint8_t> target_info = section_info(t);
    memory_section drawing(screen.get(), as_info(target_info), t.base() + t.info().BitsOffset, t.info().Height);
    if (!drawing) return result::kMergePosition;
    const std::vector<uint8_t> source_info = section_info(s);
    memory_section pasted(screen.get(), as_info(source_info), s.base() + s.info().BitsOffset, s.info().Height);
    if (!pasted) return result::kMergePosition;
    if (!BitBlt(drawing.dc(), x, y, s.info().Width, s.info().Height, pasted.dc(), 0, 0, and_mode ? SRCAND : SRCCOPY))
      return result::kMergePosition;
    // Read the rows back in the target's format into a copy, so that the
    // target changes only once every step has succeeded. Its colour table
    // stays as it is: the section holds the same colours.
    const uint8_t* held_rows = t.base() + t.info().BitsOffset;
    std::vector<uint8_t> rows(held_rows, held_rows + static_cast<size_t>(t.info().Height) * t.info().BytesPerRow);
    std::vector<uint8_t> read_info = target_info;
    if (GetDIBits(drawing.dc(), drawing.section(), 0, static_cast<UINT>(t.info().Height), rows.data(),
                  reinterpret_cast<BITMAPINFO*>(read_info.data()), DIB_RGB_COLORS) != t.info().Height)
      return result::kMergePosition;
    std::memcpy(t.base() + t.info().BitsOffset, rows.data(), rows.size());
    return result::kSuccess;
  });
}

extern "C" HGLOBAL CodrelScaleDib(HGLOBAL dib, float factor) {
  return codrel::without_exceptions<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    dib_access s(dib);
    if (!s || !(factor > 0) || !std::isfinite(factor)) return nullptr;
    screen_dc screen;
    const std::vector<uint8_t> source_info = section_info(s);
    memory_section from(screen.get(), as_info(source_info), s.base() + s.info().BitsOffset, s.info().Height);
    if (!from) return nullptr;
    const double w = std::trunc(static_cast<double>(s.info().Width) * factor), h = std::trunc(static_cast<double>(s.info().Height) * factor);
    if (w < 1 || h < 1 || w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max())
      return nullptr;
    const auto nw = static_cast<int64_t>(w), nh = static_cast<int64_t>(h);
    const int32_t bits = s.info().BitsPerPixel;
    const int64_t total = ((nw * bits + 31) / 32) * ((nh + 31) / 32) * 128 + 1576;
    if (total > kMaxDibBytes) return nullptr;
    const std::vector<uint8_t> target_info = section_info(s, nw, nh);
    memory_section to(screen.get(), as_info(target_info), nullptr, 0);
    if (!to) return nullptr;
    if (!SetStretchBltMode(from.dc(), COLORONCOLOR) || !SetStretchBltMode(to.dc(), COLORONCOLOR)) return nullptr;
    if (!StretchBlt(to.dc(), 0, 0, static_cast<int>(nw), static_cast<int>(nh), from.dc(), 0, 0, s.info().Width,
                    s.info().Height, SRCCOPY))
      return nullptr;
    owned_global block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(total)));
    if (!block.get()) return nullptr;
    {
      global_lock out(block.get());
      if (!out) return nullptr;
      BITMAPINFOHEADER header{};
      header.biSize = sizeof(BITMAPINFOHEADER);
      header.biWidth = static_cast<LONG>(nw);
      header.biHeight = static_cast<LONG>(nh);
      header.biPlanes = 1;
      header.biBitCount = static_cast<WORD>(bits);
      header.biXPelsPerMeter = s.header().biXPelsPerMeter;
      header.biYPelsPerMeter = s.header().biXPelsPerMeter;
      std::memcpy(out.bytes(), &header, sizeof header);
      const int64_t entries = bits <= 8 ? int64_t{1} << bits : 0;
      uint8_t* rows = out.bytes() + sizeof header + 4 * entries;
      if (GetDIBits(to.dc(), to.section(), 0, static_cast<UINT>(nh), rows, reinterpret_cast<BITMAPINFO*>(out.bytes()),
                    DIB_RGB_COLORS) != nh)
        return nullptr;
    }
    return block.release();
  });
}

extern "C" int32_t CodrelSetDibRectangle(HGLOBAL dib, const int32_t* rect, const uint8_t* colour) {
  return codrel::without_exceptions<int32_t>(codrel::result::kOutOfMemory, [&]() -> int32_t {
    dib_access d(dib);
    // Other depths have no pixel layout here (a 16-bit row is shorter than
    // three bytes a pixel): they count as unreadable.
    if (!d || !d.addressable()) return result::kDibUnreadable;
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
  });
}

extern "C" int32_t CodrelCopyDibInDib(HGLOBAL target, HGLOBAL source, int32_t x, int32_t y) {
  return codrel::without_exceptions<int32_t>(codrel::result::kOutOfMemory, [&]() -> int32_t {
    DibInfoRecord ti{}, si{};
    if (CodrelDibInfo(target, &ti) != 0 || CodrelDibInfo(source, &si) != 0) return result::kDibUnreadable;
    if (ti.BitsPerPixel != si.BitsPerPixel) return result::kDepthMismatch;
    if (ti.BitsPerPixel != 1 && ti.BitsPerPixel != 4 && ti.BitsPerPixel != 8 && ti.BitsPerPixel != 24)
      return result::kDibUnreadable;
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
  });
}
