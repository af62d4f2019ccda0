// Feeds arbitrary bytes to the compiled-script reader: it must either load or raise its
// input/output error, never read past the data or crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/CompiledScript.h"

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
    } catch (const rtl::EInOutError&) {
    }
    return 0;
}
