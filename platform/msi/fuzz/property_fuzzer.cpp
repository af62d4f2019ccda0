// Fuzz target of the installer service's property-string parser: whatever it accepts, written
// back with every value quoted and its quotes doubled, parses to the same properties.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "msi/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<std::string, std::string>> properties;
    if (!msi::ParsePropertyString(text, properties)) return 0;
    std::string written;
    for (const auto& [name, value] : properties) {
        if (name.empty() || name.find_first_of("= \t\r\n\"") != std::string::npos) __builtin_trap();
        written += name + "=\"";
        for (char c : value) written += c == '"' ? std::string("\"\"") : std::string(1, c);
        written += "\" ";
    }
    std::vector<std::pair<std::string, std::string>> again;
    if (!msi::ParsePropertyString(written, again) || again != properties) __builtin_trap();
    return 0;
}
