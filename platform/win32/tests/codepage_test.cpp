/*
 * Tests the conversions between code page text and UTF-16 in both directions. They cover asking
 * for the size with a null buffer, buffers that are too small, code pages chosen by number or by
 * the profile's ANSI setting, and characters without a counterpart. A length of -1 includes the
 * terminator in the count; an explicit length does not.
 */
#include <gtest/gtest.h>

#include <string>

#include "machine/testing.h"
#include "win32/codepage.h"
#include "win32/error.h"

using machine::test::MachineTest;

TEST_F(MachineTest, MultiByteToWideCharSizesAndConverts) {
  // "café" in the default ANSI code page 1252, with its terminator.
  const char text[] = "caf\xE9";
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 5);
  char16_t out[8] = {};
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, out, 8), 5);
  EXPECT_EQ(std::u16string(out), u"caf\u00E9");
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 4, out, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The ANSI code page follows the profile.
  machine::UpdateProfile([](machine::Profile& p) { p.ansi_code_page = 1251; });
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC4", 1, out, 8), 1);
  EXPECT_EQ(out[0], u'\u0414');
  // Invalid UTF-8 fails only when asked to.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // Without the flag the bad byte still yields one unit, which makes 2 with the letter.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, out, 8), 2);
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(MachineTest, WideCharToMultiByteMarksUnmappableCharacters) {
  const char16_t text[] = u"A\u65E5\u00E9";
  char out[16] = {};
  BOOL used = FALSE;
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, nullptr, &used), 4);
  EXPECT_STREQ(out, "A?\xE9");
  EXPECT_TRUE(used);
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 3, out, sizeof out, "#", &used), 3);
  EXPECT_EQ(std::string(out, 3), "A#\xE9");
  // With no buffer the size is counted: 1 byte for A, 3 for U+65E5 and 2 for U+00E9.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 3, nullptr, 0, nullptr, nullptr), 6);
  // The flag is still TRUE from an earlier call, so FALSE below shows that a clean conversion
  // resets it.
  ASSERT_EQ(WideCharToMultiByte(932, 0, u"\u65E5", 1, out, sizeof out, nullptr, &used), 2);
  EXPECT_EQ(std::string(out, 2), "\x93\xFA");
  EXPECT_FALSE(used);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 3, out, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}
