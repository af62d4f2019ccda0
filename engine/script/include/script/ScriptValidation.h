// Script validation before the first statement runs, and the command headers of statements.
//
// CompileScript checks the block structure, the labels, the Wizard Loop rule and, statement
// by statement, the parameters that name variables, labels, dialogs and expressions. While it
// checks, it defines every variable the script writes (in statement order), so a statement
// that reads a variable passes only when an earlier statement defines it.
#pragma once
#include <cstdint>
#include <string>

#include "rtl/strings.h"
#include "script/CompiledScript.h"

namespace tarvex {

// The result of a script whose only fault is that its block counts do not match.
inline constexpr int32_t kBlockCountMismatch = 2147483644;

// One line per statement after a validation: "FALSE" for the statements that change the
// system, "SKIP" for the others.
rtl::TStringList& ActionStatementStates();

// -1 when the script is valid; else the position (from 0) of the first failing statement, or
// kBlockCountMismatch. `reason` says why ("Script compiled successfully" when valid).
// Empties and refills the label table (names only) and ActionStatementStates, and clears the
// variable store before it defines the variables the checks need. `disabledFlags` may be
// null (no statement disabled). For too few closers the reason names the innermost block left
// open, and `openStatement` (when given) gets its position; -1 otherwise.
int32_t CompileScript(const rtl::TStringList& commands, const rtl::TStringList& identifiers,
                      const rtl::TStringList* disabledFlags, std::string& reason, const TStatementParamLists& params,
                      int32_t* openStatement = nullptr);

// The command header of the statement at `position` in the loaded script's header table.
// With NATIVE_ENGINE true only Install Files, Install Assembly, Install Service and Install
// ODBC Driver have one (empty for the rest). A header that is missing raises
// "Unable to obtain command headers. Please rebuild your project." unless the dispatcher's
// header lookup flag is set, when the empty header comes back.
std::string GetCommandHeader(const rtl::TStringList& commands, int32_t position);
// The same for a statement of the loaded script.
std::string GetCommandHeader(int32_t position);

}  // namespace tarvex
