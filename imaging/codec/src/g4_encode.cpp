// Group 4 (ITU-T T.6) coding of packed bilevel rows, 1 bits black. Changing
// pixels are found with two 256-entry tables (the length of the run of 0 and
// of 1 bits at the top of each byte value), skipping whole bytes and, inside
// long runs, whole aligned 32-bit words of equal bits.
#include <cstring>

#include "ccitt_decode.h"
#include "tiff_writer.h"

namespace codrel {
namespace {

struct code_word {
  uint16_t bits = 0;
  uint8_t length = 0;
};

struct g4_tables {
  uint8_t zero_run[256];  // leading 0 bits of a byte, from the top
  uint8_t one_run[256];   // leading 1 bits
  code_word white_term[64], black_term[64];
  code_word white_makeup[27], black_makeup[27];
  code_word common_makeup[13];

  // Packs a string of '0' and '1' characters; the length keeps the leading zeros that the value
  // loses, so "0011" becomes bits 3, length 4.
  static code_word word(const char* text) {
    code_word w;
    w.length = static_cast<uint8_t>(std::strlen(text));
    for (int i = 0; i < w.length; ++i) w.bits = static_cast<uint16_t>(w.bits << 1 | (text[i] == '1'));
    return w;
  }

  g4_tables() {
    for (int v = 0; v < 256; ++v) {
      int z = 0;
      while (z < 8 && !(v & (0x80 >> z))) ++z;
      int o = 0;
      while (o < 8 && (v & (0x80 >> o))) ++o;
      zero_run[v] = static_cast<uint8_t>(z);
      one_run[v] = static_cast<uint8_t>(o);
    }
    for (int i = 0; i < 64; ++i) {
      white_term[i] = word(kWhiteTerminating[i]);
      black_term[i] = word(kBlackTerminating[i]);
    }
    for (int i = 0; i < 27; ++i) {
      white_makeup[i] = word(kWhiteMakeup[i]);
      black_makeup[i] = word(kBlackMakeup[i]);
    }
    for (int i = 0; i < 13; ++i) common_makeup[i] = word(kCommonMakeup[i]);
  }
};

const g4_tables kG4;

// Vertical-mode codes by b1 - a1 + 3: VR3, VR2, VR1, V0, VL1, VL2, VL3.
constexpr code_word kVertical[7] = {{0x03, 7}, {0x03, 6}, {0x03, 3}, {0x1, 1}, {0x2, 3}, {0x02, 6}, {0x02, 7}};
// Pass and horizontal share the value 1 and differ by length alone: 0001 against 001.
constexpr code_word kPass = {0x1, 4};
constexpr code_word kHorizontal = {0x1, 3};

class bit_writer {
 public:
  explicit bit_writer(std::vector<uint8_t>& out) : out_(out) {}
  // Fewer than 32 bits are pending on entry and the longest code has 13, so the 64-bit accumulator
  // has room. Bits already written stay above the pending ones; the cast to a byte in drain() cuts
  // them off.
  void put(code_word w) {
    acc_ = acc_ << w.length | w.bits;
    bits_ += w.length;
    if (bits_ >= 32) drain();
  }
  // Must follow the last put(), which can leave up to 31 bits pending. The last byte is filled
  // with zeros from below: pending 101 becomes 0xA0.
  void finish() {
    while (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> bits_));
    }
    if (bits_ > 0) out_.push_back(static_cast<uint8_t>(acc_ << (8 - bits_)));
    bits_ = 0;
    acc_ = 0;
  }

 private:
  void drain() {
    while (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> bits_));
    }
  }
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  uint32_t bits_ = 0;
};

inline int pixel(const uint8_t* row, uint32_t x, uint32_t width) {
  return x < width ? (row[x >> 3] >> (7 - (x & 7))) & 1 : 0;
}

// The first position at or after `x` whose pixel is not `color`; `width` when none.
uint32_t find_change(const uint8_t* row, uint32_t x, uint32_t width, int color) {
  if (x >= width) return width;
  const uint8_t* runs = color ? kG4.one_run : kG4.zero_run;
  const uint8_t fill = color ? 0xFF : 0x00;
  // The rest of the first byte.
  uint32_t bit = x & 7;
  // The shift brings the pixel at x to the top and zeros in below, so a run reaching 8 - bit may
  // go on in the next byte. For x = 5 and byte 0x07, b is 0xE0 with a run of 3, and the search
  // moves to x = 8.
  if (bit) {
    const uint8_t b = static_cast<uint8_t>(row[x >> 3] << bit);
    const uint32_t run = runs[b];
    if (run < 8 - bit) return std::min(width, x + run);
    x += 8 - bit;
  }
  // Whole bytes, then aligned words of equal bits.
  while (x < width) {
    const uint8_t* p = row + (x >> 3);
    if (*p != fill) return std::min(width, x + runs[*p]);
    x += 8;
    if ((reinterpret_cast<uintptr_t>(p + 1) & 3) == 0) {
      const uint32_t word_fill = color ? 0xFFFFFFFFu : 0u;
      // The bound keeps the 4-byte read inside the row. A word that differs is left to the byte
      // loop, which finds the exact pixel.
      while (x + 32 <= width) {
        uint32_t w;
        std::memcpy(&w, row + (x >> 3), 4);
        if (w != word_fill) break;
        x += 32;
      }
    }
  }
  return width;
}

inline uint32_t find_change_from(const uint8_t* row, uint32_t x, uint32_t width, int color) {
  return x < width ? find_change(row, x, width, color) : width;
}

// A span is sent as make-up codes and one terminating code, which is needed even for 0. For 2700,
// 2560 goes first, then make-up 128 (index 1) and terminating 12. Spans from 2560 to 2623 need one
// make-up code, hence the limit of 2624.
void put_span(bit_writer& w, uint32_t span, bool black) {
  while (span >= 2624) {
    w.put(kG4.common_makeup[12]);  // 2560
    span -= 2560;
  }
  if (span >= 64) {
    const uint32_t makeup = span & ~63u;
    if (makeup >= 1792) {
      w.put(kG4.common_makeup[(makeup - 1792) / 64]);
    } else {
      w.put((black ? kG4.black_makeup : kG4.white_makeup)[makeup / 64 - 1]);
    }
    span -= makeup;
  }
  w.put((black ? kG4.black_term : kG4.white_term)[span]);
}

void encode_row(bit_writer& w, const uint8_t* row, const uint8_t* ref, uint32_t width) {
  uint32_t a0 = 0;
  // The pixel before the row counts as white, so a row that starts black has its first change at
  // 0.
  uint32_t a1 = pixel(row, 0, width) ? 0 : find_change(row, 0, width, 0);
  uint32_t b1 = pixel(ref, 0, width) ? 0 : find_change(ref, 0, width, 0);
  for (;;) {
    const uint32_t b2 = find_change_from(ref, b1, width, pixel(ref, b1, width));
    if (b2 >= a1) {
      // With b1 = 10 and a1 = 12, d is -2 and picks entry 1, VR2. Beyond 3 pixels either way the
      // two runs are spelled out instead.
      const int64_t d = int64_t{b1} - a1;
      if (d < -3 || d > 3) {
        const uint32_t a2 = find_change_from(row, a1, width, pixel(row, a1, width));
        w.put(kHorizontal);
        // A row that starts black has a0 = a1 = 0 and must open with a white run of length 0,
        // although its pixel at a0 is black.
        if (a0 + a1 == 0 || pixel(row, a0, width) == 0) {
          put_span(w, a1 - a0, false);
          put_span(w, a2 - a1, true);
        } else {
          put_span(w, a1 - a0, true);
          put_span(w, a2 - a1, false);
        }
        a0 = a2;
      } else {
        w.put(kVertical[d + 3]);
        a0 = a1;
      }
    } else {
      w.put(kPass);
      // The colour does not change here: b2 lies before a1, so the run being coded continues from
      // b2.
      a0 = b2;
    }
    if (a0 >= width) break;
    const int color = pixel(row, a0, width);
    a1 = find_change(row, a0, width, color);
    // Two steps find the next reference change to the opposite colour right of a0, skipping a run
    // that a0 already stands in. With a0 white at 6 and reference black at 4-9 and 12-15, the
    // first gives 10 and the second 12.
    b1 = find_change(ref, a0, width, !color);
    b1 = find_change_from(ref, b1, width, color);
  }
}

}  // namespace

void encode_g4_rows(const uint8_t* top_row, int64_t row_step, uint32_t rows, uint32_t width,
                    std::vector<uint8_t>& out) {
  // The first row is coded against an all-white row. Later rows use the source row before them, so
  // the source must stay unchanged during the call.
  std::vector<uint8_t> white((width + 7) / 8 + 4, 0);
  bit_writer w(out);
  const uint8_t* ref = white.data();
  const uint8_t* row = top_row;
  for (uint32_t y = 0; y < rows; ++y) {
    encode_row(w, row, ref, width);
    ref = row;
    row += row_step;
  }
  // Two end-of-line codes in a row form the T.6 end-of-block mark.
  const code_word eol = {0x001, 12};
  w.put(eol);
  w.put(eol);
  w.finish();
}

}  // namespace codrel
