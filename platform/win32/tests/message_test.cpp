/*
 * Tests the message texts found by Win32 error number, HRESULT or installer result, and the
 * refusals for unknown numbers, small buffers and a source other than the system's.
 */
#include "win32/message.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/error.h"

namespace {

TEST(FormatMessage, SystemTexts) {
  struct Case {
    DWORD id;
    bool found;
  };
  const Case cases[] = {
      {2, true},           {0, true},           {0x80070002u, true}, {0x80004005u, true},
      {0x80040154u, true}, {0x0001E240u, false}, {0x80050001u, false}, {0x80071770u, false},
      // The installer service's results.
      {1602, true}, {1603, true}, {1618, true}, {1619, true}, {1620, true}, {1633, true},
      {1636, true}, {1638, true}, {1641, true}, {1642, true}, {3010, true},
  };
  for (const Case& c : cases) {
    char buf[5000];
    SetLastError(0);
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, c.id, 0x0400, buf, sizeof buf, nullptr);
    if (c.found) {
      // More than 2 characters means there is text before the closing CR LF, and it keeps buf + n
      // - 2 inside the buffer.
      ASSERT_GT(n, 2u) << std::hex << c.id;
      EXPECT_EQ(std::string(buf).size(), n);
      EXPECT_EQ(std::string(buf + n - 2), "\r\n");
    } else {
      EXPECT_EQ(n, 0u) << std::hex << c.id;
      EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    }
  }
}

TEST(FormatMessage, FacilityWin32ReadsTheWin32Text) {
  char a[256], b[256];
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, a, sizeof a, nullptr), 0u);
  // This HRESULT wraps Win32 error 5: facility 7 in the upper half, the code in the low 16 bits,
  // so both ids must give one text.
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80070005u, 0, b, sizeof b, nullptr), 0u);
  EXPECT_STREQ(a, b);
}

TEST(FormatMessage, RefusesSmallBuffersAndOtherSources) {
  char tiny[4];
  // Four bytes leave room for a single character before CR LF and the terminator; the call returns
  // 0 instead of a cut text.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, tiny, sizeof tiny, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char buf[64];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, buf, sizeof buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
