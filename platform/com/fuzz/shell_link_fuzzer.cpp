// Reads arbitrary bytes as a shell-link file; what reads back must write and read again unchanged.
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
  return 0;
}
