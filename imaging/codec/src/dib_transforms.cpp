// DIB transforms: each returns a new DIB and leaves its input unchanged.
#include "codec/codrel.h"
#include "global_lock.h"
#include "export_guard.h"

using namespace codrel;

// Inverts the pixel bytes of a fresh CodrelCopyDib copy, row padding included. Header and palette
// stay as they are, so an indexed pixel gets the complementary index: 3 becomes 12 at 4 bits.
extern "C" HGLOBAL CodrelInvertDib(HGLOBAL dib) {
  return codrel::without_exceptions<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    owned_global copy(CodrelCopyDib(dib));
    if (!copy.get()) return nullptr;
    DibInfoRecord info;
    if (CodrelDibInfo(copy.get(), &info) != 0) return nullptr;
    {
      global_lock lock(copy.get());
      if (!lock) return nullptr;
      uint8_t* bits = lock.bytes() + info.BitsOffset;
      const int64_t n = int64_t{info.Height} * info.BytesPerRow;
      for (int64_t i = 0; i < n; ++i) bits[i] = static_cast<uint8_t>(~bits[i]);
    }
    return copy.release();
  });
}
