#include "win32/memcheck.h"

#include <stdio.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace {

// Whether [start, start + size) is covered by consecutive mappings whose
// permissions hold `permission` ('r' or 'w') at `slot` of the permission
// text. The maps file lists mappings in ascending address order.
bool covered(uintptr_t start, uintptr_t size, int slot, char permission) {
  if (size == 0) return true;
  if (start == 0 || start > UINTPTR_MAX - (size - 1)) return false;
  const uintptr_t last = start + (size - 1);
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return false;
  uintptr_t next = start;  // the first byte not yet found covered
  bool done = false;
  char* line = nullptr;
  size_t capacity = 0;
  while (!done && ::getline(&line, &capacity, maps) > 0) {
    uintmax_t low = 0, high = 0;
    char perms[5] = "";
    if (std::sscanf(line, "%jx-%jx %4s", &low, &high, perms) != 3) continue;
    if (high <= next) continue;  // wholly below what is still to cover
    if (low > next || perms[slot] != permission) break;
    if (high - 1 >= last) {
      done = true;
      break;
    }
    next = static_cast<uintptr_t>(high);
  }
  std::free(line);
  std::fclose(maps);
  return done;
}

}  // namespace

BOOL IsBadReadPtr(const void* block, UINT_PTR size) {
  return covered(reinterpret_cast<uintptr_t>(block), size, 0, 'r') ? FALSE : TRUE;
}

BOOL IsBadWritePtr(void* block, UINT_PTR size) {
  return covered(reinterpret_cast<uintptr_t>(block), size, 1, 'w') ? FALSE : TRUE;
}
