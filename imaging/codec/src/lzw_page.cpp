// Bilevel LZW pages. Each strip's codes are decoded into a run of rows; the
// string table keeps every entry's length and first byte beside its prefix
// and suffix, so a string is written straight into place from its last byte
// back, without walking its chain twice.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "global_lock.h"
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

  void reset_table() {
    for (int32_t c = 0; c < kTableSize; ++c) {
      prefix[c] = -1;
      if (c < 256) suffix[c] = static_cast<uint8_t>(c);
      first[c] = suffix[c];  // an entry not (re)defined is its single suffix byte
      length[c] = 1;
    }
    next = kFirstFree;
    width = 9;
  }

  void start_strip(const uint8_t* data, size_t n) {
    reset_table();
    previous = kClear;
    in = data;
    in_length = n;
    in_pos = 0;
    bits = 0;
    bit_count = 0;
    end_of_data = false;
  }

  // The next code, most significant bit first; -1 when the bytes run out mid-code.
  int32_t read_code() {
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
    // A prefix that is not smaller than its own code is repaired to code - 1.
    if (p >= code) p = code - 1;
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
    // Output the code's string, last byte first.
    const int64_t len = s.length[code];
    int64_t end = pos + len;
    int32_t c = code;
    if (end > cap) {
      for (int64_t skip = end - cap; skip > 0 && c >= 0; --skip) c = s.prefix[c];
      end = cap;
    }
    for (int64_t p = end - 1; p >= pos && c >= 0; --p) {
      out[p] = s.suffix[c];
      c = s.prefix[c];
    }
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

  // Rows decode into one buffer of the DIB's rows; rows beyond it are dropped.
  const int64_t cap = row_length * info.Height;
  std::vector<uint8_t> rows, strip, last_row;
  auto state = std::make_unique<lzw_state>();
  try {
    rows.resize(static_cast<size_t>(cap));
    last_row.assign(static_cast<size_t>(row_length), 0);
  } catch (const std::bad_alloc&) {
    return page_result::kNoMemory;
  }

  const bool has_counts = presence[tiff_field::StripByteCounts] != 0;
  int64_t complete_rows = 0;  // rows finished so far
  int64_t partial = 0;        // bytes of a row begun by the last strip
  for (size_t i = 0; i < dir.StripOffsets.size() && complete_rows < info.Height; ++i) {
    const int64_t offset = dir.StripOffsets[i];
    // A strip offset past the file or a count beyond it is cut to what the file holds.
    int64_t length = offset < file_size ? file_size - offset : 0;
    if (has_counts && i < dir.StripByteCounts.size()) length = std::min<int64_t>(length, dir.StripByteCounts[i]);
    try {
      strip.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      return page_result::kNoMemory;
    }
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return page_result::kCorrupt;
    // A short read decodes only the bytes read.
    const size_t got = length ? std::fread(strip.data(), 1, strip.size(), file) : 0;
    state->start_strip(strip.data(), got);
    // Each strip starts a fresh row; a row left unfinished by the previous strip is dropped.
    const int64_t start = complete_rows * row_length;
    const int64_t end = decode_strip(*state, rows.data(), start, cap);
    if (end < 0) return page_result::kCorrupt;
    complete_rows = end / row_length;
    partial = end % row_length;
  }

  global_lock lock(page.dib);
  if (!lock) return kResultDibUnreadable;
  const int64_t n = std::min<int64_t>(row_length, info.BytesPerRow);
  auto emit = [&](uint8_t* row) {
    if (dir.Predictor == 2)
      for (int64_t k = 1; k < row_length; ++k) row[k] = static_cast<uint8_t>(row[k] + row[k - 1]);
    for (int64_t k = 0; k < row_length; ++k) row[k] = map[row[k]];
    if (page.row_counter >= info.Height) return;
    uint8_t* dst = lock.bytes() + info.BitsOffset + int64_t{info.Height - 1 - page.row_counter} * info.BytesPerRow;
    std::memcpy(dst, row, static_cast<size_t>(n));
    ++page.row_counter;
  };
  for (int64_t r = 0; r < complete_rows; ++r) emit(rows.data() + r * row_length);
  if (partial > 0 && complete_rows < info.Height) {
    // The unfinished last row is emitted as if full: its other bytes keep what the row buffer held.
    if (complete_rows > 0) std::memcpy(last_row.data(), rows.data() + (complete_rows - 1) * row_length,
                                       static_cast<size_t>(row_length));
    std::memcpy(last_row.data(), rows.data() + complete_rows * row_length, static_cast<size_t>(partial));
    emit(last_row.data());
  }
  return page_result::kOk;
}

}  // namespace codrel
