// The rows that the statement groups add to the command table: each names a command of the
// chain that the chain itself leaves empty, no command is handled by two groups, and the
// dispatcher's lookup finds the group's handler.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "script/CommandTable.h"
#include "script/CompiledScript.h"
#include "script/ScriptDispatcher.h"

using namespace tarvex;

TEST(StatementGroups, RowsFillEmptyChainCommandsOnce) {
    std::map<std::string, TStatementHandler> chain;
    for (const auto& e : CommandChain()) chain.emplace(e.name, e.handler);

    std::map<std::string, int> handledBy;
    int group = 0;
    for (const auto rows : StatementGroups()) {
        ++group;
        EXPECT_FALSE(rows().empty()) << "group " << group;
        for (const auto& row : rows()) {
            SCOPED_TRACE(row.name);
            const auto it = chain.find(row.name);
            ASSERT_NE(it, chain.end()) << "not a command of the chain";
            EXPECT_EQ(it->second, nullptr) << "the chain handles it already";
            EXPECT_NE(row.handler, nullptr);
            EXPECT_TRUE(handledBy.emplace(row.name, group).second) << "handled by two groups";
            EXPECT_EQ(FindCommandHandler(row.name), row.handler);
        }
    }
    EXPECT_EQ(FindCommandHandler("set variable"), nullptr) << "names compare exactly";
}

// A parameter a statement leaves out at the end of its block reads as empty, for every command:
// never the next statement's identifier or parameters.
TEST(StatementGroups, ALeftOutParameterReadsAsEmpty) {
    TLoadedScript& s = LoadedScript();
    s.Clear();
    StatementParamLists() = {&s.ParamBlocks};
    struct Block {
        const char* command;
        std::vector<std::string> params;
    };
    const Block blocks[] = {
        {"Display Dialog", {"Welcome", "WIZARD", "TRUE"}},
        {"Set Variable", {"COND", "TRUE", "x", "y", "z", "TRUE"}},
        {"End", {}},
        {"Write Registry", {"0", "2", "SOFTWARE\\A", "N", "D", "TRUE", "FALSE"}},
    };
    for (const Block& b : blocks) {
        const std::string id = "{5A5A0000-0000-0000-0000-" + std::to_string(100000000000 + s.Commands.Count()) + "}";
        s.Commands.Add(b.command);
        s.Identifiers.Add(id);
        s.DisabledFlags.Add("");
        s.MediaFolders.Add("");
        s.ParamBlocks.Add(id);
        for (const std::string& p : b.params) s.ParamBlocks.Add(p);
    }
    TScriptRun run(s.Commands, s.Identifiers, s.DisabledFlags, "", StatementParamLists(), s.MediaFolders);
    for (int32_t i = 0; i < run.Count(); ++i) {
        const auto& params = blocks[i].params;
        for (int32_t n = 1; n <= 8; ++n) {
            const std::string expected = n <= static_cast<int32_t>(params.size()) ? params[n - 1] : std::string();
            EXPECT_EQ(run.ParamAt(i, n), expected) << blocks[i].command << " parameter " << n;
            EXPECT_EQ(GetStatementParam(StatementParamLists(), run.IdentifierAt(i), n), expected)
                << blocks[i].command << " parameter " << n;
        }
        EXPECT_EQ(run.ParamAt(i, 0), run.IdentifierAt(i));
    }
    s.Clear();
    StatementParamLists().clear();
}
