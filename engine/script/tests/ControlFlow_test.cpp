// Loop partners across deep nesting: While and Repeat blocks nested far deeper than any call
// stack would hold are matched in both directions, disabled statements are passed over, and a
// loop without its partner is a runtime error that names it.
#include <gtest/gtest.h>

#include <string>

#include "rtl/exceptions.h"
#include "rtl/strings.h"
#include "script/ControlFlow.h"
#include "script/ScriptDispatcher.h"

using namespace tarvex;

namespace {

// `depth` loops nested inside each other, While and Repeat taking turns from the outside in,
// a disabled "Wend" in the middle, then the closers (without the outermost one when asked).
struct TNestedLoops {
    rtl::TStringList commands, identifiers, flags, media;
    explicit TNestedLoops(int32_t depth, bool dropOutermostCloser = false) {
        for (int32_t i = 0; i < depth; ++i) Add(i % 2 == 0 ? "While" : "Repeat");
        Add("Wend", "C");  // disabled: never a partner
        for (int32_t i = depth - 1; i >= (dropOutermostCloser ? 1 : 0); --i) Add(i % 2 == 0 ? "Wend" : "Until");
    }
    void Add(const std::string& command, const std::string& flag = "") {
        commands.Add(command);
        identifiers.Add(std::to_string(commands.Count()));
        flags.Add(flag);
        media.Add("");
    }
    TScriptRun Run() const { return TScriptRun(commands, identifiers, flags, "C:\\Setup\\setup.msi", {}, media); }
};

TEST(LoopPartners, DeepNestingIsMatchedBothWays) {
    constexpr int32_t kDepth = 200000;
    const TNestedLoops loops(kDepth);
    const TScriptRun run = loops.Run();
    const int32_t last = run.Count() - 1;  // the closer of the outermost While
    EXPECT_EQ(FindLoopPartner(run, 0, "Wend", true), last);
    EXPECT_EQ(FindLoopPartner(run, last, "While", false), 0);
    // Any level finds its own partner, past the nested loops inside it.
    for (int32_t level : {1, 2, 999, kDepth - 2, kDepth - 1}) {
        const bool isWhile = level % 2 == 0;
        const int32_t closer = last - level;
        EXPECT_EQ(FindLoopPartner(run, level, isWhile ? "Wend" : "Until", true), closer) << level;
        EXPECT_EQ(FindLoopPartner(run, closer, isWhile ? "While" : "Repeat", false), level) << level;
    }
}

TEST(LoopPartners, LoopWithoutItsPartnerIsARuntimeError) {
    const TNestedLoops loops(100001, true);
    const TScriptRun run = loops.Run();
    try {
        FindLoopPartner(run, 0, "Wend", true);
        FAIL() << "no error";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "No matching \"Wend\" for \"While\"");
    }
    // The inner loops still pair up.
    EXPECT_EQ(FindLoopPartner(run, 1, "Until", true), run.Count() - 1);
}

}  // namespace
