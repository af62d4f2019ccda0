// Fuzz target of the setup's own image reader: the end of the executable image (ELF headers,
// program and section tables) and the tail appended behind it, over arbitrary files. Checks
// that a tail is split off exactly when the end lies inside the file (a cut-off image has
// none) and that it is exactly the bytes behind the end.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "rtl/exceptions.h"
#include "script/StubImage.h"

namespace {

// In the folder the run gives for temporary files (TMPDIR), /tmp without one.
std::string Scratch(const char* name) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/stub_image_fuzz_" + std::to_string(::getpid()) + name;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string image = Scratch(".bin"), tail = Scratch(".tail");
    {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    uint32_t end = 0;
    try {
        end = tarvex::GetImageEnd(image);
    } catch (const rtl::Exception&) {
        return 0;  // not an image this reader takes
    }
    std::remove(tail.c_str());
    bool split = false;
    try {
        split = tarvex::SplitStubTail(image, tail, image, 0);
    } catch (const rtl::Exception&) {
        __builtin_trap();  // the image read once reads again
    }
    if (split != (end < size)) __builtin_trap();
    if (split) {
        const std::string bytes = ReadAll(tail);
        if (bytes.size() != size - end || bytes.compare(0, bytes.size(), reinterpret_cast<const char*>(data) + end,
                                                        size - end) != 0)
            __builtin_trap();
    }
    return 0;
}
