// Built setups whose wizard pages a user works through the input script, on the headless back
// end and on the Qt back end offscreen (there as mouse, key and window-system events): a
// feature tree and its feature menu, a serial number typed into a masked edit, and the title
// bar's close button on a waited page and on the language dialog. What the run did is read
// from the line the setup writes and from its log.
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
#include "machine/testing.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::ReadFile;

using tvxtest::Statement;

std::string Page(const std::string& name, const std::string& body) {
    return "object " + name +
           ": TPoolTemplate\n  Caption = '" + name +
           "'\n  ClientWidth = 400\n  ClientHeight = 300\n" + body +
           "  object Next: TButton\n    Left = 230\n    Top = 260\n    Caption = '&Next >'\n    Tag = 1\n"
           "    OnClick = Button1Click\n  end\n"
           "  object Quit: TButton\n    Left = 310\n    Top = 260\n    Caption = 'Cancel'\n    Tag = 3\n"
           "    OnClick = Button1Click\n  end\nend\n";
}

// A tree of the setup's features with the selected feature's description beside it.
const std::string kFeaturesPage = Page("Features",
                                       "  object Tree: TTreeView\n    Left = 16\n    Top = 16\n    Width = 200\n"
                                       "    Height = 200\n    Tag = 1\n    Hint = NODE\n  end\n"
                                       "  object About: TStaticText\n    Left = 230\n    Top = 16\n    Width = 150\n"
                                       "    Height = 60\n    Tag = 2\n  end\n");
const std::string kSerialPage = Page("Serial",
                                     "  object SerialEdit: TMaskEdit\n    Left = 16\n    Top = 16\n    Width = 120\n"
                                     "    Height = 21\n    Hint = SERIAL\n    EditMask = '00000-00000;1;_'\n"
                                     "    TabOrder = 0\n  end\n");

std::string Header(const std::string& defaultLanguage = "English", const std::string& extra = "") {
    return "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-0000000000E1}\nProductTitle = Input Test\n"
           "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-0000000000E2}\nDefaultLanguage = " +
           defaultLanguage + "\n" + extra;
}

class WizardInput : public machine::test::MachineTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "qt") {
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
    }
    void TearDown() override {
        for (const char* v : {"TARVEX_UI", "TARVEX_UI_SCRIPT", "QT_QPA_PLATFORM"}) ::unsetenv(v);
        if (std::string(GetParam()) == "qt") {
            if (asan_.empty())
                ::unsetenv("ASAN_OPTIONS");
            else
                ::setenv("ASAN_OPTIONS", asan_.c_str(), 1);
        }
    }
    // The text form compiled into the support folder (in this process, as the form compiler
    // does it), with an empty rule file.
    void AddPage(const std::string& name, const std::string& form) { tvxtest::WriteDialog(dir_ / "support", name, form); }
    // Builds the listing and runs it under the input script on the back end of the test; the
    // line it wrote to C:\out\result.txt ("(killed)" when the run had not ended after a
    // minute: a wizard that waits on nothing a user can reach).
    std::string Run(const std::string& listing, const std::string& inputScript) {
        const std::string setup = (dir_ / ("setup" + std::to_string(++builds_))).string();
        std::ofstream(dir_ / "setup.tvs") << listing;
        EXPECT_EQ(tvxtest::BuildSetup({"--support", (dir_ / "support").string(),
                                                     (dir_ / "setup.tvs").string(), setup}),
                  0);
        std::ofstream(dir_ / "input.txt") << inputScript;
        ::setenv("TARVEX_UI", GetParam(), 1);
        ::setenv("TARVEX_UI_SCRIPT", (dir_ / "input.txt").c_str(), 1);
        fs::remove(machine_.Host("C:\\out\\result.txt"));
        fs::remove(machine_.Host("C:\\setup.log"));
        if (!RunWithin(setup, {"/l=C:\\setup.log"}, std::chrono::seconds(60))) return "(killed)";
        return ReadFile(machine_.Host("C:\\out\\result.txt"));
    }
    // The setup log as text (its zero bytes dropped).
    std::string Log() {
        std::string text;
        for (char c : ReadFile(machine_.Host("C:\\setup.log")))
            if (c) text += c;
        return text;
    }
    // Runs the program and waits for it at most `limit`; false (the program killed) when it
    // had not ended by then.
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

TEST_P(WizardInput, FeatureMenuLeavesOutTheSelectedFeature) {
    AddPage("Features", kFeaturesPage);
    // Docs has a sub-feature; Extras may not be changed by the user.
    const std::string listing =
        Header() + Statement("Define Component", {"Program", "TRUE", "The program"}) +
        Statement("Define Component", {"Docs", "TRUE", "The guides"}) +
        Statement("Define Component", {"Docs\\Guide", "TRUE", "The user's guide"}) +
        Statement("Define Component", {"Extras", "TRUE", "More files"}) +
        Statement("Set Component Choice", {"Extras", "FALSE"}) +
        Statement("Display Dialog", {"Features", "R", "TRUE", "", "", ""}) +
        Statement("Get Component State", {"Program", "S1"}) + Statement("Get Component State", {"Docs", "S2"}) +
        Statement("Get Component State", {"Docs\\Guide", "S3"}) +
        Statement("Get Component State", {"Extras", "S4"}) +
        Statement("Write to Text File", {"C:\\out\\result.txt", "$R$ $S1$ $S2$ $S3$ $S4$ $NODE$"});
    const char* kLeaveOut = "select Popup Entire feature will be unavailable\n";
    struct Case {
        const char* what;
        std::string script;
        const char* result;
    } cases[] = {
        {"right click on the second feature", std::string("select Tree Docs\nrightclick Tree Docs\n") + kLeaveOut + "click Next\n",
         "NEXT TRUE FALSE FALSE TRUE Docs\r\n"},
        {"context-menu key", std::string("select Tree Docs\nkey Tree {Apps}\n") + kLeaveOut + "click Next\n",
         "NEXT TRUE FALSE FALSE TRUE Docs\r\n"},
        // The menu's first item brings back the feature with its sub-features; "installed"
        // alone brings back the sub-feature and its parent.
        {"left out and back", std::string("select Tree Docs\nrightclick Tree Docs\n") + kLeaveOut +
                                  "rightclick Tree Docs\nselect Popup Entire feature will be installed on local hard drive\n"
                                  "click Next\n",
         "NEXT TRUE TRUE TRUE TRUE Docs\r\n"},
        {"sub-feature alone", std::string("select Tree Docs\nrightclick Tree Docs\n") + kLeaveOut +
                                  "select Tree Guide\nrightclick Tree Guide\n"
                                  "select Popup Will be installed on local hard drive\nclick Next\n",
         "NEXT TRUE TRUE TRUE TRUE Guide\r\n"},
        // A feature the user may not change opens no menu: the menu's line finds nothing.
        {"no choice", std::string("select Tree Extras\nrightclick Tree Extras\n") + kLeaveOut + "click Next\n",
         "NEXT TRUE TRUE TRUE TRUE Extras\r\n"},
        // A menu closed without a choice changes nothing.
        {"menu closed", "select Tree Program\nrightclick Tree Program\nclick Next\n", "NEXT TRUE TRUE TRUE TRUE Program\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(listing, c.script), c.result) << c.what << "\n" << Log();
    }
}

TEST_P(WizardInput, MaskedEditTakesAWholeSerialNumber) {
    AddPage("Serial", kSerialPage);
    const std::string listing = Header() + Statement("Display Dialog", {"Serial", "R", "TRUE", "", "", ""}) +
                                Statement("Write to Text File", {"C:\\out\\result.txt", "$R$ [$SERIAL$]"});
    EXPECT_EQ(Run(listing, "key SerialEdit 1234567890\nclick Next\n"), "NEXT [12345-67890]\r\n") << Log();
    // Letters do not fit the mask; Back takes the digit before the caret.
    EXPECT_EQ(Run(listing, "key SerialEdit 12a34{Back}9\nclick Next\n"), "NEXT [1239 -     ]\r\n") << Log();
}

TEST_P(WizardInput, CloseButtonOnWaitedDialogs) {
    AddPage("Serial", kSerialPage);
    const std::string listing =
        Header() + Statement("Display Dialog", {"Serial", "R", "TRUE", "", "", ""}) +
        Statement("Write to Text File", {"C:\\out\\result.txt", "$R$ $QELT_IsCancelled$"});
    // A waited pool page refuses the close: it stays, the run goes on with its buttons, and
    // its Cancel still cancels.
    EXPECT_EQ(Run(listing, "close\nclick Next\n"), "NEXT FALSE\r\n") << Log();
    EXPECT_EQ(Run(listing, "close\nclose\nclick Quit\nanswer Yes\n"), "CANCEL TRUE\r\n") << Log();

    // The language dialog accepts the close: the run ends as cancelled before its first
    // statement, at once. (It offers the user's language, English, first.)
    for (const char* language : {"German", "English"})
        std::ofstream(dir_ / "support" / (std::string("translations.") + language)) << "line\r\n";
    for (const char* file : {"translations.Map", "translations.Original", "Input Test.mtx"})
        std::ofstream(dir_ / "support" / file) << "line\r\n";
    const std::string languages = Header("German", "LanguageDialog = TRUE\n") +
                                  Statement("Write to Text File", {"C:\\out\\result.txt", "ran $LANGUAGE$"});
    EXPECT_EQ(Run(languages, "click BitBtn1\n"), "ran English\r\n") << Log();
    EXPECT_EQ(Run(languages, "close\n"), "") << Log();
}

INSTANTIATE_TEST_SUITE_P(BackEnds, WizardInput, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
