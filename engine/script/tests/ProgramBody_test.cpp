/*
 * Covers the way from a raw command line to the folders a run works in: splitting and quoting
 * arguments, reading switches and variables, taking file names apart, and making, emptying and
 * removing folders. ReadCommandLine leaves its results in engine globals, so both fixtures reset
 * these before and after each test. The folder tests name paths in Windows form and use HostPathOf
 * where std::filesystem or a stream needs the host's path, which lets them prepare files and links
 * without the engine's own calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "install/SetupLog.h"
#include "machine/machine.h"
#include "machine/testing.h"
#include "script/EngineGlobals.h"
#include "script/ProgramBody.h"
#include "script/StartupSystem.h"
#include "tvxtest/files.h"
#include "win32/error.h"
#include "win32/cmdline.h"
#include "win32/files.h"

using namespace tarvex;

namespace {

struct Globals : ::testing::Test {
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override { ResetEngineGlobals(); }
};

// The raw line and its arguments come from the same text, so the two views that ReadCommandLine
// gets agree.
void Read(const std::string& raw) { ReadCommandLine(raw, SplitCommandLine(raw)); }

}  // namespace

TEST(CommandLine, TailAfterTheProgramName) {
    struct Case { const char* raw; const char* tail; };
    // Blanks between the program name and the tail are dropped, but those inside the tail stay, as
    // in "/s  a". A quoted name runs to its closing quote, and without one the whole line is the
    // name and the tail is empty.
    const Case cases[] = {{"setup.exe", ""},
                          {"\"C:\\My Setups\\setup.exe\" /s X=1", "/s X=1"},
                          {"setup.exe /s  a", "/s  a"},
                          {"\"C:\\setup.exe\"", ""},
                          {"\"unclosed /s", ""}};
    for (const auto& c : cases) EXPECT_EQ(CommandLineTailOf(c.raw), c.tail) << c.raw;
    EXPECT_EQ(SplitCommandLine("\"C:\\a b\\s.exe\" x=\"1 2\"  /s"),
              (std::vector<std::string>{"C:\\a b\\s.exe", "x=1 2", "/s"}));
    // The platform's rules: backslashes are text unless a double quote follows them; 2n of them
    // before one give n and the quote keeps its meaning, 2n+1 give n and a literal quote.
    struct Split { const char* line; std::vector<std::string> args; };
    // In the third line, one backslash before a quote gives a plain quote; three give one
    // backslash and a plain quote, so the argument stays open across the blank. The fourth shows
    // that "" alone is still an argument. "\x01" "d" is written in two pieces because \x01d would
    // be read as a single hex escape.
    const Split splits[] = {{"a\\b\\\\c d", {"a\\b\\\\c", "d"}},
                            {"\"C:\\d\\\\\" x", {"C:\\d\\", "x"}},
                            {"a\\\"b \"c\\\\\\\" d\"", {"a\"b", "c\\\" d"}},
                            {"x=\"\" \"\"", {"x=", ""}},
                            {"a\nb\rc\x01" "d", {"a", "b", "c", "d"}}};
    for (const auto& c : splits) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
    // Arguments joined into a line come back whole: quotes, backslashes before them and at the
    // end, blanks and every control character the splitter separates at.
    const std::vector<std::string> argv = {"setup", "/s", "NAME=a\nOTHER=b", "X=x\r/l=C:\\inj.log", "D=u\x01v\x1f",
                                           "V=a\" INJ=injected /l=C:\\inj.log \"b", "C:\\dir\\", "E=\\\"q\\", "", "\t"};
    const std::string line = win32::JoinCommandLine(argv);
    EXPECT_EQ(SplitCommandLine(line), argv) << line;
    // "setup" needs no quotes, so the tail starts after its five letters and one blank.
    EXPECT_EQ(CommandLineTailOf(line), line.substr(6));
    for (const std::string& value : argv)
        EXPECT_EQ(SplitCommandLine("\"" + win32::EscapeCommandLineValue(value, true) + "\""),
                  std::vector<std::string>{value}) << value;
}

TEST_F(Globals, SwitchesAndVariables) {
    // "/silent" is not "/s", since that switch must match whole, and "-X=1" is no variable because
    // it starts like a switch. "Path=C:\A=B" splits at the first "=": the name goes to upper case
    // and the value keeps its case, while the log path is lowered.
    Read("setup.exe /silent -X=1 Path=C:\\A=B /L=C:\\Logs\\Setup.TXT");
    EXPECT_FALSE(SilentMode);
    EXPECT_EQ(SetupLogPath, "c:\\logs\\setup.txt");
    EXPECT_EQ(CommandLineVariables.Items(), (std::vector<std::string>{"PATH", "C:\\A=B"}));

    for (const char* s : {"/S", "-s", "/qn", "-QN"}) {
        // Without this reset, silent mode left on by one spelling would let the next one pass
        // unseen.
        ResetEngineGlobals();
        Read(std::string("setup.exe ") + s);
        EXPECT_TRUE(SilentMode) << s;
        EXPECT_FALSE(UpdateSwitch);
    }
    ResetEngineGlobals();
    // When a switch is repeated the first value stays, so "/g=second" and "/l=second" have no
    // effect. Either prefix works.
    Read("setup.exe -updatesetup /g=C:\\GPO /g=second /m=M -p=D:\\Data -l=first /l=second");
    EXPECT_TRUE(UpdateSwitch);
    EXPECT_EQ(GpoPathSwitch, "c:\\gpo");
    EXPECT_EQ(SfxPathSwitch, "m");
    EXPECT_EQ(DataFolderSwitch, "d:\\data");
    EXPECT_EQ(SetupLogPath, "first");
}

TEST_F(Globals, SwitchTextInsideAValueIsNoSwitch) {
    // A switch counts only at the start of an argument; a search through the raw line would find
    // "/p=" inside the URL.
    Read("setup.exe URL=http://h/p=1 Q=a/g=b X=-l=c");
    EXPECT_EQ(DataFolderSwitch, "");
    EXPECT_EQ(GpoPathSwitch, "");
    EXPECT_EQ(SetupLogPath, "");
    EXPECT_EQ(CommandLineVariables.Items(),
              (std::vector<std::string>{"URL", "http://h/p=1", "Q", "a/g=b", "X", "-l=c"}));
}

TEST(FileNames, ExtensionComesOffTheEnd) {
    // Only the last extension goes; removing ".txt" wherever it occurs would give "a.b".
    EXPECT_EQ(ExtractFileNameNoExt("C:\\d\\a.txt.b.txt"), "a.txt.b");
    // The dot belongs to the folder, so the name has no extension to lose.
    EXPECT_EQ(ExtractFileNameNoExt("C:\\d.x\\setup"), "setup");
    EXPECT_EQ(ExtractFileNameNoExt("/host/bin/setup.exe"), "setup");
    EXPECT_EQ(ExtractFilePath("/host/bin/setup"), "/host/bin/");
    EXPECT_EQ(IncludeTrailingSlash("C:\\a"), "C:\\a\\");
    EXPECT_EQ(IncludeTrailingSlash("C:\\a\\"), "C:\\a\\");
    // An empty path stays empty, because a lone backslash would name the root folder.
    EXPECT_EQ(IncludeTrailingSlash(""), "");
}

class StartupFolders : public machine::test::MachineTest {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        // The trailing backslash matters: the tests append names such as "zet1" directly to this
        // path.
        TempFolder = IncludeTrailingSlash(TempPath());
        ASSERT_TRUE(ForceDirectories(TempFolder));
    }
    void TearDown() override { ResetEngineGlobals(); }
};

TEST_F(StartupFolders, SupportFolderTakesTheNextFreeNumber) {
    ASSERT_TRUE(CreateDir(TempFolder + "zet1"));
    ASSERT_TRUE(CreateDir(TempFolder + "zet2"));
    // A link that leads nowhere holds its name too: the run never extracts behind it.
    std::filesystem::create_directory_symlink(HostPathOf(TempFolder + "elsewhere"), HostPathOf(TempFolder + "zet3"));
    EXPECT_EQ(CreateSupportFolder(), TempFolder + "zet4\\");
    EXPECT_EQ(SupportFolderPath, TempFolder + "zet4\\");
    EXPECT_TRUE(DirectoryExists(SupportFolderPath));
    // Creating a folder through the dangling link zet3 would have made its target appear.
    EXPECT_FALSE(DirectoryExists(TempFolder + "elsewhere"));
}

TEST_F(StartupFolders, SupportFolderThatCannotBeMadeLogsItsCause) {
    SetSetupLogFile("C:\\startup.log");
    // The parent folder does not exist, so creating the support folder has to fail.
    TempFolder += "missing\\";
    SetLastError(ERROR_ACCESS_DENIED);  // an earlier error is not the cause
    // The path is returned and stored even though the folder was not made, so the result alone
    // does not prove success. The failure does not move on to zet2 either.
    EXPECT_EQ(CreateSupportFolder(), TempFolder + "zet1\\");
    EXPECT_FALSE(DirectoryExists(SupportFolderPath));
    ResetSetupLog();
    const std::string wide = tvxtest::ReadBytes(HostPathOf("C:\\startup.log"));
    std::string text;
    // The log holds two bytes per character, low byte first. Taking every second byte restores the
    // text as long as it is plain ASCII.
    for (size_t i = 0; i < wide.size(); i += 2) text += wide[i];
    EXPECT_EQ(text, "        < " + TempFolder + "zet1 cannot be created: The path cannot be found. >\r\n");
}

TEST_F(StartupFolders, CachedBlocksGoButTheOfflineFolderStays) {
    const std::string revision = TempFolder + "cache\\{R}\\";
    // Nested folders and the file below make sure that whole trees go, not just empty folders.
    for (const char* sub : {"Offline\\a\\b", "BLOCK1\\deep\\deeper", "block2"}) ASSERT_TRUE(ForceDirectories(revision + sub));
    std::ofstream(HostPathOf(revision + "BLOCK1\\deep\\f.bin")) << "x";
    std::ofstream(HostPathOf(revision + "Offline\\a\\kept.bin")) << "x";
    std::ofstream(HostPathOf(revision + "loose.dat")) << "x";
    RemoveCachedBlocks(revision);
    EXPECT_FALSE(DirectoryExists(revision + "BLOCK1"));
    EXPECT_FALSE(DirectoryExists(revision + "block2"));
    EXPECT_TRUE(FileExists(revision + "Offline\\a\\kept.bin"));
    // Only subfolders are removed; a file lying directly in the revision folder stays.
    EXPECT_TRUE(FileExists(revision + "loose.dat"));
}

TEST_F(StartupFolders, FreshFilesNeverReuseAName) {
    // Two separate streams, so the first file is still held while the second name is chosen.
    std::unique_ptr<rtl::TFileStream> a, b;
    const std::string first = CreateFreshFile(TempFolder, "zet", ".tmp", a);
    const std::string second = CreateFreshFile(TempFolder, "zet", ".tmp", b);
    EXPECT_NE(first, second);
    EXPECT_TRUE(FileExists(first));
    // rfind with position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(first.rfind(TempFolder + "zet", 0), 0u);
    // A missing folder must end in an exception, not in an endless search for a free name.
    EXPECT_THROW(CreateFreshFile(TempFolder + "missing\\", "zet", ".tmp", a), rtl::Exception);
}

TEST_F(StartupFolders, EmptyingAFolderLeavesLinkedFoldersAlone) {
    namespace fs = std::filesystem;
    const std::string outside = TempFolder + "outside";
    ASSERT_TRUE(CreateDir(outside));
    std::ofstream(HostPathOf(outside + "\\keep.txt")) << "keep";
    const std::string support = CreateSupportFolder();
    ASSERT_TRUE(CreateDir(support + "sub"));
    std::ofstream(HostPathOf(support + "sub\\f.txt")) << "x";
    fs::create_directory_symlink(HostPathOf(outside), HostPathOf(support + "link"));
    DeleteFolderContents(support, true);
    // RemoveDir takes only an empty folder, so success shows that the subfolder, its file and the
    // link itself are gone.
    EXPECT_TRUE(RemoveDir(support));
    // The link was removed as a link; following it would have deleted this file.
    EXPECT_TRUE(FileExists(outside + "\\keep.txt"));
}

TEST_F(StartupFolders, WhatGoesTakesItsStoredAttributesAlong) {
    // A hidden folder (as the engine cache's revision folder is) and a read-only file: their
    // attributes live in the machine database, and must not outlive them there.
    const std::string folder = TempFolder + "hidden";
    const std::string file = TempFolder + "kept.dat";
    ASSERT_TRUE(CreateDir(folder));
    std::ofstream(HostPathOf(file)) << "x";
    ASSERT_TRUE(SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_ARCHIVE));
    // Proves that the attributes were stored at all; otherwise the final checks would pass without
    // any cleanup.
    ASSERT_TRUE(machine::StoredAttributes(HostPathOf(folder).string()).has_value());
    ASSERT_TRUE(machine::StoredAttributes(HostPathOf(file).string()).has_value());
    EXPECT_TRUE(RemoveDir(folder));
    EXPECT_TRUE(DeleteFileAt(file));
    EXPECT_FALSE(machine::StoredAttributes(HostPathOf(folder).string()).has_value());
    EXPECT_FALSE(machine::StoredAttributes(HostPathOf(file).string()).has_value());
}
