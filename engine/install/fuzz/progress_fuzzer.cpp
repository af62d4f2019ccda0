// Fuzz target of the installer runner's reading of the installer's messages: the progress
// record fields and the progress state the message handler keeps (no boxes: the message
// types that show one are left out). Input: a type byte, then the message text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "install/MsiProperties.h"
#include "install/MsiRunner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tarvex::TInstallerUiState state;
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto fields = tarvex::ParseProgressRecord(text);
    // A field read needs its three-character lead.
    if (text.size() < 3 && (fields[0] | fields[1] | fields[2] | fields[3]) != 0) __builtin_trap();
    static const uint32_t types[] = {0x08000000, 0x09000000, 0x0A000000, 0x04000000, 0x0B000000};
    tarvex::ApplyInstallerMessage(state, types[data[0] % 5], text);
    if (state.Direction != 1 && state.Direction != -1) __builtin_trap();
    return 0;
}
