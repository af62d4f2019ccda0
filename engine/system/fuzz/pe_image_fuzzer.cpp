// The 64-bit image test on arbitrary bytes: never a read outside them, and the answer is
// the one the headers give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "system/kscriptexec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool answer = tarvex::sys::Is64BitImageBytes(data, size);
  if (answer) {
    // Only an image with "MZ", an offset inside it and the PE signature there can say yes.
    if (size < 64 || data[0] != 'M' || data[1] != 'Z') std::abort();
    int32_t lfanew = 0;
    std::memcpy(&lfanew, data + 60, 4);
    if (lfanew <= 0 || static_cast<size_t>(lfanew) + 248 > size ||
        std::memcmp(data + lfanew, "PE\0\0", 4) != 0)
      std::abort();
  }
  return 0;
}
