/*
 * Exercises the dialog pool from loading a definition under a key, through showing and hiding, to
 * the failures of bad keys and files. The fixture writes two definitions into a hosted support
 * folder, creates the pool on it and frees it after each test. Scripted clicks stand in for the
 * user, so waited shows return without anyone at the screen. The pool and the flags the tests
 * switch are global, which is why resets surround each test.
 */
#include "script/DialogPool.h"

#include <gtest/gtest.h>

#include "DialogTestForms.h"
#include "dialogs/ImageListPool.h"
#include "script/EngineGlobals.h"
#include "win32/files.h"

namespace {

using tarvex::GetVar;

// Two pages of different sizes, each with a Next button, a jump button, a cancel button and
// an edit bound to a variable.
std::string Page(const std::string& name, int width, int height) {
    // The Tag tells the buttons apart, since all three share Button1Click: in the tests below Tag
    // 1 gives result 6, Tag 5 gives 8 together with the button's name as jump target, and Tag 3
    // asks for a cancel that gives 2 once confirmed.
    return "object " + name + ": TPoolTemplate\n  Width = " + std::to_string(width) + "\n  Height = " +
           std::to_string(height) +
           "\n  object Next: TButton\n    Tag = 1\n    OnClick = Button1Click\n  end\n"
           "  object Skip: TButton\n    Tag = 5\n    OnClick = Button1Click\n  end\n"
           "  object Quit: TButton\n    Tag = 3\n    OnClick = Button1Click\n  end\n"
           "  object Name: TEdit\n    Hint = NAME\n    OnChange = Edit1Change\n  end\nend\n";
}

class DialogPoolTest : public dialogtest::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Pool state is global, so it is reset before the folder is set and the new pool is
        // created.
        tarvex::ResetDialogPool();
        tarvex::SupportFolderPath = "C:\\Support\\";
        folder_ = machine_.Host("C:\\Support");
        dialogtest::WriteDefinition(folder_, "Small", Page("Small", 400, 300));
        dialogtest::WriteDefinition(folder_, "Large", Page("Large", 600, 450));
        tarvex::CreateDialogPool("C:\\Support\\");
    }
    void TearDown() override {
        tarvex::FreeDialogPool();
        tarvex::ResetDialogPool();
        DialogTest::TearDown();
    }
    void Load(const std::string& key, const std::string& name) {
        tarvex::LoadPoolDialog(key, tarvex::GetDialogDefinitionPath(name));
    }
    // Dereferences the result of the lookup, which is null for an unknown key, so use it only with
    // keys already loaded.
    vcl::TForm& Form(const std::string& key) { return *tarvex::FindPoolDialog(key); }
    // Clears jump_ first, so a target left by an earlier show cannot pass for the result of this
    // one.
    int32_t Show(const std::string& key, bool wait = true) {
        jump_.clear();
        return tarvex::ShowPoolDialog(key, jump_, wait);
    }
    std::filesystem::path folder_;
    std::string jump_;
};

TEST_F(DialogPoolTest, SameDefinitionTwiceGivesTwoForms) {
    Load("3", "Small");
    Load("7", "Small");
    ASSERT_NE(&Form("3"), &Form("7"));
    // Text typed into one form must not appear in the other, although both come from the same
    // definition.
    Form("3").FindComponent("Name")->SetPropText("Text", "typed");
    EXPECT_EQ(Form("7").FindComponent("Name")->Get("Text"), "");
    EXPECT_EQ(tarvex::FindPoolDialog("99"), nullptr);
}

TEST_F(DialogPoolTest, WaitedShowsGiveTheClickResults) {
    Load("0", "Small");
    struct Case {
        const char* script;
        int32_t result;
        const char* jump;
        const char* cancelled;
    } cases[] = {
        {"click Next", 6, "", "FALSE"},
        {"click Skip", 8, "Skip", "FALSE"},
        {"click Quit\nanswer Yes", 2, "", "TRUE"},
        {"", 2, "", "TRUE"},  // no action left and no user: a confirmed cancel
    };
    for (const auto& c : cases) {
        Script(c.script);
        tarvex::SetVar("QELT_IsCancelled", "TRUE", "test");  // cleared before every show
        EXPECT_EQ(Show("0"), c.result) << c.script;
        EXPECT_EQ(jump_, c.jump) << c.script;
        EXPECT_EQ(GetVar("QELT_IsCancelled"), c.cancelled) << c.script;
        EXPECT_EQ(tarvex::GetCurrentDialogName(), "") << "a modal wait empties the current key";
    }
}

TEST_F(DialogPoolTest, PlacementFollowsTheDialogBeforeOfTheSameSize) {
    Load("0", "Small");
    Load("1", "Small");
    Load("2", "Large");
    Load("3", "Large");
    Load("4", "Small");
    // One click for each of the seven waited shows below, counting the second shows of 0 and 2.
    Script("click Next\nclick Next\nclick Next\nclick Next\nclick Next\nclick Next\nclick Next");
    Show("0");
    // Nothing was placed before, so the 400 x 300 form is centred on the 1920 x 1080 screen at
    // Left 760 and Top 390.
    EXPECT_EQ(Form("0").GetInt("Left"), (1920 - 400) / 2);
    EXPECT_EQ(Form("0").GetInt("Top"), (1080 - 300) / 2);
    // The user moves the dialog while it waits.
    vcl::Application().Post([this] { Form("0").SetInt("Left", 10); });
    // The posted move runs while this show waits, so the dialog ends at Left 10, and dialog 1 of
    // the same size takes that over.
    Show("0");
    Show("1");
    EXPECT_EQ(Form("1").GetInt("Left"), 10);
    Show("2");
    // 600 x 450 differs from the size before, so the form is centred at Left 660 instead of
    // keeping 10.
    EXPECT_EQ(Form("2").GetInt("Left"), (1920 - 600) / 2);
    vcl::Application().Post([this] { Form("2").SetInt("Top", 20); });
    Show("2");
    Show("3");
    EXPECT_EQ(Form("3").GetInt("Top"), 20);
    Show("4");
    // Dialog 4 is as large as 0 and 1, but the last centring was for the large size, so their Left
    // of 10 is forgotten and it comes up at 760.
    EXPECT_EQ(Form("4").GetInt("Left"), (1920 - 400) / 2) << "a size other than the one last centred is centred";
}

TEST_F(DialogPoolTest, TheNewDialogComesBeforeTheOldGoes) {
    Load("0", "Small");
    Load("1", "Large");
    Show("0", false);
    // Drops the calls of the first show, leaving just those made by the switch to dialog 1.
    vcl::Ui().ClearCalls();
    Show("1", false);
    // The new form is shown while the old one is still visible, so there is no moment without a
    // dialog; it is shown again after the old one is hidden.
    const std::vector<std::string> expected = {"show Large.dfm", "hide Small.dfm", "show Large.dfm"};
    EXPECT_EQ(vcl::Ui().Calls(), expected);
    EXPECT_FALSE(Form("0").GetBool("Visible"));
    EXPECT_EQ(tarvex::CurrentDialogWindow, Form("1").Handle());
}

TEST_F(DialogPoolTest, ShowWithoutWaitingAndHide) {
    Load("0", "Small");
    Load("1", "Large");
    // Without waiting there is no click to report, so the return value is the window handle of the
    // form.
    const int32_t handle = Show("0", false);
    EXPECT_EQ(static_cast<uint32_t>(handle), Form("0").Handle());
    EXPECT_EQ(tarvex::GetCurrentDialogName(), "0");
    EXPECT_TRUE(Form("0").GetBool("Visible"));
    // No dialog was loaded under this key; the hide acts on the dialog being shown, not on the key
    // passed.
    tarvex::HidePoolDialog("temp");
    EXPECT_FALSE(Form("0").GetBool("Visible"));
    EXPECT_EQ(tarvex::CurrentDialogWindow, 0u);

    // After a waited show the current key is empty, yet Hide Dialog hides what stays shown.
    Script("click Next");
    Show("1");
    EXPECT_TRUE(Form("1").GetBool("Visible"));
    tarvex::HidePoolDialog("temp");
    EXPECT_FALSE(Form("1").GetBool("Visible"));
}

TEST_F(DialogPoolTest, TrayDefersTheDisplayUntilTheRestore) {
    Load("0", "Small");
    tarvex::WizardInTray = true;
    Show("0", false);
    EXPECT_FALSE(Form("0").GetBool("Visible"));
    // The form is only remembered here; the click on the tray icon shows it, makes its window
    // current and clears the pointer.
    EXPECT_EQ(tarvex::DeferredDialog, &Form("0"));
    tarvex::HostForm()->TrayClick();
    EXPECT_TRUE(Form("0").GetBool("Visible"));
    EXPECT_EQ(tarvex::CurrentDialogWindow, Form("0").Handle());
    EXPECT_EQ(tarvex::DeferredDialog, nullptr);
}

TEST_F(DialogPoolTest, KeysOutsideThePoolAndSilentRuns) {
    Load("0", "Small");
    try {
        Show("5");
        ADD_FAILURE() << "a key the pool does not hold fails";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("5"), std::string::npos) << e.what();
    }
    // A folder other than the support folder, so that a show which changed the current folder and
    // did not restore it would be noticed.
    SetCurrentDirectoryA("C:\\");
    tarvex::SilentMode = true;
    // A silent run answers 6, the same as a click on Next, whether or not it waits, and never
    // makes the form visible.
    EXPECT_EQ(Show("0"), 6);
    EXPECT_EQ(Show("0", false), 6);
    EXPECT_FALSE(Form("0").GetBool("Visible"));
    char folder[260] = {};
    GetCurrentDirectoryA(sizeof folder, folder);
    EXPECT_STREQ(folder, "C:\\");
    tarvex::SilentMode = false;
    // A shown dialog puts the current folder back too.
    Script("click Next");
    Show("0");
    GetCurrentDirectoryA(sizeof folder, folder);
    EXPECT_STREQ(folder, "C:\\");
}

TEST_F(DialogPoolTest, BadDefinitionsFailTheLoadNamingTheFile) {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "Broken.dfm") << "not a form";
    // With the companion file present, the failure comes from the contents and not from the
    // missing file tested next.
    std::ofstream(folder_ / "Broken.dfm.zetf") << "";
    EXPECT_THROW(Load("0", "Broken"), std::exception);
    std::filesystem::remove(folder_ / "Small.dfm.zetf");
    try {
        Load("1", "Small");
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Small.dfm.zetf"), std::string::npos) << e.what();
    }
}

}  // namespace
