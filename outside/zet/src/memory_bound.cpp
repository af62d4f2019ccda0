// The memory bound of the archive reader. libarchive and liblzma are linked into this library
// with their calls to malloc, calloc, realloc, free and strdup routed here (the linker's --wrap):
// what they hold at one time is kept under kBound. An archive's headers give the counts and
// sizes the reader allocates for (entries, streams, dictionaries) before the data that would
// fill them is read, so a damaged archive of a few bytes could otherwise ask for gigabytes; over
// the bound the request fails, and the reader refuses the archive as it refuses any it cannot
// read. The count covers every thread's reading together.
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
}

namespace {

// More than any archive the system makes or takes needs (dictionaries of up to 64 MB, headers
// of some hundred thousand entries), far less than what a damaged header can claim.
constexpr int64_t kBound = int64_t{256} << 20;

std::atomic<int64_t> g_held{0};

// Takes `size` more bytes from the bound; false when that would pass it.
bool Take(size_t size) {
  if (size > static_cast<size_t>(kBound)) return false;
  const int64_t n = static_cast<int64_t>(size);
  if (g_held.fetch_add(n, std::memory_order_relaxed) + n > kBound) {
    g_held.fetch_sub(n, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void Give(int64_t size) { g_held.fetch_sub(size, std::memory_order_relaxed); }

int64_t Held(void* block) { return block ? static_cast<int64_t>(malloc_usable_size(block)) : 0; }

// The block's real size replaces the size that was taken for it.
void* Settle(void* block, size_t taken) {
  if (!block) {
    Give(static_cast<int64_t>(taken));
    errno = ENOMEM;
    return nullptr;
  }
  g_held.fetch_add(Held(block) - static_cast<int64_t>(taken), std::memory_order_relaxed);
  return block;
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
  if (!Take(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return Settle(__real_malloc(size), size);
}

void* __wrap_calloc(size_t count, size_t size) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total) || !Take(total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return Settle(__real_calloc(count, size), total);
}

void* __wrap_realloc(void* block, size_t size) {
  if (!block) return __wrap_malloc(size);
  const int64_t before = Held(block);
  if (size > static_cast<size_t>(before) && !Take(size - static_cast<size_t>(before))) {
    errno = ENOMEM;
    return nullptr;  // the block stays as it was
  }
  const size_t taken = size > static_cast<size_t>(before) ? size - static_cast<size_t>(before) : 0;
  void* moved = __real_realloc(block, size);
  if (!moved) {
    if (size == 0) {
      Give(before);  // freed
      return nullptr;
    }
    Give(static_cast<int64_t>(taken));
    errno = ENOMEM;
    return nullptr;
  }
  g_held.fetch_add(Held(moved) - before - static_cast<int64_t>(taken), std::memory_order_relaxed);
  return moved;
}

void __wrap_free(void* block) {
  Give(Held(block));
  __real_free(block);
}

char* __wrap_strdup(const char* text) {
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(__wrap_malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

}  // extern "C"
