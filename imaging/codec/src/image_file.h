// Files named by Codrel's callers. A Windows path ("C:\scans\page.tif", or a
// relative one) resolves through the machine's drive map, matching names
// without regard to case; a host path ("/...") names the file its text spells in
// the ANSI code page (win32::HostPathOfName, the one conversion of every name).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

// Opens the host path `host` with fopen's `mode`. A mode that writes opens
// where the name leads inside the machine, never through a link met on the
// way, and never writes a file with other names in place.
unique_file open_host_file(const std::string& host, const char* mode);

// Reads `n` bytes at `offset` of a descriptor with pread, going on after
// interruptions and short reads; returns the bytes read (fewer at the end of
// the file or on an error, with errno telling which).
size_t pread_all(int fd, void* buffer, size_t n, int64_t offset);

// Reads up to `n` bytes at `offset` of an open file: with pread when the
// stream has a descriptor that takes it (a regular file: one call, no seek),
// else by seeking the stream and reading. Returns the bytes read, 0 when the
// offset cannot be reached.
size_t read_file_at(FILE* file, int64_t offset, void* buffer, size_t n);

// Serves ranges of an open file that a reader takes one after the other (the
// strips of a page): a range that starts where the previous one ended is read
// with what follows it, up to `ahead` bytes, so that the next ranges cost no
// read; any other range is read as asked.
class file_ranges {
 public:
  explicit file_ranges(FILE* file, size_t ahead = size_t{128} << 10) : file_(file), ahead_(ahead) {}
  // The bytes [offset, offset + n) as far as the file holds them: their start,
  // with `got` set to their count; null when no memory is left.
  const uint8_t* bytes(int64_t offset, size_t n, size_t& got);

 private:
  FILE* file_;
  size_t ahead_;
  std::vector<uint8_t> buffer_;
  int64_t start_ = 0;       // the file offset of buffer_[0]
  size_t length_ = 0;       // bytes of buffer_ read
  int64_t last_end_ = -1;   // where the previous range ended
};

}  // namespace codrel
