/*
 * Checks the bad-pointer queries against memory whose access is known, by laying out three pages
 * with different rights and asking about blocks within and across them.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "win32/memcheck.h"

namespace {

TEST(MemoryChecks, BlocksAgainstTheProcessMappings) {
  const long page = ::sysconf(_SC_PAGESIZE);
  // Three pages: read-write, read-only, none.
  auto* base = static_cast<char*>(::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ASSERT_EQ(::mprotect(base + page, page, PROT_READ), 0);
  ASSERT_EQ(::mprotect(base + 2 * page, page, PROT_NONE), 0);
  static int global = 0;
  struct Row {
    const void* block;
    // Blocks of size 0 pass even at null, as they have no byte to reach.
    uintptr_t size;
    // One bad byte makes the block bad: 2 bytes from base + 2 * page - 1 begin in the read-only
    // page and end in the closed one. From UINTPTR_MAX - 3 only 4 bytes are left up to the top of
    // the address space, so 8 run past it.
    BOOL bad_read, bad_write;
  } rows[] = {
      {base, static_cast<uintptr_t>(page), FALSE, FALSE},
      {base, static_cast<uintptr_t>(2 * page), FALSE, TRUE},  // spans read-write and read-only
      {base + page, static_cast<uintptr_t>(page), FALSE, TRUE},
      {base + 2 * page - 1, 2, TRUE, TRUE},  // its last byte has no access
      {base + 2 * page, 1, TRUE, TRUE},
      {&global, sizeof global, FALSE, FALSE},
      {nullptr, 1, TRUE, TRUE},
      {nullptr, 0, FALSE, FALSE},
      {base, 0, FALSE, FALSE},
      {reinterpret_cast<const void*>(UINTPTR_MAX - 3), 8, TRUE, TRUE},  // wraps around
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsBadReadPtr(r.block, r.size), r.bad_read) << r.block << " " << r.size;
    EXPECT_EQ(IsBadWritePtr(const_cast<void*>(r.block), r.size), r.bad_write) << r.block << " " << r.size;
  }
  ::munmap(base, 3 * page);
}

}  // namespace
