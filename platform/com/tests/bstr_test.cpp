/*
 * Checks the BSTR functions: the byte length stored before the text, the terminator behind it,
 * null and empty input, embedded zeros, odd byte counts, oversized requests and reallocation from
 * the string's own text.
 */
#include "com/bstr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

uint32_t stored_prefix(BSTR s)
{
    // The length sits in the four bytes before the pointer; memcpy reads it without an aliasing
    // problem.
    uint32_t n;
    std::memcpy(&n, reinterpret_cast<const char*>(s) - 4, 4);
    return n;
}

TEST(Bstr, CopiesTextWithByteLengthPrefixAndTerminator)
{
    BSTR s = SysAllocString(u"abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::u16string(s), u"abc");
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(stored_prefix(s), 6u);
    EXPECT_EQ(s[3], u'\0');
    SysFreeString(s);
}

TEST(Bstr, EmptyAndNullInputs)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], u'\0');
    SysFreeString(empty);

    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, LengthGivenKeepsEmbeddedZerosAndZeroFillsWithoutSource)
{
    const char16_t data[] = {u'a', 0, u'b'};
    BSTR s = SysAllocStringLen(data, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(s[2], u'b');
    EXPECT_EQ(s[3], 0);
    SysFreeString(s);

    BSTR z = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(SysStringLen(z), 4u);
    // The bound includes index 4, the terminator.
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(z[i], 0);
    SysFreeString(z);
}

TEST(Bstr, OddByteLengthStaysTerminated)
{
    BSTR s = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringByteLen(s), 3u);
    // Three bytes hold one whole 16-bit character; the comparison below also covers two zero bytes
    // after the odd one.
    EXPECT_EQ(SysStringLen(s), 1u);
    EXPECT_EQ(std::memcmp(s, "abc\0\0", 5), 0);
    SysFreeString(s);
}

TEST(Bstr, HugeLengthIsRefused)
{
    // Twice 0x7FFFFFFF is 0xFFFFFFFE, so prefix and terminator push the size past 32 bits.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReallocFromOwnTextIsSafe)
{
    BSTR s = SysAllocString(u"hello world");
    // The source lies inside the block being replaced, so it must be copied before that block is
    // released.
    ASSERT_TRUE(SysReAllocStringLen(&s, s + 6, 5));
    EXPECT_EQ(std::u16string(s), u"world");
    ASSERT_TRUE(SysReAllocString(&s, s));
    EXPECT_EQ(std::u16string(s), u"world");
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
    SysFreeString(s);
}

} // namespace
