// GIF files (GIF87a and GIF89a): the header, the global colour map, extension
// blocks skipped, the first image descriptor with its own colour map when it
// has one, and the LZW-coded image (variable code sizes up to 12 bits, Clear
// and end codes, interlaced rows put back in display order).
#include <cstdio>
#include <cstring>
#include <vector>

#include "image_file.h"
#include "simple_formats.h"

namespace codrel {
namespace {

constexpr int32_t kGifDpi = 100;
constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;
// Pixels one code can give at most, so one byte of data never gives more than
// this many pixels: a header asking for more than the file can code is refused.
constexpr int64_t kMostPixelsPerByte = kTableSize * 8 / 3;

struct gif_image {
  int64_t width = 0;
  int64_t height = 0;
  bool interlaced = false;
  int min_code_size = 0;
  uint8_t colors[256][3] = {};  // red, green, blue; entries past the map stay black
};

// A cursor over the file's bytes, read in blocks as the decoder goes, so that
// only what the answer needs is read; reads past the end fail.
class byte_reader {
 public:
  explicit byte_reader(FILE* f) : f_(f), buffer_(kBlock) {}
  // The next n bytes (n at most one block), or null when the file ends first.
  const uint8_t* take(size_t n) {
    if (end_ - at_ < n && !refill(n)) return nullptr;
    const uint8_t* p = buffer_.data() + at_;
    at_ += n;
    consumed_ += n;
    return p;
  }
  int64_t pos() const { return consumed_; }

 private:
  static constexpr size_t kBlock = 65536;
  bool refill(size_t n) {
    const size_t held = end_ - at_;
    std::memmove(buffer_.data(), buffer_.data() + at_, held);
    at_ = 0;
    end_ = held + std::fread(buffer_.data() + held, 1, buffer_.size() - held, f_);
    return end_ >= n;
  }
  FILE* f_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, end_ = 0;
  int64_t consumed_ = 0;
};

int le16(const uint8_t* p) { return p[0] | p[1] << 8; }

bool read_color_map(byte_reader& in, int size_bits, gif_image* image) {
  const size_t entries = size_t{1} << (size_bits + 1);
  const uint8_t* map = in.take(entries * 3);
  if (!map) return false;
  std::memset(image->colors, 0, sizeof image->colors);
  std::memcpy(image->colors, map, entries * 3);
  return true;
}

// Header, global colour map, extension blocks and the first image descriptor
// with its local colour map and LZW code size; the reader is left at the first
// data sub-block.
bool start_gif(byte_reader& in, gif_image* image) {
  const uint8_t* head = in.take(13);
  if (!head) return false;
  if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0) return false;
  const uint8_t screen_flags = head[10];
  if ((screen_flags & 0x80) && !read_color_map(in, screen_flags & 7, image)) return false;

  for (;;) {
    const uint8_t* introducer = in.take(1);
    if (!introducer) return false;
    if (*introducer == 0x21) {  // extension: label, then sub-blocks up to an empty one
      if (!in.take(1)) return false;
      for (;;) {
        const uint8_t* size = in.take(1);
        if (!size) return false;
        if (*size == 0) break;
        if (!in.take(*size)) return false;
      }
    } else if (*introducer == 0x2C) {
      const uint8_t* d = in.take(9);
      if (!d) return false;
      image->width = le16(d + 4);
      image->height = le16(d + 6);
      image->interlaced = (d[8] & 0x40) != 0;
      // A local colour map replaces the global one for its image.
      if ((d[8] & 0x80) && !read_color_map(in, d[8] & 7, image)) return false;
      const uint8_t* code_size = in.take(1);
      if (!code_size) return false;
      image->min_code_size = *code_size;
      // The first codes are one bit wider than the minimum; codes end at 12 bits.
      if (image->min_code_size < 1 || image->min_code_size > kMaxCodeBits - 1) return false;
      return image->width > 0 && image->height > 0;
    } else {
      return false;  // the trailer or an unknown block before any image
    }
  }
}

// The LZW decoder: gathers the image's colour indices a row at a time in
// `row` (width bytes) and hands each full row to `put_row` with its number in
// coded order (interlaced passes one after another); what passes the last row
// is dropped. False for a code size above 12 bits, a code beyond the table, or
// data that ends before the last pixel.
template <class RowSink>
bool decode_lzw(byte_reader& in, const gif_image& image, std::vector<uint8_t>& row, RowSink&& put_row) {
  const int min_size = image.min_code_size;
  const int clear = 1 << min_size;
  const int end = clear + 1;
  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize];
  uint8_t first[kTableSize];
  uint16_t length[kTableSize];
  uint8_t string[kTableSize + 1];
  for (int i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = first[i] = static_cast<uint8_t>(i);
    length[i] = 1;
  }
  int code_bits = min_size + 1;
  int next = end + 1;
  int previous = -1;
  uint32_t bit_buffer = 0;
  int bits_held = 0;
  int block_left = 0;
  const size_t width = row.size();
  size_t at = 0;  // indices gathered in the row
  int64_t rows_done = 0;
  const auto add_entry = [&](int string_code, uint8_t head) {
    prefix[next] = static_cast<uint16_t>(string_code);
    suffix[next] = head;
    first[next] = first[string_code];
    length[next] = static_cast<uint16_t>(length[string_code] + 1);
    ++next;
    if (next >= (1 << code_bits) && code_bits < kMaxCodeBits) ++code_bits;
  };
  while (rows_done < image.height) {
    // Gather the bits of the next code from the data sub-blocks.
    while (bits_held < code_bits) {
      if (block_left == 0) {
        const uint8_t* size = in.take(1);
        if (!size || *size == 0) return false;  // data ended before the last pixel
        block_left = *size;
      }
      const uint8_t* b = in.take(1);
      if (!b) return false;
      --block_left;
      bit_buffer |= uint32_t{*b} << bits_held;
      bits_held += 8;
    }
    const int code = static_cast<int>(bit_buffer & ((1u << code_bits) - 1));
    bit_buffer >>= code_bits;
    bits_held -= code_bits;
    if (code == clear) {
      code_bits = min_size + 1;
      next = end + 1;
      previous = -1;
      continue;
    }
    if (code == end) return false;  // the end code before the last pixel
    // Literal and table codes are known; the next free code (previous string
    // plus its own first index) is known only when a previous code exists.
    int out_code;
    if (code < clear || (code > end && code < next)) {
      if (previous >= 0 && next < kTableSize) add_entry(previous, first[code]);
      out_code = code;
    } else if (code == next && previous >= 0 && next < kTableSize) {
      add_entry(previous, first[previous]);
      out_code = next - 1;
    } else {
      return false;  // a code beyond the table
    }
    // The string, spelled backwards from its last index, then into the rows.
    const int len = length[out_code];
    int c = out_code;
    for (int i = len - 1; i >= 0; --i) {
      string[i] = suffix[c];
      c = prefix[c];
    }
    for (int i = 0; i < len && rows_done < image.height; ++i) {
      row[at++] = string[i];
      if (at == width) {
        put_row(rows_done++, row.data());
        at = 0;
      }
    }
    previous = out_code;
  }
  return true;
}

// The row in display order of the n-th row coded.
int64_t display_row(int64_t n, int64_t height, bool interlaced) {
  if (!interlaced) return n;
  static const int64_t start[4] = {0, 4, 2, 1};
  static const int64_t step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int64_t rows = start[pass] < height ? (height - start[pass] + step[pass] - 1) / step[pass] : 0;
    if (n < rows) return start[pass] + n * step[pass];
    n -= rows;
  }
  return -1;
}

}  // namespace

bool read_gif(const char* path, HGLOBAL* dib) {
  if (!dib) return false;
  *dib = nullptr;
  unique_file f = open_image_file(path, "rb");
  if (!f) return false;
  const int64_t size = file_size_of(f.get());
  if (size < 0) return false;
  byte_reader in(f.get());
  gif_image image;
  if (!start_gif(in, &image)) return false;
  const int64_t count = image.width * image.height;
  if (count / kMostPixelsPerByte > size - in.pos()) return false;

  // The DIB's size limit is checked before anything is allocated; beside the
  // DIB the decoder keeps one row of colour indices.
  dib_filler out(image.width, image.height, 24, kGifDpi, kGifDpi);
  if (!out) return false;
  std::vector<uint8_t> indices(static_cast<size_t>(image.width));
  const bool decoded = decode_lzw(in, image, indices, [&](int64_t n, const uint8_t* src) {
    uint8_t* row = out.row(display_row(n, image.height, image.interlaced));
    for (int64_t x = 0; x < image.width; ++x) {
      const uint8_t* rgb = image.colors[src[x]];
      row[x * 3 + 0] = rgb[2];
      row[x * 3 + 1] = rgb[1];
      row[x * 3 + 2] = rgb[0];
    }
  });
  if (!decoded) return false;
  // The DIB stays locked for the caller, who unlocks it.
  *dib = out.release_locked();
  return true;
}

int32_t gif_image_info(const char* path, ImageInfo* info) {
  unique_file f = open_image_file(path, "rb");
  if (!f) return 1;
  byte_reader in(f.get());
  gif_image image;
  if (!start_gif(in, &image)) return 1;
  info->Width = static_cast<int32_t>(image.width);
  info->Height = static_cast<int32_t>(image.height);
  info->iColor = color::kColor24;
  info->DPIX = info->DPIY = kGifDpi;
  return 0;
}

}  // namespace codrel
