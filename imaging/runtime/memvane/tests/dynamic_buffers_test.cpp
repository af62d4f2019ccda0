/*
 * Exercises the raw byte buffer, its exception type and the narrow and wide text buffers built
 * around it, mostly through literal input and expected output. Bytes travel through temporary
 * files that the helpers fill, rewind and read back, so the record and line readers run on real
 * streams. Misuse is checked by running a lambda under a capture that returns the reported
 * reasons, which are compared with an exact list. The text tests check block sizes as well as
 * contents, because size is tied to text length until a line read leaves a larger block.
 */
#include "memvane/qx_dynamic_buffers.h"

#include "gravix/report_capture.h"

#include "machine/testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Conversions follow the machine's code page: the run gets a fresh machine.
const auto* const machine_environment =
    ::testing::AddGlobalTestEnvironment(new machine::test::FreshMachineEnvironment);

using gravix_testing::logic_error;
using gravix_testing::reasons_reported;
using V = std::vector<std::string>;

// Lets unique_ptr close the stream on scope exit, including when a failed ASSERT returns early.
// The deleter is not run for a null pointer, and closing a tmpfile stream also deletes the file.
struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Takes a std::string rather than a C string so that zero bytes inside the content are written
// too; the length comes from size(), not from a terminator.
file_ptr file_with(const std::string& bytes)
{
    file_ptr f(std::tmpfile());
    std::fwrite(bytes.data(), 1, bytes.size(), f.get());
    // A stream opened for update needs a reposition between writing and reading, and the reader
    // under test has to start at the first byte.
    std::rewind(f.get());
    return f;
}

// Rewinds before reading but leaves the stream at its end, so a caller that wants to read the file
// again must rewind it first.
std::string contents(FILE* f)
{
    std::rewind(f);
    std::string s;
    // An int keeps EOF distinct from the byte 0xFF, which a char could confuse with it.
    int c;
    while ((c = std::fgetc(f)) != EOF)
        s += static_cast<char>(c);
    return s;
}

TEST(DynamicBuffer, SizeCopyAndEmptying)
{
    dynamic_buffer_class b;
    b.set_size(0);
    EXPECT_EQ(b.get_buffer_size(), 0u);
    EXPECT_EQ(static_cast<void*>(b), nullptr);

    b.copy_to_dynamic_buffer("hello", 5);
    b.set_size(3); // keeps the first bytes
    char out[3];
    // The call takes no length, so the destination must hold at least get_buffer_size() bytes,
    // here 3.
    b.copy_from_dynamic_buffer(out);
    EXPECT_EQ(std::string(out, 3), "hel");

    dynamic_buffer_class copy(b);
    b.set_size(0);
    EXPECT_EQ(b.get_buffer_size(), 0u);
    EXPECT_EQ(static_cast<void*>(b), nullptr);
    EXPECT_EQ(copy.get_buffer_size(), 3u);

    copy = b; // assigning an empty buffer empties
    EXPECT_EQ(static_cast<void*>(copy), nullptr);
}

TEST(DynamicBuffer, CopyFromOwnBlockIsSafe)
{
    dynamic_buffer_class b;
    b.copy_to_dynamic_buffer("abcdef", 6);
    // The source starts at offset 2 of the block being replaced. Releasing or overwriting that
    // block before the four bytes are taken would lose "cdef".
    b.copy_to_dynamic_buffer(static_cast<char*>(static_cast<void*>(b)) + 2, 4);
    char out[4];
    b.copy_from_dynamic_buffer(out);
    EXPECT_EQ(std::string(out, 4), "cdef");
}

TEST(DynamicBuffer, NullArgumentsAreReported)
{
    dynamic_buffer_class b;
    // The expected vector has one element, so a second report from the same call would fail the
    // test just as a missing one would.
    EXPECT_EQ(reasons_reported([&] { b.copy_to_dynamic_buffer(nullptr, 3); }),
              V{logic_error("new_buffer_ptr")});
    EXPECT_EQ(reasons_reported([&] { b.copy_from_dynamic_buffer(nullptr); }),
              V{logic_error("destination_ptr")});
    EXPECT_EQ(reasons_reported([&] { EXPECT_FALSE(b.write_to_file(nullptr)); }),
              V{logic_error("file_handle")});
    EXPECT_EQ(reasons_reported([&] { EXPECT_FALSE(b.read_from_file(nullptr)); }),
              V{logic_error("file_handle")});
}

TEST(DynamicBufferRecord, WriteThenReadBack)
{
    dynamic_buffer_class b;
    b.copy_to_dynamic_buffer("\x01\x02\x03\x04\x05", 5);
    file_ptr f(std::tmpfile());
    ASSERT_TRUE(b.write_to_file(f.get()));
    // A record is a four-byte length, high byte first, followed by the data: 5 bytes become 00 00
    // 00 05 and then 01 to 05, nine in total. The explicit 9 is needed because the literal begins
    // with a NUL.
    EXPECT_EQ(contents(f.get()), std::string("\0\0\0\x05\x01\x02\x03\x04\x05", 9));

    std::rewind(f.get());
    dynamic_buffer_class r;
    ASSERT_TRUE(r.read_from_file(f.get()));
    EXPECT_EQ(r.get_buffer_size(), 5u);
    EXPECT_EQ(std::memcmp(static_cast<void*>(r), "\x01\x02\x03\x04\x05", 5), 0);

    dynamic_buffer_class empty;
    file_ptr g(std::tmpfile());
    ASSERT_TRUE(empty.write_to_file(g.get()));
    EXPECT_EQ(contents(g.get()), std::string(4, '\0'));
    std::rewind(g.get());
    // r still holds the five bytes of the earlier read, so this shows that a zero length replaces
    // old content and counts as success.
    ASSERT_TRUE(r.read_from_file(g.get())); // N = 0 empties
    EXPECT_EQ(r.get_buffer_size(), 0u);
}

TEST(DynamicBufferRecord, BadRecordsLeaveTheBufferUnchanged)
{
    // The first case is too short for the length field, the second announces 9 bytes but has 3,
    // the third announces 0xFFFFFFF0, and the last 0x10000001 with no data at all. The literals
    // are split before "abc" because a, b and c are hexadecimal digits and would otherwise be
    // absorbed into the preceding escape.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"three bytes only", std::string("\0\0\0", 3)},
        {"length past the end", std::string("\0\0\0\x09" "abc", 7)},
        {"absurd length", std::string("\xFF\xFF\xFF\xF0" "abc", 7)},
        {"length over the limit", std::string("\x10\x00\x00\x01", 4)},
    };
    for (const auto& c : cases) {
        dynamic_buffer_class b;
        b.copy_to_dynamic_buffer("keep", 4);
        file_ptr f = file_with(c.bytes);
        EXPECT_FALSE(b.read_from_file(f.get())) << c.name;
        // An ASSERT, because the memcmp below reads four bytes and must not run on a smaller
        // block.
        ASSERT_EQ(b.get_buffer_size(), 4u) << c.name;
        EXPECT_EQ(std::memcmp(static_cast<void*>(b), "keep", 4), 0) << c.name;
    }
}

TEST(DynamicBufferException, MessagesAndCopies)
{
    dynamic_buffer_exception none;
    EXPECT_STREQ(none.what(), "*** NONINIT ***");
    dynamic_buffer_exception e("boom");
    dynamic_buffer_exception copy(e);
    none = e;
    EXPECT_STREQ(copy.what(), "boom");
    EXPECT_STREQ(none.what(), "boom");
}

TEST(CharBuffer, ConstructionKeepsExactSize)
{
    // Sizes count the terminator, so "abc" occupies 4 bytes and an empty text 1. Wide input goes
    // through the code page: U+00E9 becomes the single byte E9, while U+4E2D has no counterpart
    // there and becomes a question mark. A null wide pointer gives the empty text.
    const struct {
        dynamic_buffer_char_class value;
        const char* text;
    } cases[] = {
        {dynamic_buffer_char_class(), ""},
        {dynamic_buffer_char_class("abc"), "abc"},
        {dynamic_buffer_char_class(-5), "-5"},
        {dynamic_buffer_char_class(u"wide \u00e9"), "wide \xe9"},
        {dynamic_buffer_char_class(static_cast<const char16_t*>(nullptr)), ""},
        {dynamic_buffer_char_class(u"\u4e2d"), "?"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.value, c.text);
        EXPECT_EQ(c.value.get_buffer_size(), std::strlen(c.text) + 1) << c.text;
    }
}

TEST(CharBuffer, SubstringsAndCopies)
{
    const dynamic_buffer_char_class abc("abc");
    // Counts beyond the text are cut to its length, and mid may start exactly at the terminator,
    // as mid(3, 1) does, giving an empty text.
    EXPECT_EQ(abc.left(10), "abc");
    EXPECT_EQ(abc.left(2), "ab");
    EXPECT_EQ(abc.right(2), "bc");
    EXPECT_EQ(abc.right(7), "abc");
    EXPECT_EQ(abc.mid(1), "bc");
    EXPECT_EQ(abc.mid(3, 1), "");
    EXPECT_EQ(abc.mid(1, 1), "b");

    dynamic_buffer_char_class s;
    // Unlike the C function of that name, this terminates the result when the count cuts the
    // source: three characters plus the NUL make 4 bytes.
    s.strncpy("abcdef", 3);
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(s.get_buffer_size(), 4u);
    // The count is the largest 32-bit value, where adding one for the terminator would wrap to 0.
    // The size must follow the source instead: 2 + 1 = 3.
    s._tcsncpy("ab", 0xFFFFFFFFu);
    EXPECT_EQ(s, "ab");
    EXPECT_EQ(s.get_buffer_size(), 3u);
}

TEST(CharBuffer, SourcesInsideTheOwnTextAreCopiedFirst)
{
    dynamic_buffer_char_class s("hello world");
    s.strcpy(static_cast<const char*>(s) + 6);
    EXPECT_EQ(s, "world");
    s.strcat(s);
    EXPECT_EQ(s, "worldworld");
    s = static_cast<const char*>(s) + 5;
    EXPECT_EQ(s, "world");
    // The source is the tail "ld" of the text being extended, so growing the block must not
    // invalidate it before it is appended.
    s += static_cast<const char*>(s) + 3;
    EXPECT_EQ(s, "worldld");
    const auto& same = s;  // self-assignment through an alias, as callers reach it
    s = same;
    EXPECT_EQ(s, "worldld");
}

TEST(CharBuffer, OperatorsCompareAndConcatenate)
{
    const dynamic_buffer_char_class a("ab"), b("cd");
    EXPECT_TRUE(a == "ab");
    EXPECT_TRUE("ab" == a);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE("ab" != a);
    EXPECT_EQ(a + 'x', "abx");
    EXPECT_EQ('x' + a, "xab");
    EXPECT_EQ(a + "!", "ab!");
    EXPECT_EQ("!" + a, "!ab");
    EXPECT_EQ(a + b, "abcd");
    dynamic_buffer_char_class c;
    c = 'q';
    c += 'r';
    EXPECT_EQ(c, "qr");
    EXPECT_EQ(c.get_buffer_size(), 3u);
    // The zero character is the empty string: appending it changes nothing,
    // assigning it empties the text, and the size stays exact.
    c += '\0';
    EXPECT_EQ(c.get_buffer_size(), 3u);
    EXPECT_EQ(a + '\0', "ab");
    c = '\0';
    EXPECT_EQ(c.get_buffer_size(), 1u);
    dynamic_buffer_wchar_class w(u"ab");
    w += u'\0';
    // Sizes are in bytes, not characters: two units plus the terminator at two bytes apiece give
    // 6, and the empty wide text takes 2.
    EXPECT_EQ(w.get_buffer_size(), 6u);
    w = u'\0';
    EXPECT_EQ(w.get_buffer_size(), 2u);
    EXPECT_TRUE(reasons_reported([&] {
                    c.verify_integrity();
                    w.verify_integrity();
                }).empty());
    c = "MiXed";
    EXPECT_STREQ(c._strupr(), "MIXED");
    EXPECT_STREQ(c._strlwr(), "mixed");
}

TEST(CharBuffer, CommaizeTable)
{
    // Commas are placed by counting characters in threes from the right, whatever the characters
    // are. That is why the sign in "-123" is split off and "12.50" is cut before its point. No
    // comma is put in front of a text whose length is a multiple of three, such as "123456".
    const std::pair<const char*, const char*> cases[] = {
        {"1234567", "1,234,567"}, {"123", "123"},       {"1234", "1,234"},
        {"-123", "-,123"},        {"12.50", "12,.50"},  {"", ""},
        {"123456", "123,456"},    {"1", "1"},
    };
    for (const auto& [in, out] : cases) {
        dynamic_buffer_char_class s(in);
        s.commaize_string();
        EXPECT_EQ(s, out) << in;
        EXPECT_EQ(s.get_buffer_size(), std::strlen(out) + 1);
        dynamic_buffer_wchar_class w(in);
        w.commaize_string();
        EXPECT_EQ(w, dynamic_buffer_wchar_class(out)) << in;
    }
}

TEST(CharBuffer, IncrementTable)
{
    // The increment works from the right: 9, z and Z wrap to 0, a and A and carry left, so "Az9"
    // becomes "Ba0". A carry out of the first character lengthens the text with 1, b or B, as in
    // "99" to "100" and "ZZ" to "BAA". Any carry stops at a character that is neither letter nor
    // digit: "X-99" becomes "X-00", and "a-" stays as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"az", "ba"}, {"Az9", "Ba0"}, {"", ""},      {"99", "100"}, {"ZZ", "BAA"},
        {"zz", "baa"}, {"9Z", "10A"}, {"X-99", "X-00"}, {"a8", "a9"}, {"9", "10"},
        {"a-", "a-"},
    };
    for (const auto& [in, out] : cases) {
        dynamic_buffer_char_class s(in);
        s.increment_string();
        EXPECT_EQ(s, out) << in;
        dynamic_buffer_wchar_class w(in);
        w.increment_string();
        EXPECT_EQ(w, dynamic_buffer_wchar_class(out)) << in;
    }
}

TEST(CharBuffer, FgetsReadsLinesOfAnyLength)
{
    // With its line feed and terminator this line needs 2502 bytes, more than two blocks of 1000,
    // hence the size of 3000 expected after reading it.
    const std::string longline(2500, 'x');
    file_ptr f = file_with("one\n" + longline + "\nabc");
    dynamic_buffer_char_class s;
    EXPECT_STREQ(s.fgets(f.get()), "one\n");
    EXPECT_EQ(s.get_buffer_size(), 1000u); // the block keeps its size
    EXPECT_EQ(std::string(s.fgets(f.get())), longline + "\n");
    EXPECT_EQ(s.get_buffer_size(), 3000u);
    EXPECT_STREQ(s.fgets(f.get()), "abc");
    EXPECT_EQ(s.fgets(f.get()), nullptr);
    EXPECT_EQ(reasons_reported([&] { EXPECT_EQ(s.fgets(nullptr), nullptr); }),
              V{logic_error("stream")});
}

// A NUL ends the text of its line, but the read goes on to the line's line
// feed: the next call returns the next line, also when the line with the NUL
// runs over a block.
TEST(CharBuffer, FgetsGoesOnPastANulToTheLineFeed)
{
    const std::string long_tail(1500, 'y');
    // Explicit lengths keep the NULs in the content. The long tail pushes the rest of the line
    // over a 1000-byte block after the NUL, and the 1200 z's cross a block before it. In the last
    // case no line feed follows, so the read runs to the end of the file and the next call returns
    // null.
    const struct {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {std::string("a\0b\nnext\nlast\n", 14), {"a", "next\n", "last\n"}},
        {std::string("\0\nx\n", 4), {"", "x\n"}},
        {std::string("a\0", 2) + long_tail + "\nnext\n", {"a", "next\n"}},
        {std::string(1200, 'z') + std::string("\0", 1) + long_tail + "\nnext", {std::string(1200, 'z'), "next"}},
        {std::string("tail\0end", 8), {"tail"}},
    };
    for (const auto& c : cases) {
        file_ptr f = file_with(c.content);
        dynamic_buffer_char_class s;
        for (const std::string& line : c.lines) {
            const char* got = s.fgets(f.get());
            // An empty line text and the end of the file differ only in the pointer, and building
            // a std::string from null is undefined, so this must stop the test.
            ASSERT_NE(got, nullptr) << line;
            EXPECT_EQ(std::string(got), line);
        }
        EXPECT_EQ(s.fgets(f.get()), nullptr);
    }

    // Six two-byte units: a, NUL, b, line feed, c, line feed. The NUL test must look at whole
    // units, since the high byte of these letters is zero as well.
    const std::string wide("a\0\0\0b\0\n\0c\0\n\0", 12);
    file_ptr f = file_with(wide);
    dynamic_buffer_wchar_class w;
    EXPECT_EQ(std::u16string(w.fgetws(f.get())), u"a");
    EXPECT_EQ(std::u16string(w.fgetws(f.get())), u"c\n");
    EXPECT_EQ(w.fgetws(f.get()), nullptr);
}

TEST(CharBuffer, NullSourcesAndBrokenInvariants)
{
    dynamic_buffer_char_class s("keep");
    EXPECT_EQ(reasons_reported([&] { s.strcpy(nullptr); }), V{logic_error("string2")});
    EXPECT_EQ(reasons_reported([&] { s.strcat(nullptr); }), V{logic_error("string2")});
    EXPECT_EQ(s, "keep");

    EXPECT_TRUE(reasons_reported([&] { s.verify_integrity(); }).empty());
    file_ptr f = file_with("ab\n");
    // The text "ab\n" needs 4 bytes but sits in a 1000-byte block, which breaks the equality that
    // verify_integrity checks and makes it report.
    s.fgets(f.get()); // leaves the text shorter than its block
    EXPECT_EQ(reasons_reported([&] { s.verify_integrity(); }),
              V{logic_error("(strlen((char *) buffer_ptr) + 1) * sizeof(char) == buffer_size")});
}

TEST(WideBuffer, ConversionsAndNulls)
{
    dynamic_buffer_wchar_class w("caf\xe9");
    EXPECT_EQ(w, u"caf\u00e9");
    // Four characters and the terminator, two bytes apiece.
    EXPECT_EQ(w.get_buffer_size(), 10u);
    EXPECT_EQ(dynamic_buffer_wchar_class(-42), u"-42");
    EXPECT_EQ(dynamic_buffer_wchar_class(static_cast<const char16_t*>(nullptr)), u"");
    // A null narrow source is reported and the old text kept, whereas the null wide pointer passed
    // to the constructor above quietly gives an empty text.
    EXPECT_EQ(reasons_reported([&] { w = static_cast<const char*>(nullptr); }),
              V{logic_error("character_string")});
    EXPECT_EQ(w, u"caf\u00e9");

    w = u"hello world";
    w.wcscpy(static_cast<const char16_t*>(w) + 6);
    EXPECT_EQ(w, u"world");
    w.wcscat(w);
    EXPECT_EQ(w, u"worldworld");
    w.wcsncpy(u"abcdef", 3);
    EXPECT_EQ(w.get_buffer_size(), 8u);
    EXPECT_EQ(w.left(10) + u'!', u"abc!");
    EXPECT_EQ(w.right(2), u"bc");
    EXPECT_EQ(u"x" + w.mid(1), u"xbc");
    EXPECT_EQ(std::u16string(w._wcsupr()), u"ABC");

    // The caller owns the returned string and must release it with SysFreeString. SysStringLen
    // counts characters without the terminator, so "abc" gives 3.
    BSTR b = w.allocate_bstr();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    SysFreeString(b);

    EXPECT_TRUE(reasons_reported([&] { w.verify_integrity(); }).empty());
}

TEST(WideBuffer, FgetwsReadsLittleEndianUnits)
{
    const std::string bytes("a\0b\0\n\0c\0", 8);
    file_ptr f = file_with(bytes);
    dynamic_buffer_wchar_class w;
    EXPECT_EQ(std::u16string(w.fgetws(f.get())), u"ab\n");
    // The block holds 1000 units, as in the narrow reader, which is 2000 bytes here.
    EXPECT_EQ(w.get_buffer_size(), 2000u);
    EXPECT_EQ(std::u16string(w.fgetws(f.get())), u"c");
    EXPECT_EQ(w.fgetws(f.get()), nullptr);
}

TEST(CharBuffer, AllocateBstrConvertsFromTheCodePage)
{
    // Byte 80 must become U+20AC through the code page; merely widening it would give U+0080. The
    // buffer is a temporary that is gone after this statement, so the string has to be independent
    // of it.
    BSTR b = dynamic_buffer_char_class("\x80uro").allocate_bstr();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::u16string(b), u"\u20acuro");
    SysFreeString(b);
}

} // namespace
