// The wizard's pages on a desktop: placed on the screen's work area, minimised rather than
// hidden where the desktop has no notification area, and walked by real keys on a real X
// display (an Xvfb server of the test's own, no window manager, no notification area): the
// keyboard focus follows the page's own focus moves and Tab walks the tab order.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "DialogTestForms.h"
#include "dialogs/ImageListPool.h"
#include "machine/machine.h"
#include "dialogs/RetryDialogs.h"
#include "script/DialogPool.h"
#include "script/DispatcherSeams.h"
#include "script/EngineGlobals.h"
#include "vcl/Tray.h"
#include "vcl/testing.h"

// (The leak checker's suppressions for Qt's own caches are in WindowActions_test.cpp.)

namespace {

using tarvex::GetVar;

const char* kPage = R"(object Page: TPoolTemplate
  Caption = 'Real desktop'
  Width = 400
  Height = 300
  ClientWidth = 400
  ClientHeight = 300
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
  object Code: TEdit
    Left = 16
    Top = 48
    Width = 120
    Height = 21
    Hint = CODE
    MaxLength = 3
    TabOrder = 1
    OnChange = Edit1Change
  end
  object Person: TEdit
    Left = 16
    Top = 80
    Width = 200
    Height = 21
    Hint = PERSON
    TabOrder = 2
    OnChange = Edit1Change
  end
  object Next: TButton
    Left = 200
    Top = 220
    Width = 75
    Height = 25
    Tag = 1
    TabOrder = 3
    Caption = 'Next'
    OnClick = Button1Click
  end
end
)";

class RealDesktop : public dialogtest::DialogTest {
protected:
    void SetUp() override { DialogTest::SetUp(); }
    void TearDown() override {
        tarvex::FreeDialogPool();
        tarvex::ResetDialogPool();
        ::unsetenv("TARVEX_UI");
        DialogTest::TearDown();
    }
    // The pool with the page loaded, on the back end TARVEX_UI names.
    void Load() {
        tarvex::ResetDialogPool();
        tarvex::SupportFolderPath = "C:\\Support\\";
        dialogtest::WriteDefinition(machine_.Host("C:\\Support"), "Page", kPage);
        tarvex::CreateDialogPool("C:\\Support\\");
        tarvex::LoadPoolDialog("0", tarvex::GetDialogDefinitionPath("Page"));
    }
    // The Qt back end on the display; false (with the reason) where it cannot run there.
    bool StartQt(const vcl::test::XvfbDisplay& display) {
        if (!display.Started()) {
            problem_ = "no X server for this test: " + display.Problem();
            return false;
        }
#ifndef TVX_QT_BACKEND
        problem_ = "this build has no Qt back end";
        return false;
#endif
        ::setenv("TARVEX_UI", "qt", 1);
        ::unsetenv("TARVEX_UI_SCRIPT");
        Load();
        if (vcl::Ui().Name() != "qt" || !vcl::Ui().UserCanAct()) {
            problem_ = "the Qt back end does not open the display " + display.Name();
            return false;
        }
        return true;
    }
    vcl::TForm& Form() { return *tarvex::FindPoolDialog("0"); }
    vcl::TControl& Control(const char* name) { return *Form().FindComponent(name)->AsControl(); }
    // Shows the page without waiting (the test acts as its user); its window.
    uint32_t ShowNoWait() {
        std::string jump;
        return static_cast<uint32_t>(tarvex::ShowPoolDialog("0", jump, false));
    }
    bool Called(const std::string& call) {
        const auto calls = vcl::Ui().Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    static void Step() { vcl::Ui().ProcessEvents(20); }
    static bool Until(const std::function<bool()>& done) { return vcl::test::StepUntil(done, Step); }
    // The screen point a little inside the control, where the page's window stands.
    std::vector<std::string> ClickOn(const char* name) {
        vcl::TControl& c = Control(name);
        const int x = Form().GetInt("Left") + c.GetInt("Left") + 20;
        const int y = Form().GetInt("Top") + c.GetInt("Top") + 10;
        return {"mousemove", std::to_string(x), std::to_string(y), "click", "1"};
    }
    // Waits until the page's window is mapped on the display, for as long as Until waits: a
    // window that never shows fails the case instead of holding it.
    static bool Mapped(const vcl::test::XvfbDisplay& display) {
        return Until([&] { return display.Xdotool({"search", "--onlyvisible", "--name", "^Real desktop$"}, Step); });
    }
    std::string problem_;
};

TEST_F(RealDesktop, HeadlessPagesAreCentredOnTheMachinesScreen) {
    ::setenv("TARVEX_UI", "headless", 1);
    Load();
    ShowNoWait();
    EXPECT_EQ(Form().GetInt("Left"), (1920 - 400) / 2);
    EXPECT_EQ(Form().GetInt("Top"), (1080 - 300) / 2);
}

TEST_F(RealDesktop, APageGivingOnlyItsClientSizeIsCentredWhole) {
    // As the documents' own example writes a page: ClientWidth and ClientHeight alone.
    ::setenv("TARVEX_UI", "headless", 1);
    machine::UpdateProfile([](machine::Profile& p) {
        p.screen_width = 800;
        p.screen_height = 600;
    });
    tarvex::ResetDialogPool();
    tarvex::SupportFolderPath = "C:\\Support\\";
    dialogtest::WriteDefinition(machine_.Host("C:\\Support"), "Page",
                                "object Page: TPoolTemplate\n  ClientWidth = 500\n  ClientHeight = 400\n"
                                "  object Next: TButton\n    Left = 410\n    Top = 360\n    Tag = 1\n"
                                "    OnClick = Button1Click\n  end\nend\n");
    tarvex::CreateDialogPool("C:\\Support\\");
    tarvex::LoadPoolDialog("0", tarvex::GetDialogDefinitionPath("Page"));
    ShowNoWait();
    EXPECT_EQ(Form().GetInt("Left"), (800 - 500) / 2);
    EXPECT_EQ(Form().GetInt("Top"), (600 - 400) / 2);
}

TEST_F(RealDesktop, MinimisingWithTheTrayIconHidesInTheNotificationArea) {
    // The headless back end keeps its icons as records, clicked by the input script: the
    // wizard hides in the tray and its icon brings it back.
    ::setenv("TARVEX_UI", "headless", 1);
    Load();
    vcl::TTrayIcon tray("Tray");
    tray.SetVisible(true);
    tarvex::HostForm()->TrayVisible = true;
    ShowNoWait();
    Script("minimize\n");
    ASSERT_TRUE(vcl::Ui().PerformNextAction(Form()));
    EXPECT_TRUE(tarvex::WizardInTray);
    EXPECT_TRUE(Called("hide Page.dfm"));
    Script("tray click\n");
    ASSERT_TRUE(vcl::Ui().PerformNextAction(Form()));
    EXPECT_FALSE(tarvex::WizardInTray);
    EXPECT_TRUE(Form().GetBool("Visible"));
    tray.SetVisible(false);
}

TEST_F(RealDesktop, LanguageDialogIsSavedAsAPictureInTheScreensMiddle) {
    TVX_RUN_ALONE();
#ifndef TVX_QT_BACKEND
    GTEST_SKIP() << "this build has no Qt back end";
#endif
    const std::filesystem::path shots = machine_.root().parent_path() / "shots";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TARVEX_UI", "qt", 1);
    ::setenv("TARVEX_UI_SHOTS", shots.c_str(), 1);
    ::unsetenv("TARVEX_UI_SCRIPT");
    vcl::ChooseUi(false);
    ::unsetenv("TARVEX_UI_SHOTS");
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    tarvex::TSetLanguage language;
    Script("close\n");
    EXPECT_EQ(language.ShowModal(), tarvex::kModalCancel);
    EXPECT_TRUE(std::filesystem::is_regular_file(shots / "01-SetLanguage.png"));
    const vcl::TUiBackend::TScreenArea area = vcl::Ui().ScreenArea();
    EXPECT_EQ(language.Form().GetInt("Left"), area.left + (area.width - 241) / 2);
    EXPECT_EQ(language.Form().GetInt("Top"), area.top + (area.height - 127) / 2);
}

TEST_F(RealDesktop, FirstPageIsCentredOnTheDisplaysScreen) {
    TVX_RUN_ALONE();
    vcl::test::XvfbDisplay display(1024, 768);
    if (!StartQt(display)) GTEST_SKIP() << problem_;
    if (!vcl::test::XvfbDisplay::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
    ShowNoWait();
    EXPECT_EQ(Form().GetInt("Left"), (1024 - 400) / 2);
    EXPECT_EQ(Form().GetInt("Top"), (768 - 300) / 2);
    // The window is where the page says: a real click on Next there ends the page.
    ASSERT_TRUE(Mapped(display));
    ASSERT_TRUE(display.Xdotool(ClickOn("Next"), Step));
    EXPECT_TRUE(Until([&] { return static_cast<tarvex::TPoolTemplate&>(Form()).ResultCode == 6; }))
        << "the click at the page's Next button did not reach it";
}

TEST_F(RealDesktop, WithoutANotificationAreaTheWizardMinimisesAndStays) {
    TVX_RUN_ALONE();
    vcl::test::XvfbDisplay display;
    if (!StartQt(display)) GTEST_SKIP() << problem_;
    ASSERT_FALSE(vcl::Ui().TrayAvailable());
    vcl::TTrayIcon tray("Tray");
    tray.SetVisible(true);
    tarvex::HostForm()->TrayVisible = true;
    tarvex::CurrentDialogWindow = ShowNoWait();
    struct Case {
        const char* what;
        std::function<void()> send;
    } cases[] = {
        {"the title bar's minimise button",
         [&] {
             Script("minimize\n");
             vcl::Ui().PerformNextAction(Form());
         }},
        {"the System Tray statement", [] { tarvex::SendWizardToTray(); }},
    };
    for (const auto& c : cases) {
        vcl::Ui().ClearCalls();
        c.send();
        EXPECT_FALSE(tarvex::WizardInTray) << c.what;
        EXPECT_TRUE(Form().GetBool("Visible")) << c.what;
        EXPECT_TRUE(Called("minimize Page.dfm")) << c.what;
        EXPECT_FALSE(Called("hide Page.dfm")) << c.what;
        // Restored from the taskbar, the page goes on.
        Script("restore\n");
        vcl::Ui().PerformNextAction(Form());
    }
    tray.SetVisible(false);
}

TEST_F(RealDesktop, MinimisedToARealNotificationAreaAndBack) {
    TVX_RUN_ALONE();
    vcl::test::XvfbDisplay display;
    if (!display.Started()) GTEST_SKIP() << "no X server for this test: " << display.Problem();
    if (!vcl::test::XvfbDisplay::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
    if (!display.StartWindowManager()) GTEST_SKIP() << display.Problem();
    if (!display.StartNotificationArea()) GTEST_SKIP() << display.Problem();
    if (!StartQt(display)) GTEST_SKIP() << problem_;
    ASSERT_TRUE(vcl::Ui().TrayAvailable());
    vcl::TTrayIcon tray("Tray");
    tray.Hint = "Setup";
    tray.SetVisible(true);
    tarvex::HostForm()->TrayVisible = true;
    tarvex::CurrentDialogWindow = ShowNoWait();
    ASSERT_TRUE(Mapped(display));
    struct Case {
        const char* what;
        std::function<void()> send;
    } cases[] = {
        {"the title bar's minimise button",
         [&] {
             Script("minimize\n");
             vcl::Ui().PerformNextAction(Form());
         }},
        {"the System Tray statement", [] { tarvex::SendWizardToTray(); }},
    };
    for (const auto& c : cases) {
        c.send();
        ASSERT_TRUE(tarvex::WizardInTray) << c.what;
        EXPECT_TRUE(Until([&] { return !display.Xdotool({"search", "--onlyvisible", "--name", "^Real desktop$"}); }))
            << c.what << ": the page is still on screen";
        // A real click on the icon (the notification area stands at the screen's bottom
        // right, its one icon at its right end) brings the wizard back. The area docks the icon
        // a while after it is shown, later on a loaded machine: as a user would, the click is
        // made again while nothing has come back.
        bool restored = false;
        for (int click = 0; click < 20 && !restored; ++click) {
            ASSERT_TRUE(
                display.Xdotool({"mousemove", std::to_string(1024 - 12), std::to_string(768 - 12), "click", "1"}, Step));
            restored = vcl::test::StepUntil([] { return !tarvex::WizardInTray; }, Step, std::chrono::seconds(1));
        }
        EXPECT_TRUE(restored) << c.what << ": the icon's click did not restore";
        EXPECT_TRUE(Mapped(display)) << c.what;
        EXPECT_TRUE(Form().GetBool("Visible")) << c.what;
    }
    tray.SetVisible(false);
}

TEST_F(RealDesktop, ANotificationAreaThatComesLateTakesTheIconAndItsEndBringsTheWizardBack) {
    TVX_RUN_ALONE();
    vcl::test::XvfbDisplay display;
    if (!display.Started()) GTEST_SKIP() << "no X server for this test: " << display.Problem();
    if (!vcl::test::XvfbDisplay::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
    if (!display.StartWindowManager()) GTEST_SKIP() << display.Problem();
    if (!StartQt(display)) GTEST_SKIP() << problem_;
    // The icon is asked for while the desktop has no notification area.
    ASSERT_FALSE(vcl::Ui().TrayAvailable());
    vcl::TTrayIcon tray("Tray");
    tray.Hint = "Setup";
    tray.SetVisible(true);
    tarvex::HostForm()->TrayVisible = true;
    tarvex::CurrentDialogWindow = ShowNoWait();
    ASSERT_TRUE(Mapped(display));
    if (!display.StartNotificationArea(Step)) GTEST_SKIP() << display.Problem();
    ASSERT_TRUE(Until([] { return vcl::Ui().TrayAvailable(); }));
    Script("minimize\n");
    vcl::Ui().PerformNextAction(Form());
    ASSERT_TRUE(tarvex::WizardInTray);
    // The icon is in the area: a click on it brings the wizard back (clicked again while
    // the area has not docked it yet, as the other real tray case does).
    bool restored = false;
    for (int click = 0; click < 20 && !restored; ++click) {
        ASSERT_TRUE(display.Xdotool({"mousemove", std::to_string(1024 - 12), std::to_string(768 - 12), "click", "1"}, Step));
        restored = vcl::test::StepUntil([] { return !tarvex::WizardInTray; }, Step, std::chrono::seconds(1));
    }
    EXPECT_TRUE(restored) << "the icon made before the area came did not reach it";
    EXPECT_TRUE(Mapped(display));
    // The area goes away while the wizard is in it (sent there by the System Tray statement,
    // which asks no minimise of the window manager that could come late): the wizard comes back.
    tarvex::SendWizardToTray();
    ASSERT_TRUE(tarvex::WizardInTray);
    ASSERT_TRUE(Until([&] { return !display.Xdotool({"search", "--onlyvisible", "--name", "^Real desktop$"}); }));
    display.StopLastHelper();
    EXPECT_TRUE(Until([] { return !tarvex::WizardInTray; })) << "the wizard stayed in a notification area that is gone";
    EXPECT_TRUE(Mapped(display));
    tray.SetVisible(false);
}

TEST_F(RealDesktop, RealKeysFollowThePagesFocusMoves) {
    TVX_RUN_ALONE();
    vcl::test::XvfbDisplay display;
    if (!StartQt(display)) GTEST_SKIP() << problem_;
    if (!vcl::test::XvfbDisplay::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
    ShowNoWait();
    auto& page = static_cast<tarvex::TPoolTemplate&>(Form());
    const auto focused = [&](const char* name) { return Form().ActiveControl == &Control(name); };
    // The page opens with its first tab stop focused; a click elsewhere and Shift+Tab back.
    EXPECT_TRUE(focused("Serial"));
    ASSERT_TRUE(Mapped(display));
    ASSERT_TRUE(display.Xdotool(ClickOn("Person"), Step));
    ASSERT_TRUE(Until([&] { return focused("Person"); })) << "the click did not reach the page";
    struct Move {
        const char* what;
        std::vector<std::string> xdotool;
        const char* variable;
        const char* value;
        const char* focus;
    } moves[] = {
        {"Shift+Tab twice", {"key", "shift+Tab", "shift+Tab"}, "SERIAL", "", "Serial"},
        // A key held down repeats: each repeat goes through the mask, which takes no letter.
        {"a letter held down", {"keydown", "a", "sleep", "0.8", "keyup", "a"}, "SERIAL", "", "Serial"},
        // The caret passes the last mask position: the focus moves on, and the keys with it.
        {"a whole serial", {"type", "1234567890"}, "SERIAL", "12345-67890", "Code"},
        // A field typed to its length hands the focus to the next tab stop.
        {"a full code", {"type", "abc"}, "CODE", "abc", "Person"},
        // Entered by Shift+Tab, the field's text is selected and typing replaces it.
        {"Shift+Tab and a new code", {"key", "shift+Tab", "x", "y", "z"}, "CODE", "xyz", "Person"},
        {"the next field", {"type", "Jo"}, "PERSON", "Jo", "Person"},
        {"Tab to the button", {"key", "Tab"}, "PERSON", "Jo", "Next"},
    };
    for (const auto& s : moves) {
        ASSERT_TRUE(display.Xdotool(s.xdotool, Step)) << s.what;
        EXPECT_TRUE(Until([&] { return GetVar(s.variable) == s.value && focused(s.focus); }))
            << s.what << ": " << s.variable << " is \"" << GetVar(s.variable) << "\", focus on "
            << (Form().ActiveControl ? Form().ActiveControl->Name() : std::string("nothing"));
    }
    EXPECT_EQ(GetVar("SERIAL"), "12345-67890");
    // Space on the focused button clicks it.
    ASSERT_TRUE(display.Xdotool({"key", "space"}, Step));
    EXPECT_TRUE(Until([&] { return page.ResultCode == 6; }));
}

// The language dialog and the retry dialogs answer real keys: the focus starts on their first
// control, Tab walks to their buttons, Down changes the language list's choice and Return
// presses the default button from a list, an edit or a radio button (or the focused button).
TEST_F(RealDesktop, TheCompiledDialogsAnswerRealKeys) {
    TVX_RUN_ALONE();
    vcl::test::XvfbDisplay display;
    if (!StartQt(display)) GTEST_SKIP() << problem_;
    if (!vcl::test::XvfbDisplay::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
    rtl::TStringList languages;
    for (const char* l : {"English", "German", "French"}) languages.Add(l);
    struct Case {
        const char* what;
        const char* title;
        std::vector<std::vector<std::string>> keys;
        std::function<void()> show;  // shows the dialog and checks its answers
    };
    int32_t chosen = -1;
    const Case cases[] = {
        {"the language dialog: Down, then Return", "^Select Setup Language$", {{"key", "Down"}, {"key", "Return"}},
         [&] {
             EXPECT_EQ(tarvex::ShowLanguageDialog(languages, 0, chosen), tarvex::kModalOK);
             EXPECT_EQ(chosen, 1);
         }},
        {"the language dialog: Tab to OK", "^Select Setup Language$", {{"key", "Tab", "Return"}},
         [&] {
             EXPECT_EQ(tarvex::ShowLanguageDialog(languages, 2, chosen), tarvex::kModalOK);
             EXPECT_EQ(chosen, 2);
         }},
        {"the language dialog: Tab, Tab to Cancel", "^Select Setup Language$", {{"key", "Tab", "Tab", "Return"}},
         [&] { EXPECT_EQ(tarvex::ShowLanguageDialog(languages, 0, chosen), tarvex::kModalCancel); }},
        {"the proxy dialog: two edits, then Return", "^Retry Download\\?$",
         {{"type", "proxy.lan"}, {"key", "Tab"}, {"type", "3128"}, {"key", "Return"}},
         [&] {
             tarvex::TzetProxy proxy(0);
             EXPECT_EQ(proxy.ShowModal(), tarvex::kModalYes);
             EXPECT_EQ(proxy.Text("Server"), "proxy.lan");
             EXPECT_EQ(proxy.Text("Port"), "3128");
         }},
        {"the extraction dialog: the second choice, then Return", "^Retry Extraction\\?$", {{"key", "Tab", "space"}, {"key", "Return"}},
         [&] {
             tarvex::TzetExtract extract(0);
             EXPECT_EQ(extract.ShowModal(), tarvex::kModalOK);
             EXPECT_FALSE(extract.DownloadChecked());
         }},
        {"the download dialog: Tab to Cancel", "^Retry Download\\?$", {{"key", "Tab", "Tab", "Tab", "Return"}},
         [&] {
             tarvex::TzetProxyEx proxyEx(0);
             EXPECT_EQ(proxyEx.ShowModal(), tarvex::kModalCancel);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The user, beside the dialog's own modal wait: once the window is up and focused, the
        // keys. A dialog the keys did not answer is closed by Escape, then by its window's end,
        // so that the case fails rather than waits.
        std::thread user([&] {
            bool up = false;
            for (int i = 0; i < 80 && !up; ++i) {
                up = display.Xdotool({"search", "--onlyvisible", "--name", c.title, "windowfocus"});
                if (!up) ::usleep(250000);
            }
            ::usleep(300000);
            for (const auto& k : c.keys) {
                display.Xdotool(k);
                ::usleep(200000);
            }
            for (int i = 0; i < 40; ++i) {
                if (!display.Xdotool({"search", "--onlyvisible", "--name", c.title})) return;
                ::usleep(250000);
            }
            display.Xdotool({"search", "--onlyvisible", "--name", c.title, "key", "Escape"});
            ::usleep(2000000);
            display.Xdotool({"search", "--onlyvisible", "--name", c.title, "windowclose"});
        });
        c.show();
        user.join();
    }
}

}  // namespace
