// Feeds arbitrary bytes to the compiled-script reader: it must either load or raise its
// input/output error, never read past the data or crash. A loaded script is then validated
// as the dispatcher does before its first statement: closers without openers, statements
// without their parameters and lists of other lengths must give a result, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "script/CompiledScript.h"
#include "script/ScriptValidation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarvex::TLoadedScript script;
    try {
        tarvex::ReadCompiledScript(std::string_view(reinterpret_cast<const char*>(data), size), script);
        // A loaded script must write back out and read the same way.
        std::string again;
        try {
            again = tarvex::WriteCompiledScript(script);
        } catch (const rtl::EConvertError&) {
            return 0;  // e.g. a lone CR kept inside a line: the writer refuses it
        }
        tarvex::TLoadedScript second;
        tarvex::ReadCompiledScript(again, second);
        if (second.ParamBlocks.Items() != script.ParamBlocks.Items() || second.PayloadTotal != script.PayloadTotal)
            __builtin_trap();
        tarvex::TStatementParamLists lists{&script.ParamBlocks};
        if (script.Identifiers.Count() > 0) (void)tarvex::GetStatementParam(lists, script.Identifiers[0], 3);
        // With the disabled marks and without them (a script may have none).
        for (const rtl::TStringList* disabled : {static_cast<const rtl::TStringList*>(&script.DisabledFlags),
                                                 static_cast<const rtl::TStringList*>(nullptr)}) {
            std::string reason;
            const int32_t result =
                tarvex::CompileScript(script.Commands, script.Identifiers, disabled, reason, lists);
            const bool position = result >= 0 && result < script.Commands.Count();
            if (result != -1 && result != tarvex::kBlockCountMismatch && !position) __builtin_trap();
            if ((result == -1) != (reason == "Script compiled successfully")) __builtin_trap();
            if (tarvex::ActionStatementStates().Count() > script.Commands.Count()) __builtin_trap();
        }
    } catch (const rtl::EInOutError&) {
    }
    return 0;
}
