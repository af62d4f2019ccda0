/*
 * Pins down the movable global memory calls and the helpers beside them: allocation, locking,
 * resizing, freeing and forced failures. The tests walk blocks from GlobalAlloc to GlobalFree and
 * check return values together with the last error, since a FALSE from GlobalUnlock can mean two
 * things. The fixture compares the number of live handles before and after, so a test has to free
 * whatever it allocates, even around failures it provokes.
 */
#include "win32/globalmem.h"

#include <gtest/gtest.h>

#include <cstring>

#include "win32/error.h"

namespace {

class GlobalMem : public ::testing::Test {
 protected:
  void SetUp() override { base_ = globalmem::live_handles(); }
  // A test that stops early at an ASSERT could leave failure injection on; switching it off here
  // keeps it from the next test.
  void TearDown() override {
    globalmem::clear_failure();
    EXPECT_EQ(globalmem::live_handles(), base_) << "a test leaked a handle";
  }
  size_t base_ = 0;
};

TEST_F(GlobalMem, HandleIsA32BitValueAndRoundTrips) {
  HGLOBAL h = GlobalAlloc(GHND, 64);
  ASSERT_NE(h, nullptr);
  const uint32_t v = globalmem::handle_value(h);
  EXPECT_NE(v, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h), static_cast<uintptr_t>(v));
  EXPECT_EQ(globalmem::handle_from_value(v), h);
  EXPECT_EQ(globalmem::live_handles(), base_ + 1);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(GlobalMem, ZeroInitSizeAndLockCounting) {
  HGLOBAL h = GlobalAlloc(GHND, 16);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 16u);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_EQ(globalmem::lock_count(h), 2);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  EXPECT_TRUE(GlobalUnlock(h));
  // A stale error is planted because the unlock that takes the count from 1 to 0 also returns
  // FALSE; NO_ERROR tells it from the next call, on a block no longer locked, which sets
  // ERROR_NOT_LOCKED.
  SetLastError(ERROR_INVALID_DATA);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), NO_ERROR);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(GlobalMem, FreedAndUnknownHandlesFailCleanly) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(GlobalFree(h), nullptr);
  HGLOBAL unknown = globalmem::handle_from_value(0x7FFFF);
  for (HGLOBAL bad : {h, unknown}) {
    SetLastError(0);
    EXPECT_EQ(GlobalLock(bad), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GlobalUnlock(bad));
    EXPECT_EQ(GlobalSize(bad), 0u);
    EXPECT_EQ(GlobalFlags(bad), GMEM_INVALID_HANDLE);
    EXPECT_EQ(GlobalReAlloc(bad, 4, GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GlobalFree(bad), bad);
    EXPECT_EQ(globalmem::lock_count(bad), -1);
  }
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST_F(GlobalMem, ReusedSlotDoesNotReviveAStaleHandle) {
  HGLOBAL first = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_EQ(GlobalFree(first), nullptr);
  HGLOBAL second = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(second, nullptr);
  // The freed handle must stay dead even if its slot is taken again, so the new handle has to
  // differ in value.
  EXPECT_NE(second, first);
  EXPECT_EQ(GlobalSize(first), 0u);
  EXPECT_EQ(GlobalSize(second), 8u);
  EXPECT_EQ(GlobalFree(second), nullptr);
}

TEST_F(GlobalMem, ReAllocKeepsHandleAndBytesAndZeroesGrowth) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
  std::memcpy(GlobalLock(h), "abcd", 4);
  GlobalUnlock(h);
  ASSERT_EQ(GlobalReAlloc(h, 12, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
  EXPECT_EQ(GlobalSize(h), 12u);
  auto* p = static_cast<const char*>(GlobalLock(h));
  EXPECT_EQ(std::memcmp(p, "abcd\0\0\0\0\0\0\0\0", 12), 0);
  // Locked: growing without leave to move fails, shrinking is fine.
  EXPECT_EQ(GlobalReAlloc(h, 64, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(GlobalReAlloc(h, 2, 0), h);
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_EQ(GlobalSize(h), 2u);
  // With GMEM_MODIFY the size argument is ignored: 0 changes the flags and the block stays at 2
  // bytes.
  EXPECT_EQ(GlobalReAlloc(h, 0, GMEM_MODIFY | GMEM_DISCARDABLE), h);
  EXPECT_EQ(GlobalFlags(h) & GMEM_DISCARDABLE, GMEM_DISCARDABLE);
  EXPECT_EQ(GlobalSize(h), 2u);
  // Two GlobalLock calls are still open on this block; freeing it works all the same.
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(GlobalMem, InjectedFailures) {
  // One allocation passes, the next fails, and the one after works again.
  globalmem::inject_failure(1);
  HGLOBAL ok = GlobalAlloc(GHND, 4);
  EXPECT_NE(ok, nullptr);
  SetLastError(0);
  EXPECT_EQ(GlobalAlloc(GHND, 4), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  HGLOBAL again = GlobalAlloc(GHND, 4);  // one-shot failure is over
  EXPECT_NE(again, nullptr);

  // No call passes and the failure persists, so it hits both the allocation and the reallocation
  // until clear_failure.
  globalmem::inject_failure(0, true);
  EXPECT_EQ(GlobalAlloc(GHND, 4), nullptr);
  EXPECT_EQ(GlobalReAlloc(ok, 100, GMEM_MOVEABLE), nullptr);
  EXPECT_EQ(GlobalSize(ok), 4u);  // the failed reallocation left the block alone
  globalmem::clear_failure();
  EXPECT_EQ(GlobalReAlloc(ok, 100, GMEM_MOVEABLE), ok);
  GlobalFree(ok);
  GlobalFree(again);
}

}  // namespace
