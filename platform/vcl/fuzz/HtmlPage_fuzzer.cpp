// The HTML viewer's page scan takes any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vcl/HtmlPage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vcl::THtmlPageInfo info = vcl::ScanHtmlPage(std::string(reinterpret_cast<const char*>(data), size));
    (void)info;
    return 0;
}
