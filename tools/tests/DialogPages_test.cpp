// Built setups whose wizard page holds folder and file views, pictures and an HTML page,
// run under an input script headless and on the Qt back end offscreen: the user picks
// folders and files, browses for the target and follows page links.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "BuildSetup.h"
#include "ProgramRun.h"
#include "machine/stores.h"
#include "machine/testing.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::ReadFile;
using tvxtest::BuildSetup;
using tvxtest::RunProgram;

const char* kFoldersForm = R"(object Folders: TPoolTemplate
  Caption = 'Folders'
  ClientWidth = 520
  ClientHeight = 360
  object Dirs: TDirectoryListBox
    Left = 8
    Top = 8
    Width = 160
    Height = 150
    Tag = 1
    Hint = DIRS
  end
  object Files: TFileListBox
    Left = 176
    Top = 8
    Width = 160
    Height = 150
    Tag = 1
    Hint = PICKED
  end
  object Tree: TPTShellTree
    Left = 344
    Top = 8
    Width = 160
    Height = 150
    Hint = TREEPATH
  end
  object List: TPTShellList
    Left = 8
    Top = 170
    Width = 160
    Height = 150
    Hint = LISTPATH
  end
  object TargetEdit: TEdit
    Left = 176
    Top = 170
    Width = 250
    Tag = 2
    Hint = TARGETDIR
  end
  object Browse: TButton
    Left = 432
    Top = 168
    Caption = 'Browse'
    Tag = 4
  end
  object Next: TButton
    Left = 432
    Top = 320
    Caption = 'Next'
    Tag = 1
  end
end
)";

const char* kPageForm = R"(object Page: TPoolTemplate
  Caption = 'Page'
  ClientWidth = 420
  ClientHeight = 320
  object Viewer: THTMLViewer
    Left = 8
    Top = 8
    Width = 400
    Height = 260
    Tag = 1
  end
  object Next: TButton
    Left = 330
    Top = 280
    Caption = 'Next'
    Tag = 1
  end
end
)";

std::string Listing(const std::string& target, const std::string& dialog = "Folders") {
    return "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-0000000000E1}\nProductTitle = Page Test\n"
           "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-0000000000E2}\nDefaultLanguage = English\n"
           "[Statement]\nCommand = Set Variable\nParam = TARGETDIR\nParam = " +
           target +
           "\n"
           "[Statement]\nCommand = Set Variable\nParam = PICKED\nParam = none\n"
           "[Statement]\nCommand = Set Variable\nParam = TREEPATH\nParam = C:\\Program Files\n"
           "[Statement]\nCommand = Set Variable\nParam = LISTPATH\nParam = C:\\Program Files\\\n"
           "[Statement]\nCommand = Display Dialog\nParam = " + dialog + "\nParam = R\nParam = TRUE\nParam =\nParam =\nParam =\n"
           "[Statement]\nCommand = Write to Text File\nParam = C:\\out\\result.txt\n"
           "Param = $R$|$TARGETDIR$|$DIRS$|$PICKED$|$TREEPATH$|$LISTPATH$\nParam = FALSE\n";
}

class DialogPages : public machine::test::MachineTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "qt") {
#ifndef TVX_QT_BACKEND
            GTEST_SKIP() << "this build has no Qt back end";
#endif
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            // The leak checker's tracer cannot always stop the threads of a Qt run; the same
            // scripts run leak-checked headless.
            const char* asan = ::getenv("ASAN_OPTIONS");
            asan_ = asan ? asan : "";
            ::setenv("ASAN_OPTIONS", (asan_ + (asan_.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
        }
        dir_ = machine_.root().parent_path() / "pages";
        fs::create_directories(dir_ / "support");
        fs::create_directories(machine_.Host("C:\\out"));
        for (const char* folder : {"C:\\Windows\\Fonts", "C:\\Program Files\\Common Files"})
            fs::create_directories(machine_.Host(folder));
        std::ofstream(machine_.Host("C:\\Program Files\\notes.txt")) << "notes";
    }
    void TearDown() override {
        for (const char* v : {"TARVEX_UI", "TARVEX_UI_SCRIPT", "TARVEX_UI_SHOTS", "QT_QPA_PLATFORM"}) ::unsetenv(v);
        if (std::string(GetParam()) == "qt") {
            if (asan_.empty())
                ::unsetenv("ASAN_OPTIONS");
            else
                ::setenv("ASAN_OPTIONS", asan_.c_str(), 1);
        }
    }
    // Compiles the text form into the support folder (in this process, as the form compiler
    // does it) with an empty rule file.
    void Compile(const std::string& name, const std::string& form) { tvxtest::WriteDialog(dir_ / "support", name, form); }
    // Builds and runs the listing under the input script on this test's back end; the line
    // the listing wrote.
    std::string Run(const std::string& listing, const std::string& inputScript) {
        std::ofstream(dir_ / "setup.tvs") << listing;
        const std::string setup = (dir_ / ("setup" + std::to_string(++builds_))).string();
        EXPECT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(),
                                            setup}),
                  0);
        std::ofstream(dir_ / "input.txt") << inputScript;
        ::setenv("TARVEX_UI", GetParam(), 1);
        ::setenv("TARVEX_UI_SCRIPT", (dir_ / "input.txt").c_str(), 1);
        fs::remove(machine_.Host("C:\\out\\result.txt"));
        EXPECT_EQ(RunProgram(setup, {}), 0);
        return ReadFile(machine_.Host("C:\\out\\result.txt"));
    }
    fs::path dir_;
    int builds_ = 0;
    std::string asan_;
};

TEST_P(DialogPages, FolderViewsPickFoldersAndFiles) {
    Compile("Folders", kFoldersForm);
    struct Case {
        const char* name;
        const char* target;
        const char* script;
        const char* line;
    } cases[] = {
        // The folder list starts at the part of the target that exists; a folder picked in
        // it takes the rest of the target along.
        {"folder list", "C:\\Program Files\\Tool", "select Dirs C:\\\nselect Dirs Windows\nclick Next\n",
         "NEXT|C:\\Windows\\Tool|C:\\Windows|none|C:\\Program Files|C:\\Program Files\\\r\n"},
        {"file list", "C:\\Program Files\\Tool", "select Files notes.txt\nclick Next\n",
         "NEXT|C:\\Program Files\\Tool|$DIRS$|C:\\Program Files\\notes.txt|C:\\Program Files|C:\\Program Files\\\r\n"},
        {"shell tree and list", "C:\\Program Files\\Tool",
         "select Tree C:\\\nselect Tree Windows\nselect List Common Files\nclick Next\n",
         "NEXT|C:\\Program Files\\Tool|$DIRS$|none|C:\\Windows|C:\\Program Files\\Common Files\r\n"},
        // A target on a drive the machine lacks: the browsed folder takes the target's
        // folders below its drive.
        {"missing drive", "Q:\\Apps\\Tool", "click Browse\nbrowse C:\\Windows\nclick Next\n",
         "NEXT|C:\\Windows\\Apps\\Tool|$DIRS$|none|C:\\Program Files|C:\\Program Files\\\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(Listing(c.target), c.script), c.line) << c.name;
}

TEST_P(DialogPages, PageLinksToLocalFilesNavigate) {
    Compile("Page", kPageForm);
    std::ofstream(dir_ / "support" / "index.htm")
        << "<html><title>Start</title><body><p>Read <a href=\"other.htm\">the other page</a> or "
           "<a href=\"missing.htm\">a missing one</a>.</p></body></html>";
    std::ofstream(dir_ / "support" / "other.htm")
        << "<html><title>Other</title><body><p>Hear <a href=\"chime.wav\">the chime</a>.</p></body></html>";
    std::ofstream(dir_ / "support" / "chime.wav") << "RIFF";
    // The chime's link is on the other page only: its sound plays once that page shows.
    for (const bool follows : {true, false}) {
        const std::string link = follows ? "other.htm" : "missing.htm";
        const size_t before = machine::RecordedActions().size();
        EXPECT_EQ(Run(Listing("C:\\Program Files\\Tool", "Page"), "select Viewer " + link +
                                                                         "\nselect Viewer chime.wav\nclick Next\n"),
                  "NEXT|C:\\Program Files\\Tool|$DIRS$|none|C:\\Program Files|C:\\Program Files\\\r\n")
            << link;
        const auto actions = machine::RecordedActions();
        int sounds = 0;
        for (size_t i = before; i < actions.size(); ++i)
            if (actions[i].first == "sndPlaySound") {
                ++sounds;
                EXPECT_TRUE(actions[i].second.ends_with("\\chime.wav 1")) << actions[i].second;
            }
        EXPECT_EQ(sounds, follows ? 1 : 0) << link;
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, DialogPages, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
