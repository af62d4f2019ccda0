// Statements that steer the statement counter: If blocks, While and Repeat loops with
// Break and Continue, GoTo Label, the Wizard Loop page walk, and the dialog statements.
#pragma once
#include <cstdint>
#include <string>

#include "script/ScriptDispatcher.h"

namespace tarvex {

// The condition of the If, Else If, While or Until statement at `index`.
bool TestStatementCondition(const TScriptRun& run, int32_t index);
// A condition from its parameters: variable (plain or $NAME$), operator code, value,
// negation. Operators: "0" equal, "1" contains, "2" greater, "3" contains ignoring case,
// "4" equal ignoring case, "5" variable defined, "6" version newer.
bool TestCondition(const std::string& variable, const std::string& op, const std::string& value,
                   const std::string& negation);

// The partner of the loop statement at `from`: moving forward from While to Wend or from
// Repeat to Until, backward from Wend to While or from Until to Repeat, jumping over
// nested loops. Raises the runtime error of a loop without partner.
int32_t FindLoopPartner(const TScriptRun& run, int32_t from, const std::string& partner, bool forward);

// The statement a skip stops at, searching forward from `from` (exclusive): the first
// enabled Else, Else If or End outside nested blocks (toBlockEnd: only an End). Count()
// when none follows.
int32_t SkipToBranchEnd(const TScriptRun& run, int32_t from, bool toBlockEnd);
// The page walk that replaces the advance while a Wizard Loop is active: the index of the
// statement to run next (Count() when the walk runs past the end).
int32_t WizardPageWalk(TScriptRun& run, int32_t from);
// Forgets If blocks and the Wizard Loop (GoTo Label, start of a run).
void ClearBlockAndWizardState(TScriptRun& run);

void HandleIf(TScriptRun& run);
void HandleBranchEnd(TScriptRun& run);
void HandleEnd(TScriptRun& run);
void HandleWhile(TScriptRun& run);
void HandleWend(TScriptRun& run);
void HandleRepeat(TScriptRun& run);
void HandleUntil(TScriptRun& run);
void HandleBreak(TScriptRun& run);
void HandleContinue(TScriptRun& run);
void HandleGoToLabel(TScriptRun& run);
void HandleWizardLoop(TScriptRun& run);
void HandleDisplayDialog(TScriptRun& run);
void HandleHideDialog(TScriptRun& run);
void HandleTerminateInstall(TScriptRun& run);
void HandleTerminateWithExitCode(TScriptRun& run);

}  // namespace tarvex
