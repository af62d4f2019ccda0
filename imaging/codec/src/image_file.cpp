#include "image_file.h"

#include <string>

#include "win32/files.h"

namespace codrel {

std::string host_path_of(const char* path) {
  if (!path || !*path) return {};
  if (path[0] == '/') return path;
  DWORD error = 0;
  return win32::HostPathOf(path, &error);
}

unique_file open_image_file(const char* path, const char* mode) {
  const std::string host = host_path_of(path);
  if (host.empty()) return nullptr;
  return unique_file(std::fopen(host.c_str(), mode));
}

}  // namespace codrel
