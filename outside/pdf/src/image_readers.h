// The image readers of the PDF library: a JPEG file, a TIFF page or a GIF
// file made ready for a PDF image object, from the file's bytes in memory.
// JPEG files and single-strip Group 4 TIFF pages are carried as their own
// compressed bytes; every other page is decoded to samples without loss.
// Readers never read outside the bytes they are given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pdflib_detail {

enum class image_coding {
  raw,   // uncompressed samples, rows top first, each row padded to a byte
  dct,   // the JPEG file's bytes (DCTDecode)
  g4,    // Group 4 data, most significant bit first (CCITTFaxDecode, K -1)
};

enum class image_colors { gray, rgb, cmyk };

struct image_data {
  image_coding coding = image_coding::raw;
  image_colors colors = image_colors::gray;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 8;             // bits per component: 1 or 8
  bool black_is_1 = false;       // Group 4 only
  bool invert_cmyk = false;      // JPEG only: an Adobe CMYK file stores inverted values
  double resx = 0, resy = 0;     // dots per inch; 0 when the file gives none
  std::vector<uint8_t> bytes;    // the stream's contents
};

// The bytes of a file as the readers see them (held by the caller, e.g. a
// mapped file or a vector).
class byte_view {
 public:
  byte_view(const std::vector<uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}  // NOLINT: implicit
  byte_view(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint8_t operator[](size_t i) const { return data_[i]; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// The largest number of pixels a decoded page may have (about a 600-dpi
// A3 page); larger pages are refused rather than allocated.
inline constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 27;

// Each reader fills `out` and returns true, or returns false for input it
// cannot read (damaged, cut short, unsupported); `out` is then unspecified.
bool read_jpeg(byte_view file, image_data& out);
// `page` counts from 1. `directory_offsets`, when given, holds the offsets
// of the file's first directories as earlier calls on the same bytes found
// them (empty at first): a later page is reached from the nearest one known
// instead of walking the whole chain again, and the walk adds what it finds.
bool read_tiff(byte_view file, int page, image_data& out, std::vector<uint64_t>* directory_offsets = nullptr);
bool read_gif(byte_view file, image_data& out);

}  // namespace pdflib_detail
