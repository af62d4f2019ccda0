#include "machine/deletemark.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "machine/machine.h"

namespace machine {

namespace {

// Each mark is a shared lock on the first byte of the file, taken through a description of
// its own; the question is asked through one more description that never takes a lock, so
// that every mark, this process's own included, stands in its way.
std::string MarkFile() { return (Root() / "machine.db-marks").native(); }

std::mutex g_probe_mu;  // guards g_probe and g_probe_generation
int g_probe = -1;
uint64_t g_probe_generation = ~uint64_t{0};
std::atomic<bool> g_unreliable{false};

struct flock FirstByte(short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return fl;
}

}  // namespace

int TakeDeleteRefusalMark() {
  const int fd = ::open(MarkFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  struct flock fl = FirstByte(F_RDLCK);
  if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0) return fd;
  if (fd >= 0) ::close(fd);
  g_unreliable = true;
  return -1;
}

bool DeleteRefusalPossible() {
  if (g_unreliable) return true;
  const uint64_t generation = ProfileGeneration();
  std::lock_guard lock(g_probe_mu);
  if (g_probe_generation != generation) {
    // Another machine (or the same one opened again): its own mark file.
    if (g_probe >= 0) ::close(g_probe);
    g_probe = ::open(MarkFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    g_probe_generation = generation;
  }
  if (g_probe < 0) return true;
  struct flock fl = FirstByte(F_WRLCK);
  if (::fcntl(g_probe, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

}  // namespace machine
