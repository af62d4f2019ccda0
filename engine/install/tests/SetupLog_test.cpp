// The setup log: UTF-16LE lines without a byte-order mark, a fresh file per run,
// ANSI text on Windows 9x, and whole lines under several writing threads.
#include "install/SetupLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "machine/testing.h"

namespace fs = std::filesystem;
using namespace tarvex;

namespace {

// Checks the setup log by writing lines through WriteSetupLog and reading the file's raw bytes
// back from the test machine's disk. Raw gives those bytes untouched, and WideLines decodes them
// into lines and checks the framing on the way. The log's file name and first-write flag outlive a
// single call, so the fixture resets them on both sides of each test.
class SetupLogTest : public machine::test::MachineTest {
protected:
    void SetUp() override { ResetSetupLog(); }
    void TearDown() override { ResetSetupLog(); }

    fs::path LogHost() const { return machine_.Host("C:\\logs\\setup.txt"); }

    std::string Raw() const {
        std::ifstream in(LogHost(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The UTF-16LE lines of the file; fails the test on a malformed file.
    std::vector<std::u16string> WideLines() const {
        std::string raw = Raw();
        EXPECT_EQ(raw.size() % 2, 0u);
        std::u16string text;
        // Low byte first. The uint8_t casts keep a signed char from sign-extending: the bytes E9
        // 00 give 0x00E9, not 0xFFE9.
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            text += static_cast<char16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8);
        std::vector<std::u16string> lines;
        size_t start = 0;
        // For "ab\r\n" the mark is found at 2, "ab" is kept and start moves to 4, the text's size.
        // A last line without its CR LF leaves start short of the end.
        for (size_t at; (at = text.find(u"\r\n", start)) != std::u16string::npos; start = at + 2)
            lines.push_back(text.substr(start, at - start));
        EXPECT_EQ(start, text.size()) << "text after the last CR LF";
        return lines;
    }
};

TEST_F(SetupLogTest, NothingIsWrittenWithoutALogName) {
    // The folder exists, so only the missing log name can keep the file from appearing.
    fs::create_directories(LogHost().parent_path());
    WriteSetupLog("<Corvana>");
    EXPECT_FALSE(fs::exists(LogHost()));
}

TEST_F(SetupLogTest, LinesAreUtf16WithoutMarkAndEachRunStartsFresh) {
    fs::create_directories(LogHost().parent_path());
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the log is first written.
    std::ofstream(LogHost()) << "left from an earlier run";
    SetSetupLogFile("C:\\Logs\\Setup.txt");  // any case names the file
    WriteSetupLog("<Corvana>");
    WriteSetupLog("    <SupportDir>");
    WriteSetupLog("caf\xe9");  // ANSI (code page 1252) e acute
    std::string raw = Raw();
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw.substr(0, 2), std::string("<\0", 2));  // no byte-order mark
    auto lines = WideLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], u"<Corvana>");
    EXPECT_EQ(lines[1], u"    <SupportDir>");
    EXPECT_EQ(lines[2], u"caf\u00e9");

    // The next run (first-write flag set again) replaces the log.
    ResetSetupLog();
    SetSetupLogFile("C:\\logs\\setup.txt");
    WriteSetupLog("</Corvana>");
    // Appending to the first run's three lines would give four.
    ASSERT_EQ(WideLines().size(), 1u);
}

TEST_F(SetupLogTest, Windows9xGetsAnsiText) {
    machine::UpdateProfile([](machine::Profile& p) { p.platform_id = 1, p.major = 4, p.minor = 10; });
    fs::create_directories(LogHost().parent_path());
    SetSetupLogFile("C:\\logs\\setup.txt");
    WriteSetupLog("<Corvana>");
    WriteSetupLog("  <Free>");
    // Compared as raw bytes: one byte per character, with no zero bytes between.
    EXPECT_EQ(Raw(), "<Corvana>\r\n  <Free>\r\n");
}

TEST_F(SetupLogTest, MissingFolderIsNotCreated) {
    SetSetupLogFile("C:\\nowhere\\setup.txt");
    WriteSetupLog("<Corvana>");
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\nowhere")));
}

TEST_F(SetupLogTest, ConcurrentWritersLoseAndTearNoLine) {
    fs::create_directories(LogHost().parent_path());
    SetSetupLogFile("C:\\logs\\setup.txt");
    constexpr int kThreads = 6, kLines = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                WriteSetupLog("      <NATIVE INSTALL> thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    // The file is read only after all writers have ended.
    for (auto& th : threads) th.join();
    auto lines = WideLines();
    ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
    std::set<std::u16string> unique(lines.begin(), lines.end());
    // 6 threads of 150 lines make 900 different texts, so a line written twice would shrink the
    // set.
    EXPECT_EQ(unique.size(), lines.size());
    for (int t = 0; t < kThreads; ++t) {
        // Each thread's own lines keep their order.
        std::string prefix = "      <NATIVE INSTALL> thread " + std::to_string(t) + " line ";
        int next = 0;
        for (const auto& l : lines) {
            // These lines are plain ASCII, so narrowing loses nothing.
            std::string narrow(l.begin(), l.end());
            // Searching back from position 0 matches only at the start of the line.
            if (narrow.rfind(prefix, 0) == 0) {
                EXPECT_EQ(narrow, prefix + std::to_string(next++));
            }
        }
        EXPECT_EQ(next, kLines);
    }
}

TEST(SetupLogWide, WritesGivenLineToAnOpenStream) {
    machine::test::ScopedMachine m;
    rtl::TMemoryStream s;
    WriteLogLineWide(s, "ab");
    const auto& d = s.Data();
    // The explicit length 8 keeps the zero bytes, at which a plain literal would end.
    EXPECT_EQ(std::string(d.begin(), d.end()), std::string("a\0b\0\r\0\n\0", 8));
}

}  // namespace
