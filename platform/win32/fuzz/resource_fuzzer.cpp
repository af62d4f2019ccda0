// The readers of library files on arbitrary bytes: the ELF section finder, the resource
// section reader and the version block walk (as GetFileVersionInfoA and VerQueryValueA read
// an installed library). They must refuse or accept without reading outside the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32/resource.h"
#include "win32/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  // The bytes as a whole library file, and as a resource section by themselves.
  if (auto section = win32::FindElfSection(file, win32::kResourceSection)) {
    if (section->offset + section->size > size) std::abort();
    win32::ParseResourceSection(file.data() + section->offset, section->size);
  }
  if (auto entries = win32::ParseResourceSection(data, size)) {
    for (const win32::LibraryResource& e : *entries) {
      if (e.data < data || e.data + e.size > data + size) std::abort();
      if (e.type == "#16" && e.size >= 6) {
        // A version block, laid out as GetFileVersionInfoA leaves it (the block, at its
        // length rounded up to 4 the mark "FE2X", then room for ANSI text twice the block's
        // length), walked as VerQueryValueA walks it: every answer stays in that buffer.
        const size_t claimed = static_cast<size_t>(e.data[0] | (e.data[1] << 8));
        if (claimed < 6 || claimed > e.size) continue;  // the reader bounds such blocks first
        const size_t room = ((claimed + 3) & ~size_t{3}) + 4;
        std::vector<uint8_t> block(room + 2 * claimed, 0);
        std::copy(e.data, e.data + claimed, block.begin());
        std::memcpy(block.data() + room - 4, "FE2X", 4);
        void* value = nullptr;
        UINT length = 0;
        for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904B0\\FileVersion",
                                 "\\StringFileInfo\\040904B0\\FileDescription"}) {
          if (VerQueryValueA(block.data(), path, &value, &length) &&
              (static_cast<uint8_t*>(value) < block.data() || static_cast<uint8_t*>(value) + length > block.data() + block.size()))
            std::abort();
          const std::u16string wide(path, path + std::strlen(path));
          if (VerQueryValueW(block.data(), wide.c_str(), &value, &length) &&
              (static_cast<uint8_t*>(value) < block.data() || static_cast<uint8_t*>(value) + length > block.data() + claimed))
            std::abort();
        }
      }
    }
  }
  return 0;
}
