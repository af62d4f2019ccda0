// The view DIB: the run-length form of a 1-bit DIB, and back.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/codrel.h"
#include "fax_page.h"
#include "global_lock.h"
#include "win32/bitmap.h"
#include "export_guard.h"

using namespace codrel;

namespace {

// The bit runs inside each byte value, most significant bit first: the
// colour of the first run (1 white, 0 black), the number of runs and their
// lengths.
struct byte_runs {
  uint8_t first_white;
  uint8_t count;
  uint8_t length[8];
};
struct byte_run_table {
  byte_runs t[256];
  byte_run_table() {
    for (int v = 0; v < 256; ++v) {
      byte_runs& r = t[v];
      r = {};
      int bit = (v >> 7) & 1;
      r.first_white = static_cast<uint8_t>(bit);
      int len = 0;
      for (int k = 7; k >= 0; --k) {
        const int b = (v >> k) & 1;
        if (b == bit) {
          ++len;
        } else {
          r.length[r.count++] = static_cast<uint8_t>(len);
          bit = b;
          len = 1;
        }
      }
      r.length[r.count++] = static_cast<uint8_t>(len);
    }
  }
};
const byte_run_table& run_table() {
  static const byte_run_table t;
  return t;
}

// The words of a run: 0x8000 for every whole 32768, then the remainder.
void put_words(std::vector<uint16_t>& words, uint64_t n) {
  while (n >= 32768) {
    words.push_back(0x8000);
    n -= 32768;
  }
  words.push_back(static_cast<uint16_t>(n));
}

}  // namespace

int64_t codrel::least_view_bytes(int64_t width, int64_t height, int64_t header) {
  // Every row holds at least its white runs: one word per 32768 pixels and the last.
  return header + height * 4 + height * 2 * (width / 32768 + 1) + 4 + 68;
}

extern "C" HGLOBAL QxMakeViewDib(HGLOBAL dib) {
  return codrel::without_exceptions<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    DibInfoRecord info;
    if (CodrelDibInfo(dib, &info) != 0 || info.BitsPerPixel != 1 || info.Width <= 0 || info.Height <= 0) return nullptr;
    global_lock src(dib);
    if (!src) return nullptr;

    // The run lists are gathered first and the view block is allocated once,
    // at its size: a page is refused only when its view itself would pass the
    // DIB limit, not on an estimate of what it might take.
    const int64_t width = info.Width, height = info.Height;
    const int64_t table = info.BitsOffset;
    if (least_view_bytes(width, height, table) > kMaxDibBytes) return nullptr;
    const int64_t row_bytes = (width + 7) / 8;
    const int pad = static_cast<int>(row_bytes * 8 - width);
    const byte_run_table& runs = run_table();
    std::vector<uint16_t> words;
    std::vector<int32_t> offsets(static_cast<size_t>(height));
    std::vector<uint8_t> body;  // the run lists, appended row after row
    int64_t end = table + height * 4;
    for (int64_t y = 0; y < height; ++y) {
      uint8_t* row = src.bytes() + info.BitsOffset + (height - 1 - y) * info.BytesPerRow;
      // The padding bits at the end of the row become white (1) in the input DIB.
      if (pad) row[row_bytes - 1] |= static_cast<uint8_t>((1u << pad) - 1);
      words.clear();
      bool white = true;
      uint64_t length = 0;
      for (int64_t k = 0; k < row_bytes; ++k) {
        const uint8_t b = row[k];
        if ((b == 0xFF && white) || (b == 0x00 && !white)) {
          length += 8;
          continue;
        }
        const byte_runs& r = runs.t[b];
        bool colour = r.first_white != 0;
        for (int i = 0; i < r.count; ++i, colour = !colour) {
          if (colour != white) {
            put_words(words, length);
            white = colour;
            length = 0;
          }
          length += r.length[i];
        }
      }
      put_words(words, length);
      offsets[static_cast<size_t>(y)] = static_cast<int32_t>(end);
      const int64_t bytes = static_cast<int64_t>(words.size()) * 2;
      // The end mark and the block's tail follow the last row.
      if (end + bytes + 4 + 68 > kMaxDibBytes) return nullptr;
      const size_t at = body.size();
      body.resize(at + static_cast<size_t>(bytes));
      std::memcpy(body.data() + at, words.data(), static_cast<size_t>(bytes));
      end += bytes;
    }
    const int64_t used = end + 4;
    owned_global result(GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(used + 68)));
    if (!result.get()) return nullptr;
    {
      global_lock dst(result.get());
      if (!dst) return nullptr;
      std::memcpy(dst.bytes(), src.bytes(), static_cast<size_t>(info.BitsOffset));
      std::memcpy(dst.bytes() + table, offsets.data(), offsets.size() * 4);
      std::memcpy(dst.bytes() + table + height * 4, body.data(), body.size());
      std::memset(dst.bytes() + end, 0, 4 + 68);
    }
    return result.release();
  });
}

extern "C" HGLOBAL QxMakeDibFromViewDib(HGLOBAL view) {
  return codrel::without_exceptions<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    DibInfoRecord info;
    // The header and colour table are read as in any DIB; the block holds run
    // lists, not pixel rows, so only they must lie inside it.
    if (dib_header_info(view, &info, false) != 0) return nullptr;
    if (info.BitsPerPixel != 1) return CodrelCopyDib(view);
    owned_global out(CodrelMakeDib(info.Width, info.Height, 1, info.DPIX, info.DPIY));
    if (!out.get()) return nullptr;
    DibInfoRecord oi;
    if (CodrelDibInfo(out.get(), &oi) != 0) return nullptr;
    {
      global_lock src(view);
      global_lock dst(out.get());
      if (!src || !dst) return nullptr;
      const uint8_t* base = src.bytes();
      const int64_t size = static_cast<int64_t>(src.size());
      const int64_t width = info.Width;
      for (int64_t y = 0; y < info.Height; ++y) {
        const int64_t entry = info.BitsOffset + 4 * y;
        if (entry + 4 > size) break;
        int32_t off;
        std::memcpy(&off, base + entry, 4);
        uint8_t* row = dst.bytes() + oi.BitsOffset + (oi.Height - 1 - y) * oi.BytesPerRow;
        int64_t pos = off, x = 0;
        bool white = true;
        // Stop at the width, or where the block ends.
        while (x < width && pos >= 0 && pos + 2 <= size) {
          uint64_t run = 0;
          uint16_t w;
          for (;;) {
            if (pos + 2 > size) break;
            std::memcpy(&w, base + pos, 2);
            pos += 2;
            if (w != 0x8000) {
              run += w;
              break;
            }
            run += 32768;
          }
          const int64_t to = std::min<int64_t>(width, x + static_cast<int64_t>(run));
          if (!white && to > x) {
            // Clear the black pixels, a byte at a time in the middle.
            int64_t a = x;
            while (a < to && (a & 7)) {
              row[a >> 3] &= static_cast<uint8_t>(~(0x80 >> (a & 7)));
              ++a;
            }
            const int64_t whole = (to - a) >> 3;
            std::memset(row + (a >> 3), 0, static_cast<size_t>(whole));
            a += whole << 3;
            for (; a < to; ++a) row[a >> 3] &= static_cast<uint8_t>(~(0x80 >> (a & 7)));
          }
          x = to;
          white = !white;
        }
      }
    }
    return out.release();
  });
}
