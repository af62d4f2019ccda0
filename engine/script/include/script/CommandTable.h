// The chain of command names: which handler runs a statement, by its command name.
#pragma once
#include <span>
#include <string_view>

#include "script/ScriptDispatcher.h"

namespace tarvex {

struct TCommandEntry {
    const char* name;
    TStatementHandler handler;  // nullptr: the statement does nothing (yet)
};

// The chain in the order it is searched; names compare exactly (letter case counts).
std::span<const TCommandEntry> CommandChain();
// The first handler whose name equals the command; nullptr when none does (Comment,
// Label, editor markers and statements without a handler do nothing).
TStatementHandler FindCommandHandler(std::string_view command);

}  // namespace tarvex
