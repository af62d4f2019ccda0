// The image readers of the PDF library: a JPEG file, a TIFF page or a GIF
// file made ready for a PDF image object, from the file's bytes in memory.
// JPEG files and single-strip Group 4 TIFF pages are carried as their own
// compressed bytes; every other page is decoded to samples without loss.
// Readers never read outside the bytes they are given.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace pdflib_detail {

// An allocator whose vectors leave the elements they grow by unset: the
// readers write every byte of a page, which need not be cleared first.
template <class T>
struct uninitialized_allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = uninitialized_allocator<U>;
  };
  uninitialized_allocator() noexcept = default;
  template <class U>
  uninitialized_allocator(const uninitialized_allocator<U>&) noexcept {}  // NOLINT: converting
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... A>
  void construct(U* at, A&&... values) {
    ::new (static_cast<void*>(at)) U(std::forward<A>(values)...);
  }
};
using byte_buffer = std::vector<uint8_t, uninitialized_allocator<uint8_t>>;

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
  byte_buffer bytes;             // the stream's contents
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
// `page` counts from 1.
bool read_tiff(byte_view file, int page, image_data& out);
bool read_gif(byte_view file, image_data& out);

// The pages of one TIFF file read one after another, as read_tiff reads
// them. The file stays open in libtiff between calls, so that the next page
// is one directory further on rather than a new opening and a walk along
// the chain. The bytes must outlive the object; a file of `size` bytes is
// read with pread from the descriptor set for each call (the same file
// each time; the caller may close it between calls).
class tiff_pages {
 public:
  explicit tiff_pages(byte_view file);
  explicit tiff_pages(uint64_t size);
  ~tiff_pages();
  tiff_pages(const tiff_pages&) = delete;
  tiff_pages& operator=(const tiff_pages&) = delete;
  void set_descriptor(int fd);
  bool read(int page, image_data& out);

 private:
  struct open_file;
  byte_view file_;
  bool from_descriptor_ = false;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::unique_ptr<open_file> open_;  // none before the first call and after a failed one
};

}  // namespace pdflib_detail
