// Statements the tests load into the engine's script as a compiled script holds them, and
// run through the command table.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/CommandTable.h"
#include "script/CompiledScript.h"
#include "script/ScriptDispatcher.h"

namespace tarvex::test {

// Appends one enabled statement to the loaded script: its command, an identifier made of its
// index and its parameter block; its source location "<source>*<index>" when a source is
// given, and its command header when one is given. Returns its index.
inline int32_t LoadStatement(const std::string& command, const std::vector<std::string>& params,
                             const std::string& source = "", const std::string& mediaFolder = "",
                             const std::string& header = "") {
    TLoadedScript& s = LoadedScript();
    const int32_t index = s.Commands.Count();
    const std::string id = "{5A5A0000-0000-0000-0000-" + std::to_string(100000000000 + index) + "}";
    s.Commands.Add(command);
    s.Identifiers.Add(id);
    s.DisabledFlags.Add("");
    s.MediaFolders.Add(mediaFolder);
    if (!source.empty()) s.SourceLocations.Add(source + "*" + std::to_string(index));
    s.ParamBlocks.Add(id);
    for (const std::string& p : params) s.ParamBlocks.Add(p);
    if (!header.empty()) {
        s.CommandHeaders.Add(header);
        s.CommandHeaders.Add(std::to_string(index));
    }
    return index;
}

// A run over the whole loaded script, for the installer package named.
inline std::unique_ptr<TScriptRun> NewRun(const std::string& package) {
    TLoadedScript& s = LoadedScript();
    return std::make_unique<TScriptRun>(s.Commands, s.Identifiers, s.DisabledFlags, package, StatementParamLists(),
                                        s.MediaFolders);
}

// Runs statement `index` of the run through its handler in the command table.
inline void RunStatement(TScriptRun& run, int32_t index) {
    run.BeginStatement(index);
    const TStatementHandler handler = FindCommandHandler(run.CommandAt(index));
    ASSERT_NE(handler, nullptr) << run.CommandAt(index);
    handler(run);
}

}  // namespace tarvex::test
