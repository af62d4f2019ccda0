// The text form compiler: any text either fails with a line or compiles; what compiles
// prints back as text that compiles to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vcl/FormFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string first;
    try {
        first = vcl::FormObjectToText(vcl::ParseFormBinary(vcl::WriteFormBinary(vcl::ParseFormText(text))));
    } catch (const vcl::EFormTextError&) {
        return 0;
    } catch (const vcl::EFormFileError&) {
        return 0;
    }
    const std::string second =
        vcl::FormObjectToText(vcl::ParseFormBinary(vcl::WriteFormBinary(vcl::ParseFormText(first))));
    if (second != first) std::abort();
    return 0;
}
