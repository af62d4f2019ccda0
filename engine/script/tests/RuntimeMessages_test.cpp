// Runtime messages: defaults, language files with German and French blocks, short and
// foreign files, the language table and the wizard caption.
#include "script/RuntimeMessages.h"

#include <gtest/gtest.h>

#include <fstream>

#include "machine/testing.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

// One message block whose line n reads prefix + n.
std::string Block(const std::string& prefix, int lines = kMessageBlockLines) {
    std::string s;
    // Counting from 1 makes each text name its own block and line, so a result of "D90" proves
    // both where it came from and that no line was shifted.
    for (int n = 1; n <= lines; ++n) s += prefix + std::to_string(n) + "\r\n";
    return s;
}

// Searches the message identifiers backwards from line number to text. A line that no identifier
// maps to gives "<dropped>", which cannot be mistaken for a block's text.
std::string TextOfLine(int line) {
    for (int i = 0; i < kRuntimeMessageCount; ++i)
        if (MessageBlockLine(static_cast<TMessageId>(i)) == line) return RuntimeMessage(static_cast<TMessageId>(i));
    return "<dropped>";
}

class RuntimeMessagesTest : public machine::test::MachineTest {
protected:
    // The message table is shared by the process, so it is reset on both sides of a test;
    // otherwise texts loaded here would show up in other tests.
    void SetUp() override { RuntimeMessages().ResetToDefaults(); }
    void TearDown() override { RuntimeMessages().ResetToDefaults(); }

    void SetUserLanguage(uint32_t lcid) {
        machine::UpdateProfile([lcid](machine::Profile& p) { p.user_lcid = lcid; });
    }
    std::string Write(const std::string& data) {
        fs::path host = machine_.Host("C:\\Temp\\lang.loc");
        fs::create_directories(host.parent_path());
        // Binary mode keeps carriage returns, NUL bytes and the end mark as given. Truncation
        // matters because every call reuses the same path, and the temporary stream has closed the
        // file before the loader opens it.
        std::ofstream(host, std::ios::binary | std::ios::trunc) << data;
        return "C:\\Temp\\lang.loc";
    }
};

TEST_F(RuntimeMessagesTest, EnglishDefaults) {
    EXPECT_EQ(RuntimeMessage(TMessageId::SetupResourceNotFound), "Setup resource not found");
    EXPECT_EQ(RuntimeMessage(TMessageId::SetupResourceDecompressionFailure), "Setup resource decompression failure");
    // The trailing space is part of the text, as are the spaces around the proxy caption below.
    EXPECT_EQ(RuntimeMessage(TMessageId::RuntimeErrorInInstall), "Runtime error in install: ");
    EXPECT_EQ(RuntimeMessage(TMessageId::ProxyInformationOptional), " Proxy Information (optional) ");
    EXPECT_EQ(RuntimeMessage(TMessageId::SetupCancelled), "Setup cancelled");
    EXPECT_EQ(RuntimeMessage(TMessageId::NoVersionInformation), "<no version information>");
    EXPECT_EQ(MessageBlockLine(TMessageId::UnableToPlayFlashMovie), 112);
    EXPECT_EQ(DownloadStatusText(0), "");
    EXPECT_EQ(DownloadStatusText(1), "Locating resource");
    EXPECT_EQ(DownloadStatusText(33), "Accept ranges");
    EXPECT_EQ(DownloadStatusText(34), "");
}

TEST_F(RuntimeMessagesTest, BlockForTheUserLanguageElseTheFirst) {
    // The first block has no name line; each later block follows a line holding its language name.
    std::string path = Write(Block("E") + "German\r\n" + Block("D") + "french\r\n" + Block("F"));
    struct Case {
        uint32_t lcid;
        const char* prefix;
    } cases[] = {
        {0x0407, "D"},  // German
        {0x040C, "F"},  // French, name line in another letter case
        {0x0410, "E"},  // Italian: no block, the first one holds
        {0x0409, "E"},  // English: no block named so
    };
    for (const Case& c : cases) {
        SetUserLanguage(c.lcid);
        // Loading leaves texts in force where a block supplies none, so without this reset a text
        // from the previous case could hide a failure.
        RuntimeMessages().ResetToDefaults();
        ASSERT_TRUE(LoadLanguageFile(path));
        EXPECT_EQ(TextOfLine(2), std::string(c.prefix) + "2") << c.lcid;
        EXPECT_EQ(TextOfLine(90), std::string(c.prefix) + "90") << c.lcid;
        EXPECT_EQ(TextOfLine(112), std::string(c.prefix) + "112") << c.lcid;
        EXPECT_EQ(TextOfLine(126), std::string(c.prefix) + "126") << c.lcid;
        EXPECT_EQ(DownloadStatusText(0), std::string(c.prefix) + "54") << c.lcid;
    }
}

TEST_F(RuntimeMessagesTest, ShortBlocksKeepTheTextsInForce) {
    SetUserLanguage(0x0407);
    // German block cut after 60 lines, the last one without its line end.
    std::string german = Block("D", 60);
    // Removes the final CR LF, so the file ends directly after "D60".
    german.resize(german.size() - 2);
    ASSERT_TRUE(LoadLanguageFile(Write(Block("E") + "German\r\n" + german)));
    EXPECT_EQ(TextOfLine(60), "D60");
    EXPECT_EQ(TextOfLine(61), "E61");
    EXPECT_EQ(TextOfLine(126), "E126");

    // A first block cut short keeps the defaults past its end.
    RuntimeMessages().ResetToDefaults();
    ASSERT_TRUE(LoadLanguageFile(Write(Block("E", 3))));
    EXPECT_EQ(TextOfLine(3), "E3");
    EXPECT_EQ(RuntimeMessage(TMessageId::SetupCancelled), "Setup cancelled");

    RuntimeMessages().ResetToDefaults();
    // An empty file counts as loaded and changes nothing, whereas a missing file gives false.
    ASSERT_TRUE(LoadLanguageFile(Write("")));
    EXPECT_EQ(RuntimeMessage(TMessageId::SetupResourceNotFound), "Setup resource not found");
}

TEST_F(RuntimeMessagesTest, LineEndsAndEndOfFileMark) {
    std::string block = "one\rskipped up to here\ntwo\nthree\r\n";
    for (int n = 4; n <= kMessageBlockLines; ++n) {
        block += 'x';
        block += std::to_string(n);
        block += '\n';
    }
    ASSERT_TRUE(LoadLanguageFile(Write(block + "\x1A" + "German\n" + Block("D"))));
    EXPECT_EQ(TextOfLine(1), "one");
    EXPECT_EQ(TextOfLine(2), "two");
    EXPECT_EQ(TextOfLine(3), "three");
    EXPECT_EQ(TextOfLine(126), "x126");
}

TEST_F(RuntimeMessagesTest, ForeignEncodingsAndMissingFilesChangeNothing) {
    std::string utf16 = "\xFF\xFE";
    // Each character is followed by a NUL byte, which is UTF-16 little endian after the FF FE
    // mark.
    for (char c : std::string("Hallo\r\n")) utf16 += std::string{c, '\0'};
    // The explicit length of 8 keeps the embedded NUL; without it the string would end after "Ha".
    const std::string cases[] = {utf16, "\xEF\xBB\xBFHallo\r\n", std::string("Ha\0llo\r\n", 8)};
    for (const std::string& data : cases) {
        EXPECT_FALSE(LoadLanguageFile(Write(data)));
        EXPECT_EQ(TextOfLine(1), DefaultRuntimeMessage(TMessageId::CommonControlsUpdate));
    }
    EXPECT_FALSE(LoadLanguageFile("C:\\Temp\\missing.loc"));
    EXPECT_EQ(RuntimeMessage(TMessageId::SetupCancelled), "Setup cancelled");
}

TEST_F(RuntimeMessagesTest, LanguageTableAndWindowsLanguage) {
    // The identifier comes back as decimal text, here 1031 for 0x0407. The name is matched without
    // regard to case, and an unknown one gives 1033, English.
    EXPECT_EQ(LanguageNameToLCID("german"), "1031");
    EXPECT_EQ(LanguageNameToLCID("Portugese (Brazil)"), "1046");
    EXPECT_EQ(LanguageNameToLCID("Klingon"), "1033");
    EXPECT_EQ(LCIDToLanguageName(1036), "French");
    // 2058 is 0x080A, which shares the primary language 0x0A with 1034, the Spanish of Spain.
    EXPECT_EQ(LCIDToLanguageName(2058), "Spanish");  // Spanish of Mexico
    EXPECT_EQ(LCIDToLanguageName(1026), "English");  // a language outside the table
    EXPECT_EQ(LanguageTable.size(), 35u);

    machine::UpdateProfile([](machine::Profile& p) { p.user_lcid = 0x0407, p.system_lcid = 0x040C; });
    // The first argument chooses between the user's language and the system's; the profile gives
    // them different values so that a mix-up shows.
    EXPECT_EQ(GetDefaultLangID(true, false), 0x0407u);
    EXPECT_EQ(GetDefaultLangID(false, false), 0x040Cu);
}

TEST(WizardCaption, TitleRules) {
    struct Case {
        const char* title;
        bool only;
        const char* caption;
    } cases[] = {
        {"My App", false, "My App - Corvana Wizard"},
        {"", false, "Corvana Wizard"},
        {"", true, ""},
        {"My App", true, "My App"},
    };
    // The suffix is joined to a title only when there is one and the title-only flag is off. An
    // empty title drops the separator as well, and with the flag set stays empty.
    for (const Case& c : cases) {
        WizardTitle = c.title;
        WizardTitleOnly = c.only;
        EXPECT_EQ(GetWizardCaption(), c.caption);
    }
    // Both are globals, so they are put back for the tests that follow.
    WizardTitle.clear();
    WizardTitleOnly = false;
    EXPECT_EQ(GetWizardCaptionSuffix(), " - Corvana Wizard");
}

TEST_F(RuntimeMessagesTest, AnsiExistenceChecks) {
    fs::create_directories(machine_.Host("C:\\Data"));
    std::ofstream(machine_.Host("C:\\Data") / "f.txt") << "x";
    // Names match in any letter case, as on Windows, even if the host's file system tells them
    // apart. Each check also refuses the other kind: a directory is no file, and a file is no
    // directory.
    EXPECT_TRUE(AnsiFileExists("C:\\Data\\F.TXT"));
    EXPECT_FALSE(AnsiFileExists("C:\\Data"));
    EXPECT_TRUE(AnsiDirectoryExists("c:\\data"));
    EXPECT_FALSE(AnsiDirectoryExists("C:\\Data\\f.txt"));
    EXPECT_FALSE(AnsiFileExists("C:\\Nope\\f.txt"));
}

}  // namespace
