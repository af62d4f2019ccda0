/*
 * Checks that the WOW64 calls follow the profile's wow64 setting and that file system redirection
 * is switched per thread. Each disable hands out the previous state, and reverting with that value
 * restores it, so pairs have to be closed from the inside out.
 */
#include <gtest/gtest.h>

#include <thread>

#include "machine/testing.h"
#include "win32/error.h"
#include "win32/wow64.h"

using machine::test::MachineTest;

TEST_F(MachineTest, IsWow64ProcessFollowsTheProfile) {
  BOOL wow = FALSE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
  EXPECT_TRUE(wow);
  machine::UpdateProfile([](machine::Profile& p) { p.wow64 = false; });
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
  EXPECT_FALSE(wow);
  EXPECT_FALSE(IsWow64Process(nullptr, &wow));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(MachineTest, RedirectionIsPerThreadAndNests) {
  EXPECT_TRUE(win32::FsRedirectionActive());
  PVOID outer = nullptr, inner = nullptr;
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&outer));
  EXPECT_FALSE(win32::FsRedirectionActive());
  bool other_thread = false;
  // A new thread starts with redirection on, whatever its creator has set. Joining at once makes
  // the result ready to read.
  std::thread([&] { other_thread = win32::FsRedirectionActive(); }).join();
  EXPECT_TRUE(other_thread);
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&inner));
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(inner));
  EXPECT_FALSE(win32::FsRedirectionActive());  // still off: the inner pair found it off
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(outer));
  EXPECT_TRUE(win32::FsRedirectionActive());
  // A value that no disable call handed out is refused.
  EXPECT_FALSE(Wow64RevertWow64FsRedirection(reinterpret_cast<PVOID>(0x1234)));
}

TEST_F(MachineTest, NoRedirectionWithoutWow64) {
  machine::UpdateProfile([](machine::Profile& p) { p.wow64 = false; });
  PVOID old = nullptr;
  EXPECT_FALSE(Wow64DisableWow64FsRedirection(&old));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  // Without WOW64 there is no redirection to begin with, so it reads as off although disabling it
  // failed.
  EXPECT_FALSE(win32::FsRedirectionActive());
}
