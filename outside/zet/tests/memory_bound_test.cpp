// Damaged 7z archives of a few dozen bytes whose headers claim a hundred million streams or
// entries: the reader refuses them as damaged, writes nothing, and never asks for the gigabytes
// the claims would take (the process's peak of mapped memory barely moves).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine/testing.h"
#include "zet/zet.h"

namespace fs = std::filesystem;

namespace {

uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A 7z archive: its signature header and, right after it, the header given.
std::string SevenZip(const std::string& header) {
    std::string start;
    PutLe(start, 0, 8);              // the header follows at once
    PutLe(start, header.size(), 8);  // its size
    PutLe(start, Crc32(header), 4);
    std::string out("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    PutLe(out, Crc32(start), 4);
    return out + start + header;
}

// The peak of the process's mapped memory, in KiB.
long PeakMapped() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmPeak:", 0) == 0) return std::stol(line.substr(7));
    return -1;
}

class ZetMemoryBound : public machine::test::MachineTest {};

TEST_F(ZetMemoryBound, HeadersClaimingHugeCountsAreRefusedWithinTheBound) {
    // 100,000,000 in the format's number coding: 0xE5 then three low bytes.
    const std::string hundred_million("\xE5\x00\xE1\xF5", 4);
    const struct {
        const char* what;
        std::string header;
    } cases[] = {
        // kHeader, kMainStreamsInfo, kPackInfo: position 0, the count, kSize, then the header ends.
        {"pack streams", std::string("\x01\x04\x06\x00", 4) + hundred_million + "\x09\x01\x01"},
        // kHeader, kFilesInfo: the count of files, then a property cut short.
        {"files", std::string("\x01\x05", 2) + hundred_million + "\x11\x05"},
    };
    const fs::path out = machine_.Host("C:\\zt\\out");
    fs::create_directories(out);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = SevenZip(c.header);
        ASSERT_LT(bytes.size(), 64u);
        const fs::path arc = machine_.Host("C:\\zt\\claims.7z");
        std::ofstream(arc, std::ios::binary | std::ios::trunc) << bytes;
        const long before = PeakMapped();
        ASSERT_GT(before, 0);
        EXPECT_EQ(ExtractArchive("C:\\zt\\claims.7z", ZET_EXTRACT, "C:\\zt\\out", nullptr, ZET_KEEP_PATHS, "",
                                 nullptr, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(GetLastArchiveError(0), ZET_ERROR_DAMAGED);
        ZetItem* items = nullptr;
        int32_t count = -1;
        EXPECT_EQ(OpenListArchive("C:\\zt\\claims.7z", 0, nullptr, 0, 0, 0, "", &items, &count), nullptr);
        EXPECT_EQ(GetLastArchiveError(0), ZET_ERROR_DAMAGED);
        EXPECT_LT(PeakMapped() - before, 300L * 1024) << "KiB of mapped memory";
        EXPECT_TRUE(fs::is_empty(out));
    }
}

}  // namespace
