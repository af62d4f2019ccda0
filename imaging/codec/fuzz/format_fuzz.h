// One fuzz input as an image file: the format's own reader and information
// reader run on it, then the entry points, which dispatch by the file's type.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/codrel.h"
#include "../src/simple_formats.h"

namespace codrel_fuzz {

// A file of the fuzz input, named once per process, in the folder the run gives
// for temporary files (TMPDIR), /tmp without one.
inline const std::string& input_file(const char* extension) {
  static const std::string name = [extension] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/codrel_fuzz_" + std::to_string(::getpid()) + extension;
  }();
  return name;
}

inline bool write_input(const std::string& file, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

inline void free_dib(HGLOBAL dib) {
  if (dib) GlobalFree(dib);
}

// Runs the entry points on the file: a DIB when it decodes, the information record.
inline void through_entry_points(const std::string& file) {
  free_dib(QxDecompImage(file.c_str(), 1, 0));
  ImageInfo info;
  CodrelGetImageInfo(file.c_str(), 1, 0, &info);
}

}  // namespace codrel_fuzz
