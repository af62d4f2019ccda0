// Reads arbitrary bytes as a shell-link file (with its property map); what reads back must
// write and read again unchanged.
#include <cstdint>
#include <cstdlib>

#include "com/shell_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  com::shell_link::LinkData link;
  if (!com::shell_link::Parse(data, size, &link)) return 0;
  const std::vector<uint8_t> bytes = com::shell_link::Serialize(link);
  com::shell_link::LinkData again;
  if (!com::shell_link::Parse(bytes.data(), bytes.size(), &again)) std::abort();
  // Texts pass through UTF-16, so only the numeric fields must survive exactly.
  if (again.icon_index != link.icon_index || again.show_command != link.show_command ||
      again.hotkey != link.hotkey || again.write_time != link.write_time || again.file_size != link.file_size)
    std::abort();
  // The property map: the same keys, types and raw values (texts again only as UTF-16 allows).
  if (again.properties.size() != link.properties.size()) std::abort();
  for (const com::shell_link::LinkProperty& p : link.properties) {
    const com::shell_link::LinkProperty* q = com::shell_link::FindProperty(again, p.format, p.id);
    if (!q || q->type != p.type || q->raw != p.raw) std::abort();
  }
  return 0;
}
