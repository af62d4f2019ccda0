// Built setups whose support archive holds a dialog compiled by tvxform and its rule file,
// run silently and headless under an input script.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "BuildSetup.h"
#include "ProgramRun.h"
#include "machine/testing.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::ReadFile;
using tvxtest::BuildSetup;
using tvxtest::RunProgram;

const char* kWelcomeForm = R"(object Welcome: TPoolTemplate
  Caption = 'Welcome'
  ClientWidth = 400
  ClientHeight = 300
  object NameEdit: TEdit
    Hint = YOURNAME
    OnChange = Edit1Change
  end
  object Agree: TRzCheckBox
    Caption = 'I agree'
    Hint = AGREE
    OnClick = CheckBox1Click
  end
  object Buttons: TPanel
    object Next: TButton
      Caption = '&Next >'
      Tag = 1
      Enabled = False
      OnClick = Button1Click
    end
    object Quit: TButton
      Caption = 'Cancel'
      Tag = 3
      OnClick = Button1Click
    end
  end
end
)";

const char* kWelcomeRules =
    "if (Agree.Checked = True)  THEN  Next.Enabled := True;\r\n"
    "if (Agree.Checked <> True)  THEN  Next.Enabled := False;\r\n";

const char* kListing =
    "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-0000000000F1}\nProductTitle = Form Test\n"
    "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-0000000000F2}\nDefaultLanguage = English\n"
    "[Statement]\nCommand = Set Variable\nParam = YOURNAME\nParam = none\n"
    "[Statement]\nCommand = Set Variable\nParam = AGREE\nParam = no\n"
    "[Statement]\nCommand = Display Dialog\nParam = Welcome\nParam = R\nParam = TRUE\nParam =\nParam =\nParam =\n"
    "[Statement]\nCommand = Write to Text File\nParam = C:\\out\\result.txt\n"
    "Param = $R$|$YOURNAME$|$AGREE$|$QELT_IsCancelled$\nParam = FALSE\n";

class FormSetup : public machine::test::MachineTest {
protected:
    void SetUp() override {
        dir_ = machine_.root().parent_path() / "setups";
        fs::create_directories(dir_ / "support");
        fs::create_directories(machine_.Host("C:\\out"));
        std::ofstream(dir_ / "setup.tvs") << kListing;
    }
    void TearDown() override {
        for (const char* v : {"TARVEX_UI", "TARVEX_UI_SCRIPT", "TARVEX_UI_SHOTS", "QT_QPA_PLATFORM"}) ::unsetenv(v);
    }
    // Compiles the text form with tvxform into the support folder; tvxform's exit code.
    int Compile(const std::string& form, const std::string& rules) {
        std::ofstream(dir_ / "Welcome.txt") << form;
        std::ofstream(dir_ / "support" / "Welcome.dfm.zetf", std::ios::binary) << rules;
        return RunProgram(TVX_TVXFORM, {(dir_ / "Welcome.txt").string(), (dir_ / "support" / "Welcome.dfm").string()});
    }
    // Builds and runs the setup; its exit code, and the line it wrote in `line`.
    int Run(const std::vector<std::string>& args, const std::string& inputScript, std::string& line,
            const char* ui = "headless") {
        // Each run builds a setup of its own name: a file still held by the run before (or by
        // anything it left running) is never written over.
        const std::string setup = (dir_ / ("setup" + std::to_string(++builds_))).string();
        EXPECT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(),
                                            setup}),
                  0);
        std::ofstream(dir_ / "input.txt") << inputScript;
        ::setenv("TARVEX_UI", ui, 1);
        ::setenv("TARVEX_UI_SCRIPT", (dir_ / "input.txt").c_str(), 1);
        fs::remove(machine_.Host("C:\\out\\result.txt"));
        const int code = RunProgram(setup, args);
        line = ReadFile(machine_.Host("C:\\out\\result.txt"));
        return code;
    }
    fs::path dir_;
    int builds_ = 0;
};

TEST_F(FormSetup, SilentAndScriptedRuns) {
    ASSERT_EQ(Compile(kWelcomeForm, kWelcomeRules), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* script;
        const char* line;
    } cases[] = {
        {"silent", {"/s"}, "click Next\n", "NEXT|none|no|FALSE\r\n"},
        {"ticked", {}, "type NameEdit Jane Doe\nclick Agree\nclick Next\n", "NEXT|Jane Doe|TRUE|FALSE\r\n"},
        // Without the tick Next stays disabled, the click is ignored and no action is left.
        {"not ticked", {}, "type NameEdit Jane\nclick Next\n", "CANCEL|Jane|no|TRUE\r\n"},
        {"ticked twice", {}, "click Agree\nclick Agree\nclick Next\n", "CANCEL|none|FALSE|TRUE\r\n"},
        {"cancel confirmed", {}, "click Quit\nanswer Yes\n", "CANCEL|none|no|TRUE\r\n"},
        {"cancel refused", {}, "click Quit\nanswer No\nclick Agree\nclick Next\n", "NEXT|none|TRUE|FALSE\r\n"},
    };
    for (const auto& c : cases) {
        std::string line;
        EXPECT_EQ(Run(c.args, c.script, line), 0) << c.name;
        EXPECT_EQ(line, c.line) << c.name;
    }
}

#ifdef TVX_QT_BACKEND
// The same input script through the Qt back end offscreen gives the same results; each
// dialog brought up is saved as a picture of its client size.
TEST_F(FormSetup, QtOffscreenRunsAsHeadless) {
    ASSERT_EQ(Compile(kWelcomeForm, kWelcomeRules), 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The leak checker's tracer cannot always stop the threads of a Qt run (it then ends in a
    // fault of its own); the same scripts run leak-checked headless in the test above.
    const std::string asan = ::getenv("ASAN_OPTIONS") ? ::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    struct Case {
        const char* script;
        const char* line;
    } cases[] = {
        {"type NameEdit Jane Doe\nclick Agree\nclick Next\n", "NEXT|Jane Doe|TRUE|FALSE\r\n"},
        {"type NameEdit Jane\nclick Next\n", "CANCEL|Jane|no|TRUE\r\n"},
    };
    for (const auto& c : cases) {
        const fs::path shots = dir_ / "shots";
        fs::remove_all(shots);
        ::setenv("TARVEX_UI_SHOTS", shots.c_str(), 1);
        std::string line;
        EXPECT_EQ(Run({}, c.script, line, "qt"), 0) << c.script;
        EXPECT_EQ(line, c.line) << c.script;
        const std::string png = ReadFile(shots / "01-Welcome.png");
        ASSERT_GT(png.size(), 24u) << c.script;
        // The PNG header's size: the form's client size.
        const auto be32 = [&](size_t at) {
            return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) | static_cast<uint8_t>(png[at + 3]);
        };
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(be32(16), 400u);
        EXPECT_EQ(be32(20), 300u);
        EXPECT_FALSE(fs::exists(shots / "02-Welcome.png"));
    }
    if (asan.empty())
        ::unsetenv("ASAN_OPTIONS");
    else
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
}
#endif

TEST_F(FormSetup, BadDefinitionsEndStartUp) {
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {
        {"TRzCheckBox", "TCheckBox"},        // a class outside the 44
        {"CheckBox1Click", "Nowhere1Click"},  // a handler the form does not publish
    };
    for (const auto& c : cases) {
        std::string form = kWelcomeForm;
        form.replace(form.find(c.from), std::string(c.from).size(), c.to);
        ASSERT_EQ(Compile(form, kWelcomeRules), 0);
        std::string line;
        EXPECT_EQ(Run({"/s"}, "", line), 11) << c.to;
        EXPECT_EQ(line, "") << c.to;
    }
    // A missing rule file ends start-up too.
    ASSERT_EQ(Compile(kWelcomeForm, kWelcomeRules), 0);
    fs::remove(dir_ / "support" / "Welcome.dfm.zetf");
    std::string line;
    EXPECT_EQ(Run({"/s"}, "", line), 11);
}

TEST_F(FormSetup, CompilerReportsFileAndLine) {
    for (const char* text : {"object F: TPoolTemplate\n  Caption = 'open\nend\n",
                             "object F: TPoolTemplate\n  Scale = -1e99999\nend\n"}) {
        std::ofstream(dir_ / "bad.txt") << text;
        EXPECT_EQ(RunProgram(TVX_TVXFORM, {(dir_ / "bad.txt").string(), (dir_ / "bad.dfm").string()}), 1) << text;
        EXPECT_FALSE(fs::exists(dir_ / "bad.dfm")) << text;
    }
}

}  // namespace
