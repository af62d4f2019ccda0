/*
 * Keeps memory device contexts and bitmaps in process-wide tables and draws between them by
 * working on byte arrays. A header is parsed into a Format, a Surface joins that Format to pixel
 * memory, a Converter translates pixel values, and DrawRow writes one row using both. The block
 * transfers and the DIB copies share this path and differ in how they pick rows and columns.
 * Handles are numbers looked up under g_mu. A bitmap must be selected into a device context to be
 * drawn on there, and must be out of it again before it can be deleted.
 */
#include "win32/gdi.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/error.h"

namespace {

// ---- pixel formats ----

// The layout of packed rows as a header describes them.
struct Format {
  int64_t width = 0;
  int64_t height = 0;  // rows, always positive
  bool top_down = false;
  int bits = 0;
  std::vector<RGBQUAD> colours;  // the colour table (up to 8 bits)
  int64_t stride = 0;

  int64_t bytes() const { return stride * height; }
};

bool SupportedDepth(int bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Rows are padded to whole 32-bit units, as DIBs require. Five pixels at 24 bits make 120 bits;
// adding 31 and dividing by 32 gives 4 units, so the stride is 16 bytes.
int64_t Stride(int64_t width, int bits) { return ((width * bits + 31) / 32) * 4; }

// The header's size and depth; the table entries it declares (up to 8 bits)
// and where they start. False for what is not a supported uncompressed DIB.
struct HeaderView {
  int64_t width = 0, height = 0;
  int bits = 0;
  bool core = false;
  int64_t entries = 0;
  const uint8_t* table = nullptr;
  // The same address as table, but writable: GetDIBits returns the bitmap's colours through it.
  uint8_t* table_out = nullptr;
};

std::optional<HeaderView> ViewHeader(const BITMAPINFO* info) {
  if (!info) return std::nullopt;
  HeaderView v;
  DWORD size;
  // The size field comes first in both kinds of header, so it is read alone and decides how the
  // rest is laid out.
  std::memcpy(&size, info, sizeof size);
  const auto* base = reinterpret_cast<const uint8_t*>(info);
  if (size == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER c;
    std::memcpy(&c, info, sizeof c);
    // Core headers hold unsigned 16-bit sizes, so the height cannot be negative and the rows count
    // as bottom-up. They have no field for a shorter table, so the full one is assumed.
    v.width = c.bcWidth;
    v.height = c.bcHeight;
    v.bits = c.bcBitCount;
    v.core = true;
    v.entries = v.bits <= 8 ? int64_t{1} << v.bits : 0;
  } else if (size >= sizeof(BITMAPINFOHEADER)) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biCompression != BI_RGB) return std::nullopt;
    v.width = h.biWidth;
    v.height = h.biHeight;
    v.bits = h.biBitCount;
    if (v.bits <= 8) {
      const int64_t full = int64_t{1} << v.bits;
      // Zero means a full table, and a count beyond what the depth can index is cut. At 4 bits, 0
      // gives 16 entries, 10 gives 10 and 300 gives 16.
      v.entries = h.biClrUsed != 0 ? std::min<int64_t>(h.biClrUsed, full) : full;
    }
  } else {
    return std::nullopt;
  }
  // The table follows the size the header states, so longer header versions are stepped over
  // whole.
  v.table = base + size;
  v.table_out = const_cast<uint8_t*>(v.table);
  return v;
}

std::optional<Format> FormatOf(const BITMAPINFO* info) {
  auto v = ViewHeader(info);
  if (!v || !SupportedDepth(v->bits) || v->width <= 0 || v->height == 0) return std::nullopt;
  Format f;
  f.width = v->width;
  // A negative height marks rows stored from the top: -480 becomes 480 rows with top_down set.
  f.top_down = v->height < 0;
  f.height = f.top_down ? -v->height : v->height;
  f.bits = v->bits;
  f.stride = Stride(f.width, f.bits);
  f.colours.resize(static_cast<size_t>(v->entries));
  for (int64_t i = 0; i < v->entries; ++i) {
    RGBQUAD& q = f.colours[static_cast<size_t>(i)];
    // Entries are 3 bytes in a core table and 4 otherwise, blue first. The fourth byte is not
    // carried over.
    const uint8_t* e = v->table + (v->core ? 3 : 4) * i;
    q = RGBQUAD{e[0], e[1], e[2], 0};
  }
  return f;
}

// Packed rows of a format at a base address; y counts from the top.
struct Surface {
  const Format* format;
  uint8_t* base;

  uint8_t* row(int64_t y) const {
    // Bottom-up storage puts the last row first: with 4 rows, y = 0 lies at stored row 3. The
    // caller must keep y between 0 and height - 1, as there is no check here.
    const int64_t stored = format->top_down ? y : format->height - 1 - y;
    return base + stored * format->stride;
  }
  void set(int64_t x, int64_t y, uint32_t v) const { SetRowPixel(row(y), format->bits, x, v); }
};

// Gives a pixel value's colour with blue in the low byte and red in the third. Above 8 bits the
// value is taken as the colour itself; an index past the end of a short table counts as black.
uint32_t ColourOf(const Format& f, uint32_t v) {
  if (f.bits > 8) return v;
  if (v >= f.colours.size()) return 0;
  const RGBQUAD& q = f.colours[v];
  return uint32_t{q.rgbBlue} | uint32_t{q.rgbGreen} << 8 | uint32_t{q.rgbRed} << 16;
}

// Searches for the smallest squared distance over the three channels. The strict comparison keeps
// the first of several equal entries, and an empty table gives 0.
uint32_t Nearest(const std::vector<RGBQUAD>& table, uint32_t c) {
  uint32_t best = 0;
  int64_t best_distance = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < table.size(); ++i) {
    const RGBQUAD& q = table[i];
    const int64_t db = int64_t{q.rgbBlue} - (c & 0xFF), dg = int64_t{q.rgbGreen} - ((c >> 8) & 0xFF),
                  dr = int64_t{q.rgbRed} - ((c >> 16) & 0xFF);
    const int64_t d = db * db + dg * dg + dr * dr;
    if (d < best_distance) {
      best_distance = d;
      best = static_cast<uint32_t>(i);
    }
  }
  return best;
}

// Compares the three colour bytes of each entry and leaves out the reserved fourth one.
bool SameTable(const Format& a, const Format& b) {
  if (a.bits != b.bits || a.colours.size() != b.colours.size()) return false;
  for (size_t i = 0; i < a.colours.size(); ++i)
    if (std::memcmp(&a.colours[i], &b.colours[i], 3) != 0) return false;
  return true;
}

// Turns pixel values of one format into values of another.
class Converter {
 public:
  // A source of up to 8 bits has at most 256 values, so each is translated once in advance.
  // Matching tables keep their indexes: if entries 3 and 7 were both black, a search would turn 7
  // into 3. The target Format is held by reference and must outlive the converter.
  Converter(const Format& from, const Format& to) : to_(to) {
    if (from.bits <= 8) {
      const bool same = SameTable(from, to);
      lut_.resize(size_t{1} << from.bits);
      for (uint32_t v = 0; v < lut_.size(); ++v) lut_[v] = same ? v : Target(ColourOf(from, v));
      identity_ = true;
      // Tables that differ can still map each index to itself, so identity is judged from the
      // finished lookup table.
      for (uint32_t v = 0; v < lut_.size(); ++v) identity_ = identity_ && lut_[v] == v;
    } else {
      identity_ = to.bits > 8;
    }
  }
  // True when every value comes out as it goes in.
  bool identity() const { return identity_; }
  uint32_t operator()(uint32_t v) {
    if (!lut_.empty()) return lut_[v];
    if (to_.bits > 8) return v;
    // 24 bits into a table: a small cache of recent colours.
    Slot& s = cache_[(v ^ (v >> 9) ^ (v >> 17)) & (cache_.size() - 1)];
    if (!s.used || s.colour != v) s = Slot{true, v, Nearest(to_.colours, v)};
    return s.value;
  }

 private:
  uint32_t Target(uint32_t colour) const { return to_.bits > 8 ? colour : Nearest(to_.colours, colour); }
  struct Slot {
    // Tells an empty slot from one that holds black, whose colour is 0 too.
    bool used = false;
    uint32_t colour = 0;
    uint32_t value = 0;
  };
  const Format& to_;
  bool identity_ = false;
  std::vector<uint32_t> lut_;
  std::array<Slot, 4096> cache_{};
};

// ---- objects ----

struct Bitmap {
  Format format;
  std::vector<uint8_t> pixels;
  // The device context that holds this bitmap, or null. DeleteObject refuses the bitmap while this
  // is set. It stays null for the stock bitmap, which several contexts can hold at once.
  HDC selected_in = nullptr;
  bool stock = false;
};

struct MemoryDc {
  HBITMAP bitmap;
  HGDIOBJ brush;
  int stretch_mode = BLACKONWHITE;
};

constexpr uintptr_t kStockBitmap = 0x7B0000;
constexpr uintptr_t kStockBrushBase = 0x7B0100;  // + the stock object number
constexpr uintptr_t kFirstHandle = 0x7C0000;

// Guards every table below and the pixels of every bitmap while a call
// works on them.
std::mutex g_mu;
// Device contexts and bitmaps draw from this one counter, so a value never names one of each, and
// deleting an object does not bring its value back.
uintptr_t g_next = kFirstHandle;
std::unordered_map<uintptr_t, MemoryDc> g_dcs;
std::unordered_map<uintptr_t, std::unique_ptr<Bitmap>> g_bitmaps;
// The number of calls to let through before the named function fails. std::less<> allows a lookup
// by string_view without building a string.
std::map<std::string, uint32_t, std::less<>> g_failures;

uintptr_t Key(const void* h) { return reinterpret_cast<uintptr_t>(h); }

bool IsScreen(HDC dc) { return dc == GetDC(nullptr); }

bool IsStockBrush(HGDIOBJ o) {
  const uintptr_t k = Key(o);
  return k == kStockBrushBase + WHITE_BRUSH || k == kStockBrushBase + BLACK_BRUSH || k == kStockBrushBase + NULL_BRUSH;
}

// The 1 by 1 monochrome bitmap that a new device context starts with. It lives outside g_bitmaps,
// so it is neither counted nor erased.
Bitmap& StockBitmap() {
  static Bitmap stock = [] {
    Bitmap b;
    b.format.width = b.format.height = 1;
    b.format.bits = 1;
    b.format.stride = 4;
    b.format.colours = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    b.pixels.assign(4, 0);
    b.stock = true;
    return b;
  }();
  return stock;
}

// Caller holds g_mu. True when an injected failure of `function` is due now.
bool Injected(std::string_view function) {
  auto it = g_failures.find(function);
  if (it == g_failures.end()) return false;
  // With a skip of 2, two calls pass and bring the count to 0; the third removes the entry and
  // fails, and later calls work again.
  if (it->second > 0) {
    --it->second;
    return false;
  }
  g_failures.erase(it);
  return true;
}

// Use the pointer only while g_mu is held, since DeleteObject can erase the entry as soon as the
// lock is free.
Bitmap* FindBitmap(HGDIOBJ h) {
  if (Key(h) == kStockBitmap) return &StockBitmap();
  auto it = g_bitmaps.find(Key(h));
  return it == g_bitmaps.end() ? nullptr : it->second.get();
}

MemoryDc* FindDc(HDC dc) {
  auto it = g_dcs.find(Key(dc));
  return it == g_dcs.end() ? nullptr : &it->second;
}

Bitmap* SelectedBitmap(HDC dc) {
  MemoryDc* d = FindDc(dc);
  return d ? FindBitmap(d->bitmap) : nullptr;
}

template <typename T>
T Fail(DWORD error, T value) {
  SetLastError(error);
  return value;
}

// One axis of a transfer clipped to both bitmaps: dest start, source start, count.
struct Span {
  int64_t dest, source, count;
};

// Raises a negative start to 0 and shifts the other start by the same amount, so pixels stay
// paired, then cuts the count to what both sides still hold. Dest -3, source 0 and count 10 with
// sizes 20 and 5 give dest 0, source 3 and count 2. A negative count ends as 0.
Span Clip(int64_t dest, int64_t source, int64_t count, int64_t dest_size, int64_t source_size) {
  if (dest < 0) {
    source -= dest;
    count += dest;
    dest = 0;
  }
  if (source < 0) {
    dest -= source;
    count += source;
    source = 0;
  }
  count = std::min({count, dest_size - dest, source_size - source});
  return {dest, source, std::max<int64_t>(0, count)};
}

bool KnownRop(DWORD rop) { return rop == SRCCOPY || rop == SRCAND; }

// Draws one target row from one source row: target pixel x0 + i takes source
// pixel cols[i], none where cols[i] is negative. Rows of the same depth whose
// values need no conversion are moved as bytes (eight 1-bit pixels at a time);
// the result is the same as converting pixel by pixel.
void DrawRow(const Format& to, uint8_t* d, const Format& from, const uint8_t* s, const int64_t* cols, int64_t x0,
             int64_t n, DWORD rop, Converter& convert) {
  // SRCAND works on stored values, so up to 8 bits it combines table indexes, not colours. The
  // byte paths and the general loop agree on this.
  const bool and_op = rop == SRCAND;
  // Equal depth is needed besides identity: going from 24 to 32 bits keeps the values but not
  // their layout in memory.
  if (convert.identity() && from.bits == to.bits) {
    switch (to.bits) {
      case 1:
        for (int64_t i = 0; i < n;) {
          const int64_t x = x0 + i;
          // A whole byte needs a target column on a byte boundary and eight pixels left. With x0 =
          // 5 and n = 13, columns 5 to 7 go singly, 8 to 15 as one byte, and 16 and 17 singly.
          if ((x & 7) == 0 && i + 8 <= n) {
            uint8_t b = 0;
            bool whole = true;
            for (int k = 0; k < 8; ++k) {
              const int64_t sx = cols[i + k];
              if (sx < 0) {
                whole = false;
                break;
              }
              // Bits are gathered one at a time because a stretch can repeat or skip source
              // columns. The leftmost pixel is the highest bit.
              b = static_cast<uint8_t>(b | (((s[sx >> 3] >> (7 - (sx & 7))) & 1) << (7 - k)));
            }
            // If one of the eight columns lies outside the source, the group goes pixel by pixel,
            // so the target bits without a source survive.
            if (whole) {
              d[x >> 3] = and_op ? static_cast<uint8_t>(d[x >> 3] & b) : b;
              i += 8;
              continue;
            }
          }
          const int64_t sx = cols[i];
          if (sx >= 0) {
            uint32_t v = (s[sx >> 3] >> (7 - (sx & 7))) & 1;
            if (and_op) v &= GetRowPixel(d, 1, x);
            SetRowPixel(d, 1, x, v);
          }
          ++i;
        }
        return;
      case 8:
      case 24:
      case 32: {
        const int64_t size = to.bits / 8;
        for (int64_t i = 0; i < n; ++i) {
          const int64_t sx = cols[i];
          if (sx < 0) continue;
          const uint8_t* p = s + sx * size;
          uint8_t* q = d + (x0 + i) * size;
          // Only the three colour bytes of a 32-bit pixel are combined; its fourth byte is cleared
          // afterwards.
          const int64_t colour = size == 1 ? 1 : 3;
          for (int64_t k = 0; k < colour; ++k) q[k] = and_op ? static_cast<uint8_t>(q[k] & p[k]) : p[k];
          if (size == 4) q[3] = 0;
        }
        return;
      }
      // Depths of 4 and 16 bits have no byte path and use the general loop.
      default: break;
    }
  }
  for (int64_t i = 0; i < n; ++i) {
    const int64_t sx = cols[i];
    if (sx < 0) continue;
    uint32_t v = convert(GetRowPixel(s, from.bits, sx));
    if (and_op) v &= GetRowPixel(d, to.bits, x0 + i);
    SetRowPixel(d, to.bits, x0 + i, v);
  }
}

// Draws the target rectangle [x0, x1) x [y0, y1) with, for each target pixel,
// the source pixel at column `col(x)` and row `row(y)`; none where either is
// negative (outside the source).
template <typename Col, typename Row>
void Draw(const Surface& to, const Surface& from, int64_t x0, int64_t x1, int64_t y0, int64_t y1, DWORD rop, Col col,
          Row row) {
  // Leaving early also keeps a negative width from turning into a huge unsigned vector size.
  if (x1 <= x0 || y1 <= y0) return;
  Converter convert(*from.format, *to.format);
  std::vector<int64_t> cols(static_cast<size_t>(x1 - x0));
  // Columns do not depend on the row, so they are worked out once for the whole rectangle.
  for (int64_t x = x0; x < x1; ++x) cols[static_cast<size_t>(x - x0)] = col(x);
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t sy = row(y);
    if (sy < 0) continue;
    DrawRow(*to.format, to.row(y), *from.format, from.row(sy), cols.data(), x0, x1 - x0, rop, convert);
  }
}

// Row by row conversion of the first `width` pixels of `count` rows.
void ConvertRows(const Surface& to, const Surface& from, int64_t width, int64_t count, int64_t from_first_bottom,
                 int64_t to_first_bottom) {
  if (width <= 0) return;
  Converter convert(*from.format, *to.format);
  std::vector<int64_t> cols(static_cast<size_t>(width));
  for (int64_t x = 0; x < width; ++x) cols[static_cast<size_t>(x)] = x;
  for (int64_t k = 0; k < count; ++k) {
    // Rows are paired by their distance from the bottom, then turned into the top-based numbers
    // that Surface::row expects. Writing 10 source rows to a 20-row target from row 2 pairs source
    // row 9 with target row 17 first. Callers limit count so that neither number falls below 0.
    const int64_t sy = from.format->height - 1 - (from_first_bottom + k);
    const int64_t dy = to.format->height - 1 - (to_first_bottom + k);
    DrawRow(*to.format, to.row(dy), *from.format, from.row(sy), cols.data(), 0, width, SRCCOPY, convert);
  }
}

}  // namespace

HDC CreateCompatibleDC(HDC dc) {
  if (dc && !IsScreen(dc)) {
    // This lock must end with the block: g_mu is taken again below, and a std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard lock(g_mu);
    if (!FindDc(dc)) return Fail<HDC>(ERROR_INVALID_HANDLE, nullptr);
  }
  std::lock_guard lock(g_mu);
  if (Injected("CreateCompatibleDC")) return Fail<HDC>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  const uintptr_t h = g_next;
  g_next += 4;
  g_dcs[h] = MemoryDc{reinterpret_cast<HBITMAP>(kStockBitmap), reinterpret_cast<HGDIOBJ>(kStockBrushBase + WHITE_BRUSH),
                      BLACKONWHITE};
  return reinterpret_cast<HDC>(h);
}

HGDIOBJ GetStockObject(int object) {
  if (HGDIOBJ font = gdi::stock_font(object)) return font;
  if (object == WHITE_BRUSH || object == BLACK_BRUSH || object == NULL_BRUSH)
    return reinterpret_cast<HGDIOBJ>(kStockBrushBase + static_cast<uintptr_t>(object));
  return nullptr;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  // Fonts are passed on before g_mu is taken, so select_font runs without this lock.
  if (gdi::is_font(object)) return gdi::select_font(dc, object);
  std::lock_guard lock(g_mu);
  MemoryDc* d = FindDc(dc);
  if (!d || !object) return Fail<HGDIOBJ>(ERROR_INVALID_HANDLE, nullptr);
  if (IsStockBrush(object)) {
    if (Injected("SelectObject")) return Fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
    HGDIOBJ previous = d->brush;
    d->brush = object;
    return previous;
  }
  Bitmap* b = FindBitmap(object);
  if (!b) return Fail<HGDIOBJ>(ERROR_INVALID_HANDLE, nullptr);
  // A bitmap can be in one device context at a time. Selecting it again into the same one is
  // allowed.
  if (!b->stock && b->selected_in && b->selected_in != dc) return Fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
  if (Injected("SelectObject")) return Fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
  HGDIOBJ previous = d->bitmap;
  // The old bitmap is released before the new one is marked. When both are the same bitmap, the
  // reverse order would leave selected_in null, and DeleteObject could free a bitmap still in use.
  if (Bitmap* old = FindBitmap(previous); old && !old->stock) old->selected_in = nullptr;
  if (!b->stock) b->selected_in = dc;
  d->bitmap = static_cast<HBITMAP>(object);
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard lock(g_mu);
  // Deleting a font or stock object succeeds and does nothing here. is_font runs with g_mu held,
  // so it must not call anything that locks g_mu.
  if (gdi::is_font(object) || IsStockBrush(object) || Key(object) == kStockBitmap) return TRUE;
  auto it = g_bitmaps.find(Key(object));
  if (it == g_bitmaps.end()) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (it->second->selected_in) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // Asked after the handle checks, so a refused handle does not use up a skip.
  if (Injected("DeleteObject")) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // This frees the pixels too, and the address that CreateDIBSection gave out ends with them.
  g_bitmaps.erase(it);
  return TRUE;
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD /*offset*/) {
  // Cleared first, so each failure below leaves the caller with a null pointer.
  if (bits) *bits = nullptr;
  std::optional<Format> f = FormatOf(info);
  if (!f || usage != DIB_RGB_COLORS || section) return Fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
  if (f->bytes() > std::numeric_limits<int32_t>::max()) return Fail<HBITMAP>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  std::lock_guard lock(g_mu);
  if (dc && !IsScreen(dc) && !FindDc(dc)) return Fail<HBITMAP>(ERROR_INVALID_HANDLE, nullptr);
  if (Injected("CreateDIBSection")) return Fail<HBITMAP>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  auto b = std::make_unique<Bitmap>();
  try {
    b->pixels.assign(static_cast<size_t>(f->bytes()), 0);
  } catch (const std::bad_alloc&) {
    return Fail<HBITMAP>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  }
  b->format = std::move(*f);
  // The address holds until DeleteObject, because the map owns the Bitmap by pointer and its
  // vector is not resized after this point. Code that resized pixels would break the caller's
  // pointer.
  if (bits) *bits = b->pixels.data();
  const uintptr_t h = g_next;
  g_next += 4;
  g_bitmaps[h] = std::move(b);
  return reinterpret_cast<HBITMAP>(h);
}

int SetDIBits(HDC /*dc*/, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  std::optional<Format> from = FormatOf(info);
  if (!from || !bits || usage != DIB_RGB_COLORS) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  std::lock_guard lock(g_mu);
  Bitmap* b = FindBitmap(bitmap);
  if (!b || b->stock) return Fail<int>(ERROR_INVALID_HANDLE, 0);
  if (Injected("SetDIBits")) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  const Format& to = b->format;
  // Limited by the lines asked for, the rows in the header and the rows left from start upwards. A
  // start at or beyond the bitmap's height leaves nothing, which returns 0 without setting an
  // error.
  const int64_t count = std::min<int64_t>({int64_t{lines}, from->height, to.height - int64_t{start}});
  if (count <= 0) return 0;
  const int64_t width = std::min(from->width, to.width);
  // Surface uses one pointer type for reading and writing; ConvertRows only reads from its source,
  // so the caller's bytes stay unchanged.
  Surface src{&*from, static_cast<uint8_t*>(const_cast<void*>(bits))};
  Surface dst{&to, b->pixels.data()};
  // Row k from the bottom of the source goes to row start + k from the bottom.
  ConvertRows(dst, src, width, count, 0, int64_t{start});
  return static_cast<int>(count);
}

int GetDIBits(HDC /*dc*/, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
  if (!info || usage != DIB_RGB_COLORS) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  std::lock_guard lock(g_mu);
  Bitmap* b = FindBitmap(bitmap);
  if (!b) return Fail<int>(ERROR_INVALID_HANDLE, 0);
  if (Injected("GetDIBits")) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  const Format& from = b->format;
  // Without a buffer only the header is filled in. A zero bit count asks for the bitmap's own
  // format; otherwise the caller's size and depth stand and just the image size is computed. At
  // 100 by 50 and 24 bits the stride is 300, giving 15000 bytes.
  if (!bits) {
    if (info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biBitCount == 0) {
      h.biWidth = static_cast<LONG>(from.width);
      h.biHeight = static_cast<LONG>(from.top_down ? -from.height : from.height);
      h.biPlanes = 1;
      h.biBitCount = static_cast<WORD>(from.bits);
      h.biCompression = BI_RGB;
    }
    const int64_t stride = Stride(h.biWidth < 0 ? 0 : h.biWidth, h.biBitCount);
    h.biSizeImage = static_cast<DWORD>(stride * (h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight));
    return static_cast<int>(from.height);
  }
  std::optional<HeaderView> view = ViewHeader(info);
  std::optional<Format> to = FormatOf(info);
  if (!view || !to) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  const size_t entry = view->core ? 3 : 4;
  // At equal depth the bitmap's colours go into the header and into to->colours, so tables of
  // equal length match and indexes are copied unchanged. At another depth the caller's table
  // stands and pixels are matched to it. This comes before the row count, so the table is written
  // even when no row is.
  if (to->bits <= 8 && to->bits == from.bits) {
    // The bitmap's own table, as far as the header's table reaches.
    const size_t n = std::min(to->colours.size(), from.colours.size());
    for (size_t i = 0; i < n; ++i) {
      const RGBQUAD q = from.colours[i];
      std::memcpy(view->table_out + entry * i, &q, entry);
      to->colours[i] = q;
    }
  }
  const int64_t count = std::min<int64_t>({int64_t{lines}, to->height, from.height - int64_t{start}});
  if (count <= 0) return 0;
  const int64_t width = std::min(from.width, to->width);
  Surface src{&from, b->pixels.data()};
  Surface dst{&*to, static_cast<uint8_t*>(bits)};
  ConvertRows(dst, src, width, count, int64_t{start}, 0);
  return static_cast<int>(count);
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y, DWORD rop) {
  if (!KnownRop(rop)) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  std::lock_guard lock(g_mu);
  Bitmap* to = SelectedBitmap(dest);
  Bitmap* from = SelectedBitmap(source);
  if (!to || !from) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (Injected("BitBlt")) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  const Span sx = Clip(x, source_x, width, to->format.width, from->format.width);
  const Span sy = Clip(y, source_y, height, to->format.height, from->format.height);
  // Nothing left after clipping counts as success, and so does a zero or negative size.
  if (sx.count == 0 || sy.count == 0) return TRUE;
  // A transfer within one bitmap reads from a copy of it.
  std::vector<uint8_t> copy;
  uint8_t* from_pixels = from->pixels.data();
  if (from == to) {
    // Without the copy, overlapping areas would read pixels already overwritten: moving a row
    // right by one would smear its first pixel along it.
    copy = from->pixels;
    from_pixels = copy.data();
  }
  Surface dst{&to->format, to->pixels.data()};
  Surface src{&from->format, from_pixels};
  const int64_t dx = sx.source - sx.dest, dy = sy.source - sy.dest;
  Draw(dst, src, sx.dest, sx.dest + sx.count, sy.dest, sy.dest + sy.count, rop,
       [&](int64_t px) { return px + dx; }, [&](int64_t py) { return py + dy; });
  return TRUE;
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  if (rop != WHITENESS && rop != BLACKNESS) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  std::lock_guard lock(g_mu);
  Bitmap* to = SelectedBitmap(dc);
  if (!to) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (Injected("PatBlt")) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  // A negative extent counts from the other edge, as the system takes it.
  int64_t x0 = x, y0 = y, x1 = int64_t{x} + width, y1 = int64_t{y} + height;
  // With x = 10 and width -4 the edges are 10 and 6; swapped, they cover columns 6 to 9.
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, to->format.width);
  y1 = std::min<int64_t>(y1, to->format.height);
  const uint32_t colour = rop == WHITENESS ? 0xFFFFFFu : 0u;
  // Up to 8 bits the fill uses the closest table entry, so a table without pure white is filled
  // with its nearest colour.
  const uint32_t v = to->format.bits > 8 ? colour : Nearest(to->format.colours, colour);
  Surface dst{&to->format, to->pixels.data()};
  for (int64_t py = y0; py < y1; ++py)
    for (int64_t px = x0; px < x1; ++px) dst.set(px, py, v);
  return TRUE;
}

// The drawing calls here finish writing pixels before they return, so there is nothing queued to
// flush.
BOOL GdiFlush() { return TRUE; }

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y,
                int source_width, int source_height, DWORD rop) {
  if (!KnownRop(rop) || width <= 0 || height <= 0 || source_width <= 0 || source_height <= 0)
    return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  std::lock_guard lock(g_mu);
  Bitmap* to = SelectedBitmap(dest);
  Bitmap* from = SelectedBitmap(source);
  if (!to || !from) return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (Injected("StretchBlt")) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  std::vector<uint8_t> copy;
  uint8_t* from_pixels = from->pixels.data();
  if (from == to) {
    copy = from->pixels;
    from_pixels = copy.data();
  }
  Surface dst{&to->format, to->pixels.data()};
  Surface src{&from->format, from_pixels};
  const int64_t x0 = std::max<int64_t>(0, x), x1 = std::min<int64_t>(to->format.width, int64_t{x} + width);
  const int64_t y0 = std::max<int64_t>(0, y), y1 = std::min<int64_t>(to->format.height, int64_t{y} + height);
  const int64_t sw = from->format.width, sh = from->format.height;
  Draw(
      dst, src, x0, x1, y0, y1, rop,
      [&](int64_t px) {
        // Integer division picks one source pixel without blending: stretching 2 columns to 4
        // reads 0, 0, 1, 1, and shrinking 4 to 2 reads 0, 2. A negative source_x can give a
        // negative column, which DrawRow skips just as it skips -1.
        const int64_t qx = source_x + (px - x) * source_width / width;
        return qx < sw ? qx : -1;
      },
      [&](int64_t py) {
        const int64_t qy = source_y + (py - y) * source_height / height;
        return qy < sh ? qy : -1;
      });
  return TRUE;
}

int SetStretchBltMode(HDC dc, int mode) {
  // Valid modes start at 1, which leaves 0 free to mean failure.
  if (mode < BLACKONWHITE || mode > HALFTONE) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  std::lock_guard lock(g_mu);
  MemoryDc* d = FindDc(dc);
  if (!d) return Fail<int>(ERROR_INVALID_HANDLE, 0);
  if (Injected("SetStretchBltMode")) return Fail<int>(ERROR_INVALID_PARAMETER, 0);
  const int previous = d->stretch_mode;
  d->stretch_mode = mode;
  return previous;
}

int GetStretchBltMode(HDC dc) {
  std::lock_guard lock(g_mu);
  MemoryDc* d = FindDc(dc);
  return d ? d->stretch_mode : 0;
}

namespace gdi {

// Sets single points in the selected bitmap and skips those outside it. The colour has blue in its
// low byte, the reverse of a COLORREF. With brush set, the selected brush replaces the colour, and
// the null brush draws nothing yet still succeeds.
bool paint(HDC dc, uint32_t rgb, bool brush, const std::vector<std::pair<int64_t, int64_t>>& points) {
  std::lock_guard lock(g_mu);
  Bitmap* to = SelectedBitmap(dc);
  if (!to) return false;
  if (brush) {
    const uintptr_t b = Key(FindDc(dc)->brush);
    if (b == kStockBrushBase + NULL_BRUSH) return true;
    // SelectObject stores only the three stock brushes, so what is neither null nor black is
    // white.
    rgb = b == kStockBrushBase + BLACK_BRUSH ? 0 : 0xFFFFFFu;
  }
  const uint32_t v = to->format.bits > 8 ? rgb : Nearest(to->format.colours, rgb);
  Surface dst{&to->format, to->pixels.data()};
  for (const auto& [x, y] : points)
    if (x >= 0 && y >= 0 && x < to->format.width && y < to->format.height) dst.set(x, y, v);
  return true;
}

bool paint_extent(HDC dc, int64_t* width, int64_t* height) {
  std::lock_guard lock(g_mu);
  Bitmap* to = SelectedBitmap(dc);
  if (!to) return false;
  *width = to->format.width;
  *height = to->format.height;
  return true;
}

bool delete_memory_dc(HDC dc) {
  std::lock_guard lock(g_mu);
  auto it = g_dcs.find(Key(dc));
  if (it == g_dcs.end()) return false;
  // The bitmap outlives the device context. Clearing its mark lets it be selected elsewhere or
  // deleted; otherwise DeleteObject would keep refusing it.
  if (Bitmap* b = FindBitmap(it->second.bitmap); b && !b->stock) b->selected_in = nullptr;
  g_dcs.erase(it);
  return true;
}

void inject_failure(std::string_view function, uint32_t skip) {
  std::lock_guard lock(g_mu);
  // Replaces a count already set for the same function.
  g_failures[std::string(function)] = skip;
}

void clear_failures() {
  std::lock_guard lock(g_mu);
  g_failures.clear();
}

// Stock objects are not in the tables, so the result is 0 once the created contexts and bitmaps
// are gone.
size_t live_objects() {
  std::lock_guard lock(g_mu);
  return g_dcs.size() + g_bitmaps.size();
}

}  // namespace gdi
