// DIB composition over hostile DIB blocks: stacking, drawing in copy and AND
// mode (through the graphics layer), scaling, rectangle fill and paste.
// Input: a little-endian 16-bit length of the first block, the first block,
// then the second block; the last four bytes of the input also choose the
// position, mode, scaling factor and colour.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codec/codrel.h"

namespace {

HGLOBAL block_of(const uint8_t* data, size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
  if (!h) return nullptr;
  if (size) {
    std::memcpy(GlobalLock(h), data, size);
    GlobalUnlock(h);
  }
  return h;
}

void release(HGLOBAL h) {
  if (h) GlobalFree(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const size_t first_size = std::min<size_t>(data[0] | data[1] << 8, size - 2);
  HGLOBAL first = block_of(data + 2, first_size);
  HGLOBAL second = block_of(data + 2 + first_size, size - 2 - first_size);
  const uint8_t* knobs = data + size - 4;
  const int32_t x = static_cast<int8_t>(knobs[0]), y = static_cast<int8_t>(knobs[1]);
  const bool and_mode = knobs[2] & 1;
  const float factor = 0.25f * static_cast<float>(1 + (knobs[2] >> 1) % 12);  // 0.25 .. 3
  const uint8_t colour[3] = {knobs[3], knobs[3], static_cast<uint8_t>(knobs[3] ^ (knobs[2] & 0x80))};

  release(CodrelCombineDib(first, second, nullptr));
  CodrelMergeDib(first, second, y, x, and_mode ? 1 : 0);
  DibInfoRecord info{};
  // Scaling is kept to pages the sanitizers can afford.
  if (CodrelDibInfo(first, &info) == 0 && int64_t{info.Width} * info.Height * factor * factor < (int64_t{1} << 24))
    release(CodrelScaleDib(first, factor));
  const int32_t rect[4] = {x & 0x3F, y & 0x3F, (x & 0x3F) + 1 + (knobs[3] & 0x3F), (y & 0x3F) + 1 + (knobs[2] & 0x3F)};
  CodrelSetDibRectangle(second, rect, colour);
  CodrelCopyDibInDib(first, second, x, y);
  release(first);
  release(second);
  return 0;
}
