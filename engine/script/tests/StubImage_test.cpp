/*
 * Checks how the end of an ELF image is found from its headers, and how bytes appended after that
 * end are split off or replaced. The first test uses the running test program as a real image: it
 * appends a script, splits it off again and rebuilds a setup from a setup. The other tests write
 * small images built by hand, so that each expected end can be worked out from the header sizes.
 * All files live in one scratch folder that is made before each test and removed after it.
 */
#include <gtest/gtest.h>
#include <elf.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>

#include "rtl/exceptions.h"
#include "script/StubImage.h"
#include "tvxtest/files.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

class StubImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("stubimage-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string P(const char* name) const { return (dir_ / name).string(); }
    static void Write(const std::string& path, const std::string& bytes) {
        // The stream is a temporary, so the file is closed at the end of this statement and
        // complete before the next call opens it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path) {
        return tvxtest::ReadBytes(path);
    }
    fs::path dir_;
};

// An ELF header with one section whose data lies after the section header table.
std::string HandMadeElf(uint64_t sectionOffset, uint64_t sectionSize, uint32_t type) {
    // Zero-initialised, so the image claims no program headers. The result is only the two
    // headers; a caller that wants section contents or a tail appends them itself.
    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_shoff = sizeof(Elf64_Ehdr);
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_shnum = 1;
    Elf64_Shdr sh{};
    sh.sh_type = type;
    sh.sh_offset = sectionOffset;
    sh.sh_size = sectionSize;
    std::string bytes(reinterpret_cast<const char*>(&eh), sizeof eh);
    bytes.append(reinterpret_cast<const char*>(&sh), sizeof sh);
    return bytes;
}

}  // namespace

TEST_F(StubImageTest, OwnImageHasNoTailUntilBytesAreAppended) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(GetImageEnd(self), fs::file_size(self));
    EXPECT_FALSE(SplitStubTail(self, P("tail"), self, 0));
    EXPECT_FALSE(fs::exists(P("tail")));

    Write(P("script"), "SCRIPT\r\n$\r\n");
    ASSERT_TRUE(BuildLightModeSetup(self, P("script"), P("setup")));
    EXPECT_EQ(GetImageEnd(P("setup")), fs::file_size(self));
    // The old content is longer than the 11-byte script, so leftovers would show if the target
    // were not cut to its new length.
    Write(P("tail"), "old content that is longer");
    ASSERT_TRUE(SplitStubTail(P("setup"), P("tail"), P("setup"), 0));
    EXPECT_EQ(Read(P("tail")), "SCRIPT\r\n$\r\n");
    // A setup rebuilt from a setup carries only the new script.
    Write(P("script2"), "B");
    ASSERT_TRUE(BuildLightModeSetup(P("setup"), P("script2"), P("setup2")));
    ASSERT_TRUE(SplitStubTail(P("setup2"), P("tail"), P("setup2"), 0));
    EXPECT_EQ(Read(P("tail")), "B");
    // A forced end wins over the headers.
    ASSERT_TRUE(SplitStubTail(P("setup"), P("tail"), P("setup"), static_cast<uint32_t>(fs::file_size(P("setup")) - 3)));
    EXPECT_EQ(Read(P("tail")), "$\r\n");
}

TEST_F(StubImageTest, EndIsTheLargestHeaderOrSectionEnd) {
    const uint64_t headers = sizeof(Elf64_Ehdr) + sizeof(Elf64_Shdr);
    // With 64-byte headers the table ends at 128 and the section at 144, so the last 4 of the 148
    // bytes are the tail.
    Write(P("a"), HandMadeElf(headers, 16, SHT_PROGBITS) + std::string(16, 'd') + "TAIL");
    EXPECT_EQ(GetImageEnd(P("a")), headers + 16);
    ASSERT_TRUE(SplitStubTail(P("a"), P("t"), P("a"), 0));
    EXPECT_EQ(Read(P("t")), "TAIL");
    // A section without file space (.bss) adds nothing.
    Write(P("b"), HandMadeElf(headers, 1000, SHT_NOBITS) + "TAIL");
    EXPECT_EQ(GetImageEnd(P("b")), headers);
    // Contents that run past the end of a truncated file: no tail, no read past the end.
    Write(P("c"), HandMadeElf(headers, 1000, SHT_PROGBITS));
    EXPECT_FALSE(SplitStubTail(P("c"), P("t2"), P("c"), 0));
}

TEST_F(StubImageTest, BrokenImagesRaise) {
    const std::string full = HandMadeElf(0, 0, SHT_PROGBITS);
    // Empty, not ELF, cut inside the ELF header, and one byte short of a whole section header
    // table.
    const std::string cases[] = {"", "MZ not an elf file at all........................................",
                                 full.substr(0, 40), full.substr(0, full.size() - 1)};
    for (const auto& c : cases) {
        Write(P("bad"), c);
        EXPECT_THROW(GetImageEnd(P("bad")), rtl::EInOutError) << c.size();
    }
    EXPECT_THROW(GetImageEnd(P("missing")), rtl::EStreamError);
    // Building reports a missing input by returning false, where GetImageEnd raises.
    EXPECT_FALSE(BuildLightModeSetup(P("missing"), P("missing"), P("out")));
}
