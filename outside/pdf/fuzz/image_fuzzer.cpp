// The PDF library's image readers over arbitrary bytes: the first byte
// picks the reader and the TIFF page, the rest is the file.
#include <cstdint>
#include <vector>

#include "image_readers.h"

using namespace pdflib_detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<uint8_t> file(data + 1, data + size);
  image_data out;
  bool ok = false;
  switch (data[0] % 3) {
    case 0: ok = read_tiff(file, data[0] / 3 % 4 + 1, out); break;
    case 1: ok = read_jpeg(file, out); break;
    default: ok = read_gif(file, out); break;
  }
  if (ok) {
    // What a reader accepts is whole: the stream holds what its size says.
    uint64_t expected = 0;
    if (out.coding == image_coding::raw) {
      const uint64_t components = out.colors == image_colors::rgb ? 3 : out.colors == image_colors::cmyk ? 4 : 1;
      expected = (uint64_t{out.width} * components * out.bits + 7) / 8 * out.height;
      if (out.bytes.size() != expected) __builtin_trap();
    } else if (out.bytes.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
