// Bilevel LZW pages. Each strip's codes are decoded into one contiguous run
// of rows. Every table entry's string already stands in that run: an entry
// made from the previous code and one byte is the previous code's output and
// the byte after it. So the table keeps, beside prefix and suffix, where the
// string stands and its length, and a code's string is copied from there; only
// entries without such a place (a repaired prefix, the first entry of a strip
// that does not start with a clear code) are written by walking their chain.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "global_lock.h"
#include "image_file.h"
#include "tiff_page.h"

namespace codrel {
namespace {

constexpr int32_t kClear = 256;
constexpr int32_t kEnd = 257;
constexpr int32_t kFirstFree = 258;
constexpr int32_t kTableSize = 4096;

// The decoder state of one page.
struct lzw_state {
  int16_t prefix[kTableSize];
  uint8_t suffix[kTableSize];
  uint8_t first[kTableSize];
  uint16_t length[kTableSize];
  int64_t start[kTableSize];  // where the string stands in the output, or -1
  int64_t last_output = -1;   // where the previous code's string was written
  int32_t next = kFirstFree;
  int32_t width = 9;
  int32_t previous = kClear;

  // Bit reader over the strip's bytes.
  const uint8_t* in = nullptr;
  size_t in_length = 0;
  size_t in_pos = 0;
  uint64_t bits = 0;
  int32_t bit_count = 0;
  bool end_of_data = false;

  // Only the entries from kFirstFree up to `next` change between two resets
  // (the single bytes and the two special codes never do), so a reset
  // restores those; the first one sets up the whole table.
  bool table_set_up = false;

  void reset_table() {
    const int32_t from = table_set_up ? kFirstFree : 0, to = table_set_up ? next : kTableSize;
    table_set_up = true;
    for (int32_t c = from; c < to; ++c) {
      prefix[c] = -1;
      if (c < 256) suffix[c] = static_cast<uint8_t>(c);
      first[c] = suffix[c];  // an entry not (re)defined is its single suffix byte
      length[c] = 1;
      start[c] = -1;
    }
    next = kFirstFree;
    width = 9;
  }

  void start_strip(const uint8_t* data, size_t n) {
    reset_table();
    previous = kClear;
    last_output = -1;
    in = data;
    in_length = n;
    in_pos = 0;
    bits = 0;
    bit_count = 0;
    end_of_data = false;
  }

  // The next code, most significant bit first; -1 when the bytes run out mid-code.
  int32_t read_code() {
    if (bit_count < width && in_pos + 8 <= in_length) {
      // Take as many whole bytes as the 64-bit buffer holds in one load.
      uint64_t word;
      std::memcpy(&word, in + in_pos, 8);
      word = __builtin_bswap64(word);
      const int32_t n = (63 - bit_count) / 8;
      bits = bits << (8 * n) | word >> (64 - 8 * n);
      in_pos += static_cast<size_t>(n);
      bit_count += 8 * n;
    }
    while (bit_count < width) {
      if (in_pos >= in_length) {
        end_of_data = true;
        return -1;
      }
      bits = bits << 8 | in[in_pos++];
      bit_count += 8;
    }
    bit_count -= width;
    return static_cast<int32_t>((bits >> bit_count) & ((1u << width) - 1));
  }

  // Adds (prefix, byte) at the next free code; false beyond the table.
  bool add(int32_t p, uint8_t byte) {
    if (next >= kTableSize) return false;
    const int32_t code = next;
    // A prefix that is not smaller than its own code is repaired to code - 1;
    // such a string stands nowhere in the output.
    start[code] = last_output;
    if (p >= code) {
      p = code - 1;
      start[code] = -1;
    }
    if (p == kClear || p == kEnd) start[code] = -1;
    prefix[code] = static_cast<int16_t>(p);
    suffix[code] = byte;
    first[code] = first[p];
    length[code] = static_cast<uint16_t>(std::min<int32_t>(length[p] + 1, kTableSize));
    ++next;
    if (next == 511) width = 10;  // the entry just stored was 510
    else if (next == 1023) width = 11;
    else if (next == 2047) width = 12;
    return true;
  }
};

// Decodes one strip's codes into out[pos..cap), returning the new position;
// -1 for a corrupt stream. Bytes beyond `cap` are not stored and end the strip.
int64_t decode_strip(lzw_state& s, uint8_t* out, int64_t pos, int64_t cap) {
  for (;;) {
    int32_t code = s.read_code();
    if (code < 0 || code == kEnd) return pos;
    if (code == kClear) {
      s.reset_table();
      code = s.read_code();
      if (code < 0 || code == kEnd) return pos;
    } else if (code < s.next) {
      if (!s.add(s.previous, s.first[code])) return -1;
    } else {
      if (!s.add(s.previous, s.first[s.previous])) return -1;
    }
    // Output the code's string: copied from where it stands, else walked from its last byte.
    int64_t len = s.length[code];
    const int64_t at = s.start[code];
    if (pos + len > cap) len = cap - pos;
    const int64_t end = pos + len;
    if (at >= 0 && len > 1) {
      uint8_t* dst = out + pos;
      const uint8_t* src = out + at;
      if (pos - at >= 8) {
        // Eight bytes at a time; the buffer has room for the overshoot, which later output overwrites.
        for (int64_t k = 0; k < len; k += 8) std::memcpy(dst + k, src + k, 8);
      } else {
        for (int64_t k = 0; k < len; ++k) dst[k] = src[k];  // overlapping: the string repeats its start
      }
    } else if (len == 1) {
      out[pos] = s.length[code] == 1 ? s.suffix[code] : s.first[code];
    } else if (len > 1) {
      int32_t c = code;
      for (int64_t skip = s.length[code] - len; skip > 0 && c >= 0; --skip) c = s.prefix[c];
      for (int64_t p = end - 1; p >= pos && c >= 0; --p) {
        out[p] = s.suffix[c];
        c = s.prefix[c];
      }
    }
    s.last_output = pos;
    pos = end;
    s.previous = code;
    if (pos >= cap) return pos;
  }
}

// The byte map of a row: samples of PhotometricInterpretation 0 become the
// maximum sample value minus themselves; the identity otherwise.
void build_byte_map(const tiff_directory& dir, int32_t bits_per_sample, uint8_t map[256]) {
  for (int v = 0; v < 256; ++v) map[v] = static_cast<uint8_t>(v);
  if (dir.PhotometricInterpretation != 0) return;
  if (bits_per_sample != 1 && bits_per_sample != 2 && bits_per_sample != 4 && bits_per_sample != 8) return;
  const uint32_t max = dir.MaxSampleValue.empty() ? (1u << bits_per_sample) - 1 : dir.MaxSampleValue[0];
  const uint32_t min = dir.MinSampleValue.empty() ? 0 : dir.MinSampleValue[0];
  if (max < min) return;
  const uint32_t mask = (1u << bits_per_sample) - 1;
  for (int v = 0; v < 256; ++v) {
    uint32_t out = 0;
    for (int shift = 8 - bits_per_sample; shift >= 0; shift -= bits_per_sample) {
      const uint32_t sample = (static_cast<uint32_t>(v) >> shift) & mask;
      out |= ((max - sample) & mask) << shift;
    }
    map[v] = static_cast<uint8_t>(out);
  }
}

}  // namespace

int32_t decode_lzw_page(FILE* file, const tiff_directory& dir, const tiff_field_presence& presence,
                        fax_page_output& page) {
  const int32_t bps = static_cast<int32_t>(dir.bits_per_sample());
  const int64_t row_length = ((1 + int64_t{page.extra_samples}) * bps * page.width + 7) / 8;
  page.row_bytes = row_length;
  DibInfoRecord info;
  if (row_length <= 0 || CodrelDibInfo(page.dib, &info) != 0) return page_result::kNoMemory;
  uint8_t map[256];
  build_byte_map(dir, bps, map);

  int64_t file_size = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) file_size = std::ftell(file);
  if (file_size < 0) file_size = 0;

  global_lock lock(page.dib);
  if (!lock) return kResultDibUnreadable;
  uint8_t* pixels = lock.bytes() + info.BitsOffset;
  const int64_t height = info.Height, stride = info.BytesPerRow;

  // Rows decode as one contiguous run, straight into the DIB's pixel area when
  // they fit it (the block's 16 spare bytes take the copies' overshoot), and
  // are then put in place; rows beyond the DIB's height are dropped.
  const int64_t cap = row_length * height;
  const bool in_place = row_length <= stride;
  // Rows wider than the DIB's (extra samples) decode beside it, within the DIB limit.
  if (!in_place && cap > kMaxDibBytes) return page_result::kNoMemory;
  std::unique_ptr<uint8_t[]> separate;
  std::vector<uint8_t> last_row;
  std::unique_ptr<lzw_state> state;
  try {
    if (!in_place) separate.reset(new uint8_t[static_cast<size_t>(cap) + 16]);
    last_row.assign(static_cast<size_t>(row_length), 0);
    state.reset(new lzw_state);
  } catch (const std::bad_alloc&) {
    return page_result::kNoMemory;
  }
  std::memset(state->suffix, 0, sizeof state->suffix);
  uint8_t* rows = in_place ? pixels : separate.get();

  const bool has_counts = presence[tiff_field::StripByteCounts] != 0;
  int64_t complete_rows = 0;  // rows finished so far
  int64_t partial = 0;        // bytes of a row begun by the last strip
  file_ranges strips(file);
  int64_t touched = 0;  // bytes of the run written so far, with the copies' overshoot
  for (size_t i = 0; i < dir.StripOffsets.size() && complete_rows < height; ++i) {
    const int64_t offset = dir.StripOffsets[i];
    // A strip offset past the file or a count beyond it is cut to what the file holds.
    int64_t length = offset < file_size ? file_size - offset : 0;
    if (has_counts && i < dir.StripByteCounts.size()) length = std::min<int64_t>(length, dir.StripByteCounts[i]);
    // A short read decodes only the bytes read.
    size_t got = 0;
    const uint8_t* strip = strips.bytes(offset, static_cast<size_t>(length), got);
    if (!strip) return page_result::kNoMemory;
    state->start_strip(strip, got);
    // Each strip starts a fresh row; a row left unfinished by the previous strip is dropped.
    const int64_t end = decode_strip(*state, rows, complete_rows * row_length, cap);
    if (end < 0) return page_result::kCorrupt;
    touched = std::max(touched, end + 8);
    complete_rows = end / row_length;
    partial = end % row_length;
  }

  // Undo the predictor row by row; the unfinished last row is emitted as if
  // full, its other bytes keeping what the row buffer held (the last row emitted).
  auto unpredict = [&](uint8_t* row) {
    if (dir.Predictor == 2)
      for (int64_t k = 1; k < row_length; ++k) row[k] = static_cast<uint8_t>(row[k] + row[k - 1]);
  };
  for (int64_t r = 0; r < complete_rows; ++r) unpredict(rows + r * row_length);
  int64_t emitted = complete_rows;
  if (partial > 0 && complete_rows < height) {
    if (complete_rows > 0) {
      const uint8_t* prev = rows + (complete_rows - 1) * row_length;
      for (int64_t k = 0; k < row_length; ++k) last_row[k] = map[prev[k]];
    }
    std::memcpy(last_row.data(), rows + complete_rows * row_length, static_cast<size_t>(partial));
    unpredict(last_row.data());
    emitted = complete_rows + 1;
  }

  bool identity = true, inverse = true;
  for (int v = 0; v < 256; ++v) {
    identity = identity && map[v] == v;
    inverse = inverse && map[v] == static_cast<uint8_t>(~v);
  }
  const int64_t n = std::min<int64_t>(row_length, stride);
  auto mapped_copy = [&](uint8_t* dst, const uint8_t* src) {
    if (identity) {
      std::memmove(dst, src, static_cast<size_t>(n));
    } else if (inverse) {
      int64_t k = 0;
      for (; k + 8 <= n; k += 8) {  // eight bytes at a time; dst may be src itself
        uint64_t word;
        std::memcpy(&word, src + k, 8);
        word = ~word;
        std::memcpy(dst + k, &word, 8);
      }
      for (; k < n; ++k) dst[k] = static_cast<uint8_t>(~src[k]);
    } else {
      for (int64_t k = 0; k < n; ++k) dst[k] = map[src[k]];
    }
  };
  // Row r (from the top) goes to DIB row height - 1 - r (from the bottom of the block).
  if (!in_place) {
    for (int64_t r = 0; r < complete_rows; ++r) mapped_copy(pixels + (height - 1 - r) * stride, rows + r * row_length);
  } else {
    // Spread the rows to the DIB's stride, last first (stride >= row length), with
    // white padding; rows after the decoded ones that the run touched become white
    // again. The work follows the decoded rows, not the page's size.
    const int64_t touched_rows = std::min<int64_t>(height, touched / stride + 1);
    for (int64_t r = touched_rows - 1; r >= complete_rows; --r) std::memset(pixels + r * stride, 0xFF, static_cast<size_t>(stride));
    for (int64_t r = complete_rows - 1; r >= 0; --r) {
      uint8_t* dst = pixels + r * stride;
      std::memmove(dst, rows + r * row_length, static_cast<size_t>(row_length));
      std::memset(dst + row_length, 0xFF, static_cast<size_t>(stride - row_length));
    }
    std::memset(pixels + height * stride, 0, 16);  // the spare bytes the copies may have touched
    // Turn the rows upside down, mapping the decoded ones; two undecoded rows are both white.
    std::vector<uint8_t> temp(static_cast<size_t>(stride));
    for (int64_t top = 0, bottom = height - 1; top <= bottom && top < complete_rows; ++top, --bottom) {
      uint8_t* a = pixels + top * stride;
      uint8_t* b = pixels + bottom * stride;
      if (top == bottom) {
        if (top < complete_rows) mapped_copy(a, a);
        break;
      }
      std::memcpy(temp.data(), a, static_cast<size_t>(stride));
      if (bottom < complete_rows) mapped_copy(a, b); else std::memcpy(a, b, static_cast<size_t>(stride));
      if (top < complete_rows) mapped_copy(b, temp.data()); else std::memcpy(b, temp.data(), static_cast<size_t>(stride));
    }
  }
  page.row_counter = static_cast<int32_t>(complete_rows);
  if (emitted > complete_rows) {
    uint8_t* dst = pixels + (height - 1 - complete_rows) * stride;
    mapped_copy(dst, last_row.data());
    ++page.row_counter;
  }
  return page_result::kOk;
}

}  // namespace codrel
