/*
 * Checks that a thread starts with ERROR_SUCCESS and cannot disturb another thread's last error.
 */
#include <gtest/gtest.h>
#include <thread>
#include "win32/error.h"

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD other = 1;
  std::thread([&] { other = GetLastError(); SetLastError(ERROR_FILE_NOT_FOUND); }).join();
  EXPECT_EQ(other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}
