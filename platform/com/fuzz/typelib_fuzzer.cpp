// The type-library reader on arbitrary bytes: it must refuse or accept them without reading
// outside them, and what it accepts must read back the same after writing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "com/typelib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto lib = com::parse_type_library(bytes);
  if (!lib) return 0;
  // Texts with line breaks do not survive a write; the rest must.
  for (const std::string* s : {&lib->name, &lib->doc, &lib->help_file})
    if (s->find_first_of("\r\n") != std::string::npos) return 0;
  for (const com::TypeText& t : lib->types) {
    if (t.doc.find_first_of("\r\n") != std::string::npos) return 0;
    for (const auto& [name, flags] : t.implemented)
      if (name.find_first_of("\r\n") != std::string::npos) return 0;
  }
  const auto again = com::parse_type_library(com::format_type_library(*lib));
  if (!again || !(again->libid == lib->libid) || again->major != lib->major || again->minor != lib->minor ||
      again->lcid != lib->lcid || again->syskind != lib->syskind || again->name != lib->name || again->doc != lib->doc ||
      again->help_file != lib->help_file || again->types.size() != lib->types.size())
    std::abort();
  for (size_t i = 0; i < lib->types.size(); ++i) {
    const com::TypeText &a = lib->types[i], &b = again->types[i];
    if (a.kind != b.kind || !(a.guid == b.guid) || a.name != b.name || a.doc != b.doc || a.flags != b.flags ||
        a.implemented != b.implemented)
      std::abort();
  }
  return 0;
}
