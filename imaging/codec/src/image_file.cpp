#include "image_file.h"

#include <string>

#include "win32/files.h"

namespace codrel {

unique_file open_image_file(const char* path, const char* mode) {
  if (!path || !*path) return nullptr;
  std::string host;
  if (path[0] == '/') {
    host = path;
  } else {
    DWORD error = 0;
    host = win32::HostPathOf(path, &error);
    if (host.empty()) return nullptr;
  }
  return unique_file(std::fopen(host.c_str(), mode));
}

}  // namespace codrel
