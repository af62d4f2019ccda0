// The Flash frame's reading of a movie header: the frame rectangle from any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dialogs/FlashFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // What ReadSwfHeaderBits hands on: at most 17 bytes from offset 8.
    const std::string file(reinterpret_cast<const char*>(data), size);
    const std::string bits = file.size() > 8 ? file.substr(8, 17) : std::string();
    (void)tarvex::SwfMovieWidth(bits);
    (void)tarvex::SwfMovieHeight(bits);
    (void)tarvex::SwfMovieWidth(file);
    return 0;
}
