// Fuzz target of the undo log reader: the input is a log set, its four files (elements,
// data, weights, bitness) separated by the byte 0x1E.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../src/native/NativeUndoLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string_view parts[4];
    for (int i = 0; i < 4; ++i) {
        const size_t cut = i < 3 ? rest.find('\x1e') : std::string_view::npos;
        parts[i] = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    const tarvex::TUndoLogSet set = tarvex::ParseUndoLogSet(parts[0], parts[1], parts[2], parts[3]);
    int64_t total = 0;
    for (const tarvex::TUndoLogEntry& e : set.entries) {
        if (!e.skipped.empty()) continue;
        total += e.weight;
        // What the reader lets through names only safe paths.
        if ((e.element == "Delete File" || e.element == "Unshare File" || e.element == "Unregister File") &&
            (e.items.empty() || !tarvex::IsSafeUndoPath(e.items[0])))
            std::abort();
        if (e.element == "Delete Folder")
            for (const std::string& level : e.items)
                if (!tarvex::IsSafeUndoPath(level)) std::abort();
    }
    if (total != set.totalWeight) std::abort();
    // A path made lexical is either the same path or a safe one that stays as it is.
    for (const tarvex::TUndoLogEntry& e : set.entries)
        for (const std::string& item : e.items) {
            const std::string lexical = tarvex::LexicalWindowsPath(item);
            if (lexical != item && tarvex::LexicalWindowsPath(lexical) != lexical) std::abort();
        }
    return 0;
}
