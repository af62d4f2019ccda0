// The registry value texts: any type and bytes as the registry could hand them over. A value
// of a text type always gives a text; binary gives two digits per byte; a number reads back
// as the same four bytes, unsigned.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "statements/RegistryText.h"

using namespace tarvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t type = 0;
    std::memcpy(&type, data, 4);
    type %= 16;  // the types the registry knows, and some it does not
    const uint8_t* bytes = data + 4;
    const size_t n = size - 4;
    std::string text;
    const bool known = RegistryValueText(type, bytes, n, text);
    if (known != (type == 1 || type == 2 || type == 3 || type == 4 || type == 7)) std::abort();
    if (type == 3 && text.size() != 2 * n) std::abort();
    if (type == 4) {
        uint32_t expected = 0;
        for (size_t i = 0; i < n && i < 4; ++i) expected |= static_cast<uint32_t>(bytes[i]) << (8 * i);
        if (std::strtoll(text.c_str(), nullptr, 10) != static_cast<int64_t>(expected)) std::abort();
    }
    if ((type == 1 || type == 2) && text.size() > n) std::abort();
    if (type == 7 && text.size() > n + 9 * n) std::abort();
    return 0;
}
