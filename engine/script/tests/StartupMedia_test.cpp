// Start-up with its media: the runtime message file appended to the archive library
// (German and French blocks), the support archive extracted into the support folder,
// the setup log with the start-up tags in order, and the exit codes of a missing
// or damaged support archive.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "install/Archive.h"
#include "install/SetupLog.h"
#include "machine/testing.h"
#include "rtl/streams.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/ProgramBody.h"
#include "script/RuntimeMessages.h"
#include "script/StartupSystem.h"
#include "script/StartupWindows.h"
#include "script/StubImage.h"
#include "win32/module.h"
#include "win32/msgbox.h"
#include "zet/pack.h"
#include "zet/zet.h"

namespace fs = std::filesystem;
using namespace tarvex;

namespace {

std::string Block(const std::string& prefix) {
    std::string s;
    for (int n = 1; n <= kMessageBlockLines; ++n) s += prefix + std::to_string(n) + "\r\n";
    return s;
}

// The file of the loaded archive library.
fs::path ArchiveLibraryFile() {
    Dl_info info{};
    EXPECT_NE(dladdr(reinterpret_cast<void*>(&OpenListArchive), &info), 0);
    return info.dli_fname;
}

// Copies the image part of an ELF file and appends `tail`.
void ImageWithTail(const fs::path& image, const std::string& tail, const fs::path& target) {
    const uint32_t end = GetImageEnd(image.string());
    rtl::TFileStream in(image.string(), rtl::fmOpenRead);
    rtl::TFileStream out(target.string(), rtl::fmCreate);
    out.CopyFrom(in, end);
    out.WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
}

class StartupMedia : public machine::test::MachineTest {
protected:
    void SetUp() override {
        setup = machine_.Host("C:\\Setup");
        fs::create_directories(setup / "support/sub");
        std::ofstream(setup / "support/sub/dialog.txt") << "a dialog";
        // The engine image: any ELF file does, with a compiled script of no statements after
        // it (its codes braced GUIDs and a title, as the engine requires before it runs anything).
        TLoadedScript script;
        script.ProductTitle = "Startup Media";
        script.ProductCode = "{57A27000-0000-4000-8000-000000000001}";
        script.RevisionCode = "{57A27000-0000-4000-8000-000000000002}";
        ImageWithTail("/proc/self/exe", WriteCompiledScript(script), setup / "setup");
        ImageWithTail(ArchiveLibraryFile(), Block("E") + "German\r\n" + Block("D") + "French\r\n" + Block("F"),
                      setup / "zet.lib");
        zet::pack::Options o;
        std::string error;
        ASSERT_TRUE(zet::pack::PackFolder(setup / "support", setup / "setup.res", o, &error)) << error;
        fs::remove_all(setup / "support");
    }
    void TearDown() override { Reset(); }

    void Reset() {
        ResetEngineGlobals();
        ResetSetupLog();
        RuntimeMessages().ResetToDefaults();
        tvx::win32::clear_message_boxes();
        WizardTitle.clear();  // an earlier run in this process may have set it
        WizardTitleOnly = false;
    }

    int32_t Run(const std::string& switches) {
        Reset();
        win32::SetMainProgramPath("C:\\Setup\\setup");
        SetRawCommandLine("C:\\Setup\\setup /l=C:\\setup.log " + switches);
        return ProgramBody();
    }

    std::vector<std::string> LogLines() const {
        std::ifstream in(machine_.Host("C:\\setup.log"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::string raw = s.str(), narrow;
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            EXPECT_EQ(raw[i + 1], '\0');  // ASCII tags: high bytes are zero
            narrow += raw[i];
        }
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t at; (at = narrow.find("\r\n", start)) != std::string::npos; start = at + 2)
            lines.push_back(narrow.substr(start, at - start));
        return lines;
    }

    fs::path TempHost() const { return machine_.Host("C:\\Users\\User\\AppData\\Local\\Temp"); }

    fs::path setup;
};

TEST_F(StartupMedia, GoodRunLogsEveryTagInOrderAndCleansUp) {
    ASSERT_EQ(Run("/s"), 0);
    const std::vector<std::string> expected = {
        "<Corvana>",         "    <SupportDir>",     "    </SupportDir>",   "  <SetupSplash>",
        "    <StubSize>",    "    </StubSize>",      "    <StubData>",      "    </StubData>",
        "    <GlobalLists>", "    </GlobalLists>",   "    <ExtractArchive>", "    </ExtractArchive>",
        "    <ResourcePath>", "    </ResourcePath>", "    <Dialogs>",       "    </Dialogs>",
        "  </SetupSplash>",  "  <RunScript>",
        // The dispatcher's prologue and end.
        "    <Variables>", "    </Variables>", "    <CompileScript>", "    </CompileScript>", "    <BootStrap>",
        "    </BootStrap>", "    <qelt>", "    </qelt>", "    <ExitScript>", "    </ExitScript>",
        "  </RunScript>",     "  <Free>",
        "  </Free>",         "  <CachedSupportDir>", "  </CachedSupportDir>", "</Corvana>"};
    EXPECT_EQ(LogLines(), expected);
    EXPECT_FALSE(fs::exists(TempHost() / "zet1"));     // support folder removed at the end
    EXPECT_FALSE(fs::exists(TempHost() / "lang.loc"));  // message file copy deleted after loading
}

TEST_F(StartupMedia, SupportArchiveLandsInTheSupportFolder) {
    // A whole run removes its support folder at the end, so the step is taken on its
    // own: a fresh support folder, then the call start-up makes for it.
    ResetEngineGlobals();
    TempFolder = "C:\\Users\\User\\AppData\\Local\\Temp\\";
    fs::create_directories(TempHost());
    const std::string support = CreateSupportFolder();
    std::string error;
    ASSERT_TRUE(ExtractArchiveFiles("C:\\Setup\\setup.res", "", support, true, true, error)) << error;
    std::ifstream in(TempHost() / "zet1/sub/dialog.txt");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "a dialog");
}

TEST_F(StartupMedia, MessagesComeInTheUserLanguage) {
    // A damaged support archive shows the decompression message of the user's language.
    {
        std::ofstream(setup / "setup.res", std::ios::binary | std::ios::trunc) << "7z\xBC\xAF\x27\x1C damaged";
    }
    struct Case {
        uint32_t lcid;
        const char* text;
    } cases[] = {{0x0407, "D3"}, {0x040C, "F3"}, {0x0410, "E3"}};
    for (const Case& c : cases) {
        machine::UpdateProfile([&](machine::Profile& p) { p.user_lcid = c.lcid; });
        ASSERT_EQ(Run(""), kExitExtractFailed);
        auto boxes = tvx::win32::shown_message_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        // The title is known only once the script runs: the start-up box has the bare caption.
        EXPECT_EQ(boxes[0].caption, "Corvana Wizard");
        EXPECT_EQ(RuntimeMessage(TMessageId::SetupResourceNotFound), std::string(c.text, 1) + "2");
    }
    // The log stops at the open extraction tag, with the error that ended the run.
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{"    <ExtractArchive>", "    <ERROR>", "      < E3 >", "    </ERROR>"}));
}

TEST_F(StartupMedia, MissingOrDamagedSupportArchiveEndsTheRun) {
    struct Case {
        const char* content;  // nullptr: no archive at all
        int32_t exitCode;
    } cases[] = {{nullptr, kExitNoSupportArchive}, {"", kExitExtractFailed}, {"PK\x03\x04 cut", kExitExtractFailed}};
    for (const Case& c : cases) {
        fs::remove(setup / "setup.res");
        if (c.content) std::ofstream(setup / "setup.res", std::ios::binary) << c.content;
        EXPECT_EQ(Run("/s"), c.exitCode);
        EXPECT_TRUE(tvx::win32::shown_message_boxes().empty());  // silent
    }
    // Without a message file the English texts stay. The preparing window owns the box.
    fs::remove(setup / "zet.lib");
    EXPECT_EQ(Run(""), kExitExtractFailed);
    auto boxes = tvx::win32::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Setup resource decompression failure");
    EXPECT_NE(boxes[0].owner, 0u);
    EXPECT_FALSE(StartupWindowsExist());  // freed after the box
}

TEST_F(StartupMedia, FailedStartUpBoxIsOwnedByThePreparingWindowWhenThereIsOne) {
    fs::remove(setup / "setup.res");
    struct Case {
        const char* switches;
        bool owned;  // an update run makes no start-up windows
    } cases[] = {{"", true}, {"/update", false}, {"/updatesetup", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.switches), kExitNoSupportArchive) << c.switches;
        const auto boxes = tvx::win32::shown_message_boxes();
        ASSERT_EQ(boxes.size(), 1u) << c.switches;
        EXPECT_EQ(boxes[0].text, "E2");  // the message file's English block
        EXPECT_EQ(boxes[0].owner != 0, c.owned) << c.switches;
    }
}

}  // namespace
