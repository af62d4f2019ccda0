// Page append: one page of a TIFF file copied into another at a chosen
// position. The page's directory, the values outside it, its strips and its
// old-style JPEG interchange and tables go to the end of the target; the new
// directory is linked into the target's chain and nothing already there moves.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "codec/result_codes.h"
#include "tiff_writer.h"

namespace codrel {

bool read_page_directory(const tiff_file& file, int32_t page, tiff_raw_directory& out) {
  if (page < 0) return false;
  uint8_t header[8];
  if (!file.read_at(0, header, 8)) return false;
  uint32_t offset = file.get32(header + 4);
  constexpr int32_t kMaxLinks = 32767;
  for (int32_t number = 1, links = 0;; ++number) {
    if (!file.read_directory(offset, out)) return false;
    if (number == page) return true;
    if (out.next == 0) return page == 0;
    if (++links > kMaxLinks) return false;
    offset = out.next;
  }
}

namespace {

// Bytes of one old-style JPEG table at `at`: 64 quantization values, or a
// Huffman table's 16 counts and the values they count.
bool jpeg_table_length(const tiff_file& f, uint16_t tag, uint32_t at, int64_t& length) {
  if (tag == tiff_tag::kJpegQTables) {
    length = 64;
    return true;
  }
  uint8_t counts[16];
  if (!f.read_at(at, counts, 16)) return false;
  length = 16;
  for (uint8_t c : counts) length += c;
  return true;
}

// Copies every table an offset entry 519-521 names and points the entry at
// the copies (a new offset array when there are several).
bool copy_jpeg_tables(const tiff_file& from, const tiff_file& to, tiff_raw_entry& e) {
  std::vector<uint8_t> offsets;
  if ((e.type != 4 && e.type != 3) || e.count == 0 || e.count > 64 || !from.read_values(e, offsets)) return false;
  std::vector<uint8_t> moved(4 * size_t{e.count});
  for (uint32_t i = 0; i < e.count; ++i) {
    const uint32_t at = from.element(offsets, e.type, i);
    int64_t length = 0;
    uint32_t where = 0;
    if (!jpeg_table_length(from, e.tag, at, length) || !copy_tiff_bytes(from, at, length, to, &where)) return false;
    to.put32(moved.data() + 4 * i, where);
  }
  e.type = 4;
  if (e.count == 1) {
    std::memcpy(e.value, moved.data(), 4);
    return true;
  }
  uint32_t where = 0;
  if (!to.append(moved.data(), moved.size(), &where)) return false;
  to.put32(e.value, where);
  return true;
}

}  // namespace

bool copy_page_data(const tiff_file& from, const tiff_file& to, tiff_raw_directory& dir) {
  // Offsets to other directories mean nothing in the other file.
  dir.entries.erase(std::remove_if(dir.entries.begin(), dir.entries.end(),
                                   [](const tiff_raw_entry& e) { return holds_directory_offsets(e); }),
                    dir.entries.end());
  for (tiff_raw_entry& e : dir.entries) {
    if (e.tag == tiff_tag::kStripOffsets || e.tag == tiff_tag::kStripByteCounts || e.tag == tiff_tag::kJpegIFOffset)
      continue;
    if (e.tag == tiff_tag::kJpegQTables || e.tag == tiff_tag::kJpegDCTables || e.tag == tiff_tag::kJpegACTables) {
      if (!copy_jpeg_tables(from, to, e)) return false;
      continue;
    }
    if (!tiff_file::value_outside(e)) continue;
    uint32_t where = 0;
    if (!copy_tiff_bytes(from, from.get32(e.value), tiff_file::value_bytes(e), to, &where)) return false;
    to.put32(e.value, where);
  }

  tiff_raw_entry* offsets = dir.find(tiff_tag::kStripOffsets);
  tiff_raw_entry* counts = dir.find(tiff_tag::kStripByteCounts);
  if (!offsets || !counts || offsets->count == 0 || offsets->count != counts->count) return false;
  if ((offsets->type != 3 && offsets->type != 4) || (counts->type != 3 && counts->type != 4)) return false;
  std::vector<uint8_t> offset_bytes, count_bytes;
  if (!from.read_values(*offsets, offset_bytes) || !from.read_values(*counts, count_bytes)) return false;
  const uint32_t first_strip = from.element(offset_bytes, offsets->type, 0);

  // The old-style JPEG interchange: copied unless it is the first strip, as far as its
  // length says and as far as a JPEG decoder reads it (the page's decoders read the
  // first strip's data from it). As the first strip, that strip is copied as far.
  tiff_raw_entry* interchange = dir.find(tiff_tag::kJpegIFOffset);
  bool interchange_is_strip = true;
  int64_t first_strip_bytes = -1;
  if (interchange) {
    const tiff_raw_entry* length = dir.find(tiff_tag::kJpegIFByteCount);
    const uint32_t at = from.entry_number(*interchange);
    const int64_t read = jpeg_stream_bytes(from, at);
    if (at == first_strip) {
      first_strip_bytes = read;
    } else if (length || read > 0) {
      const int64_t bytes = std::max<int64_t>(length ? int64_t{from.entry_number(*length)} : 0, read);
      uint32_t where = 0;
      if (!copy_tiff_bytes(from, at, bytes, to, &where)) return false;
      interchange->type = 4;
      to.set_entry_number(*interchange, where);
      interchange_is_strip = false;
    }
  }

  const uint32_t strips = offsets->count;
  std::vector<uint8_t> new_offsets(4 * size_t{strips});
  uint32_t first_copy = 0;
  for (uint32_t i = 0; i < strips; ++i) {
    uint32_t where = 0;
    int64_t bytes = from.element(count_bytes, counts->type, i);
    if (i == 0) bytes = std::max(bytes, first_strip_bytes);
    if (!copy_tiff_bytes(from, from.element(offset_bytes, offsets->type, i), bytes, to, &where))
      return false;
    to.put32(new_offsets.data() + 4 * i, where);
    if (i == 0) first_copy = where;
  }
  offsets->type = 4;
  if (strips == 1) {
    to.set_entry_number(*offsets, first_copy);
  } else {
    uint32_t where = 0;
    if (!to.append(new_offsets.data(), new_offsets.size(), &where)) return false;
    to.put32(offsets->value, where);
    std::vector<uint8_t> stored_counts(count_bytes.size());
    const size_t step = counts->type == 3 ? 2 : 4;
    for (uint32_t i = 0; i < strips; ++i) {
      const uint32_t v = from.element(count_bytes, counts->type, i);
      if (step == 2) {
        to.put16(stored_counts.data() + 2 * i, static_cast<uint16_t>(v));
      } else {
        to.put32(stored_counts.data() + 4 * i, v);
      }
    }
    if (tiff_file::value_outside(*counts)) {
      if (!to.append(stored_counts.data(), stored_counts.size(), &where)) return false;
      to.put32(counts->value, where);
    } else {
      std::memset(counts->value, 0, 4);
      std::memcpy(counts->value, stored_counts.data(), stored_counts.size());
    }
  }
  if (interchange && interchange_is_strip) {
    interchange->type = 4;
    to.set_entry_number(*interchange, first_copy);
  }
  return true;
}

namespace {

int32_t append_page(const char* source, int32_t source_page, const char* target, int32_t position, bool& created) {
  if (source_page == 0) return result::kAppendSourcePageZero;
  if (source_page < 0 || position < 0) return source_page < 0 ? result::kAppendSourcePage : result::kAppendTargetOpen;
  unique_file src_file = open_image_file(source, "rb");
  if (!src_file) return result::kAppendSourceOpen;
  tiff_file src(src_file.get());
  if (!src.read_header(nullptr)) return result::kAppendSourceOpen;
  tiff_raw_directory page;
  if (!read_page_directory(src, source_page, page)) return result::kAppendSourcePage;

  unique_file dst_file = open_image_file(target, "r+b");
  if (!dst_file) {
    // Only a target that does not exist is created. Any other failure to open it
    // (no room to detach a second name, no permission) fails the call with the
    // file as it was: it is neither emptied nor deleted.
    // A name that leads nowhere (a link to a file still to be made) is created where
    // it leads.
    const std::string host = host_path_of(target);
    struct stat status {};
    if (host.empty() || ::stat(host.c_str(), &status) == 0 || errno != ENOENT) return result::kAppendTargetOpen;
    dst_file = open_image_file(target, "w+b");
    if (!dst_file) return result::kAppendTargetOpen;
    created = true;
  }
  tiff_file dst(dst_file.get(), src.big_endian());
  uint32_t next = 0;
  tiff_raw_directory previous;
  bool link_in_header = true;
  if (!created) {
    uint32_t first = 0;
    if (!dst.read_header(&first)) return result::kAppendTargetOpen;
    if (position == 1) {
      next = first;
    } else {
      if (!read_page_directory(dst, position == 0 ? 0 : position - 1, previous)) return result::kAppendTargetOpen;
      next = previous.next;
      link_in_header = false;
    }
    if (dst.big_endian() != src.big_endian()) return result::kAppendByteOrder;
    // The link is written into the previous directory (or the header) and the page
    // goes to the end: a directory that shares its bytes with anything a reader
    // reads, a reader that looks past the end, or a chain that comes back on itself
    // leaves the target unchanged.
    if (!directories_stand_alone(dst, {link_in_header ? 0u : previous.offset})) return result::kAppendTargetOpen;
  }
  // From here a failure leaves an existing target as it was, its length included.
  tiff_edit_undo undo(dst);
  if (!undo.ok()) return result::kAppendTargetEnd;
  if (!created) {
    // A last directory whose next offset the end cuts off gets it first.
    if (!complete_chain_end(dst)) return result::kAppendTargetEnd;
  } else {
    uint8_t header[8] = {'I', 'I', 0, 0, 0, 0, 0, 0};
    if (src.big_endian()) header[0] = header[1] = 'M';
    dst.put16(header + 2, 42);
    if (!dst.write_at(0, header, 8)) return result::kAppendTargetOpen;
  }

  if (!copy_page_data(src, dst, page)) return result::kAppendCopy;
  page.next = next;
  if (!dst.append_directory(page)) return result::kAppendTargetEnd;
  if (link_in_header) {
    if (!dst.write32(4, page.offset)) return result::kAppendCopy;
  } else {
    previous.next = page.offset;
    if (!dst.write_directory(previous)) return result::kAppendCopy;
  }
  if (!undo.keep()) return result::kAppendCopy;
  if (std::fclose(dst_file.release()) != 0) return result::kAppendCopy;
  return result::kSuccess;
}

}  // namespace

int32_t append_tiff_page(const char* source, int32_t source_page, const char* target, int32_t position) {
  bool created = false;
  const int32_t rc = append_page(source, source_page, target, position, created);
  // A target this call made and could not finish goes again: the caller had none.
  if (rc != result::kSuccess && created) delete_file(target);
  return rc;
}

}  // namespace codrel
