// If blocks, loops, labels, the Wizard Loop and the dialog statements.
#include "script/ControlFlow.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"
#include "script/DialogPool.h"
#include "script/DispatcherSeams.h"
#include "script/EngineGlobals.h"
#include "script/ExpressionEvaluator.h"
#include "script/ScriptLocalization.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "vcl/MessageLoop.h"

namespace tarvex {

namespace {

// Partner searches process pending messages after this many statements examined.
constexpr int32_t kPartnerPumpInterval = 313;

bool Is(const TScriptRun& run, int32_t index, const char* command) {
    return run.IsEnabled(index) && run.CommandAt(index) == command;
}

void PushLoop(TScriptRun& run, const char* kind) {
    LoopStack.Add(kind);
    run.loopOpeners.push_back(run.Index());
}

void PopLoop(TScriptRun& run) {
    if (LoopStack.Count() > 0) LoopStack.Delete(LoopStack.Count() - 1);
    if (!run.loopOpeners.empty()) run.loopOpeners.pop_back();
}

// If blocks opened after `opener` (inside a loop body being left or restarted) are closed.
void DropIfsAfter(TScriptRun& run, int32_t opener) {
    while (!run.openIfs.empty() && run.openIfs.back() > opener) run.openIfs.pop_back();
}

std::string TopLoop() {
    if (LoopStack.Count() == 0) throw rtl::Exception("Break or Continue outside of a loop");
    return LoopStack[LoopStack.Count() - 1];
}

int32_t CurrentLoopOpener(const TScriptRun& run) {
    return run.loopOpeners.empty() ? -1 : run.loopOpeners.back();
}

int32_t DialogResultDirection(int32_t result, int32_t direction) {
    switch (result) {
    case kDialogResultNext: return 1;
    case kDialogResultBack: return -1;
    case kDialogResultCancel: return 0;
    default: return direction;
    }
}

std::string DialogResultWord(int32_t result, const std::string& jumpTarget) {
    switch (result) {
    case 0: return "NOTMODAL";
    case kDialogResultCancel: return "CANCEL";
    case kDialogResultNext: return "NEXT";
    case kDialogResultBack: return "BACK";
    case kDialogResultJump: return rtl::AnsiUpperCase(jumpTarget);
    // Buttons with other modal results: the word of the button.
    case 1: return "OK";
    case 3: return "ABORT";
    case 4: return "RETRY";
    case 5: return "IGNORE";
    default: return std::to_string(result);
    }
}

}  // namespace

bool TestCondition(const std::string& variable, const std::string& op, const std::string& value,
                   const std::string& negation) {
    bool result = false;
    if (op == "5") {
        result = IsVarDefined(variable);
    } else {
        std::string name = StripVarDelimiters(variable);
        if (name.empty()) name = variable;
        const std::string left = IsDataVariable(name) ? GetVar(name) : ExpandVars(GetVar(name));
        const std::string right = ExpandVars(value);
        int32_t l = 0, r = 0;
        if (op == "6") {
            result = IsVersionNewer(left, right);
        } else if (TryStrToInt32(left, l) && TryStrToInt32(right, r)) {
            if (op == "2")
                result = l > r;
            else if (op == "0" || op == "1" || op == "3" || op == "4")
                result = l == r;
        } else if (op == "0") {
            result = left == right;
        } else if (op == "1") {
            result = left.find(right) != std::string::npos;
        } else if (op == "2") {
            result = std::lexicographical_compare(right.begin(), right.end(), left.begin(), left.end(),
                                                  [](char a, char b) {
                                                      return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
                                                  });
        } else if (op == "3") {
            result = rtl::AnsiUpperCase(left).find(rtl::AnsiUpperCase(right)) != std::string::npos;
        } else if (op == "4") {
            result = rtl::SameText(left, right);
        }
    }
    return result != IsTrueText(negation);
}

bool TestStatementCondition(const TScriptRun& run, int32_t index) {
    std::string variable = run.ParamAt(index, 1);
    std::string value = run.ParamAt(index, 3);
    if (LanguageInForce()) {
        const std::string& id = run.IdentifierAt(index);
        variable = LocalizeScriptText(variable, id, 1);
        value = LocalizeScriptText(value, id, 2);
    }
    return TestCondition(variable, run.ParamAt(index, 2), value, run.ParamAt(index, 4));
}

int32_t SkipToBranchEnd(const TScriptRun& run, int32_t from, bool toBlockEnd) {
    int32_t depth = 0;
    for (int32_t j = from + 1; j < run.Count(); ++j) {
        if (!run.IsEnabled(j)) continue;
        const std::string& c = run.CommandAt(j);
        if (c == "If" || c == "Wizard Loop") {
            ++depth;
        } else if (c == "End") {
            if (depth == 0) return j;
            --depth;
        } else if (!toBlockEnd && depth == 0 && (c == "Else" || c == "Else If")) {
            return j;
        }
    }
    return run.Count();
}

int32_t FindLoopPartner(const TScriptRun& run, int32_t from, const std::string& partner, bool forward) {
    // The partners still looked for, innermost last, with the statement that opened each: a
    // nested loop met on the way is jumped over as a whole, however deep the nesting.
    std::vector<std::pair<std::string, int32_t>> open{{partner, from}};
    int32_t examined = 0;
    const int32_t step = forward ? 1 : -1;
    for (int32_t j = from + step; j >= 0 && j < run.Count(); j += step) {
        if (++examined % kPartnerPumpInterval == 0) vcl::Application().ProcessMessages();
        if (!run.IsEnabled(j)) continue;
        const std::string& c = run.CommandAt(j);
        if (c == open.back().first) {
            open.pop_back();
            if (open.empty()) return j;
            continue;
        }
        if (forward && c == "While") open.emplace_back("Wend", j);
        else if (forward && c == "Repeat") open.emplace_back("Until", j);
        else if (!forward && c == "Wend") open.emplace_back("While", j);
        else if (!forward && c == "Until") open.emplace_back("Repeat", j);
    }
    throw rtl::Exception("No matching \"" + open.back().first + "\" for \"" + run.CommandAt(open.back().second) + "\"");
}

void ClearBlockAndWizardState(TScriptRun& run) {
    run.openIfs.clear();
    run.wizardEnd = -1;
    run.wizard = {};
}

// ---- If blocks ----

void HandleIf(TScriptRun& run) {
    int32_t at = run.Index();
    if (TestStatementCondition(run, at)) {
        run.openIfs.push_back(run.Index());
        return;
    }
    // Skip to the branch end; an Else If met there is a condition of the same block.
    for (;;) {
        at = SkipToBranchEnd(run, at, false);
        if (at >= run.Count()) {
            run.JumpTo(at);
            return;
        }
        const std::string& c = run.CommandAt(at);
        if (c == "End") {
            run.JumpTo(at + 1);
            return;
        }
        if (c == "Else" || TestStatementCondition(run, at)) {
            run.openIfs.push_back(run.Index());
            run.JumpTo(at + 1);
            return;
        }
    }
}

void HandleBranchEnd(TScriptRun& run) {
    // Reached by running a branch: the block is done. Without an open block (forgotten by
    // a jump) the statement does nothing.
    if (run.openIfs.empty()) return;
    run.openIfs.pop_back();
    run.JumpTo(SkipToBranchEnd(run, run.Index(), true) + 1);
}

void HandleEnd(TScriptRun& run) {
    if (run.wizardEnd == run.Index()) {
        run.wizardEnd = -1;  // the End of a Wizard Loop left by the page walk
        return;
    }
    if (!run.openIfs.empty()) run.openIfs.pop_back();
}

// ---- Loops ----

void HandleWhile(TScriptRun& run) {
    if (TestStatementCondition(run, run.Index())) {
        PushLoop(run, "While");
    } else {
        run.JumpTo(FindLoopPartner(run, run.Index(), "Wend", true) + 1);
    }
}

void HandleWend(TScriptRun& run) {
    const int32_t opener = FindLoopPartner(run, run.Index(), "While", false);
    PopLoop(run);
    DropIfsAfter(run, opener);
    run.JumpTo(opener);
}

void HandleRepeat(TScriptRun& run) { PushLoop(run, "Repeat"); }

void HandleUntil(TScriptRun& run) {
    const bool done = TestStatementCondition(run, run.Index());
    const int32_t opener = done ? -1 : FindLoopPartner(run, run.Index(), "Repeat", false);
    PopLoop(run);
    if (!done) {
        DropIfsAfter(run, opener);
        run.JumpTo(opener);
    }
}

void HandleBreak(TScriptRun& run) {
    const bool inWhile = TopLoop() == "While";
    const int32_t closer = FindLoopPartner(run, run.Index(), inWhile ? "Wend" : "Until", true);
    DropIfsAfter(run, CurrentLoopOpener(run));
    PopLoop(run);
    run.JumpTo(closer + 1);
}

void HandleContinue(TScriptRun& run) {
    // The loop's condition decides as it does at the loop's end: a While is tested again,
    // a Repeat goes to its Until.
    if (TopLoop() == "While") {
        const int32_t opener = FindLoopPartner(run, run.Index(), "While", false);
        PopLoop(run);
        DropIfsAfter(run, opener);
        run.JumpTo(opener);
    } else {
        const int32_t closer = FindLoopPartner(run, run.Index(), "Until", true);
        DropIfsAfter(run, CurrentLoopOpener(run));
        run.JumpTo(closer);
    }
}

// ---- Labels ----

void HandleGoToLabel(TScriptRun& run) {
    const std::string name = rtl::AnsiUpperCase(run.Param(1));
    int32_t target = -1;
    for (int32_t i = 0; i + 1 < TLabelTable.Count(); i += 2) {
        if (rtl::SameText(TLabelTable[i], name)) {
            target = ScriptStrToInt(TLabelTable[i + 1]);
            break;
        }
    }
    if (target < 0) throw rtl::Exception("Label \"" + run.Param(1) + "\" not found");
    // Loops the jump leaves are closed: their entries go from the loop stack.
    while (!run.loopOpeners.empty()) {
        const int32_t opener = run.loopOpeners.back();
        const std::string closer = run.CommandAt(opener) == "While" ? "Wend" : "Until";
        int32_t end = run.Count();
        try {
            end = FindLoopPartner(run, opener, closer, true);
        } catch (const rtl::Exception&) {
        }
        if (target > opener && target <= end) break;
        PopLoop(run);
    }
    ClearBlockAndWizardState(run);
    run.JumpTo(target);
}

// ---- Wizard Loop and dialogs ----

void HandleWizardLoop(TScriptRun& run) {
    run.wizard.active = true;
    run.wizard.direction = 1;
}

int32_t WizardPageWalk(TScriptRun& run, int32_t from) {
    const auto leaveAt = [&](int32_t end) {
        run.wizard = {};
        run.wizardEnd = end;
        return end;
    };
    const auto firstEnd = [&](int32_t start) {
        for (int32_t j = start + 1; j < run.Count(); ++j)
            if (Is(run, j, "End")) return j;
        return run.Count();
    };
    if (run.wizard.direction == 0) return leaveAt(firstEnd(from));
    for (int32_t j = from + run.wizard.direction; j >= 0 && j < run.Count(); j += run.wizard.direction) {
        if (!run.IsEnabled(j)) continue;
        const std::string& c = run.CommandAt(j);
        if (c == "Display Dialog") return j;
        if (c == "End") return leaveAt(j);
        if (c == "Wizard Loop") return leaveAt(firstEnd(j));
    }
    // Walked off the script: the run ends.
    run.wizard = {};
    return run.Count();
}

void HandleDisplayDialog(TScriptRun& run) {
    const std::string conditionVar = run.Param(4);
    if (!conditionVar.empty()) {
        std::string name = StripVarDelimiters(conditionVar);
        if (name.empty()) name = conditionVar;
        if (!(IsTrueText(GetVar(name)) != IsTrueText(run.Param(6)))) return;
    }
    const std::string key = std::to_string(run.Index());
    run.shownKey = key;
    if (!run.previousKey.empty()) {
        UnprepareDialog(run.previousKey);
        run.previousKey.clear();
    }
    // The shown dialog does not repaint while the next one is filled.
    const uint32_t locked = CurrentDialogWindow;
    if (locked != 0) LockDialogWindowUpdate(locked);
    try {
        PrepareDialog(key);
    } catch (...) {
        if (locked != 0) LockDialogWindowUpdate(0);
        throw;
    }
    if (locked != 0) LockDialogWindowUpdate(0);

    std::string jumpTarget;
    int32_t result;
    if (run.wizard.active) {
        result = ShowPoolDialog(key, jumpTarget, true);
        CurrentDialogWindow = 0;  // a page that waited: no dialog stays shown
        run.previousKey = key;
    } else {
        const bool wait = IsTrueText(run.Param(3));
        result = ShowPoolDialog(key, jumpTarget, wait);
        if (!wait) {
            CurrentDialogWindow = static_cast<uint32_t>(result);
            DefineVar("WINDOWHANDLE", std::to_string(result), "Display Dialog");
            result = 0;
        } else {
            CurrentDialogWindow = 0;
            DefineVar("WINDOWHANDLE", "0", "Display Dialog");
            run.previousKey = key;
        }
    }
    const std::string resultVar = run.Param(2);
    if (!resultVar.empty()) {
        if (!VariableStore().Exists(resultVar)) DefineVar(rtl::AnsiUpperCase(resultVar), "", "Display Dialog Action");
        SetVar(resultVar, DialogResultWord(result, jumpTarget), "Display Dialog Action");
    }
    if (run.wizard.active) run.wizard.direction = DialogResultDirection(result, run.wizard.direction);
}

void HandleHideDialog(TScriptRun& run) {
    HidePoolDialog("temp");
    if (!run.shownKey.empty()) {
        run.previousKey = run.shownKey;
        run.shownKey.clear();
    }
    CurrentDialogWindow = 0;
    DefineVar("WINDOWHANDLE", "0", "Hide Dialog");
}

// ---- Ending statements ----

void HandleTerminateInstall(TScriptRun& run) { run.EndRun(); }

void HandleTerminateWithExitCode(TScriptRun& run) {
    int32_t code = 0;
    if (!TryStrToInt32(ExpandVars(run.Param(1)), code)) code = 0;
    ProcessExitCode = code;
    run.EndRun();
}

}  // namespace tarvex
