/*
 * Tests that a memory block given to the clipboard belongs to it until it is replaced or the
 * clipboard is emptied, that setting and reading need it open, and that one thread holds it at a
 * time. SetUp records the number of live memory handles. TearDown compares it after a reset, so a
 * block that was never freed fails the test that left it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "win32/clipboard.h"
#include "win32/error.h"

namespace {

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clipboard::reset();
    live_ = globalmem::live_handles();
  }
  void TearDown() override {
    clipboard::reset();
    EXPECT_EQ(globalmem::live_handles(), live_);
  }
  size_t live_ = 0;
};

TEST_F(ClipboardTest, OwnsWhatIsSetAndFreesItWhenReplacedOrEmptied) {
  HGLOBAL a = GlobalAlloc(GMEM_MOVEABLE, 16), b = GlobalAlloc(GMEM_MOVEABLE, 16);
  EXPECT_EQ(SetClipboardData(CF_DIB, a), nullptr);  // not open: the caller keeps it
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(SetClipboardData(CF_DIB, a), a);
  EXPECT_EQ(GetClipboardData(CF_DIB), a);
  EXPECT_EQ(SetClipboardData(CF_DIB, b), b);  // a is freed
  EXPECT_EQ(GlobalSize(a), 0u);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(GetClipboardData(CF_DIB), nullptr);  // needs it open
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(GetClipboardData(CF_DIB), b);
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_EQ(GlobalSize(b), 0u);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_FALSE(EmptyClipboard());
}

TEST_F(ClipboardTest, OneThreadAtATimeAndInjectedFailures) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  BOOL other = TRUE;
  std::thread([&] { other = OpenClipboard(nullptr); }).join();
  EXPECT_FALSE(other);
  // A second open by the same thread is not counted: the one close below ends both.
  EXPECT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(CloseClipboard());

  clipboard::inject_failure("OpenClipboard");
  EXPECT_FALSE(OpenClipboard(nullptr));
  EXPECT_FALSE(clipboard::is_open());
  ASSERT_TRUE(OpenClipboard(nullptr));
  clipboard::inject_failure("SetClipboardData");
  HGLOBAL a = GlobalAlloc(GMEM_MOVEABLE, 8);
  EXPECT_EQ(SetClipboardData(CF_DIB, a), nullptr);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
  // The failed set did not take the block, so it is freed here; left alone it would fail the count
  // in TearDown.
  GlobalFree(a);
  clipboard::inject_failure("CloseClipboard");
  EXPECT_FALSE(CloseClipboard());
  EXPECT_TRUE(clipboard::is_open());
  EXPECT_TRUE(CloseClipboard());
}

}  // namespace
