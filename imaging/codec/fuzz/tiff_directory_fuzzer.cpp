// Codrel's TIFF directory reader: one page by number or by offset, the image
// information, and the walk along the IFD chain, over arbitrary bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../src/tiff_directory.h"

namespace {

// In the folder the run gives for temporary files (TMPDIR), /tmp without one.
const std::string& scratch_file() {
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/codrel_tiff_fuzz_" + std::to_string(::getpid()) + ".tif";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t page = data[0] % 5;  // 0: walk to the end
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;

  FILE* f = fopen(scratch_file().c_str(), "wb");
  if (!f) return 0;
  fwrite(bytes, 1, n, f);
  fclose(f);

  f = fopen(scratch_file().c_str(), "rb");
  if (!f) return 0;
  {
    codrel::tiff_field_presence p;
    codrel::tiff_directory d;
    codrel::read_tiff_directory(f, p, d, page, 0);
    codrel::free_tiff_directory(&d);
  }
  if (n >= 8) {
    codrel::tiff_field_presence p;
    codrel::tiff_directory d;
    uint32_t off;
    std::memcpy(&off, bytes + 4, 4);
    codrel::read_tiff_directory(f, p, d, 1, off ^ 0x5A);
  }
  fclose(f);

  ImageInfo info{};
  codrel::get_tiff_image_info(scratch_file().c_str(), page ? page : 1, 0, &info);
  int32_t* offsets = nullptr;
  int32_t complete = 0;
  const int32_t pages = codrel::walk_ifd_chain(scratch_file().c_str(), &offsets, 0, page ? page : INT32_MAX, &complete);
  if (pages > 0 && !complete)
    codrel::walk_ifd_chain(scratch_file().c_str(), &offsets, pages, INT32_MAX, &complete);
  for (int32_t k = 0; offsets && k < pages && k < 4; ++k) CodrelCheckPageOffset(scratch_file().c_str(), offsets[k]);
  free(offsets);
  return 0;
}
