#include "tiff_edit.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "tiff_directory.h"
#include "win32/files.h"
#include "win32/tempname.h"

namespace codrel {

uint32_t tiff_type_size(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

bool is_sub_directory_tag(uint16_t tag) {
  return tag == tiff_tag::kSubIFDs || tag == tiff_tag::kExifIFD || tag == tiff_tag::kGpsIFD ||
         tag == tiff_tag::kInteroperabilityIFD;
}

bool holds_directory_offsets(const tiff_raw_entry& e) {
  return is_sub_directory_tag(e.tag) || e.type == 13 || e.type == 18;
}

tiff_raw_entry* tiff_raw_directory::find(uint16_t tag) {
  for (auto& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

const tiff_raw_entry* tiff_raw_directory::find(uint16_t tag) const {
  for (const auto& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

int64_t tiff_file::size() const {
  if (std::fseek(f_, 0, SEEK_END) != 0) return -1;
  return ftello(f_);
}

bool tiff_file::read_at(int64_t offset, void* buffer, size_t n) const {
  if (offset < 0 || fseeko(f_, offset, SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, n, f_) == n;
}

bool tiff_file::write_at(int64_t offset, const void* buffer, size_t n) const {
  if (offset < 0) return false;
  if (undo_ && !undo_->save(offset, n)) return false;
  if (fseeko(f_, offset, SEEK_SET) != 0) return false;
  return std::fwrite(buffer, 1, n, f_) == n && std::fflush(f_) == 0;
}

bool tiff_file::append(const void* buffer, size_t n, uint32_t* where) const {
  int64_t end = size();
  if (end < 0 || end + 1 + static_cast<int64_t>(n) > int64_t{0xFFFFFFFF}) return false;
  if (n == 0) {
    if (where) *where = static_cast<uint32_t>(end);
    return true;
  }
  // Whatever is appended (values, strips, directories) begins on a word boundary.
  if (end & 1) {
    if (std::fputc(0, f_) == EOF) return false;
    ++end;
  }
  if (where) *where = static_cast<uint32_t>(end);
  return std::fwrite(buffer, 1, n, f_) == n && std::fflush(f_) == 0;
}

tiff_edit_undo::tiff_edit_undo(const tiff_file& file) : file_(file), length_(file.size()) {
  if (length_ >= 0) file_.undo_ = this;
}

tiff_edit_undo::~tiff_edit_undo() {
  if (file_.undo_ == this) file_.undo_ = nullptr;
  if (!kept_ && length_ >= 0) restore();
}

bool tiff_edit_undo::keep() {
  if (length_ < 0 || std::fflush(file_.file()) != 0) return false;
  kept_ = true;
  return true;
}

bool tiff_edit_undo::save(int64_t offset, size_t n) {
  if (length_ < 0) return false;
  if (offset >= length_ || n == 0) return true;
  const size_t inside = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), length_ - offset));
  std::vector<uint8_t> old(inside);
  if (!file_.read_at(offset, old.data(), inside)) return false;
  saved_.emplace_back(offset, std::move(old));
  return true;
}

void tiff_edit_undo::restore() {
  FILE* f = file_.file();
  // What a failed write left in the stream's buffer is dropped, not written later.
  std::fflush(f);
  __fpurge(f);
  const int fd = fileno(f);
  if (fd < 0) return;
  if (::ftruncate(fd, length_) != 0) return;
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    size_t done = 0;
    while (done < it->second.size()) {
      const ssize_t n = ::pwrite(fd, it->second.data() + done, it->second.size() - done,
                                 static_cast<off_t>(it->first + static_cast<int64_t>(done)));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  std::clearerr(f);
}

uint16_t tiff_file::get16(const uint8_t* p) const {
  return big_ ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t tiff_file::get32(const uint8_t* p) const {
  return big_ ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
              : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

void tiff_file::put16(uint8_t* p, uint16_t v) const {
  if (big_) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}

void tiff_file::put32(uint8_t* p, uint32_t v) const {
  for (int i = 0; i < 4; ++i) p[big_ ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

bool tiff_file::read16(int64_t offset, uint16_t& v) const {
  uint8_t b[2];
  if (!read_at(offset, b, 2)) return false;
  v = get16(b);
  return true;
}

bool tiff_file::read32(int64_t offset, uint32_t& v) const {
  uint8_t b[4];
  if (!read_at(offset, b, 4)) return false;
  v = get32(b);
  return true;
}

bool tiff_file::write16(int64_t offset, uint16_t v) const {
  uint8_t b[2];
  put16(b, v);
  return write_at(offset, b, 2);
}

bool tiff_file::write32(int64_t offset, uint32_t v) const {
  uint8_t b[4];
  put32(b, v);
  return write_at(offset, b, 4);
}

bool tiff_file::read_header(uint32_t* first_ifd) {
  uint8_t h[8];
  if (!read_at(0, h, 8)) return false;
  if (h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) {
    big_ = false;
  } else if (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42) {
    big_ = true;
  } else {
    return false;
  }
  if (first_ifd) *first_ifd = get32(h + 4);
  return true;
}

bool tiff_file::read_directory(uint32_t offset, tiff_raw_directory& d) const {
  d = tiff_raw_directory{};
  d.offset = offset;
  const int64_t end = size();
  uint16_t count = 0;
  // The header takes the first 8 bytes: no directory starts inside it.
  if (end < 0 || offset < 8 || !read16(offset, count) || count == 0) return false;
  // A last directory whose next offset the file's end cuts off ends the
  // chain, as if that offset were 0: its entries still make a page.
  const int64_t entry_bytes = 12 * int64_t{count};
  if (int64_t{offset} + 2 + entry_bytes > end) return false;
  const int64_t bytes = std::min<int64_t>(entry_bytes + 4, end - offset - 2);
  std::vector<uint8_t> raw(static_cast<size_t>(entry_bytes + 4), 0);
  if (!read_at(int64_t{offset} + 2, raw.data(), static_cast<size_t>(bytes))) return false;
  if (bytes < entry_bytes + 4) std::memset(raw.data() + entry_bytes, 0, 4);
  d.entries.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.data() + 12 * i;
    d.entries[i].tag = get16(p);
    d.entries[i].type = get16(p + 2);
    d.entries[i].count = get32(p + 4);
    std::memcpy(d.entries[i].value, p + 8, 4);
  }
  d.next = get32(raw.data() + 12 * size_t{count});
  return true;
}

std::vector<uint8_t> tiff_file::encode_directory(const tiff_raw_directory& d) const {
  std::vector<uint8_t> out(2 + 12 * d.entries.size() + 4);
  put16(out.data(), static_cast<uint16_t>(d.entries.size()));
  for (size_t i = 0; i < d.entries.size(); ++i) {
    uint8_t* p = out.data() + 2 + 12 * i;
    put16(p, d.entries[i].tag);
    put16(p + 2, d.entries[i].type);
    put32(p + 4, d.entries[i].count);
    std::memcpy(p + 8, d.entries[i].value, 4);
  }
  put32(out.data() + 2 + 12 * d.entries.size(), d.next);
  return out;
}

bool tiff_file::write_directory(const tiff_raw_directory& d) const {
  if (d.entries.size() > 0xFFFF) return false;
  const auto bytes = encode_directory(d);
  return write_at(d.offset, bytes.data(), bytes.size());
}

bool tiff_file::append_directory(tiff_raw_directory& d) const {
  if (d.entries.size() > 0xFFFF) return false;
  const auto bytes = encode_directory(d);
  return append(bytes.data(), bytes.size(), &d.offset);
}

uint32_t tiff_file::entry_number(const tiff_raw_entry& e) const {
  switch (e.type) {
    case 1: case 2: case 6: case 7: return e.value[0];
    case 3: case 8: return get16(e.value);
    default: return get32(e.value);
  }
}

void tiff_file::set_entry_number(tiff_raw_entry& e, uint32_t v) const {
  std::memset(e.value, 0, 4);
  switch (e.type) {
    case 1: case 2: case 6: case 7: e.value[0] = static_cast<uint8_t>(v); break;
    case 3: case 8: put16(e.value, static_cast<uint16_t>(v)); break;
    default: put32(e.value, v); break;
  }
}

int64_t tiff_file::value_bytes(const tiff_raw_entry& e) {
  const uint32_t size = tiff_type_size(e.type);
  if (size == 0) return -1;
  return int64_t{e.count} * size;
}

bool tiff_file::read_values(const tiff_raw_entry& e, std::vector<uint8_t>& out) const {
  const int64_t bytes = value_bytes(e);
  if (bytes < 0) return false;
  if (bytes <= 4) {
    out.assign(e.value, e.value + bytes);
    return true;
  }
  const uint32_t at = get32(e.value);
  const int64_t end = size();
  if (end < 0 || int64_t{at} + bytes > end) return false;
  out.resize(static_cast<size_t>(bytes));
  return read_at(at, out.data(), out.size());
}

uint32_t tiff_file::element(const std::vector<uint8_t>& bytes, uint16_t type, size_t i) const {
  if (type == 3 || type == 8) return get16(bytes.data() + 2 * i);
  return get32(bytes.data() + 4 * i);
}

bool locate_tiff_page(const tiff_file& file, int32_t page_number, uint32_t ifd_offset, uint32_t previous_ifd_offset,
                      tiff_page_location& out) {
  out = tiff_page_location{};
  if (page_number < 1) return false;
  uint8_t header[8];
  if (!file.read_at(0, header, 8)) return false;
  const uint32_t first = file.get32(header + 4);
  // The chain is walked in every case: a directory that links to the hinted one may
  // have been unlinked by an earlier edit and still say so, and writing through it
  // would change no page the file shows. A chain that comes back on itself ends
  // where it loops.
  const int64_t limit = int64_t{page_number} + 2;
  std::unordered_set<uint32_t> seen;
  tiff_raw_directory d;
  uint32_t current = first;
  uint32_t previous = 0;
  int32_t pages = 0;
  while (current != 0 && pages < limit) {
    if (!seen.insert(current).second) break;
    if (!file.read_directory(current, d)) break;
    ++pages;
    if (pages == page_number) {
      out.offset = current;
      out.previous = previous;
    }
    previous = current;
    current = d.next;
  }
  if (pages < page_number || out.offset == 0) {
    out = tiff_page_location{};
    return false;
  }
  // Hints that name the page the chain holds served; the file then never counts as
  // a single page.
  const uint32_t hinted_previous =
      previous_ifd_offset != 0 ? previous_ifd_offset : (page_number == 2 ? first : 0);
  const bool hints_hold = ifd_offset != 0 && ifd_offset == out.offset &&
                          (page_number == 1 || hinted_previous == out.previous);
  out.pages_walked = hints_hold ? 0 : pages;
  return true;
}

namespace {

// The bytes [begin, end) that a reader of the file reads, and what reads them.
enum class span_kind {
  header,          // the file's first 8 bytes
  page_directory,  // a directory of the chain from the header, as that page's reader reads it
  other            // values, image data, tables, and directories reached otherwise
};
struct read_span {
  int64_t begin = 0, end = 0;
  span_kind kind = span_kind::other;
  bool meets(int64_t b, int64_t e) const { return begin < e && b < end; }
};

int64_t directory_end(const tiff_raw_directory& d) {
  return int64_t{d.offset} + 2 + 12 * static_cast<int64_t>(d.entries.size()) + 4;
}

// What readers read of a directory that read_directory refuses (no entries, entries
// beyond the end of the file, an offset past it): its entry count, where they give up
// today. With `whole`, for a directory the readers look for (a page of the chain, a
// sub-image of a tag they follow), also whatever of it lies past the end: the count
// there, or the entries and next offset the count in the file promises. Bytes
// appended there would make it a page or a sub-image.
void add_unreadable_directory(const tiff_file& file, uint32_t at, int64_t end, bool whole,
                              std::vector<read_span>& out) {
  const int64_t begin = at;
  out.push_back({begin, begin + 2, span_kind::other});
  uint16_t count = 0;
  if (!whole || begin + 2 > end || !file.read16(at, count)) return;
  const int64_t stop = begin + 2 + 12 * int64_t{count} + 4;
  if (stop > end) out.push_back({std::max(begin, end), stop, span_kind::other});
}

// A byte cursor over the file for the JPEG scans below, read in blocks.
class byte_cursor {
 public:
  byte_cursor(const tiff_file& file, int64_t end) : file_(file), end_(end) {}
  // The byte at `at`; -1 at or past the end of the file.
  int get(int64_t at) {
    if (at < 0 || at >= end_) return -1;
    if (at < start_ || at >= start_ + static_cast<int64_t>(length_)) {
      start_ = at;
      length_ = static_cast<size_t>(std::min<int64_t>(sizeof block_, end_ - at));
      if (!file_.read_at(at, block_, length_)) {
        length_ = 0;
        return -1;
      }
    }
    return block_[at - start_];
  }

 private:
  const tiff_file& file_;
  int64_t end_;
  int64_t start_ = 0;
  size_t length_ = 0;
  uint8_t block_[16384];
};

// Entropy-coded data starting at `at`, as a JPEG decoder reads it: up to the first
// marker that is not a stuffed 0xFF (nor, `through_restarts`, a restart marker).
// Gives where that marker starts and sets *after past its code; the end of the file
// for both when none comes.
int64_t jpeg_entropy_marker(byte_cursor& bytes, int64_t at, int64_t end, bool through_restarts, int64_t* after) {
  *after = end;
  for (int64_t p = at; p < end; ++p) {
    if (bytes.get(p) != 0xFF) continue;
    int64_t q = p + 1;
    int m = bytes.get(q);
    while (m == 0xFF) m = bytes.get(++q);  // fill bytes
    if (m < 0) return end;
    if (m == 0x00 || (through_restarts && m >= 0xD0 && m <= 0xD7)) {
      p = q;
      continue;
    }
    *after = q + 1;
    return p;
  }
  return end;
}

// Where the JPEG stream at `at` ends as a JPEG decoder reads it: past its end
// marker, its marker segments taken by their lengths (bytes before a marker
// skipped, as decoders do) and each scan's data to the marker that ends it. A
// stream that does not begin with its start marker, or ends without an end
// marker, is taken to reach the end of the file.
int64_t jpeg_stream_end(const tiff_file& file, int64_t at, int64_t end) {
  byte_cursor bytes(file, end);
  if (bytes.get(at) != 0xFF || bytes.get(at + 1) != 0xD8) return end;
  int64_t p = at + 2;
  while (p < end) {
    while (p < end && bytes.get(p) != 0xFF) ++p;
    int m = bytes.get(p);
    while (m == 0xFF) m = bytes.get(++p);
    if (m < 0) return end;
    ++p;  // past the marker's code
    if (m == 0xD9) return p;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
    const int hi = bytes.get(p), lo = bytes.get(p + 1);
    if (hi < 0 || lo < 0) return end;
    p += hi << 8 | lo;
    if (m == 0xDA) {
      // The scan's data up to the marker that ends it, which is read next.
      int64_t after = 0;
      p = jpeg_entropy_marker(bytes, p, end, true, &after);
    }
  }
  return end;
}

// Element `i` of an array of offsets or counts of any integer type a reader takes
// for them (BYTE, SHORT, LONG, the signed ones, IFD, LONG8, IFD8); -1 for a
// negative value or one past 32 bits, which lies beyond any classic TIFF.
int64_t any_element(const tiff_file& file, const std::vector<uint8_t>& bytes, uint16_t type, size_t i) {
  const uint8_t* p = bytes.data() + size_t{tiff_type_size(type)} * i;
  switch (type) {
    case 1: return p[0];
    case 6: return static_cast<int8_t>(p[0]) < 0 ? -1 : p[0];
    case 3: return file.get16(p);
    case 8: return static_cast<int16_t>(file.get16(p)) < 0 ? -1 : file.get16(p);
    case 4: case 13: return file.get32(p);
    case 9: return static_cast<int32_t>(file.get32(p)) < 0 ? -1 : file.get32(p);
    case 16: case 17: case 18: {
      const uint32_t low = file.get32(p + (file.big_endian() ? 4 : 0));
      const uint32_t high = file.get32(p + (file.big_endian() ? 0 : 4));
      return high != 0 ? -1 : int64_t{low};
    }
    default: return -1;
  }
}

bool integer_type(uint16_t type) {
  switch (type) {
    case 1: case 3: case 4: case 6: case 8: case 9: case 13: case 16: case 17: case 18: return true;
    default: return false;
  }
}

// The values of an integer entry, each as any_element gives it; empty when they
// cannot be read (beyond the file's end) or the type is no integer type.
std::vector<int64_t> integer_values(const tiff_file& file, const tiff_raw_entry* e) {
  std::vector<int64_t> out;
  if (!e || !integer_type(e->type)) return out;
  const int64_t bytes = tiff_file::value_bytes(*e);
  std::vector<uint8_t> raw;
  if (bytes <= 4) {
    raw.assign(e->value, e->value + bytes);
  } else {
    // Offsets of LONG8 and IFD8 arrays may not fit the entry; the 4-byte field
    // then holds where they are.
    if (!file.read_values(*e, raw)) return out;
  }
  out.reserve(e->count);
  for (size_t i = 0; i < e->count; ++i) out.push_back(any_element(file, raw, e->type, i));
  return out;
}

int64_t single_number(const tiff_file& file, const tiff_raw_directory& d, uint16_t tag, int64_t fallback) {
  const std::vector<int64_t> v = integer_values(file, d.find(tag));
  return v.empty() || v[0] < 0 ? fallback : v[0];
}

// The bytes each strip or tile of an uncompressed page holds, which libtiff and
// Tifjar read whatever the byte count says (a short count is taken for a wrong
// one); 0 where that is not known or the page is compressed.
class uncompressed_pieces {
 public:
  uncompressed_pieces(const tiff_file& file, const tiff_raw_directory& d, bool tiles) {
    if (single_number(file, d, tiff_tag::kCompression, 1) != 1) return;
    const int64_t width = single_number(file, d, tiff_tag::kImageWidth, 0);
    length_ = single_number(file, d, tiff_tag::kImageLength, 0);
    const int64_t samples = single_number(file, d, tiff_tag::kSamplesPerPixel, 1);
    const int64_t planar = single_number(file, d, tiff_tag::kPlanarConfiguration, 1);
    int64_t bits = 1;
    for (const int64_t b : integer_values(file, d.find(tiff_tag::kBitsPerSample))) bits = std::max(bits, b);
    if (width <= 0 || length_ <= 0 || samples <= 0 || samples > 0xFFFF || bits > 64) return;
    const int64_t per_pixel = bits * (planar == 2 ? 1 : samples);
    if (tiles) {
      const int64_t tile_width = single_number(file, d, 322, 0), tile_length = single_number(file, d, 323, 0);
      if (tile_width > 0 && tile_length > 0) tile_bytes_ = times((tile_width * per_pixel + 7) / 8, tile_length);
      return;
    }
    row_bytes_ = (width * per_pixel + 7) / 8;
    rows_ = std::min(single_number(file, d, tiff_tag::kRowsPerStrip, length_), length_);
    if (rows_ <= 0) rows_ = length_;
  }
  int64_t bytes(size_t index) const {
    if (tile_bytes_ > 0) return tile_bytes_;
    if (row_bytes_ <= 0) return 0;
    const int64_t per_plane = (length_ + rows_ - 1) / rows_;
    const int64_t strip = static_cast<int64_t>(index) % per_plane;
    return times(row_bytes_, std::max<int64_t>(std::min(rows_, length_ - strip * rows_), 0));
  }

 private:
  // a * b for sizes of at most 2^55, held at 2^60 where the product would be larger:
  // far past the end of any classic TIFF either way.
  static int64_t times(int64_t a, int64_t b) {
    constexpr int64_t kFar = int64_t{1} << 60;
    return b != 0 && a > kFar / b ? kFar : a * b;
  }

  int64_t length_ = 0, rows_ = 0, row_bytes_ = 0, tile_bytes_ = 0;
};

// What the readers read for one directory besides the directory itself: every
// value stored outside its entry, the strips or tiles (an uncompressed one as
// far as its rows need, one without a usable byte count to the file's end), the
// old-style JPEG interchange stream and tables. Offsets of further directories
// go to `directories`.
void add_directory_reads(const tiff_file& file, const tiff_raw_directory& d, int64_t end,
                         std::vector<read_span>& out, std::vector<std::pair<uint32_t, bool>>& directories) {
  for (const tiff_raw_entry& e : d.entries) {
    const int64_t bytes = tiff_file::value_bytes(e);
    if (bytes > 4) {
      const int64_t at = file.get32(e.value);
      out.push_back({at, at + bytes, span_kind::other});
    }
    // Readers follow the sub-directory tags and tag 400; other values of type IFD are
    // taken for directories too, as far as their entry counts.
    const bool followed = is_sub_directory_tag(e.tag) || e.tag == 400;
    if (followed || holds_directory_offsets(e))
      for (const int64_t at : integer_values(file, &e))
        if (at > 0) directories.emplace_back(static_cast<uint32_t>(at), followed);
  }
  // An old-style JPEG page's decoder reads each strip's entropy-coded data until the
  // marker that ends it (a restart marker between strips), whatever the strip's
  // count says.
  const bool old_jpeg = single_number(file, d, tiff_tag::kCompression, 1) == 6;
  // Where each strip's data ends, found from the lowest offset up: strips that start
  // inside data already scanned end at the same marker, so each byte is scanned once
  // however many strips there are and in whatever order.
  std::unordered_map<int64_t, int64_t> data_end;
  if (old_jpeg) {
    std::vector<int64_t> starts = integer_values(file, d.find(tiff_tag::kStripOffsets));
    std::sort(starts.begin(), starts.end());
    byte_cursor bytes(file, end);
    int64_t marker = -1, after = 0;
    for (const int64_t at : starts) {
      if (at < 0 || at >= end) continue;
      if (at > marker) marker = jpeg_entropy_marker(bytes, at, end, false, &after);
      data_end[at] = after;
    }
  }
  int64_t first_strip = -1, first_strip_end = -1;
  for (const bool tiles : {false, true}) {
    const std::vector<int64_t> at = integer_values(file, d.find(tiles ? 324 : tiff_tag::kStripOffsets));
    // The codec's reader takes strip counts of its own number types only; any other
    // type is no count, and the strip is read to the file's end. Tiles are read by
    // libtiff alone, which takes every integer type.
    const tiff_raw_entry* count_entry = d.find(tiles ? 325 : tiff_tag::kStripByteCounts);
    const std::vector<int64_t> counts = tiles || (count_entry && tiff_reader_numbers_type(count_entry->type))
                                            ? integer_values(file, count_entry)
                                            : std::vector<int64_t>{};
    const uncompressed_pieces needed(file, d, tiles);
    for (size_t i = 0; i < at.size(); ++i) {
      if (at[i] < 0) continue;
      int64_t size = i < counts.size() && counts[i] > 0 ? counts[i] : end - at[i];
      size = std::max(size, needed.bytes(i));
      if (old_jpeg && !tiles && at[i] < end) size = std::max(size, data_end.at(at[i]) - at[i]);
      // A strip that starts at or past the end is read from what is appended there.
      size = std::max<int64_t>(size, 1);
      out.push_back({at[i], at[i] + size, span_kind::other});
      if (!tiles && i == 0) {
        first_strip = at[i];
        first_strip_end = at[i] + size;
      }
    }
  }
  // The interchange stream: as far as its length says, as far as a JPEG decoder
  // reads it (its end marker, the end of the file without one: the page's decoders
  // read the first strip's data from the stream, whatever its length and the
  // strip's count say), and where it is the first strip, as far as that.
  const int64_t stream = single_number(file, d, tiff_tag::kJpegIFOffset, -1);
  if (stream >= 0 && d.find(tiff_tag::kJpegIFOffset)) {
    const int64_t length = single_number(file, d, tiff_tag::kJpegIFByteCount, -1);
    int64_t stream_end = std::max(length > 0 ? stream + length : stream, jpeg_stream_end(file, stream, end));
    if (stream == first_strip) stream_end = std::max(stream_end, first_strip_end);
    out.push_back({stream, std::max(stream_end, stream + 1), span_kind::other});
  }
  // Old-style JPEG tables: 64 quantization values, or 16 counts and the values they count.
  for (const uint16_t tag : {tiff_tag::kJpegQTables, tiff_tag::kJpegDCTables, tiff_tag::kJpegACTables}) {
    for (const int64_t at : integer_values(file, d.find(tag))) {
      if (at < 0) continue;
      int64_t length = 64;
      if (tag != tiff_tag::kJpegQTables) {
        uint8_t counts[16];
        length = end - at;
        if (file.read_at(at, counts, 16)) {
          length = 16;
          for (const uint8_t c : counts) length += c;
        }
      }
      out.push_back({at, at + std::max<int64_t>(length, 1), span_kind::other});
    }
  }
}

// Every byte a reader of any page or sub-image of the file reads: the header, the
// chain's directories, the directories reached from them (SubIFDs, Exif, GPS,
// Interoperability, values of type IFD) and their chains, and what add_directory_reads
// gives for each. False when that cannot be told: a chain from the header that comes
// back on itself (a directory linked into it would bring an unlinked page back behind
// it), or more directories than the file can hold.
bool reader_spans(const tiff_file& file, std::vector<read_span>& out) {
  out.clear();
  const int64_t end = file.size();
  uint8_t header[8];
  if (end < 0 || !file.read_at(0, header, 8)) return false;
  out.push_back({0, 8, span_kind::header});
  const int64_t most = end / 18 + 1;  // a directory with an entry takes 18 bytes
  int64_t walked = 0;
  std::unordered_set<uint32_t> chain;
  std::vector<std::pair<uint32_t, bool>> pending;  // a directory, and whether readers follow it
  for (uint32_t at = file.get32(header + 4); at != 0;) {
    if (!chain.insert(at).second || ++walked > most) return false;
    tiff_raw_directory d;
    if (!file.read_directory(at, d)) {
      // No reader takes a page's directory from inside the header.
      if (at >= 8) add_unreadable_directory(file, at, end, true, out);
      break;
    }
    out.push_back({d.offset, directory_end(d), span_kind::page_directory});
    add_directory_reads(file, d, end, out, pending);
    at = d.next;
  }
  // Directories reached otherwise, each read once whatever reaches it; a chain of
  // them ends where it comes back on itself.
  std::unordered_set<uint32_t> read;
  while (!pending.empty()) {
    uint32_t at = pending.back().first;
    const bool followed = pending.back().second;
    pending.pop_back();
    while (at != 0) {
      if (++walked > most) return false;
      tiff_raw_directory d;
      if (!file.read_directory(at, d)) {
        add_unreadable_directory(file, at, end, followed, out);
        break;
      }
      out.push_back({d.offset, directory_end(d), span_kind::other});
      if (!read.insert(at).second) break;
      if (!chain.count(at)) add_directory_reads(file, d, end, out, pending);
      at = d.next;
    }
  }
  return true;
}

}  // namespace

int64_t jpeg_stream_bytes(const tiff_file& file, int64_t at) {
  const int64_t end = file.size();
  uint8_t start[2];
  if (end < 0 || at < 0 || !file.read_at(at, start, 2) || start[0] != 0xFF || start[1] != 0xD8) return -1;
  return jpeg_stream_end(file, at, end) - at;
}

bool directories_stand_alone(const tiff_file& file, std::initializer_list<uint32_t> offsets, bool appends) {
  const int64_t end = file.size();
  std::vector<read_span> spans;
  if (!reader_spans(file, spans)) return false;
  // Bytes a reader looks for past the end (a strip, a value) would be whatever is
  // appended there.
  if (appends)
    for (const read_span& r : spans)
      if (r.kind == span_kind::other && r.end > end) return false;
  for (const uint32_t offset : offsets) {
    int64_t begin = 0, stop = 8;
    span_kind own = span_kind::header;
    if (offset != 0) {
      tiff_raw_directory d;
      if (!file.read_directory(offset, d)) return false;
      begin = offset;
      stop = directory_end(d);
      own = span_kind::page_directory;
      if (begin < 8 || stop > end + 4) return false;
    }
    // The one span that is this directory (or the header) as its page reads it
    // aside, nothing any reader reads may share a byte with it: not another
    // directory, nor the same directory reached as a sub-image, nor any value or data.
    for (const read_span& r : spans) {
      if (r.kind == own && r.begin == begin) continue;
      if (r.meets(begin, stop)) return false;
    }
  }
  return true;
}

bool complete_chain_end(const tiff_file& file) {
  const int64_t end = file.size();
  uint32_t current = 0;
  if (end < 8 || !file.read32(4, current)) return true;
  // Brent's loop test: the tortoise waits at a directory and jumps to the
  // walker after 1, 2, 4, ... steps; meeting it again means a loop, which
  // holds no cut-off directory. No set of visited directories is kept.
  uint32_t tortoise = current;
  uint64_t power = 1, steps = 1;
  while (current != 0) {
    uint16_t count = 0;
    if (int64_t{current} + 2 > end || !file.read16(current, count) || count == 0) return true;
    const int64_t next_at = int64_t{current} + 2 + 12 * int64_t{count};
    if (next_at > end) return true;  // not a directory: the chain ended before it
    if (next_at + 4 > end) {
      const uint8_t zeros[4] = {};
      return file.write_at(end, zeros, static_cast<size_t>(next_at + 4 - end));
    }
    uint32_t next = 0;
    if (!file.read32(next_at, next)) return true;
    if (next == tortoise) return true;
    if (steps == power) {
      tortoise = next;
      power *= 2;
      steps = 0;
    }
    ++steps;
    current = next;
  }
  return true;
}

bool copy_tiff_bytes(const tiff_file& from, int64_t offset, int64_t length, const tiff_file& to, uint32_t* where,
                     size_t block) {
  const int64_t source_end = from.size();
  if (offset < 0 || length < 0 || source_end < 0 || offset + length > source_end) return false;
  const int64_t target_end = to.size();
  if (target_end < 0 || target_end + length > int64_t{0xFFFFFFFF}) return false;
  *where = static_cast<uint32_t>(target_end);
  std::vector<uint8_t> buffer(std::max<size_t>(1, std::min<int64_t>(static_cast<int64_t>(block), length)));
  int64_t done = 0;
  while (done < length) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), length - done));
    if (!from.read_at(offset + done, buffer.data(), n)) return false;
    if (!to.write_at(target_end + done, buffer.data(), n)) return false;
    done += n;
  }
  return true;
}

std::string make_temp_file() {
  char folder[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathA(sizeof folder, folder);
  if (n == 0 || n > MAX_PATH) return {};
  char name[MAX_PATH + 1] = {};
  if (GetTempFileNameA(folder, "qx_", 0, name) == 0) return {};
  return name;
}

void delete_file(const std::string& path) {
  const std::string host = host_path_of(path.c_str());
  if (!host.empty()) ::unlink(host.c_str());
}

}  // namespace codrel
