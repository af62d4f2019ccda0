// What a person does to the wizard's windows, from the input script, on the headless back end
// and on the Qt back end offscreen (there as window-system and key events): closing, moving,
// minimising to the tray, typing a serial number into a mask edit and browsing for a target
// on a drive that does not exist.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "DialogTestForms.h"
#include "dialogs/DialogPreparation.h"
#include "dialogs/ImageListPool.h"
#include "install/ComponentTable.h"
#include "dialogs/RetryDialogs.h"
#include "script/DialogPool.h"
#include "script/EngineGlobals.h"
#include "vcl/Tray.h"

// Qt keeps caches of its own (fonts, plugins, its X connection) for the whole process; they
// are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6Core\nleak:libQt6Gui\nleak:libQt6Widgets\nleak:libQt6XcbQpa\nleak:libxcb\nleak:libX11\n"
           "leak:libfontconfig\nleak:libdbus\n";
}

namespace {

using tarvex::GetVar;

const char* kPage = R"(object Page: TPoolTemplate
  Width = 400
  Height = 300
  ClientWidth = 384
  ClientHeight = 262
  object Serial: TMaskEdit
    Left = 16
    Top = 16
    Width = 120
    Height = 21
    Hint = SERIAL
    EditMask = '00000-00000;1;_'
    TabOrder = 0
    OnChange = MaskEdit1Change
    OnKeyUp = MaskEdit1KeyUp
  end
  object TargetEdit: TEdit
    Left = 16
    Top = 48
    Width = 250
    Height = 21
    Tag = 2
    Hint = TARGETDIR
    TabOrder = 1
    OnChange = Edit1Change
  end
  object Browse: TButton
    Left = 280
    Top = 46
    Tag = 4
    TabOrder = 2
    OnClick = Button1Click
  end
  object Next: TButton
    Left = 200
    Top = 220
    Tag = 1
    TabOrder = 3
    Caption = 'Next'
    OnClick = Button1Click
  end
end
)";

const char* kTreePage = R"(object TreePage: TPoolTemplate
  Width = 400
  Height = 300
  ClientWidth = 384
  ClientHeight = 262
  object Tree: TTreeView
    Left = 16
    Top = 16
    Width = 200
    Height = 200
    Tag = 1
  end
  object About: TStaticText
    Left = 230
    Top = 16
    Width = 140
    Height = 60
    Tag = 2
  end
  object Next: TButton
    Left = 200
    Top = 220
    Tag = 1
    Caption = 'Next'
    OnClick = Button1Click
  end
end
)";

class WindowActions : public dialogtest::DialogTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        if (std::string(GetParam()) == "qt") {
#ifndef TVX_QT_BACKEND
            GTEST_SKIP() << "this build has no Qt back end";
#endif
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("TARVEX_UI", "qt", 1);
            ::unsetenv("TARVEX_UI_SCRIPT");
            vcl::ChooseUi(false);
            ASSERT_EQ(vcl::Ui().Name(), "qt");
        }
        tarvex::ResetDialogPool();
        tarvex::SupportFolderPath = "C:\\Support\\";
        dialogtest::WriteDefinition(machine_.Host("C:\\Support"), "Page", kPage);
        dialogtest::WriteDefinition(machine_.Host("C:\\Support"), "TreePage", kTreePage);
        tarvex::CreateDialogPool("C:\\Support\\");
        tarvex::LoadPoolDialog("0", tarvex::GetDialogDefinitionPath("Page"));
        tarvex::LoadPoolDialog("1", tarvex::GetDialogDefinitionPath("Page"));
        tarvex::LoadPoolDialog("2", tarvex::GetDialogDefinitionPath("TreePage"));
    }
    void TearDown() override {
        tarvex::FreeDialogPool();
        tarvex::ResetDialogPool();
        ::unsetenv("TARVEX_UI");
        DialogTest::TearDown();
    }
    vcl::TForm& Form(const std::string& key) { return *tarvex::FindPoolDialog(key); }
    int32_t Show(const std::string& key) {
        std::string jump;
        return tarvex::ShowPoolDialog(key, jump, true);
    }
    bool Called(const std::string& call) {
        const auto calls = vcl::Ui().Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

TEST_P(WindowActions, CloseOfAWaitingPoolDialogIsRefused) {
    // The close query refuses while the dialog waits: the dialog stays, is restored and
    // still takes the click that ends it.
    Script("close\nclick Next\n");
    EXPECT_EQ(Show("0"), 6);
    EXPECT_TRUE(Called("close Page.dfm"));
    EXPECT_TRUE(Called("restore Page.dfm"));
    EXPECT_EQ(vcl::Ui().ActionsLeft(), 0u);
}

TEST_P(WindowActions, MovedDialogOpensItsSuccessorThere) {
    Script("move 40 50\nclick Next\nclick Next\n");
    EXPECT_EQ(Show("0"), 6);
    EXPECT_EQ(Form("0").GetInt("Left"), 40);
    EXPECT_EQ(Form("0").GetInt("Top"), 50);
    EXPECT_EQ(Show("1"), 6);
    EXPECT_EQ(Form("1").GetInt("Left"), 40);
    EXPECT_EQ(Form("1").GetInt("Top"), 50);
}

TEST_P(WindowActions, MinimisedToTheTrayAndBackByItsIcon) {
    vcl::TTrayIcon tray("Tray");
    tray.SetVisible(true);
    tarvex::HostForm()->TrayVisible = true;
    for (const char* click : {"click", "dblclick"}) {
        Script(std::string("minimize\ntray ") + click + "\nclick Next\n");
        EXPECT_EQ(Show("0"), 6) << click;
        EXPECT_TRUE(Called("minimize Page.dfm")) << click;
        EXPECT_TRUE(Called(std::string("tray ") + click + " Tray")) << click;
        EXPECT_FALSE(tarvex::WizardInTray) << click;
        vcl::Ui().ClearCalls();
    }
    tray.SetVisible(false);
}

TEST_P(WindowActions, MaskEditTakesAWholeSerialNumber) {
    struct Case {
        const char* keys;
        const char* serial;
        bool focusMoved;
    } cases[] = {
        {"1234567890", "12345-67890", true},
        // The caret has not passed the last position; what is not typed reads as blanks.
        {"123", "123  -     ", false},
        {"12a34{Back}9", "1239 -     ", false},  // a letter does not fit; Back takes the last digit
        {"1234567890123", "12345-67890", true},  // nothing more after the last position
    };
    vcl::TControl& serial = *Form("0").FindComponent("Serial")->AsControl();
    vcl::TControl& target = *Form("0").FindComponent("TargetEdit")->AsControl();
    for (const auto& c : cases) {
        serial.SetPropText("Text", "");
        serial.SelStart = 0;
        // The keys, then Next: the typed value reaches its variable.
        Script(std::string("key Serial ") + c.keys + "\nclick Next\n");
        EXPECT_EQ(Show("0"), 6) << c.keys;
        EXPECT_EQ(GetVar("SERIAL"), c.serial) << c.keys;
        // The keys alone: the focus goes on only once the caret has passed the last position.
        serial.SetPropText("Text", "");
        serial.SelStart = 0;
        vcl::Ui().ShowForm(Form("0"));
        Script(std::string("key Serial ") + c.keys + "\n");
        vcl::Ui().PerformNextAction(Form("0"));
        EXPECT_EQ(target.Focused(), c.focusMoved) << c.keys;
        vcl::Ui().HideForm(Form("0"));
    }
}

TEST_P(WindowActions, TargetOnAMissingDriveBrowsesToASoundPath) {
    struct Case {
        const char* target;
        const char* browsed;
        const char* result;
    } cases[] = {
        {"Q:\\Apps\\Tool", "C:\\Windows", "C:\\Windows\\Apps\\Tool"},
        {"\\\\server\\share\\Apps\\Tool", "C:\\Windows", "C:\\Windows\\Apps\\Tool"},
        {"C:\\Missing\\Tool", "D:\\Soft", "D:\\Soft\\Missing\\Tool"},
    };
    for (const auto& c : cases) {
        tarvex::SetVar("TARGETDIR", c.target, "test");
        Form("0").FindComponent("TargetEdit")->SetPropText("Text", c.target);
        Script(std::string("click Browse\nbrowse ") + c.browsed + "\nclick Next\n");
        EXPECT_EQ(Show("0"), 6) << c.target;
        EXPECT_EQ(GetVar("TARGETDIR"), c.result) << c.target;
    }
}

TEST_P(WindowActions, ClosingACompiledDialogEndsItWithItsCancelResult) {
    {
        tarvex::TSetLanguage language;
        Script("close\n");
        EXPECT_EQ(language.ShowModal(), tarvex::kModalCancel);
    }
    {
        // The proxy dialog's cancel button answers No: a closed proxy dialog gives up.
        tarvex::TzetProxy proxy(0);
        Script("close\n");
        EXPECT_EQ(proxy.ShowModal(), tarvex::kModalNo);
    }
}

TEST_P(WindowActions, FeatureMenuOnTheSelectedNodesPicture) {
    tarvex::ClearComponents();
    tarvex::DefineComponent("Core", "The core", true);
    tarvex::DefineComponent("Docs", "The guides", true);
    tarvex::DefineComponent("Docs\\Guide", "The user's guide", true);
    vcl::TControl& tree = *Form("2").FindComponent("Tree")->AsControl();
    vcl::TControl& about = *Form("2").FindComponent("About")->AsControl();
    struct Case {
        const char* what;
        const char* script;
        const char* images;  // the node pictures written back into the tree
        bool docs, guide, menu;
    } cases[] = {
        {"right click", "select Tree Docs\nrightclick Tree Docs\nselect Popup Entire feature will be unavailable\n",
         "1,0,0", false, false, true},
        {"context-menu key", "select Tree Docs\nkey Tree {Apps}\nselect Popup Entire feature will be unavailable\n",
         "1,0,0", false, false, true},
        // A hidden item of the menu cannot be chosen: the menu closes without a choice.
        {"hidden item", "select Tree Docs\nrightclick Tree Docs\nselect Popup Do Not Install Component Only\n",
         "1,1,1", true, true, true},
        // Beside the nodes' pictures, and other keys, open no menu.
        {"right click beside the nodes", "select Tree Docs\nrightclick Tree\n", "1,1,1", true, true, false},
        {"other key", "select Tree Docs\nkey Tree {Down}{Up}\n", "1,1,1", true, true, false},
    };
    for (const auto& c : cases) {
        tarvex::SetComponentState("Docs", true);
        tarvex::SetComponentState("Docs\\Guide", true);
        vcl::Ui().ClearCalls();
        // The page is prepared as the display statement does: the tree filled from the features.
        tarvex::PrepareDialogForm(static_cast<tarvex::TPoolTemplate&>(Form("2")));
        Script(std::string(c.script) + "click Next\n");
        EXPECT_EQ(Show("2"), 6) << c.what;
        EXPECT_EQ(tree.Unmodelled["$NodeImages"], c.images) << c.what;
        EXPECT_EQ(tarvex::GetComponentState("Docs"), c.docs) << c.what;
        EXPECT_EQ(tarvex::GetComponentState("Docs\\Guide"), c.guide) << c.what;
        EXPECT_EQ(Called("popup Popup"), c.menu) << c.what;
        // The description follows the selected node.
        EXPECT_EQ(about.Get("Caption"), "The guides") << c.what;
    }
    tarvex::ClearComponents();
}

INSTANTIATE_TEST_SUITE_P(BackEnds, WindowActions, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
