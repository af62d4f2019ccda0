/*
 * Builds small pages from form text, fires their control events or calls their handlers directly,
 * and checks what the page template leaves behind: the result code, script variables, focus,
 * recorded actions and log lines. Answers to boxes and folder browsing come from Script, which
 * must be given before the event that asks for them. Variables, the muting flag, the target
 * subfolder and the worker state are globals that outlive a page, so several cases clear or
 * restore them around a step. Link and timer tests use short forms of their own, since they need a
 * viewer or no control at all.
 */
#include "dialogs/PoolTemplate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "DialogTestForms.h"
#include "rtl/strings.h"
#include "script/CompiledScript.h"
#include "script/EngineWorkers.h"
#include "script/ScriptValues.h"
#include "script/ThreadProgress.h"
#include "vcl/MessageLoop.h"

namespace {

using tarvex::GetVar;

// The Tag picks the action behind the shared click handlers. In ResultsByTag, Tag 1 ends with 6,
// Tag 2 with 7, Tag 3 with 2 once the question is answered Yes, and Tag 5 with 8. Tags 4 and 7
// leave the page waiting at -1.
const char* kProtocolForm = R"(object F: TPoolTemplate
  object Next: TButton
    Tag = 1
    OnClick = Button1Click
  end
  object Back: TButton
    Tag = 2
    OnClick = Button1Click
  end
  object Quit: TButton
    Tag = 3
    OnClick = Button1Click
  end
  object Browse: TButton
    Tag = 4
    OnClick = Button1Click
  end
  object BrowseLabel: TLabel
    Tag = 4
    OnClick = Label1Click
  end
  object Skip: TButton
    Tag = 5
    OnClick = Button1Click
  end
  object Custom: TSpeedButton
    Tag = 6
    OnClick = SpeedButton1Click
  end
  object Other: TButton
    Tag = 7
    OnClick = Button1Click
  end
  object Target: TEdit
    Tag = 2
    Hint = TARGETDIR
    OnChange = Edit1Change
  end
  object Box: TRzCheckBox
    Hint = agree
    OnClick = CheckBox1Click
  end
  object Marker: TLabel
  end
end
)";
// The condition compares the caption with nothing, so the rule acts while Marker is still empty. A
// caption of "ran" therefore proves that the rules were run, and an empty one that they were not.
const char* kMarkRule = "IF (Marker.Caption = )  THEN  Marker.Caption := ran;";

class ClickProtocol : public dialogtest::DialogTest {};

TEST_F(ClickProtocol, ResultsByTag) {
    struct Case {
        const char* control;
        const char* script;
        int32_t result;
        const char* jump;
        const char* cancelled;
        const char* target;
    } cases[] = {
        {"Next", "", 6, "", "", ""},
        {"Back", "", 7, "", "", ""},
        {"Quit", "answer Yes", 2, "", "TRUE", ""},
        {"Quit", "answer No", -1, "", "", ""},
        {"Quit", "", -1, "", "", ""},  // no answer: the box's default button, No
        {"Skip", "", 8, "Skip", "", ""},
        {"Other", "", -1, "", "", ""},
        {"Browse", "browse D:\\Soft", -1, "", "", "D:\\Soft"},
        {"Browse", "browse cancel", -1, "", "", "unchanged"},
        {"BrowseLabel", "browse D:\\Soft", -1, "", "", "D:\\Soft"},
    };
    for (const auto& c : cases) {
        // Without this, the TRUE that the confirmed Quit row leaves in QELT_IsCancelled would
        // still be there for the next row, where No was answered and an empty value is expected.
        tarvex::ClearAllVariables();
        auto page = Make(kProtocolForm);
        page->RuleLines = rtl::ToCommaText({kMarkRule});
        page->FindComponent("Target")->SetPropText("Text", "unchanged");
        Script(c.script);
        // No row expects 99, so the rows expecting -1 prove that the click wrote the waiting code
        // itself and did not merely leave the old value.
        page->ResultCode = 99;
        page->FindComponent(c.control)->Fire("OnClick");
        EXPECT_EQ(page->ResultCode, c.result) << c.control << " " << c.script;
        // The jump names the clicked control, here "Skip"; it is compared only for result 8, the
        // one result that carries a jump.
        if (c.result == 8) {
            EXPECT_EQ(page->JumpTarget, c.jump);
        }
        EXPECT_EQ(GetVar("QELT_IsCancelled"), c.cancelled) << c.control << " " << c.script;
        EXPECT_EQ(page->FindComponent("Marker")->Get("Caption"), "ran") << "the rules run after every click";
        // An empty target in the table means the edit is not checked. The cancelled browse does
        // name one, "unchanged", to show that cancelling keeps the text set before the click.
        if (*c.target) {
            EXPECT_EQ(page->FindComponent("Target")->Get("Text"), c.target) << c.control << " " << c.script;
        }
        if (c.result == 2) {
            EXPECT_EQ(page->FindComponent("Quit")->Get("Enabled"), "False");
        }
    }
}

TEST_F(ClickProtocol, MutedClicksLeaveTheResultWaitingAndRunNoRules) {
    auto page = Make(kProtocolForm);
    page->RuleLines = rtl::ToCommaText({kMarkRule});
    // The flag belongs to the process, not to the page, so it is set around this one click and put
    // back before anything is checked.
    tarvex::DialogEventsMuted = true;
    page->FindComponent("Next")->Fire("OnClick");
    tarvex::DialogEventsMuted = false;
    EXPECT_EQ(page->ResultCode, -1);
    EXPECT_EQ(page->FindComponent("Marker")->Get("Caption"), "");
}

TEST_F(ClickProtocol, EmptyBrowseByHandler) {
    // Button1Click needs a non-empty path; Label1Click passes an empty one on.
    for (const char* control : {"Browse", "BrowseLabel"}) {
        auto page = Make(kProtocolForm);
        page->FindComponent("Target")->SetPropText("Text", "unchanged");
        Script("browse \n");
        vcl::Ui().SetActions({vcl::TUserAction{vcl::TUserAction::Kind::Browse, "", "", 1}});
        page->FindComponent(control)->Fire("OnClick");
        EXPECT_EQ(page->FindComponent("Target")->Get("Text"), std::string(control) == "Browse" ? "unchanged" : "")
            << control;
    }
}

TEST_F(ClickProtocol, CustomDirectoryBrowse) {
    auto page = Make(kProtocolForm);
    Script("browse E:\\Data");
    page->FindComponent("Custom")->Fire("OnClick");
    // This handler ends the folder with a backslash, E:\Data becoming E:\Data\, whereas the Tag 4
    // browse puts D:\Soft into its edit without one.
    EXPECT_EQ(GetVar("CUSTOM"), "E:\\Data\\");
}

// A Hint names the variable a control writes, and its letter case does not matter: "picked" is
// read back as PICKED. Bar has a negative Min so that -5 is a valid position. Code1 and Code2
// follow each other in tab order for the focus check, and Free has no MaxLength.
const char* kValueForm = R"(object F: TPoolTemplate
  object List: TListBox
    Hint = picked
    MultiSelect = True
    Items.Strings = ('A' 'B' 'C')
    OnClick = ListBox1Click
  end
  object Bar: TTrackBar
    Hint = level
    Min = -10
    OnChange = TrackBar1Change
  end
  object R1: TRzRadioButton
    Hint = r1
    OnClick = RadioButton1Click
  end
  object R2: TRzRadioButton
    Hint = r2
    OnClick = RadioButton1Click
  end
  object R3: TRzRadioButton
    OnClick = RadioButton1Click
  end
  object Notes: TMemo
    Hint = notes
    OnChange = Memo1Change
  end
  object Code1: TEdit
    Hint = code1
    MaxLength = 5
    TabOrder = 4
    OnChange = Edit1Change
  end
  object Code2: TEdit
    TabOrder = 5
  end
  object Free: TEdit
    Hint = free
    TabOrder = 6
    OnChange = Edit1Change
  end
end
)";

class ValueProtocol : public dialogtest::DialogTest {};

TEST_F(ValueProtocol, ValuesWrittenToTheHintVariables) {
    auto page = Make(kValueForm);
    auto* list = page->FindComponent("List")->AsControl();
    // A click with nothing selected still defines the variable, with an empty value; IsVarDefined
    // is what tells that from a variable that was never written.
    list->Fire("OnClick");
    EXPECT_EQ(GetVar("PICKED"), "");
    EXPECT_TRUE(tarvex::IsVarDefined("PICKED"));
    list->Selected = {true, false, true};
    list->Fire("OnClick");
    // The list puts the token after every selected item, the last one included, while the memo
    // below puts it only between lines.
    EXPECT_EQ(GetVar("PICKED"), "A$NEWLINE$C$NEWLINE$");

    page->FindComponent("Bar")->SetInt("Position", -5);
    EXPECT_EQ(GetVar("LEVEL"), "-5");

    page->FindComponent("R1")->SetBool("Checked", true);
    EXPECT_EQ(GetVar("R1"), "TRUE");
    // R2 was not touched, yet it is written as FALSE: checking one radio button also updates the
    // variables of the others that have a Hint.
    EXPECT_EQ(GetVar("R2"), "FALSE");
    page->FindComponent("R2")->SetBool("Checked", true);
    EXPECT_EQ(GetVar("R1"), "FALSE");
    EXPECT_EQ(GetVar("R2"), "TRUE");

    auto* memo = page->FindComponent("Notes")->AsControl();
    memo->SetLinesText("one\r\ntwo");
    memo->LinesChanged();
    EXPECT_EQ(GetVar("NOTES"), "one$NEWLINE$two");
    // What the user types is data: put in once, its joining tokens as line breaks, nothing else
    // in it expanded.
    tarvex::DefineVar("TAG", "zzz", "Test");
    memo->SetLinesText("a$TAG$\r\nb");
    memo->LinesChanged();
    // TAG is defined as zzz, so a second expansion of the inserted text would give azzz. The
    // single pass turns $NEWLINE$ into a line break and leaves the typed $TAG$ as it is.
    EXPECT_EQ(tarvex::ExpandVars("[$NOTES$][$PICKED$]"), "[a$TAG$\r\nb][A\r\nC\r\n]");
    page->FindComponent("Code1")->SetPropText("Text", "C:\\$TAG$");
    EXPECT_EQ(tarvex::ExpandVars("$CODE1$"), "C:\\$TAG$");

    // The fifth character of a 5-character edit moves the focus to the next tab stop.
    page->FindComponent("Code1")->SetPropText("Text", "1234");
    // The focus has not moved for four characters, nor for the text set before, C:\$TAG$, whose
    // eight characters are past the limit of 5.
    EXPECT_EQ(page->ActiveControl, nullptr);
    page->FindComponent("Code1")->SetPropText("Text", "12345");
    EXPECT_EQ(page->ActiveControl, page->FindComponent("Code2"));
    EXPECT_EQ(GetVar("CODE1"), "12345");
    // Cleared so that the last check sees only what the edits to Free do.
    page->ActiveControl = nullptr;
    // An empty text has length 0, the same as this MaxLength, so comparing the two lengths alone
    // would move the focus; 0 has to count as no limit.
    page->FindComponent("Free")->SetPropText("Text", "");  // MaxLength 0: never moves
    page->FindComponent("Free")->SetPropText("Text", "x");
    EXPECT_EQ(page->ActiveControl, nullptr);
}

class TargetFolder : public dialogtest::DialogTest {};

TEST_F(TargetFolder, BrowsedFolderKeepsTheTargetOnlyBelowIt) {
    auto page = Make(kProtocolForm);
    // C:\Apps has to exist before FormShow, which splits the target there: the existing folder is
    // C:\Apps and the part kept as the subfolder is Maker\Tool.
    std::filesystem::create_directories(machine_.Host("C:\\Apps"));
    tarvex::SetVar("TARGETDIR", "C:\\Apps\\Maker\\Tool", "test");
    page->FormShow();
    EXPECT_EQ(tarvex::TargetSubfolder, "Maker\\Tool");
    struct Case {
        const char* folder;
        const char* target;
    } cases[] = {
        {"D:\\Soft", "D:\\Soft\\Maker\\Tool"},
        {"C:\\", "C:\\Apps\\Maker\\Tool"},
        {"c:\\apps", "C:\\Apps\\Maker\\Tool"},
        {"C:\\Apps\\Maker\\Tool", "C:\\Apps\\Maker\\Tool"},
        {"C:\\App", "C:\\App\\Maker\\Tool"},  // a name that merely begins alike is no ancestor
        {"C:\\Apps\\Mak", "C:\\Apps\\Mak\\Maker\\Tool"},
        {"", ""},
    };
    for (const auto& c : cases) {
        page->SetTargetFolderEditText(c.folder);
        EXPECT_EQ(page->FindComponent("Target")->Get("Text"), c.target) << c.folder;
        EXPECT_EQ(GetVar("TARGETDIR"), c.target) << c.folder;
    }
}

class PageLinks : public dialogtest::DialogTest {};

TEST_F(PageLinks, UrlsAndEscapes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"file:///C|/a%20b/c.htm", "C:\\a b\\c.htm"},
        {"FILE://D|/x/y.htm", "D:\\x\\y.htm"},
        {"%41bc", "%41bc"},
        {"a%2541", "a%41"},  // one pass: the decoded "%" starts no escape
        {"a%4", "a%4"},
        {"a%zz%41", "a%zz%41"},
        {"page.htm", "page.htm"},
        {"sub/page.htm", "sub\\page.htm"},
    };
    for (const auto& c : cases) EXPECT_EQ(tarvex::UrlToLocalPath(c.in), c.out) << c.in;
}

TEST_F(PageLinks, LinksStartProgramsQuotedAndLeaveOthersToTheViewer) {
    auto page = Make("object F: TPoolTemplate\n  object Html: THTMLViewer\n  end\nend\n");
    // Deliberately a different folder from the viewer's file: the expected actions show that
    // relative links are resolved beside CurrentFile, not in the support folder.
    tarvex::DialogSupportFolder = "C:\\Temp\\zet1\\";
    auto* viewer = page->FindComponent("Html")->AsControl();
    viewer->CurrentFile = "C:\\Program Files\\App\\readme.htm";
    struct Case {
        const char* link;
        bool handled;
        const char* action;
    } cases[] = {
        // The path is quoted: "C:\Program" cannot start in place of the page's program.
        {"setup.exe /quiet", true, "WinExec \"C:\\Program Files\\App\\setup.exe\" /quiet 5"},
        {"tool.exe?x=1", true, "WinExec \"C:\\Program Files\\App\\tool.exe\" x=1 5"},
        {"C:\\Tools\\run.exe", true, "WinExec \"C:\\Tools\\run.exe\"  5"},
        {"My Tool.exe?x=1", false, ""},  // the parameters start at the first blank
        {"sound.wav", true, "sndPlaySound C:\\Program Files\\App\\sound.wav 1"},
        {"other.htm", false, ""},
        {"https://example.test/", false, ""},
        {"http://example.test/", true, "ShellExecute open http://example.test/ 1"},
        {"mailto:a@b.test", true, "ShellExecute open mailto:a@b.test 1"},
    };
    for (const auto& c : cases) {
        // Recorded actions pile up over the rows, so each row looks only at those added after this
        // mark. No new action counts as the empty string, which is what links left to the viewer
        // expect.
        const size_t before = machine::RecordedActions().size();
        EXPECT_EQ(page->HotSpotClick(*viewer, c.link), c.handled) << c.link;
        const auto actions = Actions(before);
        EXPECT_EQ(actions.empty() ? std::string() : actions.front(), c.action) << c.link;
    }
}

// A program link starts the program through the process layer, with its parameters.
TEST_F(PageLinks, ProgramLinkStartsTheProgram) {
    auto page = Make("object F: TPoolTemplate\n  object Html: THTMLViewer\n  end\nend\n");
    auto* viewer = page->FindComponent("Html")->AsControl();
    viewer->CurrentFile = "C:\\Page\\readme.htm";
    const std::filesystem::path program = machine_.Host("C:\\Tools\\mark.exe");
    const std::filesystem::path marker = machine_.Host("C:\\Tools\\ran.txt");
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\necho \"$1\" > '" << marker.string() << "'\n";
    // The program is really a shell script under an .exe name, so it needs the execute permission
    // to be started.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    EXPECT_TRUE(page->HotSpotClick(*viewer, "C:\\Tools\\mark.exe?hello"));
    const auto written = [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(marker, ec);
        // The shell creates the marker when it opens the redirection, before echo writes to it, so
        // the file merely existing is not enough. The error code keeps a marker that is not there
        // yet from throwing.
        return !ec && size > 0;
    };
    // At most 500 waits of 10 ms, about 5 seconds; after that the comparison below fails instead
    // of the test hanging.
    for (int i = 0; i < 500 && !written(); ++i) usleep(10000);  // the program runs on its own
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "hello");
}

TEST_F(PageLinks, MetaRefreshWithoutDelayLoadsAtTheNextStep) {
    auto page = Make("object F: TPoolTemplate\n  object Html: THTMLViewer\n  end\nend\n");
    tarvex::DialogSupportFolder = "C:\\Support\\";
    std::filesystem::create_directories(machine_.Host("C:\\Support"));
    // The target file must exist, because a refresh to a missing one is ignored.
    std::ofstream(machine_.Host("C:\\Support\\next.htm")) << "<html></html>";
    auto* viewer = page->FindComponent("Html")->AsControl();
    viewer->CurrentFile = "C:\\Support\\first.htm";
    page->MetaRefresh(*viewer, 0, "next.htm");
    // Even with a delay of 0 the page is loaded from the message loop, not inside MetaRefresh,
    // which leaves room for the user to go elsewhere in between.
    vcl::Application().ProcessMessages();
    EXPECT_EQ(viewer->CurrentFile, "C:\\Support\\next.htm");
    // A page the user left before the refresh is not replaced.
    viewer->CurrentFile = "C:\\Support\\first.htm";
    page->MetaRefresh(*viewer, 0, "next.htm");
    viewer->CurrentFile = "C:\\Support\\elsewhere.htm";
    vcl::Application().ProcessMessages();
    EXPECT_EQ(viewer->CurrentFile, "C:\\Support\\elsewhere.htm");
    // A refresh to a missing file is ignored.
    page->MetaRefresh(*viewer, 0, "missing.htm");
    // Checked without running the loop: the missing file is noticed when the refresh is asked for,
    // and the timer is not started.
    EXPECT_FALSE(page->MetaTimer().Enabled());
}

class DialogTimers : public dialogtest::DialogTest {};

TEST_F(DialogTimers, Timer1StaysEnabledAfterAFailure) {
    auto page = Make("object F: TPoolTemplate\nend\n");
    tarvex::SetProgressDialogUpdater([](const std::string&, bool, int64_t, int64_t, int64_t) -> bool {
        throw std::runtime_error("refresh failed");
    });
    tarvex::EngineWorkerRunning = true;
    // The updater's exception must not leave this call. It ends as one log line, and the timer
    // stays enabled so that a single failed refresh does not stop later ones.
    page->Timer1Timer();
    tarvex::EngineWorkerRunning = false;
    tarvex::SetProgressDialogUpdater(nullptr);
    EXPECT_TRUE(page->Timer1().Enabled());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("refresh failed"), std::string::npos);
}

TEST_F(DialogTimers, CloseAndResizeAreRefusedWhileTheEngineShowsTheDialog) {
    auto page = Make("object F: TPoolTemplate\n  GlassFrame.Enabled = True\n  GlassFrame.Top = 30\nend\n");
    EXPECT_FALSE(page->FormCloseQuery());
    page->MayClose = true;
    EXPECT_TRUE(page->FormCloseQuery());
    EXPECT_FALSE(page->FormCanResize());
    // Changed after the form is made but before it is shown, since the margins are scaled in
    // FormShow.
    machine::UpdateProfile([](machine::Profile& p) { p.screen_dpi = 120; });
    page->FormShow();
    page->FormShow();  // scaled once per form
    // 120 dpi against the usual 96 is a factor of 1.25, and 30 * 1.25 = 37.5, which rounds to 38.
    // Scaling again at the second FormShow would have given about 48.
    EXPECT_EQ(page->GlassMargins[1], 38);  // 37.5 to even
    EXPECT_EQ(page->SystemMenu.back(), "About Corvana Wizard...");
}

}  // namespace
