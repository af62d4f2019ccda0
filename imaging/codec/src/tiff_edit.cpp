#include "tiff_edit.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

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
  if (offset < 0 || fseeko(f_, offset, SEEK_SET) != 0) return false;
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

// The bytes [begin, end) that something in the file takes.
struct byte_span {
  int64_t begin = 0, end = 0;
  bool meets(const byte_span& o) const { return begin < o.end && o.begin < end; }
};

byte_span directory_span(const tiff_raw_directory& d) {
  return {int64_t{d.offset}, int64_t{d.offset} + 2 + 12 * static_cast<int64_t>(d.entries.size()) + 4};
}

// The image data of a directory: its strips, tiles and old-style JPEG interchange stream.
// A strip or tile without a byte count reaches to the end of the file (`end`), as
// far as the decoders read it; an interchange stream without its length is not
// counted (the writers give it none where it is the page's strip).
void add_image_data_spans(const tiff_file& file, const tiff_raw_directory& d, int64_t end,
                          std::vector<byte_span>& out) {
  static constexpr uint16_t pairs[][2] = {
      {tiff_tag::kStripOffsets, tiff_tag::kStripByteCounts}, {324, 325},  // tiles
      {tiff_tag::kJpegIFOffset, tiff_tag::kJpegIFByteCount}};
  const auto numeric = [](uint16_t type) { return type == 3 || type == 4 || type == 8 || type == 9; };
  for (const auto& pair : pairs) {
    const tiff_raw_entry* offsets = d.find(pair[0]);
    const tiff_raw_entry* lengths = d.find(pair[1]);
    if (!offsets || !numeric(offsets->type)) continue;
    if (pair[0] == tiff_tag::kJpegIFOffset && !lengths) continue;
    std::vector<uint8_t> at, length;
    if (!file.read_values(*offsets, at)) continue;
    size_t counted = 0;
    if (lengths && numeric(lengths->type) && file.read_values(*lengths, length))
      counted = std::min<size_t>(offsets->count, lengths->count);
    for (size_t i = 0; i < offsets->count; ++i) {
      const int64_t begin = file.element(at, offsets->type, i);
      const int64_t size = i < counted ? int64_t{file.element(length, lengths->type, i)} : end - begin;
      if (size > 0) out.push_back({begin, begin + size});
    }
  }
}

}  // namespace

bool directories_stand_alone(const tiff_file& file, std::initializer_list<uint32_t> offsets) {
  const int64_t end = file.size();
  uint8_t header[8];
  if (end < 0 || !file.read_at(0, header, 8)) return false;
  // Every directory of the chain and the image data of each.
  std::vector<tiff_raw_directory> chain;
  std::vector<byte_span> data;
  std::unordered_set<uint32_t> seen;
  const int64_t most = end / 18 + 1;  // a directory with an entry takes 18 bytes
  for (uint32_t at = file.get32(header + 4); at != 0;) {
    // A chain that comes back on itself has no last page: a directory linked into it
    // would bring an unlinked page back behind it. Nothing in it is edited.
    if (!seen.insert(at).second) return false;
    if (static_cast<int64_t>(chain.size()) >= most) return false;
    tiff_raw_directory d;
    if (!file.read_directory(at, d)) break;
    add_image_data_spans(file, d, end, data);
    at = d.next;
    chain.push_back(std::move(d));
  }
  for (const uint32_t offset : offsets) {
    if (offset == 0) {
      // The header, which links page 1: no image data may lie in it.
      const byte_span span{0, 8};
      for (const byte_span& b : data)
        if (b.meets(span)) return false;
      continue;
    }
    tiff_raw_directory own;
    if (!file.read_directory(offset, own)) return false;
    const byte_span span = directory_span(own);
    if (span.begin < 8 || span.end > end + 4) return false;
    for (const tiff_raw_directory& d : chain)
      if (d.offset != offset && directory_span(d).meets(span)) return false;
    std::vector<byte_span> own_data;
    add_image_data_spans(file, own, end, own_data);
    for (const std::vector<byte_span>* spans : {&data, &own_data})
      for (const byte_span& b : *spans)
        if (b.meets(span)) return false;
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
