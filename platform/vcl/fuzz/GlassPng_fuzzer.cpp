// The glass controls' PNG reader and the pixel operations on what it decodes.
#include <cstddef>
#include <cstdint>

#include "vcl/GlassControls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vcl::TPngPicture p = vcl::LoadPngPicture(data, size);
    if (!p.Empty() && p.pixels.size() <= 4096) {
        (void)vcl::AdjustLuminance(p, -20);
        (void)vcl::Greyed(p);
        (void)vcl::HalfTransparent(p);
    }
    return 0;
}
