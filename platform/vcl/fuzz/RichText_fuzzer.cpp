// The RTF reader of readme and licence files takes any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vcl/RichText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = vcl::RtfToText(bytes);
    // Control words and braces never produce more text than the document has bytes, save
    // for the CR LF of a one-byte break and the bytes of a multi-byte ANSI character.
    if (text.size() > 4 * size + 8) __builtin_trap();
    return 0;
}
