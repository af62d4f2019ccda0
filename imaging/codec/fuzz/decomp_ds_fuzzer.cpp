// CodrelDecompDsData with the page size from the input: width and height
// from the first four bytes, the Group 4 data after them.
#include <cstdint>
#include <vector>

#include "codec/codrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t width = (data[0] | data[1] << 8) % 5000 - 2;  // a few invalid sizes too
  const int32_t height = (data[2] | data[3] << 8) % 600 - 1;
  std::vector<uint8_t> buffer(data + 4, data + size);
  HGLOBAL dib = CodrelDecompDsData(buffer.empty() ? nullptr : buffer.data(), static_cast<int32_t>(buffer.size()),
                                   width, height, data[0]);
  if (dib) GlobalFree(dib);
  return 0;
}
