// The rows that the statement groups add to the command table: each names a command of the
// chain that the chain itself leaves empty, no command is handled by two groups, and the
// dispatcher's lookup finds the group's handler.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "script/CommandTable.h"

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
