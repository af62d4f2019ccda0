// The input script's verbs for what a person does to a window, and its key names.
#include <gtest/gtest.h>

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

}  // namespace
