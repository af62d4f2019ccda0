// Reads arbitrary text as an assembly display name and matches what it read against a
// fixed identity.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fusion/display_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fusion::DisplayName name;
    if (fusion::ParseDisplayName(text, name)) {
        if (name.name.empty()) __builtin_trap();
        fusion::MatchesDisplayName(name, "Demo", "1.2.3.4", "neutral", "0123456789abcdef");
        fusion::MatchesDisplayName(name, name.name, "bad", "", "");
    }
    return 0;
}
