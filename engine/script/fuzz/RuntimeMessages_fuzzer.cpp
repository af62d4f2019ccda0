// Fuzz target: reading a runtime message file of arbitrary bytes into the table.
#include <cstdint>
#include <string_view>

#include "script/RuntimeMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tarvex::TRuntimeMessages table;
    table.ResetToDefaults();
    tarvex::LoadLanguageData(std::string_view(reinterpret_cast<const char*>(data), size), table);
    volatile size_t total = 0;
    for (int32_t i = 0; i < tarvex::kRuntimeMessageCount; ++i)
        total = total + table.Get(static_cast<tarvex::TMessageId>(i)).size();
    return 0;
}
