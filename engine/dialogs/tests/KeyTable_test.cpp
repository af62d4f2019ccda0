// One input script table of keys on a page, run on the headless back end, on Qt offscreen and
// on Qt on a real X display with a window manager: typing into a prefilled edit (its text
// selected as the page comes up) and into an empty one, Home and End, Ctrl+A, characters of
// two bytes, Return on each button and on an edit, Escape. Every back end leaves the same
// variables and the same page result. On X, real keys typed by xdotool do the same.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "DialogTestForms.h"
#include "com/taskbar_list.h"
#include "dialogs/WizardServicesImpl.h"
#include "machine/machine.h"
#include "script/DialogPool.h"
#include "script/EngineGlobals.h"
#include "vcl/testing.h"

namespace {

using tarvex::GetVar;

const char* kPage = R"(object Page: TPoolTemplate
  Caption = 'Key table'
  ClientWidth = 420
  ClientHeight = 250
  object Target: TEdit
    Left = 16
    Top = 16
    Width = 380
    Height = 21
    Hint = TARGETDIR
    Text = 'C:\Program Files\Probe M'#252'ller'
    TabOrder = 0
    OnChange = Edit1Change
  end
  object Person: TEdit
    Left = 16
    Top = 48
    Width = 200
    Height = 21
    Hint = PERSON
    TabOrder = 1
    OnChange = Edit1Change
  end
  object Back: TButton
    Left = 150
    Top = 120
    Width = 75
    Height = 25
    Tag = 2
    Caption = '< Back'
    TabOrder = 2
    OnClick = Button1Click
  end
  object Next: TButton
    Left = 230
    Top = 120
    Width = 75
    Height = 25
    Tag = 1
    Caption = 'Next >'
    Default = True
    TabOrder = 3
    OnClick = Button1Click
  end
  object Cancel: TButton
    Left = 320
    Top = 120
    Width = 75
    Height = 25
    Tag = 3
    Caption = 'Cancel'
    Cancel = True
    TabOrder = 4
    OnClick = Button1Click
  end
  object Licence: TMemo
    Left = 16
    Top = 80
    Width = 380
    Height = 30
    ReadOnly = True
    TabOrder = 5
  end
  object Serial: TMaskEdit
    Left = 230
    Top = 48
    Width = 60
    Height = 21
    Hint = SERIAL
    EditMask = '000;1;_'
    TabOrder = 6
    OnChange = MaskEdit1Change
  end
  object Choice: TComboBox
    Left = 300
    Top = 48
    Width = 100
    Height = 21
    Hint = CHOICE
    TabOrder = 11
    OnChange = ComboBox1Change
  end
  object Notes: TMemo
    Left = 16
    Top = 160
    Width = 380
    Height = 40
    Hint = NOTES
    TabOrder = 12
    OnChange = Memo1Change
  end
  object Language: TComboBox
    Left = 16
    Top = 215
    Width = 85
    Height = 21
    Hint = LANGUAGE
    Style = csDropDownList
    Items.Strings = (
      'one'
      'two'
      'three')
    ItemIndex = 0
    TabOrder = 7
    OnChange = ComboBox1Change
  end
  object Drive: TDriveComboBox
    Left = 110
    Top = 215
    Width = 85
    Height = 21
    TabOrder = 8
  end
  object Filter: TFilterComboBox
    Left = 205
    Top = 215
    Width = 85
    Height = 21
    Filter = 'Text files (*.txt)|*.txt|All files (*.*)|*.*'
    TabOrder = 9
  end
  object Shell: TPTShellCombo
    Left = 300
    Top = 215
    Width = 95
    Height = 21
    Path = 'C:\'
    TabOrder = 10
  end
end
)";

const std::string kTarget = "C:\\Program Files\\Probe M\xFCller";

struct Row {
    uint32_t codePage;
    const char* script;  // UTF-8, as an input script file holds it
    std::string target;  // TARGETDIR afterwards, in the code page
    const char* person;
    int32_t result;
    const char* serial = nullptr;  // SERIAL afterwards, where the row types into the mask edit
};

const Row kRows[] = {
    {1252, "key Target D:\\Neu\nclick Next", "D:\\Neu", "", tarvex::kDialogResultNext},
    {1252, "key Target D:\\W\xC3\xB6rld\nclick Next", "D:\\W\xF6rld", "", tarvex::kDialogResultNext},
    {1252, "key Target {End}X{Home}Y\nclick Next", "Y" + kTarget + "X", "", tarvex::kDialogResultNext},
    {1252, "key Target {End}{Back}{Back}{Left}{Delete}\nclick Next", "C:\\Program Files\\Probe M\xFCl", "",
     tarvex::kDialogResultNext},
    {1252, "key Person Jo\nkey Person {Home}{Right}h\nclick Next", kTarget, "Jho", tarvex::kDialogResultNext},
    {1252, "key Target {End}{Ctrl+A}E:\\\nclick Next", "E:\\", "", tarvex::kDialogResultNext},
    {1252, "key Target {Tab}Ann{Shift+Tab}F:\\\nclick Next", "F:\\", "Ann", tarvex::kDialogResultNext},
    {1252, "key Back {Return}", kTarget, "", tarvex::kDialogResultBack},
    {1252, "key Next {Return}", kTarget, "", tarvex::kDialogResultNext},
    {1252, "key Cancel {Return}\nanswer Yes", kTarget, "", tarvex::kDialogResultCancel},
    {1252, "key Cancel {Return}\nanswer No\nclick Next", kTarget, "", tarvex::kDialogResultNext},
    {1252, "key Target G:\\{Return}", "G:\\", "", tarvex::kDialogResultNext},
    // Return in each combo box (its list closed) presses the default button; only a memo
    // keeps Return.
    {1252, "key Choice {Return}", kTarget, "", tarvex::kDialogResultNext},
    {1252, "key Choice x{Return}", kTarget, "", tarvex::kDialogResultNext},
    {1252, "key Language {Return}", kTarget, "", tarvex::kDialogResultNext},
    {1252, "key Drive {Return}", kTarget, "", tarvex::kDialogResultNext},
    {1252, "key Filter {Return}", kTarget, "", tarvex::kDialogResultNext},
    {1252, "key Shell {Return}", kTarget, "", tarvex::kDialogResultNext},
    {1252, "key Person {Escape}\nanswer Yes", kTarget, "", tarvex::kDialogResultCancel},
    // Escape cancels from a memo too.
    {1252, "key Licence {Escape}\nanswer Yes", kTarget, "", tarvex::kDialogResultCancel},
    // Shift with a caret key selects from where the caret stood; typing replaces the selection.
    {1252, "key Target {End}{Shift+Home}D:\\Tools\nclick Next", "D:\\Tools", "", tarvex::kDialogResultNext},
    {1252, "key Target {End}{Shift+Left}{Shift+Left}Z\nclick Next", "C:\\Program Files\\Probe M\xFCllZ", "",
     tarvex::kDialogResultNext},
    {1252, "key Target {Home}{Shift+End}{Shift+Left}{Back}\nclick Next", "r", "", tarvex::kDialogResultNext},
    // Shift with a caret key selects positions of a mask edit too; Back blanks them, and what
    // is typed next fills the first of them.
    {1252, "key Serial 123{Home}{Shift+Right}{Shift+Right}{Back}9\nclick Next", kTarget, "", tarvex::kDialogResultNext,
     "9 3"},
    {1252, "key Serial 123{End}{Shift+Left}{Shift+Left}{Back}\nclick Next", kTarget, "", tarvex::kDialogResultNext,
     "1  "},
    {1252, "key Serial 123{Home}{Right}{Shift+End}7\nclick Next", kTarget, "", tarvex::kDialogResultNext, "17 "},
    // 本's second byte is "{"; Ctrl+A then a path of two-byte characters, and Back takes a
    // whole character.
    {932, "key Target {Ctrl+A}C:\\\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\nclick Next", "C:\\\x93\xFA\x96{\x8C\xEA", "",
     tarvex::kDialogResultNext},
    {932, "key Target {Ctrl+A}\xE6\x97\xA5\xE6\x9C\xAC{Back}\xE8\xAA\x9E{Left}A\nclick Next",
     "\x93\xFA" "A\x8C\xEA", "", tarvex::kDialogResultNext},
    // Shift+Left selects a whole character of two bytes, and X replaces it.
    {932, "key Target {Ctrl+A}\xE6\x97\xA5\xE6\x9C\xAC{Shift+Left}X\nclick Next", "\x93\xFA" "X", "",
     tarvex::kDialogResultNext},
};

class KeyTable : public dialogtest::DialogTest {
protected:
    void TearDown() override {
        tarvex::FreeDialogPool();
        tarvex::ResetDialogPool();
        // What the shown pages left in the process: the taskbar list the host form's timer
        // made and the target folder they were shown with.
        tarvex::ReleaseTaskbarList();
        tarvex::sys::SetWizardServices(nullptr);
        tarvex::CurrentDialogWindow = 0;
        com::taskbar::Reset();
        tarvex::TargetDirAtShow.clear();
        tarvex::TargetSubfolder.clear();
        ::unsetenv("TARVEX_UI");
        DialogTest::TearDown();
    }
    void Load() {
        tarvex::ResetDialogPool();
        tarvex::SupportFolderPath = "C:\\Support\\";
        dialogtest::WriteDefinition(machine_.Host("C:\\Support"), "Page", kPage);
        tarvex::CreateDialogPool("C:\\Support\\");
        tarvex::LoadPoolDialog("0", tarvex::GetDialogDefinitionPath("Page"));
    }
    int32_t Show() {
        std::string jump;
        return tarvex::ShowPoolDialog("0", jump, true);
    }
    // Every row on the back end TARVEX_UI names (`ui` as it must report itself).
    void RunTable(const char* ui) {
        for (const Row& r : kRows) {
            machine::UpdateProfile([&](machine::Profile& p) { p.ansi_code_page = r.codePage; });
            tarvex::ClearAllVariables();
            tarvex::SetVar("TARGETDIR", kTarget, "test");
            Load();
            ASSERT_EQ(vcl::Ui().Name(), ui);
            Script(r.script);
            const int32_t result = Show();
            EXPECT_EQ(result, r.result) << ui << ": " << r.script;
            EXPECT_EQ(GetVar("TARGETDIR"), r.target) << ui << ": " << r.script;
            EXPECT_EQ(GetVar("PERSON"), r.person) << ui << ": " << r.script;
            if (r.serial) {
                EXPECT_EQ(GetVar("SERIAL"), r.serial) << ui << ": " << r.script;
            }
            tarvex::HidePoolDialog("0");
        }
    }
};

TEST_F(KeyTable, Headless) {
    ::setenv("TARVEX_UI", "headless", 1);
    RunTable("headless");
}

TEST_F(KeyTable, QtOffscreen) {
    TVX_RUN_ALONE();
#ifndef TVX_QT_BACKEND
    GTEST_SKIP() << "this build has no Qt back end";
#endif
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TARVEX_UI", "qt", 1);
    ::unsetenv("TARVEX_UI_SCRIPT");
    RunTable("qt");
}

TEST_F(KeyTable, QtOnADesktop) {
    TVX_RUN_ALONE();
#ifndef TVX_QT_BACKEND
    GTEST_SKIP() << "this build has no Qt back end";
#endif
    vcl::test::XvfbDisplay display(800, 600);
    if (!display.Started()) GTEST_SKIP() << "no X server for this test: " << display.Problem();
    if (!vcl::test::XvfbDisplay::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
    if (!display.StartWindowManager()) GTEST_SKIP() << display.Problem();
    ::setenv("TARVEX_UI", "qt", 1);
    ::unsetenv("TARVEX_UI_SCRIPT");
    RunTable("qt");

    // Real keys: the page comes up with the target's text selected; typing replaces it and
    // Return on the focused edit clicks the default button. Return on the focused Cancel
    // asks, and the answer ends the page.
    struct Real {
        std::vector<std::vector<std::string>> keys;
        std::string target;
        int32_t result;
        const char* script = "answer Yes\n";  // the answers to the boxes (none: a real box)
        std::vector<std::pair<const char*, const char*>> variables = {};  // and their values afterwards
    } reals[] = {
        {{{"type", "D:\\Neu"}, {"key", "Return"}}, "D:\\Neu", tarvex::kDialogResultNext},
        {{{"key", "End", "X", "Home", "Y"}, {"key", "Tab", "Tab", "Tab", "Return"}}, "Y" + kTarget + "X",
         tarvex::kDialogResultNext},
        {{{"key", "Tab", "Tab", "Tab", "Tab", "Return"}}, kTarget, tarvex::kDialogResultCancel},
        // Shift+Home selects back to the start: what is typed replaces the whole target.
        {{{"key", "End", "shift+Home"}, {"type", "D:\\Tools"}, {"key", "Return"}}, "D:\\Tools",
         tarvex::kDialogResultNext},
        // Alt with a letter no control has as its accelerator types nothing.
        {{{"key", "End", "alt+q", "x"}, {"key", "Return"}}, kTarget + "x", tarvex::kDialogResultNext},
        // The same in an editable combo box and a writable memo; Tab walks on from both (the
        // memo is the last tab stop: Tab goes round to the target, where Return is Next's).
        {{{"key", "shift+Tab", "shift+Tab"}, {"type", "ab"}, {"key", "alt+x", "alt+q", "Tab"}, {"type", "cd"},
          {"key", "alt+x", "Tab", "Return"}},
         kTarget, tarvex::kDialogResultNext, "answer Yes\n", {{"CHOICE", "ab"}, {"NOTES", "cd"}}},
        // Return in each combo box reached by Shift+Tab (its list closed) presses the default
        // button: the folder box, the filter box, the drive box, the drop-down list, and the
        // editable box with a text typed.
        {{{"key", "shift+Tab", "shift+Tab", "shift+Tab", "Return"}}, kTarget, tarvex::kDialogResultNext},
        {{{"key", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Return"}}, kTarget, tarvex::kDialogResultNext},
        {{{"key", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Return"}}, kTarget,
         tarvex::kDialogResultNext},
        {{{"key", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Return"}}, kTarget,
         tarvex::kDialogResultNext},
        {{{"key", "shift+Tab", "shift+Tab"}, {"type", "xy"}, {"key", "Return"}}, kTarget, tarvex::kDialogResultNext,
         "answer Yes\n", {{"CHOICE", "xy"}}},
        // The drop-down list opened: Return chooses its item and closes it; the next Return
        // is the page's.
        {{{"key", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "alt+Down"},
          {"sleep", "1", "key", "Down", "Return"},
          {"sleep", "1", "key", "Return"}},
         kTarget, tarvex::kDialogResultNext, "answer Yes\n", {{"LANGUAGE", "two"}}},
        // Escape asks; Return answers the question's default No, and the next Return is the
        // edit's again: it presses the default button, not Cancel.
        {{{"key", "Escape", "sleep", "1", "key", "Return"}, {"sleep", "1", "key", "Return"}}, kTarget,
         tarvex::kDialogResultNext, ""},
    };
    machine::UpdateProfile([&](machine::Profile& p) { p.ansi_code_page = 1252; });
    const auto step = [] { vcl::Ui().ProcessEvents(20); };
    for (const Real& r : reals) {
        tarvex::ClearAllVariables();
        tarvex::SetVar("TARGETDIR", kTarget, "test");
        Load();
        Script(r.script);
        std::string jump;
        tarvex::ShowPoolDialog("0", jump, false);
        auto& page = static_cast<tarvex::TPoolTemplate&>(*tarvex::FindPoolDialog("0"));
        page.ResultCode = 0;
        // Asked again while the window manager cannot activate the page yet (it comes up late
        // on a loaded machine), within a bound.
        ASSERT_TRUE(vcl::test::StepUntil(
            [&] {
                return display.Xdotool({"search", "--onlyvisible", "--name", "^Key table$", "windowactivate", "--sync"},
                                       step);
            },
            step));
        for (const auto& k : r.keys) ASSERT_TRUE(display.Xdotool(k, step));
        EXPECT_TRUE(vcl::test::StepUntil([&] { return page.ResultCode == r.result; }, step))
            << r.keys.front().front() << ": result " << page.ResultCode;
        EXPECT_EQ(GetVar("TARGETDIR"), r.target);
        for (const auto& [name, value] : r.variables) EXPECT_EQ(GetVar(name), value) << r.keys.front().front();
        tarvex::HidePoolDialog("0");
    }
}

}  // namespace
