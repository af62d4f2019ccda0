// Archives whose one entry, "data.txt", fails its check or its declared size, made from
// sound archives of the packer with a byte changed or a header field set: for the tests of
// the library and of the programs that extract through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tvxtest/files.h"
#include "zet/pack.h"

namespace zet::test {

struct DamagedArchive {
    std::string what;
    std::string bytes;
    std::string password;  // "" unless the entry is encrypted
};

// Fields of a zip's records: the local header, the central directory entry and the data
// descriptor each carry the CRC, the packed size and the size of an entry.
enum class ZipField { Crc, PackedSize, Size };

inline uint32_t Get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

inline void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Sets the field of the archive's (only) entry in every record that carries it; a local
// header that leaves it to the data descriptor (0 there) keeps its 0.
inline std::string PatchZip(std::string b, ZipField field, uint32_t value) {
    const size_t f = static_cast<size_t>(field) * 4;
    struct Record {
        const char* signature;
        size_t first;
        bool zeroDeferred;
    } records[] = {{"PK\3\4", 14, true}, {"PK\1\2", 16, false}, {"PK\7\x08", 4, false}};
    for (const Record& r : records)
        for (size_t at = b.find(r.signature); at != std::string::npos; at = b.find(r.signature, at + 4)) {
            if (r.zeroDeferred && Get32(b, at + r.first + f) == 0) continue;
            Put32(b, at + r.first + f, value);
        }
    return b;
}

// Where the data of a zip's first entry starts.
inline size_t ZipDataStart(const std::string& b) {
    const size_t at = b.find("PK\3\4");
    const auto u16 = [&](size_t i) {
        return static_cast<size_t>(static_cast<unsigned char>(b[i])) |
               static_cast<size_t>(static_cast<unsigned char>(b[i + 1])) << 8;
    };
    return at + 30 + u16(at + 26) + u16(at + 28);
}

// The bytes of an archive of `folder` packed in `format` with a compression option text.
inline std::string PackedBytes(const std::filesystem::path& folder, const std::string& format,
                               const std::string& compression, const std::string& password = {}) {
    zet::pack::Options o;
    o.format = format;
    o.compression = compression;
    o.password = password;
    const std::filesystem::path arc = folder.parent_path() / (folder.filename().string() + ".packed");
    std::string bytes;
    if (zet::pack::PackFolder(folder, arc, o)) {
        bytes = tvxtest::ReadBytes(arc);
    }
    std::filesystem::remove(arc);
    return bytes;
}

// The text "data.txt" holds in the sound archives the damaged ones are made from.
inline std::string SoundText() {
    std::string text = "The text of the entry, which must arrive unchanged or not at all. ";
    uint32_t x = 7;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1103515245u + 12345u;
        text += static_cast<char>('a' + (x >> 16) % 7);
    }
    return text;
}

// The damaged archives, made in the scratch folder `work` (created; left with one file).
inline std::vector<DamagedArchive> DamagedArchives(const std::filesystem::path& work) {
    const std::filesystem::path src = work / "damage-src";
    std::filesystem::create_directories(src);
    auto make = [&](const std::string& data) {
        std::ofstream(src / "data.txt", std::ios::binary | std::ios::trunc) << data;
    };
    std::vector<DamagedArchive> cases;

    make(SoundText());
    std::string sevenZip = PackedBytes(src, "7zip", "7zip:compression=store");
    sevenZip[sevenZip.find("must arrive")] ^= 0x01;
    cases.push_back({"7z with one data byte changed", sevenZip, ""});
    cases.push_back({"zip with a wrong CRC",
                     PatchZip(PackedBytes(src, "zip", "zip:compression=store"), ZipField::Crc, 0x12345678u), ""});
    cases.push_back({"deflated zip with a wrong CRC",
                     PatchZip(PackedBytes(src, "zip", "zip:compression=deflate"), ZipField::Crc, 0x12345678u), ""});
    std::string aes = PackedBytes(src, "zip", "", "s3cret");
    aes[ZipDataStart(aes) + 18 + 40] ^= 0x04;  // past the salt and the password check: ciphertext
    cases.push_back({"AES zip with one ciphertext bit flipped", aes, "s3cret"});

    // 1,000 bytes declared; the data inflates to 1 MiB (any larger amount fares the same).
    make(std::string(1 << 20, 'z'));
    cases.push_back({"zip inflating past its declared size",
                     PatchZip(PackedBytes(src, "zip", "zip:compression=deflate"), ZipField::Size, 1000), ""});

    make("12345");
    for (const char* compression : {"zip:compression=store", "zip:compression=deflate"})
        cases.push_back({std::string("zip declaring 0xFFFFFFF0 bytes holding 5 (") + compression + ")",
                         PatchZip(PackedBytes(src, "zip", compression), ZipField::Size, 0xFFFFFFF0u), ""});
    std::filesystem::remove_all(src);
    return cases;
}

}  // namespace zet::test
