/*
 * Checks how a dialog form is made ready for display: texts expanded and translated, controls
 * filled from variables, content files loaded, and progress reports and features shown. Most tests
 * build a page from form text, prepare it and read the control properties back; preparing the same
 * page again shows what follows changed variables and what is done only once. The progress tests
 * instead show a pool dialog without waiting and send reports to it. Variables, translation lists,
 * stored design texts and the taskbar object are global, so the fixtures clear what they set up.
 */
#include "dialogs/DialogPreparation.h"

#include <gtest/gtest.h>

#include "DialogTestForms.h"
#include "com/taskbar_list.h"
#include "install/ComponentTable.h"
#include "dialogs/FeatureTree.h"
#include "dialogs/ProgressDialog.h"
#include "dialogs/WizardServicesImpl.h"
#include "script/DialogPool.h"
#include "script/ScriptLocalization.h"
#include "script/ThreadProgress.h"

namespace {

using tarvex::GetVar;
using tarvex::SetVar;

// Each test starts with no stored design texts, and with QELTLOGO empty, which makes preparation
// add its suffix to the form caption.
class Preparation : public dialogtest::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        tarvex::ClearDialogTexts();
        tarvex::DialogSupportFolder = "C:\\Support\\";
        support_ = machine_.Host("C:\\Support");
        std::filesystem::create_directories(support_);
        SetVar("QELTLOGO", "", "test");
    }
    void TearDown() override {
        // Design texts are stored outside the page, by form file and component name, so they would
        // outlive the page and reach the next test.
        tarvex::ClearDialogTexts();
        tarvex::TranslationLists().Clear();
        tarvex::SetCurrentLanguage("");
        DialogTest::TearDown();
    }
    // Prepares the page once; tests call PrepareDialogForm again on the result to imitate a later
    // show.
    std::unique_ptr<tarvex::TPoolTemplate> Prepared(const std::string& form) {
        auto page = Make(form);
        tarvex::PrepareDialogForm(*page);
        return page;
    }
    std::string Text(tarvex::TPoolTemplate& page, const char* name, const char* property = "Caption") {
        return page.FindComponent(name)->Get(property);
    }
    std::filesystem::path support_;
};

// Where the binding matters, a Hint names the variable. Target and Bar have none and fall back to
// TARGETDIR and PROGRESS.
const char* kTextForm = R"(object F: TPoolTemplate
  Caption = 'Install $PRODUCT$'
  object Where: TLabel
    Caption = 'Into $TARGETDIR$'
  end
  object Target: TEdit
    Tag = 2
    OnChange = Edit1Change
  end
  object Choices: TListBox
    Hint = PICK
    Items.Strings = ('One' '$EMPTY$' 'Three')
  end
  object Bar: TProgressBar
    Tag = 1
  end
  object Level: TTrackBar
    Hint = LEVEL
    Position = 3
  end
  object Go: TBitBtn
    Tag = 1
  end
end
)";

TEST_F(Preparation, DesignTextsShowTodaysVariables) {
    SetVar("PRODUCT", "Tool", "test");
    // After C++ escaping the value still holds two backslashes at each separator. The label shows
    // them as they are, while the edit shows single ones.
    SetVar("TARGETDIR", "C:\\\\Apps\\\\Tool", "test");
    SetVar("EMPTY", "", "test");
    SetVar("PICK", "Three", "test");
    auto page = Prepared(kTextForm);
    EXPECT_EQ(Text(*page, "Where"), "Into C:\\\\Apps\\\\Tool");
    EXPECT_EQ(page->Get("Caption"), "Install Tool - Corvana Wizard");
    // An empty Tag-2 edit without a variable shows TARGETDIR with doubled backslashes collapsed.
    EXPECT_EQ(Text(*page, "Target", "Text"), "C:\\Apps\\Tool");
    // An item that refers to an empty variable goes; the others keep their order.
    auto* list = page->FindComponent("Choices")->AsControl();
    EXPECT_EQ(list->Items, (std::vector<std::string>{"One", "Three"}));
    // The selection is made on the list after the empty item is gone, so Three is found at index
    // 1, not 2.
    EXPECT_EQ(list->Selected, (std::vector<bool>{false, true}));

    SetVar("TARGETDIR", "D:\\Other", "test");
    SetVar("PRODUCT", "Tool 2", "test");
    tarvex::PrepareDialogForm(*page);
    EXPECT_EQ(Text(*page, "Where"), "Into D:\\Other") << "the stored design text is expanded at every show";
    EXPECT_EQ(page->Get("Caption"), "Install Tool 2 - Corvana Wizard") << "the suffix is not added twice";
    // With this value the caption is left without the suffix, even though the earlier preparations
    // added it.
    SetVar("QELTLOGO", "true", "test");
    tarvex::PrepareDialogForm(*page);
    EXPECT_EQ(page->Get("Caption"), "Install Tool 2");
}

TEST_F(Preparation, ProgressBarsClampThePosition) {
    struct Case {
        const char* progress;
        // Numbers are held to the range 0 to 100, so 150 gives 100 and -5 gives 0. Text that is no
        // number counts as complete and also gives 100.
        int32_t position;
    } cases[] = {{"40", 40}, {"150", 100}, {"-5", 0}, {"half", 100}};
    for (const auto& c : cases) {
        SetVar("PROGRESS", c.progress, "test");
        auto page = Prepared(kTextForm);
        EXPECT_EQ(page->FindComponent("Bar")->GetInt("Position"), c.position) << c.progress;
    }
}

TEST_F(Preparation, TrackbarKeepsItsPositionForAVariableThatIsNoInteger) {
    SetVar("LEVEL", "7", "test");
    auto page = Prepared(kTextForm);
    EXPECT_EQ(page->FindComponent("Level")->GetInt("Position"), 7);
    // The position stays at 7 from the preparation before, not at the design value 3, and the bad
    // value goes to the log instead of raising.
    SetVar("LEVEL", "seven", "test");
    EXPECT_NO_THROW(tarvex::PrepareDialogForm(*page));
    EXPECT_EQ(page->FindComponent("Level")->GetInt("Position"), 7);
    // Must stop the test here, because back() on an empty log is undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("seven"), std::string::npos);
}

TEST_F(Preparation, BitBtnBindsItsOwnHandlerThenTheButtonHandlerAfterAnUpdate) {
    auto page = Prepared(kTextForm);
    // Preparation gives the button BitBtn1Click. The progress test further down finds Button1Click
    // on the same kind of button once a report has been shown.
    EXPECT_EQ(page->FindComponent("Go")->EventHandlerName("OnClick"), "BitBtn1Click");
    // The form text names no handler for this label, so the binding comes from preparation itself.
    EXPECT_EQ(page->FindComponent("Where")->EventHandlerName("OnClick"), "Label1Click");
}

TEST_F(Preparation, TranslationsInForceAndAfterTheLanguageChanges) {
    auto& lists = tarvex::TranslationLists();
    // The three lists are read side by side: the entries at one index name the form file, the
    // component and its translated text.
    lists.Map.Add("Page.dfm");
    lists.Keys.Add("Where");
    lists.Translated.Add("Nach $TARGETDIR$");
    lists.Map.Add("Page.dfm");
    lists.Keys.Add("Target");  // a line the language list does not reach
    SetVar("TARGETDIR", "C:\\App", "test");
    tarvex::SetCurrentLanguage("German");
    auto page = Prepared(kTextForm);
    EXPECT_EQ(Text(*page, "Where"), "Nach C:\\App");
    // The second entry has no translated text at its index, so the edit falls back to TARGETDIR as
    // if no translation existed.
    EXPECT_EQ(Text(*page, "Target", "Text"), "C:\\App");
    // What is stored is neither translated nor expanded. Both steps can therefore be repeated from
    // it when the language or a variable changes.
    EXPECT_EQ(tarvex::GetDialogText("Page.dfm", "Where"), "Into $TARGETDIR$") << "the design text is stored";
    // The language emptied: the design text again.
    tarvex::SetCurrentLanguage("");
    tarvex::PrepareDialogForm(*page);
    EXPECT_EQ(Text(*page, "Where"), "Into C:\\App");
    // With no language in force, translating a single component must give the expanded design text
    // too, not an empty caption.
    tarvex::TranslateComponentCaption(*page->FindComponent("Where"), "Page.dfm");
    EXPECT_EQ(Text(*page, "Where"), "Into C:\\App");
}

// For memos Tag 2 stands for the licence and Tag 1 for the readme; in the tests only the licence
// memo takes part in the read gate.
const char* kMemoForm = R"(object F: TPoolTemplate
  object Licence: TMemo
    Tag = 2
    Width = 300
    Height = 100
    ScrollBars = ssVertical
  end
  object Readme: TMemo
    Tag = 1
    Width = 300
    Height = 100
  end
end
)";

TEST_F(Preparation, ContentFilesAndTheReadGate) {
    // No files: the messages, with the literal empty language part.
    auto page = Prepared(kMemoForm);
    EXPECT_EQ(page->FindComponent("Readme")->AsControl()->LinesText(),
              "Add a readme..txt or readme.txt file to your project as a support file/creative to display it here.");
    // A short licence fits: the gate is open at once.
    EXPECT_EQ(page->FindComponent("Licence")->GetInt("MaxLength"), 2147483647);
    EXPECT_EQ(page->ReadGateMemoName, "Licence");
    // Unpreparing must drop the pointer to the memo, so that nothing keeps referring to a control
    // of a page no longer on display.
    tarvex::UnprepareDialogForm(*page);
    EXPECT_EQ(page->ReadGateMemo, nullptr);

    std::string licence;
    // Forty lines cannot fit into a memo 100 high, so this licence has to scroll.
    for (int i = 0; i < 40; ++i) licence += "Line " + std::to_string(i) + "\r\n";
    std::ofstream(support_ / "license.txt", std::ios::binary) << licence;
    // With no language, the name with the empty language part is tried first, so this file wins
    // over readme.txt. The two odd bytes check that the content arrives unchanged, and binary mode
    // keeps the stream from altering it.
    std::ofstream(support_ / "readme..txt", std::ios::binary) << "first\x01\xff";
    std::ofstream(support_ / "readme.txt", std::ios::binary) << "second";
    auto gated = Prepared(kMemoForm);
    auto* memo = gated->FindComponent("Licence")->AsControl();
    EXPECT_EQ(memo->GetInt("MaxLength"), 1048576) << "a licence that scrolls keeps the gate closed";
    EXPECT_EQ(memo->Items.size(), 40u);
    EXPECT_EQ(gated->FindComponent("Readme")->AsControl()->LinesText(), "first\x01\xff");
    Script("scroll Licence end");
    // Scrolling to the end is what opens the gate; MaxLength goes from 1048576 to 2147483647.
    vcl::Ui().PerformNextAction(*gated);
    EXPECT_EQ(memo->GetInt("MaxLength"), 2147483647);
}

TEST_F(Preparation, ContentCandidatesByLanguage) {
    // The format decides first and the language second: both rtf names come before any txt name,
    // and within a format the German file comes before the plain one.
    EXPECT_EQ(tarvex::ContentCandidates("TRichEdit", 2, "German"),
              (std::vector<std::string>{"license.German.rtf", "license.rtf", "license.German.txt", "license.txt"}));
    EXPECT_EQ(tarvex::ContentCandidates("THTMLViewer", 1, ""), (std::vector<std::string>{"index..htm", "index.htm"}));
    // A memo with a Tag that stands for no content has no candidates, so there is no file to look
    // for.
    EXPECT_TRUE(tarvex::ContentCandidates("TMemo", 3, "").empty());
    EXPECT_EQ(tarvex::MissingContentMessage("TFlashFrame", 1, ""),
              "Add a movie.swf file to your project to display it here.");
}

TEST_F(Preparation, MemoScrollBarsFollowTheText) {
    // The memo is 300 x 100, so 40 lines need a vertical bar and 200 characters a horizontal one.
    // Word wrap removes the need for the horizontal bar, which turns ssBoth into ssVertical.
    struct Case {
        int lines, width;
        bool wrap;
        const char* bars;
    } cases[] = {{2, 10, false, "ssNone"},      {40, 10, false, "ssVertical"}, {2, 200, false, "ssHorizontal"},
                 {40, 200, false, "ssBoth"},    {40, 200, true, "ssVertical"}};
    for (const auto& c : cases) {
        // The page is made but not prepared, so the result comes from the direct call below.
        auto page = Make(std::string("object F: TPoolTemplate\n  object M: TMemo\n    Width = 300\n    Height = 100\n") +
                         "    WordWrap = " + (c.wrap ? "True" : "False") + "\n  end\nend\n");
        auto* memo = page->FindComponent("M")->AsControl();
        memo->Items.assign(static_cast<size_t>(c.lines), std::string(static_cast<size_t>(c.width), 'x'));
        tarvex::AutoMemoScrollBars(*memo);
        EXPECT_EQ(memo->Get("ScrollBars"), c.bars) << c.lines << " " << c.width << " " << c.wrap;
    }
}

TEST_F(Preparation, GlassLineOnWindowsXP) {
    // Version 5.1 is Windows XP, which has no glass frame. Preparation draws a line one pixel high
    // at the frame's Top of 60 instead and turns the white form to the button face colour.
    machine::UpdateProfile([](machine::Profile& p) {
        p.major = 5;
        p.minor = 1;
    });
    auto page = Prepared("object F: TPoolTemplate\n  Width = 400\n  Color = clWhite\n  GlassFrame.Enabled = True\n"
                         "  GlassFrame.Top = 60\nend\n");
    ASSERT_NE(page->GlassShape, nullptr);
    EXPECT_EQ(page->GlassShape->Name(), "QeltSmartShape");
    EXPECT_EQ(page->GlassShape->GetInt("Top"), 60);
    EXPECT_EQ(page->GlassShape->GetInt("Height"), 1);
    EXPECT_EQ(page->GlassShape->Unmodelled["Pen.Color"], std::to_string(0xDFDFDF));
    EXPECT_EQ(page->Get("Color"), "clBtnFace");
    // Preparing again must find the existing shape; otherwise each show would add one more line to
    // the form.
    tarvex::PrepareDialogForm(*page);
    EXPECT_EQ(page->ControlsOf("TShape").size(), 1u) << "made once per form";
}

TEST_F(Preparation, TargetAnchorAndBackslashes) {
    // A run of backslashes becomes a single one, even when it has three. Only the pair that opens
    // a network path is kept, as the server case shows.
    EXPECT_EQ(tarvex::CollapseDoubleBackslashes("C:\\\\A\\\\\\B"), "C:\\A\\B");
    EXPECT_EQ(tarvex::CollapseDoubleBackslashes("\\\\server\\\\share"), "\\\\server\\share");
    std::filesystem::create_directories(machine_.Host("C:\\Existing"));
    SetVar("TARGETDIR", "C:\\Existing\\\\New\\Sub", "test");
    // The anchor is the deepest folder of TARGETDIR that exists, with a closing backslash. New and
    // Sub do not exist, so the walk ends at C:\Existing.
    EXPECT_EQ(tarvex::ComputeTargetAnchor(), "C:\\Existing\\");
}

// ---- progress ----

const char* kProgressForm = R"(object F: TPoolTemplate
  object Bar: TProgressBar
    Tag = 1
  end
  object Own: TProgressBar
    Tag = 100
    Hint = MINE
  end
  object Meter: TGauge
    Tag = 1
  end
  object Status: TStaticText
    Tag = 1
  end
  object Go: TBitBtn
  end
end
)";

// Puts one pool dialog on display and leaves it there, since reports are sent to a dialog that is
// already visible. The form has a bar for the report, a bar with its own variable, a gauge, a
// status text and a button.
class Progress : public Preparation {
protected:
    void SetUp() override {
        Preparation::SetUp();
        com::taskbar::Reset();
        tarvex::ResetDialogPool();
        tarvex::SupportFolderPath = "C:\\Support\\";
        dialogtest::WriteDefinition(support_, "Work", kProgressForm);
        tarvex::CreateDialogPool("C:\\Support\\");
        tarvex::LoadPoolDialog("0", tarvex::GetDialogDefinitionPath("Work"));
        tarvex::PrepareDialog("0");
        SetVar("PROGRESSMODE", "", "test");
        SetVar("CUSTOM_TASKBAR_PROGRESS_ENABLED", "FALSE", "test");
        SetVar("MINE", "40", "test");
        std::string jump;
        // Does not wait, because a waited show would not return to the test until a click ended
        // it.
        tarvex::ShowPoolDialog("0", jump, false);
        form_ = tarvex::FindPoolDialog("0");
        // Forgets taskbar calls made while the dialog was being set up, so that tests see just
        // those of their own reports.
        com::taskbar::ClearCalls();
    }
    void TearDown() override {
        tarvex::FreeDialogPool();
        tarvex::ResetDialogPool();
        tarvex::SetProgressDialogUpdater(nullptr);
        // Gives back the interfaces and clears the created flag, so the next test creates its
        // taskbar list anew under its own registration.
        tarvex::ReleaseTaskbarList();
        com::taskbar::Reset();
        Preparation::TearDown();
    }
    int32_t Get(const char* control, const char* property) { return form_->FindComponent(control)->GetInt(property); }
    // Joins method and arguments into one string, such as SetProgressValue 30/60, so that a whole
    // sequence can be compared at once.
    std::vector<std::string> Calls() {
        std::vector<std::string> out;
        for (const auto& c : com::taskbar::Calls()) out.push_back(c.method + " " + c.args);
        return out;
    }
    vcl::TForm* form_ = nullptr;
};

TEST_F(Progress, BarsGaugesAndTextFollowTheReport) {
    // The bar takes the report's total as its Max instead of a percentage: 30 of 60 is shown as
    // Position 30 with Max 60.
    tarvex::UpdateProgressDialog("Copying", false, 30, 60, 0);
    EXPECT_EQ(Get("Bar", "Position"), 30);
    EXPECT_EQ(Get("Bar", "Max"), 60);
    EXPECT_EQ(Get("Own", "Position"), 40) << "a Tag-100 bar shows its own variable";
    EXPECT_EQ(Get("Own", "Max"), 100);
    EXPECT_EQ(form_->FindComponent("Status")->Get("Caption"), "Copying");
    EXPECT_EQ(form_->FindComponent("Go")->EventHandlerName("OnClick"), "Button1Click");

    // Totals above 2147483647 are shown in units of 1024, on the gauge too.
    tarvex::UpdateProgressDialog("Copying", false, 1073741824, 5368709120, 0);
    EXPECT_EQ(Get("Bar", "Max"), 5242880);
    EXPECT_EQ(Get("Bar", "Position"), 1048576);
    EXPECT_EQ(Get("Meter", "MaxValue"), 5242880);
    EXPECT_EQ(Get("Meter", "Progress"), 1048576);
    // The limit itself still fits, so it is passed on unscaled.
    tarvex::UpdateProgressDialog("Copying", false, 5, 2147483647, 0);
    EXPECT_EQ(Get("Bar", "Max"), 2147483647);

    // A Tag-100 variable that is no number shows the bar complete.
    SetVar("MINE", "lots", "test");
    tarvex::UpdateProgressDialog("x", false, 1, 2, 0);
    EXPECT_EQ(Get("Own", "Position"), 100);
}

TEST_F(Progress, MarqueeStyleOnlyForTheExactWord) {
    SetVar("PROGRESSMODE", "marquee", "test");
    tarvex::UpdateProgressDialog("x", false, 1, 2, 0);
    auto* bar = form_->FindComponent("Bar")->AsControl();
    // The comparison is case-sensitive, so the lower-case word leaves the style bit unset.
    EXPECT_EQ(bar->Style & tarvex::PBS_MARQUEE, 0u);
    SetVar("PROGRESSMODE", "MARQUEE", "test");
    tarvex::UpdateProgressDialog("x", false, 1, 2, 0);
    EXPECT_NE(bar->Style & tarvex::PBS_MARQUEE, 0u);
    SetVar("PROGRESSMODE", "", "test");
    tarvex::UpdateProgressDialog("x", false, 1, 2, 0);
    // The bit has to be taken off again when the mode ends, or the bar would go on running without
    // showing a position.
    EXPECT_EQ(bar->Style & tarvex::PBS_MARQUEE, 0u);
}

TEST_F(Progress, TaskbarCallsInOrder) {
    ASSERT_EQ(com::taskbar::RegisterTaskbarListClass(), S_OK);
    // State 2 (normal) comes first, then the value, and last the state of the mode: 4 for an
    // error, 8 for a pause. A marquee has no value to show, so state 1 is the sole call. With the
    // custom variables enabled, here by a lower-case true, their 7 and 9 replace the reported 30
    // and 60.
    struct Case {
        const char* mode;
        const char* custom;
        std::vector<std::string> calls;
    } cases[] = {
        {"ERROR", "FALSE", {"SetProgressState 2", "SetProgressValue 30/60", "SetProgressState 4"}},
        {"PAUSE", "true", {"SetProgressState 2", "SetProgressValue 7/9", "SetProgressState 8"}},
        {"MARQUEE", "FALSE", {"SetProgressState 1"}},
    };
    SetVar("CUSTOM_TASKBAR_PROGRESS_PERCENT", "7", "test");
    SetVar("CUSTOM_TASKBAR_PROGRESS_MAX", "9", "test");
    for (const auto& c : cases) {
        SetVar("PROGRESSMODE", c.mode, "test");
        SetVar("CUSTOM_TASKBAR_PROGRESS_ENABLED", c.custom, "test");
        com::taskbar::ClearCalls();
        tarvex::UpdateProgressDialog("x", false, 30, 60, 0);
        auto calls = Calls();
        // The interface may be created during the first update, which puts an HrInit call in
        // front. It is removed so that all cases compare the same way; rfind with position 0 tests
        // for a prefix.
        if (!calls.empty() && calls.front().rfind("HrInit", 0) == 0) calls.erase(calls.begin());
        EXPECT_EQ(calls, c.calls) << c.mode;
    }
    // A failing taskbar is logged and ignored.
    com::taskbar::SetFailure("*", E_FAIL);
    SetVar("PROGRESSMODE", "", "test");
    EXPECT_NO_THROW(tarvex::UpdateProgressDialog("x", false, 30, 60, 0));
    EXPECT_EQ(Get("Bar", "Position"), 30);
}

TEST_F(Progress, SilentRunsOnlyAnswerTheCancelState) {
    SetVar("QELT_IsCancelled", "TRUE", "test");
    tarvex::SilentMode = true;
    // The return value tells the caller that the user has cancelled, and QELT_thCancelled is set
    // to match. The bar stays at 0 because a silent run touches no control.
    EXPECT_TRUE(tarvex::UpdateProgressDialog("x", true, 50, 100, 0));
    EXPECT_EQ(GetVar("QELT_thCancelled"), "TRUE");
    EXPECT_EQ(Get("Bar", "Position"), 0);
    tarvex::SilentMode = false;
}

}  // namespace

namespace {

// The tree's Hint names the variable that receives the selected feature, and the static text with
// Tag 2 shows that feature's description.
const char* kFeatureForm = R"(object F: TPoolTemplate
  object Tree: TTreeView
    Tag = 1
    Hint = NODE
  end
  object List: TCheckListBox
    Tag = 1
  end
  object About: TStaticText
    Tag = 2
  end
end
)";

// Sets up a small feature model with a nested entry. The backslash in App\Help makes Help a child
// of App, and the last argument is the initial state.
class FeaturePreparation : public Preparation {
protected:
    void SetUp() override {
        Preparation::SetUp();
        tarvex::InstallFeatureSeams();
        tarvex::ClearComponents();
        tarvex::DefineComponent("App", "The application", true);
        tarvex::DefineComponent("App\\Help", "Its help", false);
        tarvex::DefineComponent("Extra", "More", true);
    }
    void TearDown() override {
        tarvex::ClearComponents();
        tarvex::ComponentTable().Sizes.Clear();
        // The seams are global, so they are emptied to keep later tests from calling into the
        // feature code.
        tarvex::FeatureSeams() = {};
        Preparation::TearDown();
    }
};

TEST_F(FeaturePreparation, FeatureTreeAndCheckListShowTheModel) {
    auto page = Prepared(kFeatureForm);
    auto* tree = page->FindComponent("Tree")->AsControl();
    auto* list = page->FindComponent("List")->AsControl();
    // The tree shows the nested feature by the last part of its path, while the check list has an
    // entry only for App and Extra.
    EXPECT_EQ(tree->Items, (std::vector<std::string>{"App", "Help", "Extra"}));
    EXPECT_EQ(list->Items, (std::vector<std::string>{"App", "Extra"}));
    EXPECT_EQ(list->Checked, (std::vector<bool>{true, true}));

    // The first node is selected and its feature described.
    EXPECT_EQ(page->SelectedFeaturePath, "App");
    EXPECT_EQ(GetVar("NODE"), "App");
    EXPECT_EQ(Text(*page, "About"), "The application");

    // Unchecking App leaves out App and the feature below it.
    list->Checked[0] = false;
    // Checked is written directly on the control, so the click event has to be fired by hand for
    // the model to follow.
    list->Fire("OnClickCheck");
    EXPECT_FALSE(tarvex::GetComponentState("App"));
    EXPECT_FALSE(tarvex::GetComponentState("App\\Help"));
    EXPECT_TRUE(tarvex::GetComponentState("Extra"));
}

}  // namespace
