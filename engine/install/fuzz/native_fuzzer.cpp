// Fuzz target of the native engine's readers of outside text: the file-table block of a
// payload statement (the compiled script's lines) and the comma text of parameter texts and
// queue lines. Input: lines; the first names the header looked up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "install/FileTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    rtl::TStringList table;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        table.Add(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::vector<tarvex::TFileTablePair> pairs;
    std::string error;
    const bool ok = tarvex::ReadFileTableBlock(table, table.Count() ? table[0] : std::string(), pairs, error);
    if (ok != error.empty()) __builtin_trap();

    // Written comma text reads back as the same items, zero bytes included.
    const std::vector<std::string> items = rtl::FromCommaText(text);
    if (rtl::FromCommaText(rtl::ToCommaText(items)) != items) __builtin_trap();
    return 0;
}
