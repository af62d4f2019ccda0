// Raw access to TIFF files for the writers and editors: numbers in the file's
// byte order at given positions, the end of the file, and image file
// directories (IFDs) held as their entries, exactly as stored. Every count
// and size that comes from a file is computed in 64 bits and bounded by the
// file before anything is read or allocated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "image_file.h"

namespace codrel {

// TIFF tags the writers and editors name.
namespace tiff_tag {
constexpr uint16_t kNewSubfileType = 254;
constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kPhotometric = 262;
constexpr uint16_t kThreshholding = 263;
constexpr uint16_t kDocumentName = 269;
constexpr uint16_t kFillOrder = 266;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kOrientation = 274;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kXResolution = 282;
constexpr uint16_t kYResolution = 283;
constexpr uint16_t kPlanarConfiguration = 284;
constexpr uint16_t kGroup3Options = 292;
constexpr uint16_t kT6Options = 293;
constexpr uint16_t kResolutionUnit = 296;
constexpr uint16_t kSoftware = 305;
constexpr uint16_t kDateTime = 306;
constexpr uint16_t kSubIFDs = 330;
constexpr uint16_t kJpegIFOffset = 513;
constexpr uint16_t kJpegIFByteCount = 514;
constexpr uint16_t kJpegQTables = 519;
constexpr uint16_t kJpegDCTables = 520;
constexpr uint16_t kJpegACTables = 521;
constexpr uint16_t kAnnotations = 32932;
constexpr uint16_t kExifIFD = 34665;
constexpr uint16_t kGpsIFD = 34853;
constexpr uint16_t kInteroperabilityIFD = 40965;
}  // namespace tiff_tag

// Bytes of one value of a TIFF type: 1, 2, 4 or 8 (IFD 4, the 64-bit types 8);
// 0 for an unknown type.
uint32_t tiff_type_size(uint16_t type);

// True for the tags whose single value is the offset of another directory
// (SubIFDs, Exif, GPS, Interoperability): such a value means nothing once the
// page is copied to another file, so copies leave these tags out.
bool is_sub_directory_tag(uint16_t tag);

// One 12-byte directory entry as stored; `value` holds the four bytes of the
// value field in the file's byte order.
struct tiff_raw_entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint8_t value[4] = {};
};

// True for an entry whose values are offsets of other directories: a sub-directory
// tag, or any tag of type IFD or IFD8. Copies of a page leave such entries out.
bool holds_directory_offsets(const tiff_raw_entry& e);

// A directory as stored: where it is, its entries and its next offset.
struct tiff_raw_directory {
  uint32_t offset = 0;
  std::vector<tiff_raw_entry> entries;
  uint32_t next = 0;
  // The entry of `tag`, or null.
  tiff_raw_entry* find(uint16_t tag);
  const tiff_raw_entry* find(uint16_t tag) const;
};

class tiff_edit_undo;

// An open TIFF file with its byte order. The file belongs to the caller.
class tiff_file {
 public:
  explicit tiff_file(FILE* f, bool big_endian = false) : f_(f), big_(big_endian) {}
  FILE* file() const { return f_; }
  bool big_endian() const { return big_; }
  void set_big_endian(bool big) { big_ = big; }

  // The size of the file; -1 when it cannot be found.
  int64_t size() const;
  bool read_at(int64_t offset, void* buffer, size_t n) const;
  bool write_at(int64_t offset, const void* buffer, size_t n) const;
  // Writes at the end of the file; *where receives the position, which must
  // stay below 4 GiB (TIFF offsets are 32-bit).
  bool append(const void* buffer, size_t n, uint32_t* where) const;
  bool read16(int64_t offset, uint16_t& v) const;
  bool read32(int64_t offset, uint32_t& v) const;
  bool write16(int64_t offset, uint16_t v) const;
  bool write32(int64_t offset, uint32_t v) const;

  // Numbers in this file's byte order from and into byte buffers.
  uint16_t get16(const uint8_t* p) const;
  uint32_t get32(const uint8_t* p) const;
  void put16(uint8_t* p, uint16_t v) const;
  void put32(uint8_t* p, uint32_t v) const;

  // Reads the signature ("II" or "MM" and 42 in that order), sets the byte
  // order and gives the first directory's offset; false for no TIFF.
  bool read_header(uint32_t* first_ifd);

  // Reads the directory at `offset`: false when its entry count or entries
  // lie beyond the end of the file, or it has no entries.
  bool read_directory(uint32_t offset, tiff_raw_directory& d) const;
  // The directory as stored: entry count, entries and next offset.
  std::vector<uint8_t> encode_directory(const tiff_raw_directory& d) const;
  // Rewrites the directory at d.offset.
  bool write_directory(const tiff_raw_directory& d) const;
  // Writes the directory at the end of the file and sets d.offset.
  bool append_directory(tiff_raw_directory& d) const;

  // The value field as one number of the entry's type (BYTE, SHORT or LONG).
  uint32_t entry_number(const tiff_raw_entry& e) const;
  // Sets the value field to one number of the entry's type.
  void set_entry_number(tiff_raw_entry& e, uint32_t v) const;
  // The bytes of the entry's values: count x size, 64-bit; -1 for an unknown type.
  static int64_t value_bytes(const tiff_raw_entry& e);
  // True when the values lie outside the entry (more than 4 bytes).
  static bool value_outside(const tiff_raw_entry& e) { return value_bytes(e) > 4; }
  // Reads the entry's values (from the value field or from the file),
  // bounded by the file; false when they lie beyond its end.
  bool read_values(const tiff_raw_entry& e, std::vector<uint8_t>& out) const;
  // Element `i` of a SHORT or LONG array held in `bytes`.
  uint32_t element(const std::vector<uint8_t>& bytes, uint16_t type, size_t i) const;

 private:
  friend class tiff_edit_undo;
  FILE* f_;
  bool big_;
  mutable tiff_edit_undo* undo_ = nullptr;
};

// Puts a file back as it was when an edit of it fails. While it lives, every write
// through the tiff_file first saves the bytes it replaces below the file's length at
// the start; unless keep() was called, the end of its life drops what is still
// buffered, cuts the file back to that length (whatever was appended goes) and
// writes the saved bytes back, last first. An edit opens one before its first
// write and calls keep() when the edit is done; every failure path then leaves the
// file byte for byte, its length included.
class tiff_edit_undo {
 public:
  explicit tiff_edit_undo(const tiff_file& file);
  ~tiff_edit_undo();
  tiff_edit_undo(const tiff_edit_undo&) = delete;
  tiff_edit_undo& operator=(const tiff_edit_undo&) = delete;
  // False when the file's length could not be found: nothing may be written then.
  bool ok() const { return length_ >= 0; }
  // Flushes what is written; true when that succeeded and the edit stays.
  bool keep();

 private:
  friend class tiff_file;
  bool save(int64_t offset, size_t n);
  void restore();
  const tiff_file& file_;
  int64_t length_;
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> saved_;
  bool kept_ = false;
};

// Where a page's directory is and what links to it.
struct tiff_page_location {
  uint32_t offset = 0;    // the page's directory
  uint32_t previous = 0;  // the previous page's directory; 0 for page 1 (the header links it)
  int32_t pages_walked = 0;  // pages counted when the chain was walked; 0 when the hints served
};

// Finds page `page_number` (1-based) of the open file by walking the chain from
// the header, counting at most page_number + 2 pages. The caller's hints
// (`ifd_offset`, `previous_ifd_offset`, 0 when unknown; a previous offset of
// 0 for page 2 means the first directory) serve only when they name the page
// and the page before it that the walk found; the page the walk found is the one
// edited in every case. False when there is no such page.
bool locate_tiff_page(const tiff_file& file, int32_t page_number, uint32_t ifd_offset, uint32_t previous_ifd_offset,
                      tiff_page_location& out);

// True when each directory named (0 names the header) shares no byte with anything
// a reader of any page or sub-image reads, besides itself as its page's directory:
// the header, every directory of the chain and every directory reached from one
// (SubIFDs, Exif, GPS, Interoperability, values of type IFD or IFD8) with their
// chains, every value stored outside its entry, the strips and tiles (offsets and
// counts of any integer type; an uncompressed one as far as its rows need whatever
// its count says; one without a usable count to the file's end), the old-style JPEG
// interchange stream (without a length, to the file's end unless it is the first
// strip) and its tables. With `appends`, also false when a reader looks for bytes
// past the file's end outside a directory of the chain: what is appended would be
// read there. False for a chain from the header that comes back on itself or holds
// more directories than the file can. An editor writes into a directory or the
// header only then, and appends only then.
bool directories_stand_alone(const tiff_file& file, std::initializer_list<uint32_t> offsets, bool appends = true);

// Walks the chain from the header and, when the file's end cuts off the next
// offset of its last directory (the entries are whole but the 4 bytes after
// them are missing or short), writes that offset as 0. Whatever is appended
// afterwards then begins behind the directory instead of being read as its
// next offset. A chain that comes back on itself is walked once round. False
// only when the missing bytes cannot be written.
bool complete_chain_end(const tiff_file& file);

// The bytes a JPEG decoder reads of the old-style JPEG stream at `at`: its marker
// segments and scan data to past its end marker, or to the end of the file without
// one; -1 when no stream starts there (no start marker).
int64_t jpeg_stream_bytes(const tiff_file& file, int64_t at);

// Copies `length` bytes from `from` at `offset` to the end of `to` through a
// buffer of `block` bytes; *where receives their new position. False when the
// source bytes run past the end of their file or a write fails.
bool copy_tiff_bytes(const tiff_file& from, int64_t offset, int64_t length, const tiff_file& to, uint32_t* where,
                     size_t block = 32000);

// Copies the values outside the page's directory `dir` of `from` (except
// the strip arrays), its strips and its old-style JPEG interchange and tables
// to the end of `to`, pointing the entries at the copies. Entries holding
// offsets of other directories are left out. False on any failure.
bool copy_page_data(const tiff_file& from, const tiff_file& to, tiff_raw_directory& dir);

// A new, empty temporary file with the prefix "qx_" in the system's
// temporary folder (GetTempFileNameA); its Windows path, or empty on failure.
std::string make_temp_file();
// Deletes a file named by a Windows or host path; a missing file is no error.
void delete_file(const std::string& path);

}  // namespace codrel
