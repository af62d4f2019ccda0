// The readers of library files on arbitrary bytes: the ELF section finder, the resource
// section reader and the version block walk (as GetFileVersionInfoA and VerQueryValueA read
// an installed library). They must refuse or accept without reading outside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
        // A version block: walked as VerQueryValueA walks it, within its own length.
        std::vector<uint8_t> block(e.data, e.data + e.size);
        const size_t claimed = static_cast<size_t>(block[0] | (block[1] << 8));
        if (claimed > block.size()) continue;  // the reader bounds such blocks first
        void* value = nullptr;
        UINT length = 0;
        for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904B0\\FileVersion"})
          if (VerQueryValueA(block.data(), path, &value, &length) &&
              (static_cast<uint8_t*>(value) < block.data() || static_cast<uint8_t*>(value) + length > block.data() + claimed))
            std::abort();
      }
    }
  }
  return 0;
}
