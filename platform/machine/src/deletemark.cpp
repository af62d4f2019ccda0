#include "machine/deletemark.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "machine/machine.h"

namespace machine {

namespace {

// Each mark is a shared lock on the first byte of the file, taken through a description of
// its own; the question is asked through one more description that never takes a lock, so
// that every mark, this process's own included, stands in its way. Beside the locks the file
// holds (at byte 8, mapped) a count of the marks taken and not yet given back by every
// process: while it reads zero no mark can be held and a deletion asks nothing of the
// kernel. A mark is counted before its lock is taken and uncounted after the lock is gone;
// one whose process ended without giving it back keeps the count above zero, so that the
// locks are asked from then on, as they always were. A second count (at byte 16) does the
// same for every handle that refuses any sharing at all.
constexpr const char* kMarkFileName = "machine.db-marks";

constexpr off_t kCountOffset = 8;
constexpr off_t kRefusalOffset = 16;
constexpr off_t kFileSize = 24;

std::mutex g_probe_mu;  // guards g_probe, g_probe_generation, g_probe_count, g_refusals and g_counted
int g_probe = -1;
uint64_t g_probe_generation = ~uint64_t{0};
std::atomic<uint64_t>* g_probe_count = nullptr;
std::atomic<uint64_t>* g_refusals = nullptr;
std::map<int, std::atomic<uint64_t>*> g_counted;  // mark -> the count it was counted in
std::atomic<bool> g_unreliable{false};

struct flock FirstByte(short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return fl;
}

// The counts in the mark file open as `fd`, mapped for the rest of the process (a machine
// opened again maps its own); nullptr when they cannot be mapped.
char* MapCounts(int fd) {
  static_assert(std::atomic<uint64_t>::is_always_lock_free);
  struct stat st;
  if (::fstat(fd, &st) != 0) return nullptr;
  // The blocks are taken now: a page of a file that only looks long (ftruncate) is found
  // missing when first touched on a full disk, and the process dies of SIGBUS there.
  if (::posix_fallocate(fd, 0, kFileSize) != 0) return nullptr;
  void* p = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

std::atomic<uint64_t>* CountAt(char* counts, off_t offset) {
  return counts ? reinterpret_cast<std::atomic<uint64_t>*>(counts + offset) : nullptr;
}

// The probe and the count of the machine open now, set up on first use of this machine.
// Called under g_probe_mu.
void SetUpProbe() {
  const uint64_t generation = ProfileGeneration();
  if (g_probe_generation == generation) return;
  // Another machine (or the same one opened again): its own mark file.
  if (g_probe >= 0) ::close(g_probe);
  g_probe = OpenSideFile(kMarkFileName);
  char* counts = g_probe >= 0 ? MapCounts(g_probe) : nullptr;
  g_probe_count = CountAt(counts, kCountOffset);
  g_refusals = CountAt(counts, kRefusalOffset);
  g_probe_generation = generation;
}

}  // namespace

int TakeDeleteRefusalMark() {
  std::atomic<uint64_t>* count = nullptr;
  {
    std::lock_guard lock(g_probe_mu);
    SetUpProbe();
    count = g_probe_count;
  }
  // Without the count no other process would look for the lock: no mark is taken then.
  const int fd = count ? OpenSideFile(kMarkFileName) : -1;
  if (fd >= 0) {
    count->fetch_add(1, std::memory_order_acq_rel);
    struct flock fl = FirstByte(F_RDLCK);
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) {
      std::lock_guard lock(g_probe_mu);
      g_counted[fd] = count;
      return fd;
    }
    ::close(fd);
    count->fetch_sub(1, std::memory_order_acq_rel);
  }
  g_unreliable = true;
  return -1;
}

void ReleaseDeleteRefusalMark(int mark) {
  if (mark < 0) return;
  std::atomic<uint64_t>* count = nullptr;
  {
    std::lock_guard lock(g_probe_mu);
    if (auto it = g_counted.find(mark); it != g_counted.end()) {
      count = it->second;
      g_counted.erase(it);
    }
  }
  ::close(mark);  // the lock goes with its description
  if (count) count->fetch_sub(1, std::memory_order_acq_rel);
}

bool DeleteRefusalPossible() {
  if (g_unreliable) return true;
  std::lock_guard lock(g_probe_mu);
  SetUpProbe();
  if (g_probe_count && g_probe_count->load(std::memory_order_acquire) == 0) return false;
  if (g_probe < 0) return true;
  struct flock fl = FirstByte(F_WRLCK);
  if (::fcntl(g_probe, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

std::atomic<uint64_t>* CountShareRefusal() {
  std::atomic<uint64_t>* count = nullptr;
  {
    std::lock_guard lock(g_probe_mu);
    SetUpProbe();
    count = g_refusals;
  }
  if (count) count->fetch_add(1, std::memory_order_acq_rel);
  return count;
}

void UncountShareRefusal(std::atomic<uint64_t>* count) {
  if (count) count->fetch_sub(1, std::memory_order_acq_rel);
}

bool ShareRefusalPossible() {
  std::lock_guard lock(g_probe_mu);
  SetUpProbe();
  return !g_refusals || g_refusals->load(std::memory_order_acquire) != 0;
}

}  // namespace machine
