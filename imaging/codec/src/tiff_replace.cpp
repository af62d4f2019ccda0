// Page replacement: a DIB encoded as a one-page TIFF in a temporary file, its
// directory merged with the replaced page's so that the old page's
// descriptive tags survive, and the result linked into the file's chain.
// Files of several pages grow by an appended page; a file of one page is
// rebuilt and takes the target's name in one rename.
#include <algorithm>
#include <cstdio>

#include "codec/codrel.h"
#include "codec/result_codes.h"
#include "outside_bindings.h"
#include "staged_file.h"
#include "tiff_edit.h"
#include "tiff_writer.h"
#include "export_guard.h"

namespace codrel {
namespace {

// Tags that describe the page's pixels and how they are encoded: always the new page's,
// never carried over from the old one. Besides the layout and compression tags these are
// the predictor (317), the sample format and its range (339-341), the ink set of
// separated pages (332-334), the transfer function (301), shared JPEG tables (347) and the
// reference black and white (532): on the new data they would make it decode wrongly or
// not at all. The IPTC record (33723) and the Photoshop resources (34377) describe the
// page and decode nothing: they stay with it like its name and annotations.
bool is_page_structure_tag(uint16_t t) {
  return (t >= 256 && t <= 259) || t == 262 || t == 263 || t == 266 || t == 273 || t == 274 || t == 277 ||
         t == 278 || (t >= 280 && t <= 284) || t == 292 || t == 293 || t == 296 || t == 301 || t == 317 ||
         t == 320 || (t >= 322 && t <= 325) || (t >= 332 && t <= 334) || (t >= 338 && t <= 341) || t == 347 ||
         (t >= 512 && t <= 515) || (t >= 517 && t <= 521) || (t >= 529 && t <= 532);
}

int32_t resolve_type(int32_t type, int32_t bits) {
  if (type == 0) {
    if (bits == 1) return 4;
    if (bits == 4 || !is_tifjar_loaded()) return 6;
    return bits == 8 ? 8 : 9;
  }
  switch (type) {
    case 4: return bits == 1 ? 4 : -1;
    case 6: return 6;
    case 8: return bits == 8 && is_tifjar_loaded() ? 8 : -1;
    case 9: case 10: return bits == 24 && is_tifjar_loaded() ? type : -1;
    default: return -1;
  }
}

class temp_path {
 public:
  temp_path() : path_(make_temp_file()) {}
  ~temp_path() {
    if (!path_.empty()) delete_file(path_);
  }
  temp_path(const temp_path&) = delete;
  temp_path& operator=(const temp_path&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Copies the finished file into a fresh file beside the target, which takes
// the target's name in one rename; the target is untouched on failure.
bool replace_whole_file(FILE* finished, const char* target) {
  staged_file fresh(target);
  if (!fresh.ok()) return false;
  unique_file out = open_image_file(fresh.path().c_str(), "wb");
  if (!out || std::fseek(finished, 0, SEEK_SET) != 0) return false;
  std::vector<uint8_t> block(32768);
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), finished);
    if (n == 0) break;
    if (std::fwrite(block.data(), 1, n, out.get()) != n) return false;
  }
  if (std::ferror(finished) || std::fclose(out.release()) != 0) return false;
  return fresh.commit();
}

}  // namespace

}  // namespace codrel

using namespace codrel;

extern "C" int32_t CodrelReplacePage(HGLOBAL dib, const char* path, int32_t page_number, int32_t ifd_offset,
                                     int32_t previous_ifd_offset, int32_t compression_type, int32_t quality,
                                     int32_t* new_ifd_offset) {
  return codrel::without_exceptions<int32_t>(codrel::result::kOutOfMemory, [&]() -> int32_t {
    int32_t ignored = 0;
    if (!new_ifd_offset) new_ifd_offset = &ignored;
    *new_ifd_offset = 0;
    DibInfoRecord info{};
    if (CodrelDibInfo(dib, &info) != 0) return result::kDibUnreadable;
    const int32_t type = resolve_type(compression_type, info.BitsPerPixel);
    if (type < 0) return result::kBadCompressionType;
    if (quality < 1 || quality > 100) quality = 75;
    if (page_number <= 0) return result::kNoSuchPage;
    if (CodrelTiffType(path) != 1) return result::kNotRecognised;

    unique_file target_file = open_image_file(path, "r+b");
    if (!target_file) return result::kNotRecognised;
    tiff_file target(target_file.get());
    if (!target.read_header(nullptr) || target.big_endian()) return result::kNotRecognised;
    tiff_page_location where;
    if (!locate_tiff_page(target, page_number, static_cast<uint32_t>(ifd_offset),
                          static_cast<uint32_t>(previous_ifd_offset), where))
      return result::kNoSuchPage;
    // The previous directory's link is written; a page whose directories share bytes
    // with the header, another directory or image data is not replaced.
    // A file of one page is rebuilt and nothing is appended to it.
    const bool single_page = where.pages_walked == 1;
    if (!directories_stand_alone(target, {where.offset, where.previous}, !single_page)) return result::kNoSuchPage;

    temp_path temp;
    if (temp.path().empty()) return result::kCannotCreate;
    int32_t rc = result::kSuccess;
    switch (type) {
      case 4: rc = write_tiff_g4(dib, temp.path().c_str()); break;
      case 6: rc = write_tiff_lzw(dib, temp.path().c_str()); break;
      default: rc = tifjar_save(dib, temp.path().c_str(), type, quality); break;
    }
    if (rc != result::kSuccess) return rc;

    unique_file new_file = open_image_file(temp.path().c_str(), "r+b");
    if (!new_file) return result::kTiffOpen;
    tiff_file fresh(new_file.get());
    uint32_t first = 0;
    tiff_raw_directory new_dir, old_dir;
    if (!fresh.read_header(&first) || fresh.big_endian() || !fresh.read_directory(first, new_dir))
      return result::kTiffOpen;
    if (!target.read_directory(where.offset, old_dir)) return result::kNoSuchPage;

    // The old page's descriptive entries that the new page lacks; offsets to
    // other directories (sub-directory tags, values of type IFD or IFD8) are dropped,
    // in place as in a rebuilt file, so the page reads the same either way.
    std::vector<tiff_raw_entry> carried;
    for (const tiff_raw_entry& e : old_dir.entries)
      if (!new_dir.find(e.tag) && !is_page_structure_tag(e.tag) && !holds_directory_offsets(e)) carried.push_back(e);
    auto merge = [&](tiff_raw_directory& into) {
      into.entries.insert(into.entries.end(), carried.begin(), carried.end());
      std::stable_sort(into.entries.begin(), into.entries.end(),
                       [](const tiff_raw_entry& a, const tiff_raw_entry& b) { return a.tag < b.tag; });
      into.next = old_dir.next;
    };

    if (single_page) {
      // Rebuild: the carried values go into the new file, which then takes the
      // target's place.
      for (tiff_raw_entry& e : carried) {
        if (!tiff_file::value_outside(e)) continue;
        uint32_t at = 0;
        if (!copy_tiff_bytes(target, target.get32(e.value), tiff_file::value_bytes(e), fresh, &at))
          return result::kCannotCreate;
        fresh.put32(e.value, at);
      }
      tiff_raw_directory merged = new_dir;
      merge(merged);
      merged.next = 0;  // the only page of the rebuilt file
      if (!fresh.append_directory(merged) || !fresh.write32(4, merged.offset)) return result::kCannotCreate;
      target_file.reset();
      if (std::fflush(new_file.get()) != 0 || !replace_whole_file(new_file.get(), path))
        return result::kCannotCreate;
      return result::kSuccess;
    }

    // In place: the new page's values and strips go to the end of the target.
    // A last directory whose next offset the file's end cuts off gets it
    // before anything is appended behind it.
    // From here a failure leaves the target as it was, its length included.
    tiff_edit_undo undo(target);
    if (!undo.ok() || !complete_chain_end(target)) return result::kCannotCreate;
    tiff_raw_directory merged = new_dir;
    // A failed copy is a failed write to the target (a full disk, mostly): memory
    // failures arrive as exceptions.
    if (!copy_page_data(fresh, target, merged)) return result::kCannotCreate;
    merge(merged);
    if (!target.append_directory(merged)) return result::kCannotCreate;
    bool linked = false;
    if (where.previous == 0) {
      linked = target.write32(4, merged.offset);
    } else {
      uint16_t count = 0;
      linked = target.read16(where.previous, count) &&
               target.write32(int64_t{where.previous} + 2 + 12 * int64_t{count}, merged.offset);
    }
    if (!linked || !undo.keep()) return result::kCannotCreate;
    *new_ifd_offset = static_cast<int32_t>(merged.offset);
    return result::kSuccess;
  });
}
