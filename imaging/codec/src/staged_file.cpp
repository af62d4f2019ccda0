#include "staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "image_file.h"

namespace codrel {
namespace {

// The file a target path stands for: a link is followed to the file it names
// (relative links resolve against the link's folder); a missing target is
// its own path.
std::string resolved_target(const std::string& host) {
  char real[PATH_MAX];
  if (::realpath(host.c_str(), real)) return real;
  // A dangling link or a missing file: the name itself is written.
  return host;
}

}  // namespace

staged_file::staged_file(const char* target) {
  const std::string host = host_path_of(target);
  if (host.empty()) return;
  target_ = resolved_target(host);
  static std::atomic<uint32_t> counter{0};
  std::random_device seed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".qx_%08x%04x", static_cast<unsigned>(seed()), counter.fetch_add(1) & 0xFFFFu);
    std::string candidate = target_ + suffix;
    // 0666 under the process's umask, as a file the writers made themselves.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      path_ = std::move(candidate);
      return;
    }
    if (errno != EEXIST) return;
  }
}

staged_file::~staged_file() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool staged_file::commit() {
  if (path_.empty()) return false;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  struct stat st {};
  if (ok && ::stat(target_.c_str(), &st) == 0) ::chmod(path_.c_str(), st.st_mode & 07777);
  ok = ok && ::rename(path_.c_str(), target_.c_str()) == 0;
  if (ok) path_.clear();
  return ok;
}

}  // namespace codrel
