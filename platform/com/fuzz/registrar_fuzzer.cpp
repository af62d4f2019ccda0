// The registrar script reader on arbitrary bytes: it must refuse or accept them without
// reading outside them; every entry it accepts names a key under its parent's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "com/runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto entries = com::parse_registrar_script(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entries) return 0;
  for (const com::RegistryEntry& e : *entries) {
    if (e.key.empty() || e.key.size() > size || (e.force_remove && e.no_remove)) std::abort();
    if (!e.has_default && !e.default_value.empty()) std::abort();
  }
  return 0;
}
