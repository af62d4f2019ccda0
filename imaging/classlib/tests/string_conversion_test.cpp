/*
 * Checks the ANSI and UTF-16 conversions, BSTR creation and replacement, and the rules for holding
 * a critical section. Conversions are tested both for their results and for what a buffer that is
 * too small receives. Misuse is checked by comparing the reasons captured while a small action
 * runs.
 */
#include "classlib/bstr_class.h"
#include "classlib/critical_section_class.h"
#include "classlib/string_conversion.h"

#include "gravix/report_capture.h"

#include "machine/testing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

// Conversions follow the machine's code page: the run gets a fresh machine.
const auto* const machine_environment =
    ::testing::AddGlobalTestEnvironment(new machine::test::FreshMachineEnvironment);

using gravix_testing::logic_error;
using gravix_testing::reasons_reported;
using V = std::vector<std::string>;

TEST(StringConversion, AnsiToUnicode)
{
    char16_t out[16];
    convert_ansi_to_unicode("", out, 16);
    EXPECT_EQ(std::u16string(out), u"");
    // In Windows-1252 byte 0x80 is the euro sign; in Latin-1 it is a control character, so a plain
    // widening of bytes would fail here.
    convert_ansi_to_unicode("M\xfc\x80", out, 16);
    EXPECT_EQ(std::u16string(out), u"M\u00fc\u20ac");

    // Too little room: as much of the failure text as fits, terminated.
    char16_t small[8];
    // A guard just past the 7 characters offered, to catch a write beyond the given size.
    small[7] = u'#';
    convert_ansi_to_unicode("far too long for this", small, 7);
    EXPECT_EQ(std::u16string(small), u"FAILED");
    EXPECT_EQ(small[7], u'#');
    char16_t wide[40];
    // The 40 digits need 41 places with the terminator, one too many; the failure text of 31
    // characters fits whole.
    convert_ansi_to_unicode("0123456789012345678901234567890123456789", wide, 40);
    EXPECT_EQ(std::u16string(wide), u"FAILED ANSI->UNICODE CONVERSION");
}

TEST(StringConversion, UnicodeToAnsiUsesTheDefaultCharacter)
{
    char out[16];
    // U+4E2D is not in the code page and becomes a question mark without failing the call, while
    // U+00E9 maps to byte E9.
    convert_unicode_to_ansi(u"a\u4e2db\u00e9", out, sizeof out);
    EXPECT_STREQ(out, "a?b\xe9");
    convert_unicode_to_ansi(u"", out, sizeof out);
    EXPECT_STREQ(out, "");
    char small[5] = "####";
    // Only 4 of the 5 bytes are offered, so three letters of the failure text and a zero are left.
    convert_unicode_to_ansi(u"too long", small, 4);
    EXPECT_STREQ(small, "FAI");
}

TEST(StringConversion, BstrFromAnsi)
{
    BSTR empty = allocate_bstr_from_ansi("");
    // Empty text must give a real BSTR of length 0, since null stands for a failed allocation.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    free_bstr(empty);

    BSTR b = allocate_bstr_from_ansi("abc\xe4");
    EXPECT_EQ(SysStringLen(b), 4u);
    EXPECT_EQ(std::u16string(b), u"abc\u00e4");
    free_bstr(b);
}

TEST(BstrClass, AssignmentReplacesAndNullIsReported)
{
    bstr_class s("first");
    EXPECT_EQ(std::u16string(s.bstr), u"first");
    s = "second"; // the first BSTR is freed (the sanitizer build would see a leak)
    EXPECT_EQ(std::u16string(s.bstr), u"second");
    // Assigning null is reported and ignored; the old string must survive it.
    EXPECT_EQ(reasons_reported([&] { s = nullptr; }), V{logic_error("character_string")});
    EXPECT_EQ(std::u16string(s.bstr), u"second");
}

TEST(CriticalSectionClass, HolderRulesAndNesting)
{
    critical_section_object object;
    {
        critical_section_class outer(&object);
        critical_section_class inner(&object); // re-entrant on this thread
        EXPECT_TRUE(inner.in_critical_section);
        // After an explicit leave() the destructor must not leave again, or it would release the
        // entry that outer still holds.
        inner.leave();
        EXPECT_FALSE(inner.in_critical_section);
    } // inner leaves nothing more; outer leaves once

    bool other_entered = false;
    // The attempt needs another thread, because this one could re-enter even while holding the
    // section. It succeeds only if every entry was matched by a leave, and join() completes before
    // the result is read.
    std::thread([&] {
        other_entered = TryEnterCriticalSection(&object.section) != FALSE;
        if (other_entered)
            LeaveCriticalSection(&object.section);
    }).join();
    EXPECT_TRUE(other_entered);

    critical_section_class holder(&object);
    // The section itself is re-entrant, but one holder records a single entry, so entering twice
    // through it is an error.
    EXPECT_EQ(reasons_reported([&] { holder.enter(); }), V{logic_error("!in_critical_section")});
    holder.leave();
    EXPECT_EQ(reasons_reported([&] { holder.leave(); }), V{logic_error("in_critical_section")});
}

} // namespace
