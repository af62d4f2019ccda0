// Files named by Codrel's callers. A Windows path ("C:\scans\page.tif", or a
// relative one) resolves through the machine's drive map, matching names
// without regard to case; a host path ("/...") is used as it is.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace codrel {

struct file_closer {
  void operator()(FILE* f) const { std::fclose(f); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

// The host path of `path`; empty when the path is null or empty or does not resolve.
std::string host_path_of(const char* path);

// Opens `path` with fopen's `mode`; null when the path is null, does not
// resolve or the file cannot be opened.
unique_file open_image_file(const char* path, const char* mode);

}  // namespace codrel
