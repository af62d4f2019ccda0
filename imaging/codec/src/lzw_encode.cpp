// TIFF LZW coding: a string table held in an open-addressed hash of 9001
// slots, codes of 9 to 12 bits that widen one code early (as the TIFF
// readers expect), a Clear when code 4093 has been assigned, and a Clear when
// the compression ratio, checked every 10,000 input bytes, stops improving.
#include "tiff_writer.h"

namespace codrel {
namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEndOfInformation = 257;
constexpr uint32_t kFirstCode = 258;
constexpr uint32_t kBitsMin = 9;
constexpr uint32_t kBitsMax = 12;
constexpr uint32_t kCodeMax = (1u << kBitsMax) - 1;
constexpr int64_t kCheckGap = 10000;
// A byte shifted left by 5 fills 13 bits, so XOR with a code below 4096 gives at most 8191, inside
// the 9001 slots without a modulo.
constexpr int kHashShift = 13 - 8;

constexpr uint32_t max_code(uint32_t bits) { return (1u << bits) - 1; }

}  // namespace

tiff_lzw_encoder::tiff_lzw_encoder(sink_fn sink, void* context, size_t flush_at)
    : sink_(sink), context_(context), flush_at_(flush_at ? flush_at : 4096), table_(kHashSize) {}

void tiff_lzw_encoder::clear_table() {
  // No key is negative, so -1 marks an empty slot and ends a probe.
  for (slot& s : table_) s.hash = -1;
}

// Must run before each strip: end_strip leaves the table, code width and counters as they were,
// and a sink failure stays in ok_ until this resets it.
void tiff_lzw_encoder::begin_strip() {
  clear_table();
  pending_.clear();
  have_old_ = false;
  free_ent_ = kFirstCode;
  nbits_ = kBitsMin;
  max_code_ = max_code(kBitsMin);
  next_data_ = 0;
  next_bits_ = 0;
  in_count_ = 0;
  out_count_ = 0;
  checkpoint_ = kCheckGap;
  ratio_ = 0;
  ok_ = true;
}

// Packs codes most significant bit first. Clear at 9 bits yields the byte 0x80 and leaves one zero
// bit in next_data_ for the next code.
void tiff_lzw_encoder::put_code(uint32_t code) {
  next_data_ = (next_data_ << nbits_) | code;
  next_bits_ += nbits_;
  while (next_bits_ >= 8) {
    next_bits_ -= 8;
    pending_.push_back(static_cast<uint8_t>(next_data_ >> next_bits_));
  }
  next_data_ &= (uint64_t{1} << next_bits_) - 1;
  // Counts bits, while in_count_ counts bytes.
  out_count_ += nbits_;
}

bool tiff_lzw_encoder::flush(bool all) {
  if (!ok_) return false;
  if (!pending_.empty() && (all || pending_.size() > flush_at_)) {
    ok_ = sink_(context_, pending_.data(), pending_.size());
    pending_.clear();
  }
  return ok_;
}

// A strip may arrive in several calls: the match still open at the end of one is kept in old_code_
// and extended by the next.
bool tiff_lzw_encoder::encode(const uint8_t* bytes, size_t n) {
  size_t i = 0;
  if (!have_old_ && n > 0) {
    put_code(kClear);
    old_code_ = bytes[i++];
    have_old_ = true;
    ++in_count_;
  }
  uint32_t ent = old_code_;
  for (; i < n; ++i) {
    const uint32_t c = bytes[i];
    ++in_count_;
    // The code takes the low 12 bits and the byte those above, so each (string, byte) pair has its
    // own key.
    const int64_t fcode = (int64_t{c} << kBitsMax) + ent;
    int h = static_cast<int>((c << kHashShift) ^ ent);
    slot* hp = &table_[static_cast<size_t>(h)];
    if (hp->hash == fcode) {
      ent = hp->code;
      continue;
    }
    if (hp->hash >= 0) {
      // The step depends on the first slot: from 2146 it is 6855, so the next probe is 4292. Slot
      // 0 needs step 1, since 9001 would land on it again.
      const int disp = h == 0 ? 1 : kHashSize - h;
      bool hit = false;
      do {
        if ((h -= disp) < 0) h += kHashSize;
        hp = &table_[static_cast<size_t>(h)];
        if (hp->hash == fcode) {
          ent = hp->code;
          hit = true;
          break;
        }
      } while (hp->hash >= 0);
      if (hit) continue;
    }
    put_code(ent);
    ent = c;
    // After a miss, hp is the empty slot that ended the probe, so the new string goes where a
    // later search will find it.
    hp->code = static_cast<uint16_t>(free_ent_++);
    hp->hash = fcode;
    if (free_ent_ == kCodeMax - 1) {
      // Code 4093 assigned: the table is full.
      clear_table();
      ratio_ = 0;
      in_count_ = 0;
      out_count_ = 0;
      free_ent_ = kFirstCode;
      // Clear must go out at the old width, which the reader is still using; only then does the
      // width drop to 9.
      put_code(kClear);
      nbits_ = kBitsMin;
      max_code_ = max_code(kBitsMin);
    } else if (free_ent_ > max_code_) {
      ++nbits_;
      max_code_ = max_code(nbits_);
    } else if (in_count_ >= checkpoint_) {
      checkpoint_ = in_count_ + kCheckGap;
      int64_t ratio;
      // Input bytes times 256 per output bit: 10,000 bytes in 40,000 bits give 64. Large counts
      // shrink the divisor instead of shifting the input.
      if (in_count_ > 0x007FFFFF) {
        const int64_t r = out_count_ >> 8;
        ratio = r == 0 ? 0x7FFFFFFF : in_count_ / r;
      } else {
        ratio = out_count_ ? (in_count_ << 8) / out_count_ : 0x7FFFFFFF;
      }
      if (ratio <= ratio_) {
        clear_table();
        ratio_ = 0;
        in_count_ = 0;
        out_count_ = 0;
        free_ent_ = kFirstCode;
        put_code(kClear);
        nbits_ = kBitsMin;
        max_code_ = max_code(kBitsMin);
      } else {
        ratio_ = ratio;
      }
    }
    if (!flush(false)) return false;
  }
  old_code_ = ent;
  return flush(false);
}

bool tiff_lzw_encoder::end_strip() {
  if (have_old_) {
    put_code(old_code_);
    have_old_ = false;
    // The reader adds a table entry for this code and may widen before EOI.
    const uint32_t free_ent = free_ent_ + 1;
    if (free_ent == kCodeMax - 1) {
      out_count_ = 0;
      put_code(kClear);
      nbits_ = kBitsMin;
    } else if (free_ent > max_code_) {
      ++nbits_;
    }
  } else {
    put_code(kClear);
  }
  put_code(kEndOfInformation);
  // Pads the last byte with zero bits. An empty strip becomes 80 40 40 in hex.
  if (next_bits_ > 0) pending_.push_back(static_cast<uint8_t>(next_data_ << (8 - next_bits_)));
  next_bits_ = 0;
  next_data_ = 0;
  return flush(true);
}

}  // namespace codrel
