// The input script's verbs for what a person does to a window, its key names, and its text:
// UTF-8 taken in the machine's code page.
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/testing.h"
#include "vcl/Backend.h"

namespace {

using K = vcl::TUserAction::Kind;

TEST(InputVerbs, WindowAndKeyActionsParse) {
    struct Case {
        const char* line;
        bool ok;
        K kind;
        const char* target;
        const char* text;
    } cases[] = {
        {"close", true, K::Close, "", ""},
        {"minimize", true, K::Minimize, "", ""},
        {"restore", true, K::Restore, "", ""},
        {"move 40 -20", true, K::Move, "", ""},
        {"tray click", true, K::Tray, "", "click"},
        {"tray DblClick", true, K::Tray, "", "dblclick"},
        {"select Features Second feature", true, K::Select, "Features", "Second feature"},
        {"rightclick Features", true, K::RightClick, "Features", ""},
        {"rightclick Features Second", true, K::RightClick, "Features", "Second"},
        {"key Serial 12345{Tab}{Return}", true, K::Key, "Serial", "12345{Tab}{Return}"},
        {"close now", false, K::Close, "", ""},
        {"move 40", false, K::Move, "", ""},
        {"move 40 x", false, K::Move, "", ""},
        {"move 40000 0", false, K::Move, "", ""},
        {"tray hover", false, K::Tray, "", ""},
        {"select Features", false, K::Select, "", ""},
        {"key Serial {Nowhere}", false, K::Key, "", ""},
        {"key Serial {Tab", false, K::Key, "", ""},
        {"key Serial", false, K::Key, "", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> problems;
        const auto actions = vcl::ParseInputScript(c.line, &problems);
        ASSERT_EQ(actions.size(), c.ok ? 1u : 0u) << c.line;
        if (!c.ok) {
            EXPECT_EQ(problems.size(), 1u) << c.line;
            continue;
        }
        EXPECT_EQ(actions[0].kind, c.kind) << c.line;
        EXPECT_EQ(actions[0].target, c.target) << c.line;
        EXPECT_EQ(actions[0].text, c.text) << c.line;
    }
    const auto move = vcl::ParseInputScript("move 40 -20");
    EXPECT_EQ(move[0].x, 40);
    EXPECT_EQ(move[0].y, -20);
}

TEST(InputVerbs, KeyNames) {
    const auto keys = vcl::ParseKeys("a1{Down}{apps}{{}{Space}");
    ASSERT_TRUE(keys.has_value());
    const std::vector<std::pair<uint16_t, char>> expected = {{'A', 'a'}, {'1', '1'}, {40, 0}, {93, 0}, {0, '{'}, {32, ' '}};
    ASSERT_EQ(keys->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*keys)[i].vk, expected[i].first) << i;
        EXPECT_EQ((*keys)[i].ch, expected[i].second) << i;
    }
}

class InputScriptText : public machine::test::MachineTest {};

// The script's UTF-8 lines reach the forms in the machine's code page, as a user's typing would.
TEST_F(InputScriptText, LinesAreTakenInTheCodePage) {
    struct Case {
        uint32_t codePage;
        const char* line;
        size_t actions, problems;
        K kind;
        const char* target;
        const char* text;
    } cases[] = {
        {1252, "type TargetEdit C:\\M\xC3\xBCller Tool", 1, 0, K::Type, "TargetEdit", "C:\\M\xFCller Tool"},
        {1251, "type TargetEdit C:\\\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3", 1, 0, K::Type, "TargetEdit", "C:\\\xCF\xF0\xEE\xE3"},
        {1252, "select Tree Caf\xC3\xA9 \xE2\x82\xAC", 1, 0, K::Select, "Tree", "Caf\xE9 \x80"},
        {1251, "select Tree \xE2\x82\xAC", 1, 0, K::Select, "Tree", "\x88"},
        {1252, "browse C:\\M\xC3\xBCller", 1, 0, K::Browse, "C:\\M\xFCller", ""},
        {1252, "key Serial \xC3\xBC", 1, 0, K::Key, "Serial", "\xFC"},
        // A byte order mark at the start is passed over.
        {1252, "\xEF\xBB\xBF" "click Next", 1, 0, K::Click, "Next", ""},
        // A character the code page cannot hold: "?", reported, the action kept.
        {1251, "type TargetEdit M\xC3\xBCller", 1, 1, K::Type, "TargetEdit", "M?ller"},
        // Bytes that are not UTF-8 (the script written in a code page): the line is skipped.
        {1252, "type TargetEdit M\xFCller", 0, 1, K::Type, "", ""},
        {1252, "type TargetEdit \xC3", 0, 1, K::Type, "", ""},
        // Comments are passed over whatever their bytes.
        {1252, "# \xD0\x9F\xD1\x80 \xFC", 0, 0, K::Type, "", ""},
        // A two-byte character whose second byte is "{" (本) or "}" (党) is one key, not a brace.
        {932, "key Edit1 \xE6\x9C\xAC", 1, 0, K::Key, "Edit1", "\x96{"},
        {932, "key Edit1 a\xE5\x85\x9A{Tab}", 1, 0, K::Key, "Edit1", "a\x93}{Tab}"},
    };
    for (const auto& c : cases) {
        machine::UpdateProfile([&](machine::Profile& p) { p.ansi_code_page = c.codePage; });
        std::vector<std::string> problems;
        const auto actions = vcl::ParseInputScript(c.line, &problems);
        ASSERT_EQ(actions.size(), c.actions) << c.line;
        EXPECT_EQ(problems.size(), c.problems) << c.line;
        if (actions.empty()) continue;
        EXPECT_EQ(actions[0].kind, c.kind) << c.line;
        EXPECT_EQ(actions[0].target, c.target) << c.line;
        EXPECT_EQ(actions[0].text, c.text) << c.line;
    }
}

// In a double-byte code page a character of two bytes is one key (its trail byte may be a
// brace), with no virtual key of its own.
TEST_F(InputScriptText, TwoByteCharactersAreOneKey) {
    machine::UpdateProfile([](machine::Profile& p) { p.ansi_code_page = 932; });
    const auto keys = vcl::ParseKeys("\x96{a\x93}{Ctrl+A}");
    ASSERT_TRUE(keys.has_value());
    ASSERT_EQ(keys->size(), 4u);
    EXPECT_EQ((*keys)[0].Chars(), "\x96{");
    EXPECT_EQ((*keys)[0].vk, 0);
    EXPECT_EQ((*keys)[1].Chars(), "a");
    EXPECT_EQ((*keys)[2].Chars(), "\x93}");
    EXPECT_TRUE((*keys)[3].ctrl);
    EXPECT_EQ((*keys)[3].vk, 'A');
}

}  // namespace
