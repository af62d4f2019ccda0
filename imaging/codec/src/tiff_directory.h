// Codrel's own TIFF reader, front half: the header, the image file directory
// (IFD) of one page, its entries decoded into a directory record with the
// defaults filled in, the walk along the chain of IFDs that counts pages and
// collects their offsets, and the TIFF part of the image-information query.
//
// Every read goes through the primitives of tiff_stream, which carry a sticky
// 16-bit status: once a read fails, every later primitive returns the status
// at once and does nothing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/codrel.h"

namespace codrel {

// Reader status values.
namespace tiff_status {
constexpr int16_t kOk = 0;
constexpr int16_t kBadByteOrder = 2;     // neither "II" nor "MM"
constexpr int16_t kNoStripOffsets = 3;
constexpr int16_t kNoImageSize = 4;      // ImageWidth or ImageLength missing
constexpr int16_t kSeekFailed = 5;       // also: the page lies beyond the last IFD
constexpr int16_t kShortRead = 6;
constexpr int16_t kNoMemory = 8;
constexpr int16_t kNoEntries = 9;
constexpr int16_t kBadCompression = 13;
}  // namespace tiff_status

// TIFF field types.
namespace tiff_type {
constexpr uint16_t kByte = 1;
constexpr uint16_t kAscii = 2;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;
}  // namespace tiff_type

// What the reader stores, shared with the TIFF editors' account of what readers
// read. Entries of other types store nothing. Numbers (offsets, byte counts,
// sizes) come only from SHORT and LONG values: the record keeps no BYTE values,
// so a StripByteCounts of any other type (BYTE, SSHORT, SLONG, LONG8 ...) is no
// count at all, and each strip is read to the end of the file.
constexpr bool tiff_reader_stores_type(uint16_t type) { return type >= tiff_type::kByte && type <= tiff_type::kRational; }
constexpr bool tiff_reader_numbers_type(uint16_t type) { return type == tiff_type::kShort || type == tiff_type::kLong; }

// One row of the tag table: the tag, a mask of allowed types (bit n = type n),
// a fixed count (0 = any) and the tag's name.
struct tiff_tag_entry {
  uint32_t tag;
  uint32_t types;
  uint32_t count;
  char name[32];
};
extern const tiff_tag_entry tiff_tag_table[51];
// The table row of a tag; row 0 ("Null") for a tag the table does not hold.
const tiff_tag_entry& tiff_tag_lookup(uint32_t tag);

// A rational reduced by the greatest common divisor of its two parts.
struct tiff_rational {
  uint32_t numerator = 0;
  uint32_t denominator = 0;
};
uint32_t tiff_gcd(uint32_t a, uint32_t b);  // gcd(0, b) = b (1 when b is 0), gcd(a, 0) = a
tiff_rational tiff_reduce(uint32_t numerator, uint32_t denominator);

// The fields of one page's directory. Counted arrays are vectors (their size is
// the element count); strings are NUL-terminated through std::string.
struct tiff_directory {
  uint16_t byte_order = 0;
  uint16_t version = 0;
  uint32_t NewSubfileType = 0;
  int32_t SubfileType = 0;
  uint32_t ImageWidth = 0;
  uint32_t ImageLength = 0;
  std::vector<uint16_t> BitsPerSample;
  uint16_t Compression = 0;
  uint16_t PhotometricInterpretation = 0;
  uint16_t FillOrder = 0;
  std::string DocumentName, ImageDescription, Make, Model;
  std::vector<uint32_t> StripOffsets;
  uint16_t Orientation = 0;
  uint16_t SamplesPerPixel = 0;
  uint32_t RowsPerStrip = 0;
  std::vector<uint32_t> StripByteCounts;
  std::vector<uint16_t> MinSampleValue, MaxSampleValue;
  tiff_rational XResolution, YResolution;
  uint16_t PlanarConfiguration = 0;
  std::vector<uint32_t> FreeOffsets, FreeByteCounts;
  uint16_t GrayResponseUnit = 0;
  std::vector<uint16_t> GrayResponseCurve;
  uint32_t Group3Options = 0;
  uint32_t Group4Options = 0;
  uint16_t ResolutionUnit = 0;
  std::vector<uint16_t> PageNumber;
  uint16_t ColorResponseUnit = 0;
  std::vector<uint16_t> ColorResponseCurves;
  std::string Software, DateTime, Artist;
  uint16_t Predictor = 0;
  std::vector<tiff_rational> WhitePoint, PrimaryChromaticities;
  std::vector<uint16_t> ColorMap;
  uint16_t ExtraSamples = 0;
  uint32_t StripsPerImage = 0;
  uint32_t JpegIFOffset = 0;

  // BitsPerSample[0], or 1 when the array is empty.
  uint32_t bits_per_sample() const { return BitsPerSample.empty() ? 1u : BitsPerSample[0]; }
  // RowsPerStrip, read as ImageLength when 0 (no division by a zero strip height).
  uint32_t rows_per_strip() const { return RowsPerStrip ? RowsPerStrip : ImageLength; }
};

// Which directory fields a page has: 0 absent, 2 read from the file, 1 set by
// a default.
enum class tiff_field : int {
  NewSubfileType, SubfileType, ImageWidth, ImageLength, BitsPerSample, Compression,
  PhotometricInterpretation, FillOrder, DocumentName, ImageDescription, Make, Model,
  StripOffsets, Orientation, SamplesPerPixel, RowsPerStrip, StripByteCounts, MinSampleValue,
  MaxSampleValue, XResolution, YResolution, PlanarConfiguration, FreeOffsets, FreeByteCounts,
  GrayResponseUnit, GrayResponseCurve, Group3Options, Group4Options, ResolutionUnit, PageNumber,
  ColorResponseUnit, ColorResponseCurves, Software, DateTime, Artist, Predictor, WhitePoint,
  PrimaryChromaticities, ColorMap, ExtraSamples, StripsPerImage, JpegIFOffset,
  kCount
};
struct tiff_field_presence {
  int32_t value[static_cast<int>(tiff_field::kCount)] = {};
  int32_t& operator[](tiff_field f) { return value[static_cast<int>(f)]; }
  int32_t operator[](tiff_field f) const { return value[static_cast<int>(f)]; }
};

// The read primitives over an open file, with the file's byte order and size.
// Small reads are served from a window of the file read in one piece: the
// entries of an IFD and the values beside it cost one read of the file
// rather than a seek and a read each. A regular file without buffered output
// is read with pread, past the stream's buffer. The file's own position is
// therefore unspecified afterwards; its users seek before they read.
class tiff_stream {
 public:
  tiff_stream(FILE* file, int16_t& status);
  FILE* file() const { return file_; }
  int64_t file_size() const { return size_; }
  // The regular file's status, read when the stream was made; null for other files.
  const struct stat* file_status() const { return fd_ >= 0 ? &status_of_file_ : nullptr; }
  void set_big_endian(bool big) { big_endian_ = big; }
  bool big_endian() const { return big_endian_; }

  int16_t seek(int64_t offset);                  // status 5 on failure
  int16_t read(void* buffer, size_t n);          // status 6 when fewer arrive
  int16_t read_u16(uint16_t& v);
  int16_t read_u32(uint32_t& v);
  int16_t read_rational(tiff_rational& v);       // reduced
  // The bytes from `offset` to the end of the file (0 when the offset is past it).
  int64_t bytes_after(int64_t offset) const { return offset < size_ ? size_ - offset : 0; }

 private:
  static constexpr size_t kWindow = 4096;
  int16_t position_file();  // moves the file to position_; status 5 on failure
  size_t read_at(void* buffer, size_t n);  // from position_, without moving it

  FILE* file_;
  int16_t& status_;
  int fd_ = -1;  // the file's descriptor when pread serves
  struct stat status_of_file_ {};
  int64_t size_ = 0;
  bool big_endian_ = false;
  int64_t position_ = 0;       // where the next read starts
  int64_t window_start_ = 0;   // the file's bytes [window_start_, + window_length_)
  size_t window_length_ = 0;
  uint8_t window_[kWindow];
};

// Reads the directory of one page into the caller's records (which must be
// fresh). A nonzero `ifd_offset` names the IFD; otherwise `page_number`
// (1-based) selects the page along the chain. Returns a tiff_status value.
// A chain that comes back to an IFD already visited ends there.
int16_t read_tiff_directory(FILE* file, tiff_field_presence& presence, tiff_directory& directory,
                            int32_t page_number, uint32_t ifd_offset);

// Page walks keep the IFD offsets they find, per file, for later walks of the
// same file to resume from. At most kKeptIfdOffsets are kept over all files;
// kept_ifd_offsets() tells how many are kept now.
constexpr size_t kKeptIfdOffsets = size_t{1} << 18;
size_t kept_ifd_offsets();

// Fills the fields the file did not give, in a fixed order; returns a status.
int16_t set_tiff_defaults(tiff_field_presence& presence, tiff_directory& directory);

// Releases every array and string of the record; null is ignored.
void free_tiff_directory(tiff_directory* directory);

// Counts the IFDs of the file at `path`. With `offsets`, *offsets receives a
// heap array (malloc; the caller frees it with free) whose entry k is the IFD
// offset of page k + 1, entry 0 being 0 and entry count the last IFD's next
// offset; an earlier array and `start_page` resume a walk. `complete` is 0 only
// when the walk stopped at `max_pages` with a further IFD pending.
int32_t walk_ifd_chain(const char* path, int32_t** offsets, int32_t start_page, int32_t max_pages,
                       int32_t* complete);

// Width, Height, Compression, iColor, DPIX and DPIY of a TIFF page: 0 on
// success, 1 when the file cannot be opened or its directory not read.
int32_t get_tiff_image_info(const char* path, int32_t page_number, uint32_t ifd_offset, ImageInfo* info);

// Dots per inch of a resolution: numerator / denominator, 0 for a zero denominator.
int32_t tiff_resolution_dpi(const tiff_rational& r);

}  // namespace codrel
