// The text of built setups' wizard pages, run on the headless back end and on the Qt back end
// offscreen. Text in the machine's code page (1252 and 1251): a UTF-8 input script types a
// target folder, the licence comes from a text file in the code page and from an RTF file with
// escapes, and a label shows a variable; what the run kept is read from the line the setup
// writes and from the folder the files were installed into, and on Qt the pages' pictures show
// the same characters for the same text whatever its bytes. A feature name tens of thousands
// of levels deep on a feature tree page.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BuildSetup.h"
#include "ProgramRun.h"
#include "machine/machine.h"
#include "machine/testing.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::ReadFile;

using tvxtest::Statement;

// A page with a label showing $SHOWN$, the licence (Tag 2), and the target folder's edit.
const char* kTargetPage =
    "object Target: TPoolTemplate\n  Caption = 'Target'\n  ClientWidth = 400\n  ClientHeight = 300\n"
    "  object Shown: TLabel\n    Left = 16\n    Top = 8\n    Width = 300\n    Height = 16\n"
    "    Caption = '$SHOWN$'\n  end\n"
    "  object LicenseText: TRichEdit\n    Left = 16\n    Top = 30\n    Width = 300\n    Height = 60\n"
    "    Tag = 2\n  end\n"
    "  object TargetEdit: TEdit\n    Left = 16\n    Top = 100\n    Width = 300\n    Height = 21\n"
    "    Hint = TARGETDIR\n  end\n"
    "  object Next: TButton\n    Left = 230\n    Top = 260\n    Caption = '&Next >'\n    Tag = 1\n"
    "    OnClick = Button1Click\n  end\nend\n";

// A tree of the setup's features.
const char* kFeaturesPage =
    "object Features: TPoolTemplate\n  Caption = 'Features'\n  ClientWidth = 400\n  ClientHeight = 300\n"
    "  object Tree: TTreeView\n    Left = 16\n    Top = 16\n    Width = 300\n    Height = 200\n    Tag = 1\n"
    "    Hint = NODE\n  end\n"
    "  object Next: TButton\n    Left = 230\n    Top = 260\n    Caption = '&Next >'\n    Tag = 1\n"
    "    OnClick = Button1Click\n  end\nend\n";

class WizardText : public machine::test::MachineTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        if (Qt()) {
#ifndef TVX_QT_BACKEND
            GTEST_SKIP() << "this build has no Qt back end";
#endif
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            // The leak checker's tracer cannot always stop the threads of a Qt run; the same
            // scripts run leak-checked headless.
            asan_ = ::getenv("ASAN_OPTIONS") ? ::getenv("ASAN_OPTIONS") : "";
            ::setenv("ASAN_OPTIONS", (asan_ + (asan_.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
        }
        dir_ = machine_.root().parent_path() / "setups";
        fs::create_directories(dir_ / "support");
        fs::create_directories(machine_.Host("C:\\out"));
        // The pages compiled in this process, as the form compiler does it (no process start).
        for (const auto& [name, form] : {std::pair{"Target", kTargetPage}, std::pair{"Features", kFeaturesPage}})
            tvxtest::WriteDialog(dir_ / "support", name, form);
        // The one file the native engine installs into the target folder.
        const fs::path payload = dir_ / "data" / "OFFLINE" / "0000000A" / "0";
        fs::create_directories(payload);
        std::ofstream(payload / "a.txt") << "alpha";
    }
    void TearDown() override {
        for (const char* v : {"TARVEX_UI", "TARVEX_UI_SCRIPT", "TARVEX_UI_SHOTS", "QT_QPA_PLATFORM"}) ::unsetenv(v);
        if (Qt()) {
            if (asan_.empty())
                ::unsetenv("ASAN_OPTIONS");
            else
                ::setenv("ASAN_OPTIONS", asan_.c_str(), 1);
        }
    }
    static bool Qt() { return std::string(GetParam()) == "qt"; }

    // The listing: $SHOWN$ set to `shown` (UTF-8, as listings are read; the script holds it in
    // the code page `scriptCodePage`, 1252 when none is given), the page, the native install of a.txt into the target
    // folder, and the line "R|TARGETDIR" written.
    static std::string Listing(const std::string& shown, uint32_t scriptCodePage = 0) {
        return "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-0000000000F1}\nProductTitle = Code Page Test\n"
               "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-0000000000F2}\nDefaultLanguage = English\n" +
               (scriptCodePage ? "FileNameCodePage = " + std::to_string(scriptCodePage) + "\n" : std::string()) +
               Statement("Set Variable", {"NATIVE_ENGINE", "TRUE"}) + Statement("Set Variable", {"SHOWN", shown}) +
               Statement("Set Variable", {"TARGETDIR", "C:\\Default"}) +
               Statement("Display Dialog", {"Target", "R", "TRUE", "", "", ""}) +
               Statement("Install Files", {"", "", "$TARGETDIR$", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE",
                                           "FALSE", "FALSE", "FALSE"}) +
               Statement("Write to Text File", {"C:\\out\\result.txt", "$R$|$TARGETDIR$"}) +
               "[CommandHeaders]\n0000000A = 4\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n"
               "Line = OFFLINE\\0000000A\\0\\a.txt\nLine =\n";
    }

    // Builds the listing with the licence file `licenceName` holding `licence`, and runs it
    // under the input script on the machine's code page `codePage`; the line the setup wrote
    // ("(killed)" when the run had not ended after five minutes: a run that hangs; a sanitized
    // run of the 60,000-level tree on two busy cores takes over a minute).
    std::string Run(uint32_t codePage, const std::string& listing, const std::string& licenceName,
                    const std::string& licence, const std::string& script, const fs::path& shots = {}) {
        machine::UpdateProfile([&](machine::Profile& p) { p.ansi_code_page = codePage; });
        for (const char* name : {"license.txt", "license.rtf"}) fs::remove(dir_ / "support" / name);
        std::ofstream(dir_ / "support" / licenceName, std::ios::binary) << licence;
        const std::string setup = (dir_ / ("setup" + std::to_string(++builds_))).string();
        std::ofstream(dir_ / "setup.tvs", std::ios::binary) << listing;
        EXPECT_EQ(tvxtest::BuildSetup({"--support", (dir_ / "support").string(),
                                                     (dir_ / "setup.tvs").string(), setup}),
                  0);
        std::ofstream(dir_ / "input.txt", std::ios::binary) << script;
        ::setenv("TARVEX_UI", GetParam(), 1);
        ::setenv("TARVEX_UI_SCRIPT", (dir_ / "input.txt").c_str(), 1);
        if (shots.empty())
            ::unsetenv("TARVEX_UI_SHOTS");
        else
            ::setenv("TARVEX_UI_SHOTS", shots.c_str(), 1);
        fs::remove(machine_.Host("C:\\out\\result.txt"));
        fs::remove(machine_.Host("C:\\setup.log"));
        if (!RunWithin(setup, {"/l=C:\\setup.log"}, std::chrono::minutes(5))) return "(killed)";
        return ReadFile(machine_.Host("C:\\out\\result.txt"));
    }
    std::string Log() {
        std::string text;
        for (char c : ReadFile(machine_.Host("C:\\setup.log")))
            if (c) text += c;
        return text;
    }
    static bool RunWithin(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::seconds limit) {
        const pid_t pid = tvxtest::StartProgram(program, args);
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    fs::path dir_;
    int builds_ = 0;
    std::string asan_;
};

// A folder typed by a UTF-8 script reaches the variables in the code page and the files go
// into the host folder of that name.
TEST_P(WizardText, TypedPathsInTheCodePage) {
    struct Case {
        uint32_t codePage;
        std::string script;      // UTF-8
        std::string result;      // bytes of the code page
        std::string hostFolder;  // UTF-8: the folder under drive C that got a.txt
    } cases[] = {
        {1252, "type TargetEdit C:\\M\xC3\xBCller Tool\nclick Next\n", "NEXT|C:\\M\xFCller Tool\r\n", "M\xC3\xBCller Tool"},
        {1251, "type TargetEdit C:\\\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD1\x8B\nclick Next\n",
         "NEXT|C:\\\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB\r\n",
         "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD1\x8B"},
        // Keys instead of a text.
        {1252, "type TargetEdit C:\\\nkey TargetEdit {End}M\xC3\xBCller\nclick Next\n",
         "NEXT|C:\\M\xFCller\r\n", "M\xC3\xBCller"},
        {1252, "click Next\n", "NEXT|C:\\Default\r\n", "Default"},
    };
    for (const auto& c : cases) {
        const std::string result = Run(c.codePage, Listing("Caption"), "license.txt", "x", c.script);
        EXPECT_EQ(result, c.result) << c.codePage << " " << c.script << "\n" << Log();
        const fs::path folder = machine_.Host("C:\\") / fs::path(c.hostFolder);
        EXPECT_EQ(ReadFile(folder / "a.txt"), "alpha") << c.codePage << ": " << folder;
        fs::remove_all(folder);
    }
}

// On Qt the characters are drawn, not the bytes. "\u20AC \u00AB\u00B0\u00B1\u00B5\u00BB" is
// 80 20 AB B0 B1 B5 BB in code page 1252 and 88 20 AB B0 B1 B5 BB in 1251: a label and a
// licence of either (the licence as text, or as RTF with escapes and Unicode characters) draw
// the same page; the bytes of 1251 read in 1252 draw another.
TEST_P(WizardText, PicturesShowTheCharactersOfTheCodePage) {
    if (!Qt()) GTEST_SKIP() << "the headless back end draws no pictures";
    const std::string in1252 = "\x80 \xAB\xB0\xB1\xB5\xBB", in1251 = "\x88 \xAB\xB0\xB1\xB5\xBB";
    // The label as the listing gives it (UTF-8), written into the script in the machine's code
    // page: the bytes above; the last one is the 1251 bytes as code page 1252 reads them.
    const std::string shown = "\xE2\x82\xAC \xC2\xAB\xC2\xB0\xC2\xB1\xC2\xB5\xC2\xBB",
                      misread = "\xCB\x86 \xC2\xAB\xC2\xB0\xC2\xB1\xC2\xB5\xC2\xBB";
    struct Shot {
        uint32_t codePage;
        std::string label, licenceName, licence;
    } shots[] = {
        {1252, shown, "license.txt", in1252},
        {1251, shown, "license.txt", in1251},
        {1251, shown, "license.rtf", "{\\rtf1\\ansi\\ansicpg1252 \\'80 \\u171?\\'b0\\u177?\\'b5\\'bb}"},
        {1252, shown, "license.rtf", "{\\rtf1\\ansi\\ansicpg1251 \\'88 \\u171?\\'b0\\u177?\\'b5\\'bb}"},
        {1252, misread, "license.txt", in1251},
    };
    std::vector<std::string> pictures;
    int n = 0;
    for (const Shot& s : shots) {
        const fs::path folder = dir_ / ("shots" + std::to_string(++n));
        fs::create_directories(folder);
        EXPECT_EQ(Run(s.codePage, Listing(s.label, s.codePage), s.licenceName, s.licence, "click Next\n", folder),
                  "NEXT|C:\\Default\r\n")
            << Log();
        pictures.push_back(ReadFile(folder / "01-Target.png"));
        ASSERT_GT(pictures.back().size(), 100u) << "no picture of the page in " << folder;
    }
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(pictures[0], pictures[i]) << "shot " << i + 1 << ": the same characters";
    EXPECT_NE(pictures[0], pictures[4]) << "other characters of the same bytes";
}

// A feature name of 60,000 levels: the page shows the tree, the user picks its top node and
// goes on.
TEST_P(WizardText, FeatureTreeTensOfThousandsOfLevelsDeep) {
    std::string name = "Top";
    for (int i = 1; i < 60000; ++i) name += "\\a";
    const std::string listing =
        "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-0000000000F3}\nProductTitle = Deep Features\n"
        "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-0000000000F4}\nDefaultLanguage = English\n" +
        Statement("Define Component", {name, "TRUE", "Deep"}) + Statement("Define Component", {"Side", "TRUE", "Side"}) +
        Statement("Display Dialog", {"Features", "R", "TRUE", "", "", ""}) +
        Statement("Get Component State", {"Side", "S"}) +
        Statement("Write to Text File", {"C:\\out\\result.txt", "$R$ $NODE$ $S$"});
    EXPECT_EQ(Run(1252, listing, "license.txt", "x", "select Tree Side\nclick Next\n"), "NEXT Side TRUE\r\n")
        << Log().substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, WizardText, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
