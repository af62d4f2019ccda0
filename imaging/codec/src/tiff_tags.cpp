// Tag editing and directory access: one tag of a TIFF page set, replaced,
// deleted or read without decoding the page, the file's byte order, and the
// decoding of a header and a directory that a caller holds in memory.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/codrel.h"
#include "codec/result_codes.h"
#include "tiff_edit.h"
#include "export_guard.h"

namespace codrel {

int32_t add_tag_value(const char* path, int32_t page_number, int32_t tag, int32_t ifd_offset,
                      int32_t previous_ifd_offset, int32_t length, const uint8_t* bytes, int32_t* new_ifd_offset) {
  int32_t ignored = 0;
  if (!new_ifd_offset) new_ifd_offset = &ignored;
  *new_ifd_offset = 0;
  if (page_number <= 0 || tag < 0 || tag > 0xFFFF || length < 0 || (length > 0 && !bytes))
    return result::kNoSuchPage;
  // Without a directory offset the page is found by walking the chain, and a
  // file that cannot be walked (missing, or no TIFF) has no such page; with
  // one, a file that is not a little-endian TIFF gives 22014.
  unique_file f = open_image_file(path, "r+b");
  if (!f) return ifd_offset == 0 ? result::kNoSuchPage : result::kTiffOpen;
  tiff_file file(f.get());
  if (!file.read_header(nullptr)) return ifd_offset == 0 ? result::kNoSuchPage : result::kNotLittleEndianTiff;
  tiff_page_location where;
  if (!locate_tiff_page(file, page_number, static_cast<uint32_t>(ifd_offset),
                        static_cast<uint32_t>(previous_ifd_offset), where))
    return result::kNoSuchPage;
  if (file.big_endian()) return result::kNotLittleEndianTiff;
  tiff_raw_directory dir;
  if (!file.read_directory(where.offset, dir)) return result::kNoSuchPage;
  // A directory that shares its bytes with the header, another directory or image data
  // is no page to edit: every write below would change those bytes too.
  if (!directories_stand_alone(file, {where.offset, where.previous}, length != 0)) return result::kNoSuchPage;
  // From here a failure leaves the file as it was, its length included.
  tiff_edit_undo undo(file);
  if (!undo.ok()) return result::kTiffOpen;

  const auto tag16 = static_cast<uint16_t>(tag);
  if (length == 0) {
    *new_ifd_offset = static_cast<int32_t>(dir.offset);
    // Every entry of the tag goes: a second one would come back once the first is gone.
    const auto kept = std::remove_if(dir.entries.begin(), dir.entries.end(),
                                     [&](const tiff_raw_entry& e) { return e.tag == tag16; });
    if (kept == dir.entries.end()) return undo.keep() ? result::kSuccess : result::kTiffOpen;
    dir.entries.erase(kept, dir.entries.end());
    return file.write_directory(dir) && undo.keep() ? result::kSuccess : result::kTiffOpen;
  }

  // Values and directories go to the end of the file: a last directory whose
  // next offset the end cuts off gets it first, or the appended bytes would
  // be read as that offset.
  if (!complete_chain_end(file)) return result::kTiffOpen;
  tiff_raw_entry entry;
  entry.tag = tag16;
  entry.type = 1;
  entry.count = static_cast<uint32_t>(length);
  if (length <= 4) {
    std::memcpy(entry.value, bytes, static_cast<size_t>(length));
  } else {
    uint32_t at = 0;
    if (!file.append(bytes, static_cast<size_t>(length), &at)) return result::kTiffOpen;
    file.put32(entry.value, at);
  }
  tiff_raw_entry* present = dir.find(tag16);
  if (present) {
    // The first entry takes the value; later entries of the tag go, so that the
    // tag has the one value just set.
    *present = entry;
    const size_t first = static_cast<size_t>(present - dir.entries.data());
    size_t kept = first + 1;
    for (size_t i = first + 1; i < dir.entries.size(); ++i)
      if (dir.entries[i].tag != tag16) dir.entries[kept++] = dir.entries[i];
    dir.entries.resize(kept);
    if (!file.write_directory(dir) || !undo.keep()) return result::kTiffOpen;
    *new_ifd_offset = static_cast<int32_t>(dir.offset);
    return result::kSuccess;
  }
  if (dir.entries.size() >= 0xFFFF) return result::kNoSuchPage;
  auto at = dir.entries.begin();
  while (at != dir.entries.end() && at->tag <= tag16) ++at;
  dir.entries.insert(at, entry);
  const uint32_t old_offset = dir.offset;
  if (!file.append_directory(dir)) return result::kTiffOpen;
  bool linked = false;
  if (where.previous == 0) {
    linked = file.write32(4, dir.offset);
  } else {
    uint16_t count = 0;
    linked = file.read16(where.previous, count) && file.write32(int64_t{where.previous} + 2 + 12 * int64_t{count}, dir.offset);
  }
  if (!linked || !file.write16(old_offset, 0) || !undo.keep()) return result::kTiffOpen;
  *new_ifd_offset = static_cast<int32_t>(dir.offset);
  return result::kSuccess;
}

}  // namespace codrel

using namespace codrel;

extern "C" int32_t CodrelAddTagValue(const char* path, int32_t page_number, int32_t tag, int32_t ifd_offset,
                                     int32_t previous_ifd_offset, int32_t length, const void* bytes,
                                     int32_t* new_ifd_offset) {
  return codrel::without_exceptions<int32_t>(codrel::result::kOutOfMemory, [&]() -> int32_t {
    return add_tag_value(path, page_number, tag, ifd_offset, previous_ifd_offset, length,
                         static_cast<const uint8_t*>(bytes), new_ifd_offset);
  });
}

extern "C" int32_t CodrelAddAnnos(const char* path, int32_t page_number, int32_t ifd_offset,
                                  int32_t previous_ifd_offset, int32_t length, const void* bytes,
                                  int32_t* new_ifd_offset) {
  return codrel::without_exceptions<int32_t>(codrel::result::kOutOfMemory, [&]() -> int32_t {
    return add_tag_value(path, page_number, tiff_tag::kAnnotations, ifd_offset, previous_ifd_offset, length,
                         static_cast<const uint8_t*>(bytes), new_ifd_offset);
  });
}

extern "C" int32_t CodrelGetTiffTagValue(const char* path, int32_t page_number, int32_t ifd_offset, int32_t tag,
                                         int32_t* byte_order, int32_t* type, int32_t* count, void** value) {
  return codrel::without_exceptions<int32_t>(codrel::result::kOutOfMemory, [&]() -> int32_t {
    int32_t order_out = 0, type_out = 0, count_out = 0;
    void* value_out = nullptr;
    if (!byte_order) byte_order = &order_out;
    if (!type) type = &type_out;
    if (!count) count = &count_out;
    if (!value) value = &value_out;
    if (page_number <= 0) return result::kNoSuchPage;
    // Without a directory offset the page is found first: a missing file has no such page.
    unique_file f = open_image_file(path, "rb");
    if (!f) return ifd_offset == 0 ? result::kNoSuchPage : result::kTiffOpen;
    tiff_file file(f.get());
    uint8_t header[8];
    if (!file.read_at(0, header, 2)) return result::kTiffDirectory;
    if (header[0] == 'I' && header[1] == 'I') {
      *byte_order = 1;
    } else if (header[0] == 'M' && header[1] == 'M') {
      *byte_order = 2;
      file.set_big_endian(true);
    } else {
      return result::kNoTiffSignature;
    }
    uint32_t offset = static_cast<uint32_t>(ifd_offset);
    if (offset == 0) {
      tiff_page_location where;
      if (!locate_tiff_page(file, page_number, 0, 0, where)) return result::kNoSuchPage;
      offset = where.offset;
    }
    tiff_raw_directory dir;
    if (!file.read_directory(offset, dir)) return result::kTiffDirectory;
    const tiff_raw_entry* e = dir.find(static_cast<uint16_t>(tag));
    if (!e || tag < 0 || tag > 0xFFFF) return result::kTagAbsent;

    std::vector<uint8_t> raw;
    if (!file.read_values(*e, raw)) return result::kTiffDirectory;
    const size_t n = e->count;
    size_t bytes = 0;
    switch (e->type) {
      case 2: bytes = n + 1; break;
      case 5: bytes = 4 * n; break;
      default: bytes = raw.size(); break;
    }
    auto* block = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    if (!block) return result::kOutOfMemory;
    switch (e->type) {
      case 3: case 8:
        for (size_t i = 0; i < n; ++i) {
          const uint16_t v = file.get16(raw.data() + 2 * i);
          std::memcpy(block + 2 * i, &v, 2);
        }
        break;
      case 5:
        for (size_t i = 0; i < n; ++i) {
          const uint32_t num = file.get32(raw.data() + 8 * i), den = file.get32(raw.data() + 8 * i + 4);
          const float v = den ? static_cast<float>(static_cast<double>(num) / den) : 0.0f;
          std::memcpy(block + 4 * i, &v, 4);
        }
        break;
      case 4: case 9: case 11:
        for (size_t i = 0; i < n; ++i) {
          const uint32_t v = file.get32(raw.data() + 4 * i);
          std::memcpy(block + 4 * i, &v, 4);
        }
        break;
      default:
        // BYTE, ASCII and the other types: the bytes as stored (8-byte
        // values of the other types are not swapped).
        if (!raw.empty()) std::memcpy(block, raw.data(), raw.size());
        break;
    }
    *type = e->type;
    *count = static_cast<int32_t>(e->type == 2 ? n + 1 : n);
    *value = block;
    if (value == &value_out) std::free(block);
    return result::kSuccess;
  });
}

extern "C" int32_t CodrelTiffType(const char* path) {
  return codrel::without_exceptions<int32_t>(0, [&]() -> int32_t {
    unique_file f = open_image_file(path, "r+b");
    if (!f) return 0;
    uint8_t header[8];
    if (std::fread(header, 1, 8, f.get()) != 8) return 0;
    if (header[0] == 'I' && header[1] == 'I') return 1;
    if (header[0] == 'M' && header[1] == 'M') return 2;
    return 0;
  });
}

extern "C" int32_t QxGetTiffInitialData(const void* bytes, int32_t* byte_order, int32_t* first_ifd) {
  int32_t order_out = 0, first_out = 0;
  if (!byte_order) byte_order = &order_out;
  if (!first_ifd) first_ifd = &first_out;
  *byte_order = 0;
  *first_ifd = 0;
  if (!bytes) return result::kMemoryNotTiff;
  const auto* p = static_cast<const uint8_t*>(bytes);
  tiff_file order(nullptr);
  if (p[0] == 'I' && p[1] == 'I') {
    *byte_order = 1;
  } else if (p[0] == 'M' && p[1] == 'M') {
    *byte_order = 2;
    order.set_big_endian(true);
  } else {
    return result::kMemoryNotTiff;
  }
  *first_ifd = static_cast<int32_t>(order.get32(p + 4));
  return result::kSuccess;
}

extern "C" int32_t QxGetTiffTagOffset(const void* directory, int32_t byte_order, int32_t entry_number, int32_t* kind,
                                      int32_t* type, int32_t* size, int32_t* value) {
  int32_t k = 0, t = 0, s = 0, v = 0;
  if (!kind) kind = &k;
  if (!type) type = &t;
  if (!size) size = &s;
  if (!value) value = &v;
  *kind = *type = *size = *value = 0;
  if (!directory) return result::kSuccess;
  const auto* p = static_cast<const uint8_t*>(directory);
  tiff_file order(nullptr, byte_order == 2);
  const uint16_t count = order.get16(p);
  if (entry_number == 0) {
    *kind = count;
    *size = 12 * count + 6;
    return result::kSuccess;
  }
  if (entry_number < 0) {
    *value = static_cast<int32_t>(order.get32(p + 2 + 12 * size_t{count}));
    return result::kSuccess;
  }
  // An entry past the directory's count is not read.
  if (entry_number > count) return result::kSuccess;
  const uint8_t* e = p + 2 + 12 * (static_cast<size_t>(entry_number) - 1);
  const uint16_t tag = order.get16(e);
  const uint16_t entry_type = order.get16(e + 2);
  const uint32_t entry_count = order.get32(e + 4);
  if (entry_type >= 1 && entry_type <= 5) *type = entry_type;
  bool outside = true;
  switch (entry_type) {
    case 1: case 2: outside = entry_count > 4; break;
    case 3: outside = entry_count > 2; break;
    case 4: outside = entry_count > 1; break;
    default: break;
  }
  if (outside) {
    *size = static_cast<int32_t>(entry_type == 5 ? 2 * entry_count : entry_count);
    *value = static_cast<int32_t>(order.get32(e + 8));
  }
  if (tag == tiff_tag::kStripByteCounts) {
    *kind = 1;
  } else if (tag == tiff_tag::kStripOffsets) {
    *kind = 2;
  } else {
    return result::kSuccess;
  }
  if (!outside) {
    *type = 1;
    const auto field = static_cast<int32_t>(order.get32(e + 8));
    if (tag == tiff_tag::kStripByteCounts) {
      *size = field;
    } else {
      *value = field;
    }
  }
  return result::kSuccess;
}
