// The setup builder's media: the support archive packed from a folder and the runtime
// message file appended to a copy of the archive library; a built setup then runs with
// them, and ends with 15 when its support archive is damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ProgramRun.h"
#include "SetupMedia.h"
#include "machine/testing.h"
#include "script/StubImage.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::RunProgram;
using tvxtest::ReadFile;

class SetupMedia : public machine::test::MachineTest {
protected:
    // Lays out the inputs Build() hands to the builder: a support tree with a nested folder, a
    // listing without statements, and the message file.
    void SetUp() override {
        work = machine_.root().parent_path() / "work";
        fs::create_directories(work / "support/dialogs");
        std::ofstream(work / "support/dialogs/welcome.txt") << "welcome";
        std::ofstream(work / "setup.lst") << "[Setup]\nProductTitle = Media Test\n"
                                            "ProductCode = {3ED1A000-0000-4000-8000-000000000001}\n"
                                            "RevisionCode = {3ED1A000-0000-4000-8000-000000000002}\n";
        std::string loc;
        for (int block = 0; block < 2; ++block) {
            if (block == 1) loc += "German\r\n";
            // Each block holds 126 numbered lines, E1 to E126 and then D1 to D126, with the line
            // "German" between them: 253 lines in all.
            for (int n = 1; n <= 126; ++n) {
                loc += block ? "D" : "E";
                loc += std::to_string(n) + "\r\n";
            }
        }
        // Binary mode keeps the CR LF pairs as they are, since the test compares this file byte
        // for byte with the library's tail.
        std::ofstream(work / "lang.loc", std::ios::binary) << loc;
        setupDir = machine_.Host("C:\\Setup");
        fs::create_directories(setupDir);
    }

    // Returns the builder's exit status, 0 on success. The last argument names the setup;
    // setup.res and zet.lib are expected in the same folder.
    int Build() {
        return RunProgram(TVX_TVXBUILD, {"--engine", TVX_TARVEX, "--support", (work / "support").string(), "--messages",
                                         (work / "lang.loc").string(), (work / "setup.lst").string(),
                                         (setupDir / "setup").string()});
    }

    fs::path work, setupDir;
};

TEST_F(SetupMedia, BuiltSetupCarriesItsMediaAndRuns) {
    ASSERT_EQ(Build(), 0);
    ASSERT_TRUE(fs::exists(setupDir / "setup.res"));
    const fs::path lib = setupDir / "zet.lib";
    const std::string bytes = ReadFile(lib);
    const uint32_t end = tarvex::GetImageEnd(lib.string());
    // Everything past the end of the library image must be the message file, with nothing before
    // or after it.
    EXPECT_EQ(bytes.substr(end), ReadFile(work / "lang.loc"));

    EXPECT_EQ(RunProgram((setupDir / "setup").string(), {"/s", "/l=C:\\setup.log"}), 0);
    const std::string log = ReadFile(machine_.Host("C:\\setup.log"));
    // The log is UTF-16LE, so the closing tag's 10 characters and the CR LF make 12 * 2 = 24
    // bytes. The length must be given, because otherwise the string would end at the first zero
    // byte, after "<".
    const std::string closed = std::string("<\0/\0C\0o\0r\0v\0a\0n\0a\0>\0\r\0\n\0", 24);
    // Stops the test on a shorter log, where the unsigned subtraction below would wrap around.
    ASSERT_GE(log.size(), closed.size());
    EXPECT_EQ(log.substr(log.size() - closed.size()), closed);

    // A damaged support archive: exit code 15.
    std::ofstream(setupDir / "setup.res", std::ios::binary | std::ios::trunc) << "7z\xBC\xAF\x27\x1C";
    // Only setup.res has changed since the successful run above, so the different status comes
    // from the archive, now just six bytes long.
    EXPECT_EQ(RunProgram((setupDir / "setup").string(), {"/s"}), 15);
}

TEST_F(SetupMedia, RebuildingReplacesAnEarlierMessageFile) {
    ASSERT_EQ(Build(), 0);
    // The built library, with its tail, as the source of another build.
    fs::create_directories(work / "again");
    std::ofstream(work / "short.loc") << "only line\r\n";
    tvxbuild::WriteArchiveLibrary(setupDir / "zet.lib", work / "short.loc", work / "again");
    const fs::path lib = work / "again" / "zet.lib";
    // The source library still carried the long message file; an exact match with the short one
    // shows that the old tail was dropped and not added to.
    EXPECT_EQ(ReadFile(lib).substr(tarvex::GetImageEnd(lib.string())), "only line\r\n");
    // Here the source is already the zet.lib of the target folder, so the library would be written
    // onto itself; that is refused with an exception.
    EXPECT_THROW(tvxbuild::WriteArchiveLibrary(lib, work / "short.loc", work / "again"), std::runtime_error);
}

}  // namespace
