// The script dispatcher: runs the loaded script statement by statement.
#pragma once
#include <functional>
#include <string>

#include "rtl/strings.h"
#include "script/CompiledScript.h"

namespace tarvex {

using TStatementCallback = std::function<void(int32_t statementIndex)>;

void ExecuteScript(const rtl::TStringList& commands, const rtl::TStringList& identifiers,
                   const rtl::TStringList& disabledFlags, const std::string& packagePath,
                   const TStatementCallback& callback, const TStatementParamLists& paramLists,
                   const rtl::TStringList& mediaFolders);

}  // namespace tarvex
