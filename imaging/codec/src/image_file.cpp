#include "image_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <new>
#include <string>

#include "machine/paths.h"
#include "win32/crt.h"
#include "win32/files.h"

namespace codrel {

std::string host_path_of(const char* path) {
  DWORD error = 0;
  return win32::HostPathOfName(path, &error);
}

unique_file open_image_file(const char* path, const char* mode) {
  const std::string host = host_path_of(path);
  if (host.empty()) return nullptr;
  return open_host_file(host, mode);
}

// Never inlined: the symbol guard (scripts/symbol-guard.py) finds every host open of the codec by
// the function the compiler emitted it in, and this is the one allowed.
[[gnu::noinline]] unique_file open_host_file(const std::string& host, const char* mode) {
  // Regular files only, opened without blocking: a FIFO or device named as an image is
  // refused as if it were missing. A writer opens where the name leads inside the machine,
  // and a read-only file is not written, whoever the process is.
  if (mode && (mode[0] != 'r' || std::strchr(mode, '+'))) {
    std::string destination;
    if (const int refused = machine::WritableDestination(host, destination)) {
      errno = refused;
      return nullptr;
    }
  }
  return unique_file(win32::CrtOpenHost(host, mode));
}

size_t pread_all(int fd, void* buffer, size_t n, int64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

size_t read_file_at(FILE* file, int64_t offset, void* buffer, size_t n) {
  if (offset < 0) return 0;
  const int fd = ::fileno(file);
  if (fd >= 0) {
    errno = 0;
    const size_t got = pread_all(fd, buffer, n, offset);
    // Anything but a descriptor pread does not serve is answered here.
    if (got > 0 || errno != ESPIPE) return got;
  }
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return 0;
  return std::fread(buffer, 1, n, file);
}

const uint8_t* file_ranges::bytes(int64_t offset, size_t n, size_t& got) {
  got = 0;
  static const uint8_t nothing = 0;
  if (n == 0) return &nothing;
  const bool sequential = offset == last_end_;
  last_end_ = offset + static_cast<int64_t>(n);
  if (offset >= start_ && static_cast<uint64_t>(offset - start_) + n <= length_) {
    got = n;
    return buffer_.data() + (offset - start_);
  }
  const size_t want = sequential ? std::max(n, ahead_) : n;
  try {
    if (buffer_.size() < want) buffer_.resize(want);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  start_ = offset;
  length_ = read_file_at(file_, offset, buffer_.data(), want);
  got = std::min(n, length_);
  return buffer_.data();
}

}  // namespace codrel
