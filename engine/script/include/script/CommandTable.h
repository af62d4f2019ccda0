// The chain of command names: which handler runs a statement, by its command name.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "script/ScriptDispatcher.h"

namespace tarvex {

struct TCommandEntry {
    const char* name;
    TStatementHandler handler;  // nullptr: the statement does nothing (yet)
};

// Statements whose handlers take the statement's identifier.
template <void (*Statement)(const std::string&)>
void ById(TScriptRun& run) {
    Statement(run.Identifier());
}

// The chain in the order it is searched; names compare exactly (letter case counts).
// Control flow is handled by the chain itself; the other statements by their groups.
std::span<const TCommandEntry> CommandChain();

// The statement groups (engine/statements, one file each): the rows each adds to the
// chain. A row names a command of the chain whose handler the chain leaves empty.
using TStatementGroup = std::span<const TCommandEntry> (*)();
std::span<const TCommandEntry> TextStatementRows();
// Registry, file, folder, shortcut and file-type statements (engine/statements).
std::span<const TCommandEntry> NativeStatementRows();
// Feature statements (engine/statements).
std::span<const TCommandEntry> FeatureStatementRows();
// Apply Changes and Apply Patch (engine/statements).
std::span<const TCommandEntry> ApplyStatementRows();
// "Web Media Block" (engine/install, web media).
std::span<const TCommandEntry> WebMediaStatementRows();
std::span<const TStatementGroup> StatementGroups();

// Whether the engine knows the command name (exactly, letter case included): a name of the
// chain, or "Label", which the jumps look for by name. A plug-in command is known through the
// script's own list.
bool IsScriptCommand(std::string_view command);

// The first handler whose name equals the command; nullptr when none does (Comment,
// Label, editor markers and statements without a handler do nothing).
TStatementHandler FindCommandHandler(std::string_view command);

}  // namespace tarvex
