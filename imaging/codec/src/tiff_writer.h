// Codrel's own single-page TIFF writers (Group 4, uncompressed, LZW and
// old-style JPEG around a finished JPEG file), their shared file layout and
// directory writer, and the page append that builds multi-page files.
//
// Layout of every file written here: the 8-byte "II" header, the strips from
// the top of the image, the values that do not fit their entries in tag
// order, then the directory. Nothing is padded to even offsets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/codrel.h"
#include "tiff_edit.h"

namespace codrel {

// The product texts in the Software tag.
inline constexpr const char* kWriterSoftware = "Ardex Compression Version 1.1";
inline constexpr const char* kOldJpegSoftware = "Quintrel Inc. Compression Software, version 2.5";

// What the directory writer needs to know of one page.
struct tiff_page_layout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits_per_pixel = 0;
  int32_t dpi_x = 0;
  int32_t dpi_y = 0;
  uint16_t photometric = 0;
  uint32_t rows_per_strip = 0;
  uint16_t compression = 1;
  bool has_t6_options = false;  // tag 293 (Group 4 files)
  uint32_t t6_options = 0;
  std::vector<uint32_t> strip_offsets;
  std::vector<uint32_t> strip_byte_counts;
  std::string software;
  std::string date_time;
  bool has_jpeg_if_offset = false;  // tag 513 (old-style JPEG files)
  uint32_t jpeg_if_offset = 0;
  // Old-style JPEG files also name their process (tag 512, 1 baseline) and,
  // for colour, the stream's chroma subsampling (tag 530; 0 writes none).
  uint16_t jpeg_proc = 0;
  uint16_t ycbcr_subsampling[2] = {0, 0};
};

// Rows per strip and the strip count of a DIB, from its DPIX and height.
struct strip_plan {
  uint32_t rows_per_strip = 0;
  uint32_t strips = 0;
};
strip_plan plan_strips(int32_t dpi_x, int32_t height);

// The local time as asctime gives it, without its line feed (24 characters).
std::string tiff_date_time_text();

// Appends the directory of `page` (and its outside values before it) to the
// file and writes the directory's offset at `link_offset`. False on a write
// failure.
bool write_tiff_directory(FILE* file, const tiff_page_layout& page, int64_t link_offset);

// The writers: 0, 22001 (DIB unreadable), 22002 (memory), 22003 (file cannot
// be created or written), 22004 (Group 4 coding failed), 22006 (the JPEG file
// cannot be read, old-style JPEG only).
int32_t write_tiff_g4(HGLOBAL dib, const char* path);
int32_t write_tiff_raw(HGLOBAL dib, const char* path);
int32_t write_tiff_lzw(HGLOBAL dib, const char* path);
int32_t write_tiff_old_jpeg(HGLOBAL dib, const char* jpeg_path, const char* path);

// Group 4 (T.6) coding of `rows` packed rows of `width` pixels, 1 bits black,
// starting from an all-white reference line; appends the code and the end of
// facsimile block, padded to a byte, to `out`.
void encode_g4_rows(const uint8_t* top_row, int64_t row_step, uint32_t rows, uint32_t width,
                    std::vector<uint8_t>& out);

// TIFF LZW coding of one strip: Clear first, EndOfInformation last, codes of
// 9 to 12 bits packed from the most significant bit. `sink` receives the
// coded bytes whenever more than `flush_at` are pending and at the end.
class tiff_lzw_encoder {
 public:
  using sink_fn = bool (*)(void* context, const uint8_t* bytes, size_t n);
  tiff_lzw_encoder(sink_fn sink, void* context, size_t flush_at);
  void begin_strip();
  bool encode(const uint8_t* bytes, size_t n);
  bool end_strip();

 private:
  struct slot {
    int64_t hash;
    uint16_t code;
  };
  static constexpr int kHashSize = 9001;
  void clear_table();
  void put_code(uint32_t code);
  bool flush(bool all);

  sink_fn sink_;
  void* context_;
  size_t flush_at_;
  std::vector<slot> table_;
  std::vector<uint8_t> pending_;
  uint32_t old_code_ = 0;
  bool have_old_ = false;
  uint32_t free_ent_ = 0;
  uint32_t nbits_ = 9;
  uint32_t max_code_ = 0;
  uint64_t next_data_ = 0;
  uint32_t next_bits_ = 0;
  int64_t in_count_ = 0;
  int64_t out_count_ = 0;
  int64_t checkpoint_ = 0;
  int64_t ratio_ = 0;
  bool ok_ = true;
};

// Page append: copies page `source_page` of the TIFF file `source` into
// `target` at `position` (0 after the last page, 1 before the first, n so
// that it becomes page n), creating the target when it does not exist.
// 0 or 11001, 11002, 11005, 11006, 11007, 11008, 11009.
int32_t append_tiff_page(const char* source, int32_t source_page, const char* target, int32_t position);

// The directory of page `page` (1-based; 0 = the last page) of the open file,
// whose byte order `file` carries; false when there is no such page. At most
// 32,767 links are followed.
bool read_page_directory(const tiff_file& file, int32_t page, tiff_raw_directory& out);

}  // namespace codrel
