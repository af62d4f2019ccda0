// The RTF reader of readme and licence files: the text a reader sees, from documents as word
// processors write them and from broken ones.
#include "vcl/RichText.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/machine.h"
#include "machine/testing.h"

namespace {

// Runs whole RTF strings, well formed and broken, through RtfToText and compares the bytes that
// come out. The machine fixture is there because the result depends on the profile's ANSI code
// page: the first test leaves that page alone and expects bytes of 1252, the second sets it for
// each case. The last test feeds extreme nesting and also checks the signature test IsRtf.
class RichText : public machine::test::MachineTest {};

TEST_F(RichText, TextWithItsParagraphs) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string text;
    } cases[] = {
        {"paragraphs and tables skipped",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Courier;}}"
         "{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}"
         "{\\info{\\title Licence}{\\author Someone}}{\\*\\generator Writer 1.0;}"
         "\\pard\\f0\\fs20 Licence agreement\\par\r\nRead it \\b carefully\\b0 .\\line Next\\tab line\\par\r\n}",
         "Licence agreement\r\nRead it carefully.\r\nNext\tline\r\n"},
        {"escapes of the code page", "{\\rtf1\\ansi caf\\'e9 \\'80 \\{x\\}\\\\}", "caf\xe9 \x80 {x}\\"},
        {"another code page", "{\\rtf1\\ansi\\ansicpg1251 \\'cf}", "?"},
        {"unicode and its fallback", "{\\rtf1\\uc1 a\\u233?b\\u8364\\'80c\\u-3913?}", "a\xe9" "b\x80" "c?"},
        {"fallback of two", "{\\rtf1\\uc2 \\u1055 Pp\\par}", "Pp\r\n"},
        {"picture and binary data", "{\\rtf1 A{\\pict\\pngblip 8950}B\\bin3 {}}C}", "ABC"},
        {"unknown star destination", "{\\rtf1 one {\\*\\fldinst HYPERLINK x}{\\fldrslt two}}", "one two"},
        {"unbalanced braces", "{\\rtf1 open {\\b bold {\\i more", "open bold more"},
        {"closed early", "{\\rtf1 done} after", "done"},
        {"cut escape", "{\\rtf1 read \\'4", "read "},
        {"cut control word", "{\\rtf1 read\\", "read"},
        {"plain text stays", "no rtf here\r\n", "no rtf here\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(vcl::RtfToText(c.rtf), c.text) << c.name;
}

// The escapes come back in the machine's code page, whatever the document's own is.
TEST_F(RichText, EscapesInTheMachinesCodePage) {
    struct Case {
        // The machine's page, independent of the document's \ansicpg: E9 read as 1252 is é, which
        // 1251 lacks, so "?" comes out; the euro is 80 in 1252 but 88 in 1251.
        uint32_t codePage;
        std::string rtf;
        std::string text;
    } cases[] = {
        {1252, "{\\rtf1\\ansi\\ansicpg1252 Caf\\'e9 M\\'fcller \\u8364?}", "Caf\xe9 M\xfcller \x80"},
        {1251, "{\\rtf1\\ansi\\ansicpg1252 Caf\\'e9 \\u8364?}", "Caf? \x88"},
        {1251, "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8 \\u1055?}", "\xcf\xf0\xe8 \xcf"},
        {1252, "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\u1055?}", "??"},
    };
    for (const auto& c : cases) {
        machine::UpdateProfile([&](machine::Profile& p) { p.ansi_code_page = c.codePage; });
        EXPECT_EQ(vcl::RtfToText(c.rtf), c.text) << c.codePage << " " << c.rtf;
    }
}

TEST_F(RichText, DeepNestingEndsTheReading) {
    std::string rtf = "{\\rtf1 top";
    for (int i = 0; i < 100000; ++i) rtf += "{x";
    const std::string text = vcl::RtfToText(rtf);
    EXPECT_EQ(text.rfind("top", 0), 0u);
    // Three bytes of "top" plus at most one "x" for each level read before the limit.
    EXPECT_LE(text.size(), 3u + vcl::kMaxRtfDepth);
    EXPECT_FALSE(vcl::IsRtf("{\\rt"));
    EXPECT_TRUE(vcl::IsRtf("{\\rtf1}"));
}

}  // namespace
