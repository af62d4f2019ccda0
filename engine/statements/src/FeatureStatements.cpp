#include "statements/FeatureStatements.h"

#include "install/ComponentTable.h"
#include "script/CommandTable.h"
#include "script/CompiledScript.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptLocalization.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "statements/StatementRoads.h"

namespace tarvex {

namespace {

const TStatementParamLists& ActiveParamLists() {
    const TScriptRun* run = CurrentScriptRun();
    return run ? run->ParamLists() : StatementParamLists();
}

std::string Param(const std::string& id, int32_t n) { return GetStatementParam(ActiveParamLists(), id, n); }

// A feature name: translated (text `line`) when a language is in force, then expanded.
std::string Name(const std::string& id, int32_t n, int32_t line) {
    const std::string text = Param(id, n);
    if (LanguageInForce()) return ExpandVars(LocalizeScriptText(text, id, line));
    return ExpandVars(text);
}

// A raw flag: the text as written, true when it reads true.
bool RawFlag(const std::string& id, int32_t n) { return IsTrueText(Param(id, n)); }

// A raw result variable: defined empty under its upper-cased name when missing, then set.
void SetResult(const std::string& id, int32_t n, const char* command, const std::string& value) {
    SetResultVariable(Param(id, n), command, value);
}

// Removes the first entry equal to `name` without regard to the case of ASCII letters.
void RemoveFirst(rtl::TStringList& list, const std::string& name) {
    const int32_t index = list.IndexOf(name);
    if (index >= 0) list.Delete(index);
}

}  // namespace

void DefineComponentStatement(const std::string& id) {
    const std::string name = Name(id, 1, 1);
    if (LanguageInForce()) {
        // The translated name carries the size the compiled script gave the untranslated one.
        const int64_t size = ComponentSize(ExpandVars(Param(id, 1)));
        if (size != 0) {
            ComponentTable().Sizes.Add(name);
            ComponentTable().Sizes.Add(std::to_string(size));
        }
    }
    DefineComponent(name, Name(id, 3, 2), RawFlag(id, 2));
}

void DeleteComponentStatement(const std::string& id) {
    const std::string name = Name(id, 1, 1);
    if (IsComponentDefined(name) && !IsComponentDeleted(name)) ComponentTable().Deleted.Add(name);
}

void GetComponentSpaceStatement(const std::string& id) {
    const std::string name = Name(id, 1, 1);
    const int64_t bytes = name.empty() ? SpaceRequired() : ComponentSize(name);
    SetResult(id, 2, "Get Component Space", std::to_string(bytes));
}

void GetComponentStateStatement(const std::string& id) {
    SetResult(id, 2, "Get Component State", GetComponentState(Name(id, 1, 1)) ? "TRUE" : "FALSE");
}

void SetComponentStateStatement(const std::string& id) { SetComponentState(Name(id, 1, 1), RawFlag(id, 2)); }

void SetComponentSpaceStatement(const std::string& id) {
    const std::string name = Name(id, 1, 1);
    int64_t size = 0;
    if (!TryStrToInt64(ExpandVars(Param(id, 2)), size) || !IsComponentDefined(name)) return;
    // Only the name entries of the pairs are compared: a size text is never taken for a name.
    rtl::TStringList& sizes = ComponentTable().Sizes;
    const int32_t entry = ComponentSizeEntry(name);
    if (entry >= 0 && entry + 1 < sizes.Count()) {
        sizes.Put(entry + 1, std::to_string(size));
    } else {
        if (entry >= 0) sizes.Delete(entry);  // a name left without its size at the end
        sizes.Add(name);
        sizes.Add(std::to_string(size));
    }
}

void SetComponentChoiceStatement(const std::string& id) {
    const std::string name = Name(id, 1, 1);
    rtl::TStringList& choice = ComponentTable().ChoiceList;
    if (RawFlag(id, 2)) RemoveFirst(choice, name);
    else if (IsComponentDefined(name) && choice.IndexOf(name) < 0) choice.Add(name);
}

void SetComponentVisibilityStatement(const std::string& id) {
    const std::string name = Name(id, 1, 1);
    rtl::TStringList& hidden = ComponentTable().Hidden;
    if (RawFlag(id, 2)) RemoveFirst(hidden, name);
    else if (IsComponentDefined(name) && hidden.IndexOf(name) < 0) hidden.Add(name);
}

std::span<const TCommandEntry> FeatureStatementRows() {
    static constexpr TCommandEntry rows[] = {
        {"Define Component", ById<DefineComponentStatement>},
        {"Delete Component", ById<DeleteComponentStatement>},
        {"Get Component Space", ById<GetComponentSpaceStatement>},
        {"Get Component State", ById<GetComponentStateStatement>},
        {"Set Component State", ById<SetComponentStateStatement>},
        {"Set Component Space", ById<SetComponentSpaceStatement>},
        {"Set Component Choice", ById<SetComponentChoiceStatement>},
        {"Set Component Visibility", ById<SetComponentVisibilityStatement>},
    };
    return rows;
}

}  // namespace tarvex
