// Whole files as tests read them. Test programs are compiled without optimisation, where a
// file read character by character through stream iterators costs a second or more for a few
// megabytes (several seconds in the sanitized build); these read it in blocks.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tvxtest {

// The bytes of the file at `path`; empty when it cannot be opened.
inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) bytes.append(block, static_cast<size_t>(in.gcount()));
    return bytes;
}

inline std::vector<uint8_t> ReadByteVector(const std::filesystem::path& path) {
    const std::string bytes = ReadBytes(path);
    std::vector<uint8_t> out(bytes.size());
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

}  // namespace tvxtest
