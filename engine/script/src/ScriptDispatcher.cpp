// Stand-in until the dispatcher lands: no statement runs.
#include "script/ScriptDispatcher.h"

namespace tarvex {

void ExecuteScript(const rtl::TStringList&, const rtl::TStringList&, const rtl::TStringList&, const std::string&,
                   const TStatementCallback&, const TStatementParamLists&, const rtl::TStringList&) {}

}  // namespace tarvex
