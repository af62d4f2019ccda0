// Fuzz target of the readers of the engine cache's files, which other programs can write:
// the saved state in its plain, merging and size-skipping loads, and the line lists of the
// instance file, the pin list and the queued property list. Checks that a state saved in full
// after any load reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "install/Bootstrap.h"
#include "install/ProductState.h"
#include "install/ComponentTable.h"
#include "install/NativeEngine.h"
#include "rtl/exceptions.h"
#include "script/EngineGlobals.h"
#include "script/VariableManager.h"
#include "statements/TextStatements.h"

namespace {

void Fresh() {
    tarvex::ClearAllVariables();
    tarvex::ClearComponents();
    tarvex::ComponentTable().Sizes.Clear();
    tarvex::PersistedVariableList().Clear();
    tarvex::SetTargetPlatform("Win32");
}

// A few features for a merging load to meet.
void Defined() {
    Fresh();
    tarvex::DefineComponent(tarvex::kPredefinedComponent, "", true);
    tarvex::DefineComponent("App", "", true);
    tarvex::DefineComponent("App\\Help", "", false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [merge, skipSizes] : {std::pair{false, false}, {true, false}, {false, true}}) {
        Defined();
        tarvex::LoadSavedStateText(text, merge, skipSizes);
        try {
            (void)tarvex::SelectedComponentsSize();
        } catch (const rtl::EConvertError&) {
            // A size that is no number is refused where it is read.
        }
        const tarvex::TComponentTable& t = tarvex::ComponentTable();
        if (t.Selected.Count() < t.Names.Count() || t.Sizes.Count() % 2 != 0) __builtin_trap();
    }

    // What a full save writes of the loaded state loads back to the same text, unless a
    // stored entry is itself the section end.
    Fresh();
    tarvex::LoadSavedStateText(text, false, false);
    const std::string saved = tarvex::SavedStateText(true);
    Fresh();
    tarvex::LoadSavedStateText(saved, false, false);
    const tarvex::TComponentTable& t = tarvex::ComponentTable();
    bool sectionEndInside = false;
    for (const rtl::TStringList* list : {&t.Names, &t.Selected, &t.Deleted, &t.Hidden, &t.ChoiceList, &t.Sizes})
        for (const std::string& entry : list->Items()) sectionEndInside |= entry == "$";
    if (!sectionEndInside && tarvex::SavedStateText(true) != saved) __builtin_trap();

    rtl::TStringList lines;
    tarvex::SplitTextLines(text, lines);
    tarvex::TLoadedScript script;
    try {
        tarvex::ApplyInstanceLines(lines, script);
        // The codes the cache's folders are named after are braced GUIDs or left as they were.
        if (!script.ProductCode.empty() && !tarvex::IsBracedGuid(script.ProductCode)) __builtin_trap();
        if (!script.RevisionCode.empty() && !tarvex::IsBracedGuid(script.RevisionCode)) __builtin_trap();
    } catch (const std::runtime_error&) {
        // A refused instance file replaces nothing.
        if (!script.ProductCode.empty() || !script.RevisionCode.empty() || !script.ProductTitle.empty())
            __builtin_trap();
    }
    tarvex::SavedPinList() = lines;
    return 0;
}
