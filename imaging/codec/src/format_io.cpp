// File and DIB helpers shared by the readers of the simple formats.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "global_lock.h"
#include "simple_formats.h"

namespace codrel {

// Measures by seeking to the end and then rewinds, so a caller such as read_gif goes on reading
// from offset 0. A failed ftell comes back as its own -1.
int64_t file_size_of(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(f);
  if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return size;
}

// Clamps the length to what the file holds: offset 90 in a 100-byte file with most 20 gives 10
// bytes, and offset 100 succeeds with an empty vector.
bool read_file_part(FILE* f, int64_t offset, int64_t most, std::vector<uint8_t>* out) {
  out->clear();
  if (std::fseek(f, 0, SEEK_END) != 0) return false;
  const int64_t size = std::ftell(f);
  if (size < 0 || offset < 0 || offset > size || most < 0) return false;
  const int64_t n = std::min(size - offset, most);
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
  out->resize(static_cast<size_t>(n));
  return std::fread(out->data(), 1, out->size(), f) == out->size();
}

void remove_partial_file(const std::string& host) {
  struct stat st;
  if (::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(host.c_str());
}

dib_filler::dib_filler(int64_t width, int64_t height, int32_t bits_per_pixel, int32_t dpi_x,
                       int32_t dpi_y) {
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return;
  // Refused before any allocation when the rows alone pass the DIB limit.
  if (bytes_per_row(width, bits_per_pixel) * height > kMaxDibBytes) return;
  dib_ = CodrelMakeDib(static_cast<int32_t>(width), static_cast<int32_t>(height), bits_per_pixel,
                       dpi_x, dpi_y);
  if (!dib_) return;
  DibInfoRecord info;
  if (CodrelDibInfo(dib_, &info) != 0) return;
  auto* base = static_cast<uint8_t*>(GlobalLock(dib_));
  if (!base) return;
  stride_ = info.BytesPerRow;
  // Rows are stored bottom up, so the first display row is the last in memory: with Height 3 and a
  // stride of 8 it starts 16 bytes past the bits. A non-null top_ also marks the block as locked.
  top_ = base + info.BitsOffset + int64_t{info.Height - 1} * stride_;
}

dib_filler::~dib_filler() {
  if (!dib_) return;
  if (top_) GlobalUnlock(dib_);
  GlobalFree(dib_);
}

HGLOBAL dib_filler::release() {
  HGLOBAL d = release_locked();
  if (d) GlobalUnlock(d);
  return d;
}

// Clearing both members passes the block and its lock to the caller and leaves the destructor
// nothing to free.
HGLOBAL dib_filler::release_locked() {
  if (!top_) return nullptr;
  HGLOBAL d = dib_;
  dib_ = nullptr;
  top_ = nullptr;
  return d;
}

}  // namespace codrel
