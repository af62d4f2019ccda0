// The retry dialogs and the language dialog.
#include "dialogs/RetryDialogs.h"

#include <gtest/gtest.h>

#include "DialogTestForms.h"
#include "machine/machine.h"
#include "script/DispatcherSeams.h"
#include "script/RuntimeMessages.h"
#include "script/WorkerWait.h"
#include "vcl/MessageLoop.h"

namespace {

using namespace tarvex;

// Every test here runs with a recorder in place of the taskbar hook. The hook, the runtime
// messages and the clock outlive a single test, so TearDown puts all three back.
class RetryDialogs : public dialogtest::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The old hook is kept before the recorder replaces it. The recorder captures this, so it
        // must not stay installed once the fixture is gone.
        saved_ = WorkerWaitServices().SetTaskbarProgressState;
        WorkerWaitServices().SetTaskbarProgressState = [this](bool interrupted, bool error) {
            taskbar.push_back(std::string(interrupted ? "paused" : "running") + (error ? " error" : ""));
        };
    }
    void TearDown() override {
        WorkerWaitServices().SetTaskbarProgressState = saved_;
        RuntimeMessages().ResetToDefaults();
        // The tests hand SetClock the address of a clock on their own stack. That clock is already
        // destroyed when TearDown runs, so the pointer has to be dropped here.
        vcl::SetClock(nullptr);
        DialogTest::TearDown();
    }
    // A language file whose first block translates the given lines.
    static void LoadTranslation(const std::vector<std::pair<int, std::string>>& lines) {
        std::vector<std::string> block(kMessageBlockLines);
        for (int i = 0; i < kMessageBlockLines; ++i) block[static_cast<size_t>(i)] = "T" + std::to_string(i + 1);
        for (const auto& [line, text] : lines) block[static_cast<size_t>(line - 1)] = text;
        std::string data;
        for (const auto& l : block) data += l + "\r\n";
        // A fatal assertion leaves only this helper; the calling test is marked failed but runs
        // on.
        ASSERT_TRUE(LoadLanguageData(data, RuntimeMessages()));
    }
    // One entry for each call of the hook, in order: (true, false) is kept as "paused", (false,
    // true) as "running error".
    std::vector<std::string> taskbar;
    std::function<void(bool, bool)> saved_;
};

TEST_F(RetryDialogs, WithNobodyToActEveryRetryDialogGivesUp) {
    // No scripted action left and no user: the dialog answers at once, and never with a retry,
    // so a run nobody watches cannot loop through it.
    TzetProxyEx proxyEx(0x10020);
    EXPECT_EQ(proxyEx.ShowModal(), kModalCancel);

    TzetExtract extract(0x10020);
    // Choosing the option does not close the dialog. The script is then used up with the dialog
    // still open, and it gives up like the others.
    Script("click Extract\n");
    EXPECT_EQ(extract.ShowModal(), kModalCancel);

    TzetProxy proxy(0x10020);
    // This dialog answers with Yes or No where the other two use OK or Cancel, so giving up is
    // kModalNo.
    EXPECT_EQ(proxy.ShowModal(), kModalNo);
    // Each of the three ShowModal calls adds one pair, paused while the dialog is up and running
    // afterwards, and none of them reports an error.
    EXPECT_EQ(taskbar, (std::vector<std::string>{"paused", "running", "paused", "running", "paused", "running"}));
}

TEST_F(RetryDialogs, TimedRetriesInARowAreBounded) {
    vcl::TManualClock clock(5000);
    vcl::SetClock(&clock);
    // The count is shared by the dialogs and outlives them, so it must start from zero whatever
    // ran before.
    TimedRetriesInARow() = 0;
    // Left alone on a desktop, the timer retries kTimedRetries times, then gives up.
    for (int32_t i = 0; i <= kTimedRetries; ++i) {
        SCOPED_TRACE(i);
        TzetExtract extract(0);
        // FormShow is used instead of ShowModal so that the test drives the time itself: it moves
        // the clock and then lets the message loop deliver the timer.
        extract.FormShow();
        clock.Advance(60000);
        vcl::Application().ProcessMessages();
        EXPECT_EQ(extract.ModalResult, i < kTimedRetries ? kModalOK : kModalCancel);
        extract.FormHide();
    }
    // A user's answer starts the count again.
    {
        TzetProxyEx answered(0);
        Script("click BitBtn1\n");
        EXPECT_EQ(answered.ShowModal(), kModalOK);
        EXPECT_EQ(TimedRetriesInARow(), 0);
    }
    // With the count back at zero, a dialog left alone is granted a timed retry again, this time
    // in the other dialog type.
    TzetProxyEx proxyEx(0);
    proxyEx.FormShow();
    clock.Advance(60000);
    vcl::Application().ProcessMessages();
    EXPECT_EQ(proxyEx.ModalResult, kModalOK);
    proxyEx.FormHide();
    TimedRetriesInARow() = 0;
}

TEST_F(RetryDialogs, TimersAnswerAfterSixtySecondsOnTheLoopsClock) {
    vcl::TManualClock clock(5000);
    vcl::SetClock(&clock);
    TimedRetriesInARow() = 0;
    TzetExtract extract(0);
    extract.FormShow();
    // The user picks Extract, yet the timer's answer switches to Download. At 59999 ms nothing has
    // happened; the one further millisecond completes 60000 and brings both the OK and the switch.
    extract.Control("Extract").SetBool("Checked", true);
    clock.Advance(59999);
    vcl::Application().ProcessMessages();
    EXPECT_EQ(extract.ModalResult, 0);
    EXPECT_FALSE(extract.DownloadChecked());
    clock.Advance(1);
    vcl::Application().ProcessMessages();
    EXPECT_EQ(extract.ModalResult, kModalOK);
    EXPECT_TRUE(extract.DownloadChecked());
    // The timer is off once it has answered, so it cannot answer a second time.
    EXPECT_FALSE(extract.Timer()->Enabled());
    extract.FormHide();

    TzetProxyEx proxyEx(0);
    proxyEx.FormShow();
    // Unlike the extract dialog, this one keeps the choice made before the timer ran out: it
    // answers OK with NewCopy still selected.
    proxyEx.Control("NewCopy").SetBool("Checked", true);
    clock.Advance(60000);
    vcl::Application().ProcessMessages();
    EXPECT_EQ(proxyEx.ModalResult, kModalOK);
    EXPECT_FALSE(proxyEx.ResumeChecked()) << "the user's choice stands";
    proxyEx.FormHide();
}

TEST_F(RetryDialogs, UsersAnswers) {
    // The first row picks NewCopy, which turns Resume off. The second cancels without choosing, so
    // it shows that Resume is selected from the start.
    const struct {
        const char* script;
        int32_t result;
        bool checked;  // Resume / Download
    } proxyEx[] = {{"click NewCopy\nclick BitBtn1\n", kModalOK, false}, {"click BitBtn2\n", kModalCancel, true}};
    for (const auto& c : proxyEx) {
        TzetProxyEx d(0);
        Script(c.script);
        EXPECT_EQ(d.ShowModal(), c.result) << c.script;
        EXPECT_EQ(d.ResumeChecked(), c.checked) << c.script;
    }
    TzetExtract extract(0);
    Script("click Extract\nclick BitBtn1\n");
    EXPECT_EQ(extract.ShowModal(), kModalOK);
    EXPECT_FALSE(extract.DownloadChecked());

    TzetProxy proxy(0);
    // Texts set before the dialog is shown must come back unchanged after the user accepts; the
    // second proxy dialog covers texts typed while it is open.
    for (const auto& [edit, text] : {std::pair{"Server", "proxy.lan"}, {"Port", "3128"}, {"User", "u"}, {"Password", "p"}})
        proxy.SetText(edit, text);
    Script("click BitBtn1\n");
    EXPECT_EQ(proxy.ShowModal(), kModalYes);
    EXPECT_EQ(proxy.Text("Server"), "proxy.lan");
    EXPECT_EQ(proxy.Text("Port"), "3128");
    EXPECT_EQ(proxy.Text("User"), "u");
    EXPECT_EQ(proxy.Text("Password"), "p");
    EXPECT_EQ(proxy.Control("Password").Get("PasswordChar"), "*");
    TzetProxy typed(0);
    Script("type Server 10.0.0.1\ntype Port 8080\nclick BitBtn1\n");
    EXPECT_EQ(typed.ShowModal(), kModalYes);
    EXPECT_EQ(typed.Text("Server"), "10.0.0.1");
    EXPECT_EQ(typed.Text("Port"), "8080");
}

TEST_F(RetryDialogs, TextsComeFromTheLoadedLanguageAtEveryShow) {
    // All four dialogs are built before the language is loaded, so the translated captions below
    // can only come from FormShow reading the messages again.
    TzetProxyEx proxyEx(0);
    TzetProxy proxy(0);
    TzetExtract extract(0);
    TSetLanguage language;
    EXPECT_EQ(proxyEx.Form().Get("Caption"), "Retry Download?");
    LoadTranslation({{25, "Erneut laden?"}, {26, "Fehlgeschlagen."}, {33, "Erneut entpacken?"}, {38, "&Gut"},
                     {39, "&Abbruch"}, {42, "Kennwort:"}, {51, "Fortsetzen"}, {89, "Sprache"}, {90, "Bitte waehlen:"}});
    proxyEx.FormShow();
    proxy.FormShow();
    extract.FormShow();
    language.FormShow();
    EXPECT_EQ(proxyEx.Form().Get("Caption"), "Erneut laden?");
    EXPECT_EQ(proxyEx.Control("Resume").Get("Caption"), "Fortsetzen");
    EXPECT_EQ(proxyEx.Control("BitBtn1").Get("Caption"), "&Gut");
    EXPECT_EQ(proxyEx.Control("Label2").Get("Caption"), "T50");
    EXPECT_EQ(proxy.Control("Label1").Get("Caption"), "Fehlgeschlagen.");
    EXPECT_EQ(proxy.Control("Label6").Get("Caption"), "Kennwort:");
    EXPECT_EQ(proxy.Control("BitBtn2").Get("Caption"), "T32");
    EXPECT_EQ(extract.Form().Get("Caption"), "Erneut entpacken?");
    EXPECT_EQ(extract.Control("BitBtn2").Get("Caption"), "&Abbruch");
    EXPECT_EQ(language.Form().Get("Caption"), "Sprache");
    EXPECT_EQ(language.Control("Label1").Get("Caption"), "Bitte waehlen:");
    proxyEx.FormHide();
    proxy.FormHide();
    extract.FormHide();
}

TEST_F(RetryDialogs, LanguageDialogPicturesByVersionAndChoice) {
    // Image1 belongs to version 5.1 and later. The 6.0 and 10.0 rows have a minor number below 1
    // and still count as later, so the minor number matters only when the major one is 5.
    const struct {
        uint32_t major, minor;
        bool image1;
    } versions[] = {{5, 0, false}, {5, 1, true}, {4, 0, false}, {6, 0, true}, {10, 0, true}};
    for (const auto& v : versions) {
        machine::UpdateProfile([&](machine::Profile& p) {
            p.major = v.major;
            p.minor = v.minor;
        });
        // The dialog is built after the profile changes and is never shown, so the picture is
        // chosen during construction.
        TSetLanguage d;
        EXPECT_EQ(d.Control("Image1").GetBool("Visible"), v.image1) << v.major << "." << v.minor;
        // Exactly one of the two pictures is visible for any version in the table.
        EXPECT_NE(d.Control("Image2").GetBool("Visible"), v.image1) << v.major << "." << v.minor;
    }
    rtl::TStringList languages;
    for (const char* l : {"English", "German", "French"}) languages.Add(l);
    int32_t chosen = -1;
    Script("type LangCombo French\nclick BitBtn1\n");
    // The second argument is the index selected at the start and chosen receives the index
    // accepted. Typing French gives 2; accepting at once, as in the next call, gives back the 1
    // passed in.
    EXPECT_EQ(ShowLanguageDialog(languages, 1, chosen), kModalOK);
    EXPECT_EQ(chosen, 2);
    Script("click BitBtn1\n");
    EXPECT_EQ(ShowLanguageDialog(languages, 1, chosen), kModalOK);
    EXPECT_EQ(chosen, 1);
    Script("click BitBtn2\n");
    EXPECT_EQ(ShowLanguageDialog(languages, 0, chosen), kModalCancel);
    EXPECT_EQ(ShowLanguageDialog(languages, 0, chosen), kModalCancel) << "nobody to act: cancelled";
}

}  // namespace
