// CCITT fax decoder: code tables, bit supply, the MH, Group 3 and Group 4 row
// decoders, row completion, the bit fill and the strip reader.
#include "ccitt_decode.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace codrel {

// ---------------------------------------------------------------------------
// Code tables

// The code words of T.4, written as bit strings, first bit first.
// Terminating codes, run lengths 0 to 63.
const char* const kWhiteTerminating[64] = {
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111", "10011", "10100", "00111", "01000",
    "001000", "000011", "110100", "110101", "101010", "101011", "0100111", "0001100", "0001000", "0010111",
    "0000011", "0000100", "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011",
    "00011010", "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010", "00001011",
    "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000", "01011001", "01011010",
    "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};
const char* const kBlackTerminating[64] = {
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011", "000101", "000100", "0000100", "0000101",
    "0000111", "00000100", "00000111", "000011000", "0000010111", "0000011000", "0000001000", "00001100111",
    "00001101000", "00001101100", "00000110111", "00000101000", "00000010111", "00000011000", "000011001010",
    "000011001011", "000011001100", "000011001101", "000001101000", "000001101001", "000001101010",
    "000001101011", "000011010010", "000011010011", "000011010100", "000011010101", "000011010110",
    "000011010111", "000001101100", "000001101101", "000011011010", "000011011011", "000001010100",
    "000001010101", "000001010110", "000001010111", "000001100100", "000001100101", "000001010010",
    "000001010011", "000000100100", "000000110111", "000000111000", "000000100111", "000000101000",
    "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110",
    "000001100111"};
// Make-up codes, run lengths 64, 128, ..., 1728.
const char* const kWhiteMakeup[27] = {
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101", "01101000",
    "01100111", "011001100", "011001101", "011010010", "011010011", "011010100", "011010101", "011010110",
    "011010111", "011011000", "011011001", "011011010", "011011011", "010011000", "010011001", "010011010",
    "011000", "010011011"};
const char* const kBlackMakeup[27] = {
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100",
    "000000110101", "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101"};
// Extended make-up codes common to both colours, 1792, 1856, ..., 2560.
const char* const kCommonMakeup[13] = {"00000001000",  "00000001100",  "00000001101",  "000000010010",
                                       "000000010011", "000000010100", "000000010101", "000000010110",
                                       "000000010111", "000000011100", "000000011101", "000000011110",
                                       "000000011111"};

namespace {

// Two-dimensional mode codes.
struct mode_code {
  const char* bits;
  fax_state state;
  uint16_t param;
};
const mode_code kModes[] = {
    {"1", fax_v0, 0},          {"011", fax_vr, 1},        {"000011", fax_vr, 2}, {"0000011", fax_vr, 3},
    {"010", fax_vl, 1},        {"000010", fax_vl, 2},     {"0000010", fax_vl, 3}, {"001", fax_horizontal, 0},
    {"0001", fax_pass, 0},     {"0000001", fax_extension, 0},
    {"0000000", fax_eol, 0},  // the first 7 zero bits of an EOL
};

// Puts a code into a table indexed by `index_bits` bits, first code bit in
// the least significant bit: every index whose low bits spell the code.
void place(fax_code* table, int index_bits, const char* bits, fax_state state, uint16_t param) {
  const int n = static_cast<int>(std::strlen(bits));
  uint32_t low = 0;
  for (int i = 0; i < n; ++i)
    if (bits[i] == '1') low |= 1u << i;
  for (uint32_t high = 0; high < (1u << (index_bits - n)); ++high) {
    fax_code& e = table[low | (high << n)];
    e = {state, static_cast<uint8_t>(n), param};
  }
}

struct tables {
  fax_code mode[128];
  fax_code white[4096];
  fax_code black[8192];
  tables() {
    std::memset(this, 0, sizeof *this);  // every index invalid, 0 bits
    for (const mode_code& m : kModes) place(mode, 7, m.bits, m.state, m.param);
    for (uint16_t r = 0; r < 64; ++r) {
      place(white, 12, kWhiteTerminating[r], fax_white_term, r);
      place(black, 13, kBlackTerminating[r], fax_black_term, r);
    }
    for (uint16_t k = 0; k < 27; ++k) {
      place(white, 12, kWhiteMakeup[k], fax_white_makeup, static_cast<uint16_t>(64 * (k + 1)));
      place(black, 13, kBlackMakeup[k], fax_black_makeup, static_cast<uint16_t>(64 * (k + 1)));
    }
    for (uint16_t k = 0; k < 13; ++k) {
      place(white, 12, kCommonMakeup[k], fax_common_makeup, static_cast<uint16_t>(1792 + 64 * k));
      place(black, 13, kCommonMakeup[k], fax_common_makeup, static_cast<uint16_t>(1792 + 64 * k));
    }
    // Eleven zero bits begin an EOL (with or without fill). The entry
    // consumes none of them: the EOL synchronisation of the next row does.
    place(white, 12, "00000000000", fax_eol, 0);
    place(black, 13, "00000000000", fax_eol, 0);
    for (fax_code& e : white)
      if (e.state == fax_eol) e.bits = 0;
    for (fax_code& e : black)
      if (e.state == fax_eol) e.bits = 0;
  }
};

// Made when the library loads, so that lookups need no guard.
const tables kTables;

}  // namespace

const fax_code* fax_mode_table() { return kTables.mode; }
const fax_code* fax_white_table() { return kTables.white; }
const fax_code* fax_black_table() { return kTables.black; }

namespace {
constexpr uint8_t reverse8(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}
struct reverse_table_maker {
  uint8_t t[256];
  constexpr reverse_table_maker() : t() {
    for (int i = 0; i < 256; ++i) t[i] = reverse8(static_cast<uint8_t>(i));
  }
};
constexpr reverse_table_maker kReverse;
}  // namespace

const uint8_t bit_reverse_table[256] = {
#define R4(i) kReverse.t[i], kReverse.t[i + 1], kReverse.t[i + 2], kReverse.t[i + 3]
#define R16(i) R4(i), R4(i + 4), R4(i + 8), R4(i + 12)
#define R64(i) R16(i), R16(i + 16), R16(i + 32), R16(i + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
};

void reverse_bits(uint8_t* buffer, size_t length) {
  for (size_t i = 0; i < length; ++i) buffer[i] = bit_reverse_table[buffer[i]];
}

// ---------------------------------------------------------------------------
// Bit fill

namespace {

// Writes a run list into a packed row: white runs as `white` bits (0 or 1),
// black runs as the other value, whole bytes at a time in the middle of a
// span. Bits past the width keep their value.
template <bool WhiteIsOne>
void fill_row(uint8_t* row, const fax_run* begin, const fax_run* end, uint32_t width) {
  constexpr uint8_t kWhite = WhiteIsOne ? 0xFF : 0x00;
  const uint32_t full = width / 8;
  std::memset(row, kWhite, full);
  if (width & 7) {
    const uint8_t keep = static_cast<uint8_t>(0xFFu >> (width & 7));
    row[full] = static_cast<uint8_t>((row[full] & keep) | (kWhite & ~keep));
  }
  uint32_t x = 0;
  bool black = false;
  for (const fax_run* r = begin; r != end && x < width; ++r, black = !black) {
    const uint32_t run = std::min<uint32_t>(*r, width - x);
    if (black && run) {
      uint32_t a = x;
      const uint32_t b = x + run;
      auto paint = [&](uint32_t index, uint8_t mask) {
        if (WhiteIsOne) row[index] &= static_cast<uint8_t>(~mask);
        else row[index] |= mask;
      };
      if ((a & 7) != 0) {
        const uint32_t byte_end = std::min<uint32_t>((a | 7) + 1, b);
        paint(a >> 3, static_cast<uint8_t>((0xFFu >> (a & 7)) & ~(0xFFu >> (((byte_end - 1) & 7) + 1))));
        a = byte_end;
      }
      if (a < b) {
        const uint32_t whole = (b - a) >> 3;
        uint8_t* p = row + (a >> 3);
        if (whole >= 32) {
          std::memset(p, WhiteIsOne ? 0x00 : 0xFF, whole);
        } else {
          // Short spans (text strokes): eight bytes at a time, then bytes.
          uint32_t k = 0;
          constexpr uint64_t kBlack = WhiteIsOne ? 0 : ~uint64_t{0};
          for (; k + 8 <= whole; k += 8) std::memcpy(p + k, &kBlack, 8);
          for (; k < whole; ++k) p[k] = WhiteIsOne ? 0x00 : 0xFF;
        }
        a += whole << 3;
        if (a < b) paint(a >> 3, static_cast<uint8_t>(~(0xFFu >> (b - a))));
      }
    }
    x += run;
  }
}

}  // namespace

void fill_runs(uint8_t* row, const fax_run* begin, const fax_run* end, uint32_t width) {
  fill_row<false>(row, begin, end, width);
}

void fill_runs_inverted(uint8_t* row, const fax_run* begin, const fax_run* end, uint32_t width) {
  fill_row<true>(row, begin, end, width);
}

// ---------------------------------------------------------------------------
// Decoder state

struct fax_decoder {
  bool byte_aligned = false;  // MH: every row starts on a byte boundary
  bool two_dimensional = false;
  bool group4 = false;
  bool group3 = false;
  int64_t bytes_per_row = 0;
  uint32_t width = 0;
  uint32_t group3_options = 0;
  bool reverse = true;  // first pixel bit is the most significant bit of a byte

  // Bit supply: bits are taken from the least significant end.
  uint64_t acc = 0;
  int bits = 0;
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;
  bool eol_seen = false;

  bool run_list_output = false;
  int64_t rows_left = 0;
  fax_row_output output = nullptr;
  void* target = nullptr;

  // Current and reference rows. Each holds `capacity` runs plus room for the
  // completion runs, the closing entry and a few zero entries read past it.
  std::vector<fax_run> block;
  fax_run* current = nullptr;
  fax_run* reference = nullptr;
  size_t capacity = 0;
};

namespace {

constexpr size_t kRowSlack = 16;

inline uint64_t reverse_bytes_bits(uint64_t w) {
  w = ((w >> 1) & 0x5555555555555555ull) | ((w & 0x5555555555555555ull) << 1);
  w = ((w >> 2) & 0x3333333333333333ull) | ((w & 0x3333333333333333ull) << 2);
  w = ((w >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((w & 0x0F0F0F0F0F0F0F0Full) << 4);
  return w;
}

// Tops up the accumulator to at least n bits (n <= 56). False only when no
// bit is left at all; at the end of the data the missing bits read as zeros.
inline bool need(fax_decoder& d, int n) {
  if (d.bits >= n) return true;
  if (d.end - d.p >= 8) {
    uint64_t w;
    std::memcpy(&w, d.p, 8);
    if (d.reverse) w = reverse_bytes_bits(w);
    d.acc |= w << d.bits;
    d.p += (63 - d.bits) >> 3;
    d.bits |= 56;
    return true;
  }
  while (d.bits < n && d.p < d.end) {
    const uint8_t b = d.reverse ? bit_reverse_table[*d.p] : *d.p;
    ++d.p;
    d.acc |= uint64_t{b} << d.bits;
    d.bits += 8;
  }
  return d.bits > 0;
}

inline uint32_t peek(const fax_decoder& d, int n) { return static_cast<uint32_t>(d.acc) & ((1u << n) - 1); }

inline void drop(fax_decoder& d, int n) {
  d.acc >>= n;
  d.bits = d.bits > n ? d.bits - n : 0;
}

// Why a row ended.
enum class row_end { done, eol, invalid, data_end };

// One row being built.
struct row_builder {
  fax_run* runs;
  size_t count = 0;
  size_t capacity;
  uint32_t a0 = 0;       // pixels in the written runs
  uint32_t pending = 0;  // accumulated, not yet written (make-up codes, pass mode)

  bool full() const { return count >= capacity; }
  // Writes pending + run as the next run.
  void put(uint32_t run) {
    runs[count++] = pending + run;
    a0 += run;
    pending = 0;
  }
};

// Reads one one-dimensional run of the given colour (make-up codes, then a
// terminating code) into `run`.
inline row_end read_run(fax_decoder& d, bool black, uint32_t& run) {
  const fax_code* table = black ? kTables.black : kTables.white;
  const int index_bits = black ? 13 : 12;
  run = 0;
  for (;;) {
    if (!need(d, index_bits)) return row_end::data_end;
    const fax_code e = table[peek(d, index_bits)];
    switch (e.state) {
      case fax_white_term:
      case fax_black_term:
        drop(d, e.bits);
        run += e.param;
        return row_end::done;
      case fax_white_makeup:
      case fax_black_makeup:
      case fax_common_makeup:
        drop(d, e.bits);
        run += e.param;
        // A run too long for 32 bits is corrupt data.
        if (run > (1u << 30)) return row_end::invalid;
        break;
      case fax_eol:
        return row_end::eol;
      default:
        return row_end::invalid;
    }
  }
}

// A one-dimensional row.
row_end decode_1d_row(fax_decoder& d, row_builder& r) {
  bool black = false;
  while (r.a0 < d.width) {
    if (r.full()) return row_end::invalid;
    uint32_t run = 0;
    const row_end e = read_run(d, black, run);
    if (e != row_end::done) {
      r.pending += run;
      return e;
    }
    r.put(run);
    black = !black;
  }
  return row_end::done;
}

// A two-dimensional row against the reference row. a0 is the position
// reached, pending the pixels since the last written run (pass mode).
row_end decode_2d_row(fax_decoder& d, row_builder& r) {
  const uint32_t width = d.width;
  const fax_run* pb = d.reference;
  uint32_t b1 = *pb++;
  uint32_t& a0 = r.a0;
  auto check_b1 = [&]() {
    if (r.count != 0)
      while (b1 <= a0 && b1 < width) {
        b1 += pb[0] + pb[1];
        pb += 2;
      }
  };
  while (a0 < width) {
    if (r.full()) return row_end::invalid;
    if (!need(d, 7)) return row_end::data_end;
    const fax_code e = kTables.mode[peek(d, 7)];
    drop(d, e.bits);
    switch (e.state) {
      case fax_pass:
        check_b1();
        b1 += *pb++;
        if (b1 < a0) return row_end::invalid;
        r.pending += b1 - a0;
        a0 = b1;
        b1 += *pb++;
        break;
      case fax_horizontal: {
        const bool black_first = (r.count & 1) != 0;
        for (int k = 0; k < 2; ++k) {
          uint32_t run = 0;
          const row_end x = read_run(d, black_first != (k == 1), run);
          if (x != row_end::done) {
            r.pending += run;
            return x;
          }
          if (r.full()) return row_end::invalid;
          r.put(run);
        }
        check_b1();
        break;
      }
      case fax_v0:
      case fax_vr: {
        check_b1();
        const uint32_t to = b1 + e.param;
        if (to < a0) return row_end::invalid;
        r.put(to - a0);
        b1 += *pb++;
        break;
      }
      case fax_vl: {
        check_b1();
        if (b1 < a0 + e.param) return row_end::invalid;
        r.put(b1 - e.param - a0);
        if (pb > d.reference) b1 -= *--pb;
        break;
      }
      case fax_extension:
        r.pending += width - a0;
        return row_end::invalid;
      case fax_eol:
        r.pending += width - a0;
        // The rest of the EOL is a run of zeros ended by a 1; more zeros are fill.
        need(d, 5);
        return peek(d, 5) != 0 ? row_end::eol : row_end::invalid;
      default:
        return row_end::invalid;
    }
  }
  if (r.pending) {
    // A row that ends inside a pass run ends with one more V0 code.
    if (!need(d, 1)) return row_end::data_end;
    if (peek(d, 1) == 0) return row_end::invalid;
    drop(d, 1);
  }
  return row_end::done;
}

// Completes the row to exactly the width and hands it to the output routine.
void complete_row(fax_decoder& d, row_builder& r, uint8_t* row) {
  if (r.pending) {
    r.runs[r.count++] = r.pending;
    r.a0 += r.pending;
    r.pending = 0;
  }
  uint64_t total = 0;
  for (size_t i = 0; i < r.count; ++i) total += r.runs[i];
  if (total != d.width) {
    while (r.count > 0 && total > d.width) total -= r.runs[--r.count];
    if (total < d.width) {
      if (r.count & 1) r.runs[r.count++] = 0;  // ends on white: a black run of 0 first
      r.runs[r.count++] = static_cast<fax_run>(d.width - total);
    }
  }
  d.output(d.target, row, r.runs, r.runs + r.count, d.width);
}

void output_packed(void*, uint8_t* row, const fax_run* begin, const fax_run* end, uint32_t width) {
  fill_runs(row, begin, end, width);
}

// EOL synchronisation at the start of a Group 3 row. False at the data's end.
bool synchronise(fax_decoder& d) {
  if (!d.eol_seen) {
    for (;;) {
      if (!need(d, 11)) return false;
      if (peek(d, 11) == 0) break;
      // The search advances 11 bits at a time.
      if (d.bits < 11 && d.p >= d.end) return false;
      drop(d, 11);
    }
  }
  for (;;) {
    if (!need(d, 8)) return false;
    if (peek(d, 8) != 0) break;
    if (d.bits < 8 && d.p >= d.end) return false;
    drop(d, 8);
  }
  for (;;) {
    if (!need(d, 1)) return false;
    const bool one = peek(d, 1) != 0;
    drop(d, 1);
    if (one) break;
    if (d.bits == 0 && d.p >= d.end) return false;
  }
  d.eol_seen = false;
  return true;
}

// Decodes rows into `buffer` until `size` bytes of rows are produced: 1, or
// -1 when the data ended early (the partial row is completed and output).
int decode_rows(fax_decoder& d, uint8_t* buffer, int64_t size) {
  int64_t budget = size;
  uint8_t* row = buffer;
  const bool has_reference = d.two_dimensional || d.group4;
  while (budget > 0) {
    if (d.group3 && !d.two_dimensional && d.rows_left <= 0) break;
    row_builder r{d.current, 0, d.capacity};
    row_end e;
    bool one_d = !d.group4;
    if (d.group3) {
      if (!synchronise(d)) {
        e = row_end::data_end;
        goto finish;
      }
      if (d.two_dimensional) {
        if (!need(d, 1)) {
          e = row_end::data_end;
          goto finish;
        }
        one_d = peek(d, 1) != 0;
        drop(d, 1);
      }
    }
    e = one_d ? decode_1d_row(d, r) : decode_2d_row(d, r);
  finish:
    if (e == row_end::eol) d.eol_seen = true;
    complete_row(d, r, row);
    if (has_reference) {
      std::fill(r.runs + r.count, r.runs + std::min(r.count + 8, d.capacity + kRowSlack), 0);
      std::swap(d.current, d.reference);
    }
    if (d.byte_aligned) drop(d, d.bits & 7);
    if (!d.run_list_output) row += d.bytes_per_row;
    budget -= d.bytes_per_row;
    --d.rows_left;
    if (e == row_end::data_end) return -1;
  }
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Strip reader

fax_strip_reader::fax_strip_reader(const tiff_directory& dir, FILE* f)
    : directory(dir), file(f), fill_order(dir.FillOrder) {
  if (file && std::fseek(file, 0, SEEK_END) == 0) {
    const long n = std::ftell(file);
    file_size = n > 0 ? n : 0;
  }
}

fax_strip_reader::~fax_strip_reader() = default;

void fax_strip_reader::use_buffer(uint8_t* data, int64_t size) {
  own_raw = false;
  raw = data;
  raw_size = size;
}

void fax_strip_reader::decoder_output(fax_row_output output, void* target) {
  if (!decoder) return;
  decoder->output = output ? output : output_packed;
  decoder->target = target;
}

int64_t scanline_size(const fax_strip_reader& reader) {
  const tiff_directory& d = reader.directory;
  int64_t bits = int64_t{d.ImageWidth} * d.bits_per_sample();
  if (d.PlanarConfiguration == 1) bits *= std::max<int64_t>(1, d.SamplesPerPixel);
  return (bits + 7) / 8;
}

int64_t strip_size(const fax_strip_reader& reader) {
  return int64_t{reader.directory.rows_per_strip()} * scanline_size(reader);
}

int init_fax_decoder(fax_strip_reader& reader, uint16_t compression, bool run_list_output, fax_row_output output,
                     void* target) {
  try {
    auto d = std::make_unique<fax_decoder>();
    d->byte_aligned = compression == 2;
    d->group3 = compression == 3;
    d->group4 = compression != 2 && compression != 3;
    d->group3_options = reader.directory.Group3Options;
    d->run_list_output = run_list_output;
    d->rows_left = reader.directory.ImageLength;
    d->output = output ? output : output_packed;
    d->target = target;
    reader.decoder = std::move(d);
    reader.no_bit_reversal = true;
    return 0;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

namespace {

// The most bytes any strip of the page can hand the decoder: its byte count,
// cut at the end of the file or the caller's buffer.
int64_t largest_strip_bytes(const fax_strip_reader& reader) {
  const tiff_directory& dir = reader.directory;
  const int64_t available = reader.file ? reader.file_size : reader.raw_size;
  int64_t largest = 0;
  for (size_t s = 0; s < dir.StripOffsets.size() && s < dir.StripsPerImage; ++s) {
    const int64_t rest = available - int64_t{dir.StripOffsets[s]};
    const int64_t count = s < dir.StripByteCounts.size() ? std::min<int64_t>(dir.StripByteCounts[s], rest) : rest;
    largest = std::max(largest, count);
  }
  return largest;
}

// First use: checks the page and makes the run arrays.
bool set_up_decoder(fax_strip_reader& reader) {
  fax_decoder& d = *reader.decoder;
  const tiff_directory& dir = reader.directory;
  if (dir.bits_per_sample() != 1) return false;
  d.bytes_per_row = scanline_size(reader);
  d.width = dir.ImageWidth;
  if (d.width == 0 || d.bytes_per_row <= 0) return false;
  // Every run a row adds costs at least one bit of data, so a row holds at
  // most width + 1 runs and never more runs than its strip has bits: the
  // arrays are sized by the smaller bound (rounded up to 32), not by a width
  // that the data cannot fill.
  const uint64_t by_data = 8 * static_cast<uint64_t>(largest_strip_bytes(reader)) + 4;
  d.capacity = static_cast<size_t>(((std::min<uint64_t>(uint64_t{d.width} + 1, by_data) + 31) / 32) * 32);
  d.two_dimensional = d.group3 && (d.group3_options & 1);
  try {
    d.block.assign(2 * (d.capacity + kRowSlack), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  d.current = d.block.data();
  d.reference = d.block.data() + d.capacity + kRowSlack;
  return true;
}

void prepare_strip(fax_strip_reader& reader) {
  fax_decoder& d = *reader.decoder;
  d.acc = 0;
  d.bits = 0;
  d.eol_seen = false;
  d.reverse = reader.fill_order != 2;
  d.p = reader.position;
  d.end = reader.position + reader.remaining;
  if (d.two_dimensional || d.group4) {
    // The first reference row is all white: the width, then the closing
    // zeros that a row decoder may read past a finished list (as after
    // every decoded row). Entries beyond them are never read.
    std::fill(d.reference, d.reference + std::min<size_t>(9, d.capacity + kRowSlack), 0);
    d.reference[0] = d.width;
  }
}

}  // namespace

int32_t read_encoded_strip(fax_strip_reader& reader, uint32_t strip, uint8_t* buffer, int64_t size) {
  const tiff_directory& dir = reader.directory;
  if (!reader.decoder || strip >= dir.StripsPerImage || strip >= dir.StripOffsets.size()) return -1;
  const uint32_t per_strip = dir.rows_per_strip();
  int64_t rows = per_strip;
  if (per_strip && strip + 1 == dir.StripsPerImage && dir.ImageLength % per_strip) rows = dir.ImageLength % per_strip;
  int64_t produce = rows * scanline_size(reader);
  if (size >= 0 && size < produce) produce = size;
  if (produce > std::numeric_limits<int32_t>::max()) return -1;

  // The strip's bytes; a missing byte count reads the rest of the file.
  const int64_t offset = dir.StripOffsets[strip];
  int64_t count;
  if (strip < dir.StripByteCounts.size()) {
    count = dir.StripByteCounts[strip];
  } else {
    count = reader.file ? reader.file_size - offset : reader.raw_size - offset;
  }
  if (count <= 0) return -1;
  if (reader.file) {
    // A byte count beyond the file reads as far as the file goes.
    count = std::min<int64_t>(count, reader.file_size - offset);
    if (count <= 0) return -1;
    if (count > reader.raw_size) {
      if (!reader.own_raw) return -1;
      try {
        const int64_t rounded = (count + 1023) / 1024 * 1024;
        reader.own_buffer.assign(static_cast<size_t>(rounded), 0);
      } catch (const std::bad_alloc&) {
        return -1;
      }
      reader.raw = reader.own_buffer.data();
      reader.raw_size = static_cast<int64_t>(reader.own_buffer.size());
    }
    if (std::fseek(reader.file, static_cast<long>(offset), SEEK_SET) != 0) return -1;
    if (std::fread(reader.raw, 1, static_cast<size_t>(count), reader.file) != static_cast<size_t>(count)) return -1;
    reader.position = reader.raw;
  } else {
    // The caller's buffer: never read past it.
    if (offset > reader.raw_size || count > reader.raw_size - offset) return -1;
    reader.position = reader.raw + offset;
  }
  reader.remaining = count;

  if (!reader.decoder_set_up) {
    if (!set_up_decoder(reader)) return -1;
    reader.decoder_set_up = true;
  }
  prepare_strip(reader);
  const int result = decode_rows(*reader.decoder, buffer, produce);
  return result > 0 ? static_cast<int32_t>(produce) : -1;
}

}  // namespace codrel
