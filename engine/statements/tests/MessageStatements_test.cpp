// Message boxes with their answers, owners and taskbar states, balloons and the tray as the
// headless back end records them, and the reboot statements' restart entries and requests.
#include "statements/MessageStatements.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "com/taskbar_list.h"
#include "dialogs/PoolTemplate.h"
#include "dialogs/WizardServicesImpl.h"
#include "install/SecretValues.h"
#include "StatementScript.h"
#include "machine/profile.h"
#include "machine/stores.h"
#include "machine/testing.h"
#include "script/CompiledScript.h"
#include "script/DispatcherSeams.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptServicesBridge.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "vcl/Backend.h"
#include "vcl/Tray.h"
#include "win32/module.h"
#include "win32/msgbox.h"
#include "win32/registry.h"

using namespace tarvex;

namespace {

using TLines = std::vector<std::string>;

// Runs single message, balloon, tray and reboot statements and compares what they leave in the
// recorded message boxes, taskbar calls, headless UI calls, registry and machine actions. Each
// test loads a statement through Run and then reads these records through the small helpers. The
// script, the variables, SilentMode, WizardInTray and the back end are process-wide, so SetUp
// rebuilds them before a test and TearDown releases them. Records pile up within a test, so one
// that expects an exact list has to clear them first.
class MessageStatements : public machine::test::MachineTest {
protected:
    void SetUp() override {
        ClearAllVariables();
        LoadedScript().Clear();
        // The list holds a pointer into the loaded script, not a copy, so TearDown empties it
        // again.
        StatementParamLists() = {&LoadedScript().ParamBlocks};
        SilentMode = false;
        CurrentDialogWindow = 0;
        WizardInTray = false;
        InstallScriptServices();
        InstallWizardServices();
        com::taskbar::Reset();
        ASSERT_EQ(com::taskbar::RegisterTaskbarListClass(), S_OK);
        tvx::win32::clear_message_boxes();
        // Answers and UiCalls work on this object, so a fresh one starts each test with no
        // recorded calls.
        vcl::SetUi(std::make_unique<vcl::THeadlessBackend>());
        // Has to follow ClearAllVariables; the caption and tray tests expect its value, "Demo
        // Setup".
        DefineVar("TITLE", "Demo Setup", "Test");
    }
    void TearDown() override {
        // Comes first, while the back end and the last run still exist.
        ResetTrayState();
        run_.reset();
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists().clear();
        CurrentDialogWindow = 0;
        vcl::SetUi(nullptr);
        tvx::win32::clear_message_boxes();
        com::taskbar::Reset();
    }

    // Keeps the run in run_ so that a test can ask Ended() after the statement; the next call
    // replaces it.
    void Run(const std::string& command, const TLines& params) {
        const int32_t index = test::LoadStatement(command, params);
        run_ = test::NewRun("C:\\Setup\\setup.msi");
        test::RunStatement(*run_, index);
    }
    // Takes one action per line, used in order: "answer fail" then "answer Yes" serves two boxes
    // in turn.
    void Answers(const std::string& script) { vcl::Ui().SetActions(vcl::ParseInputScript(script)); }
    std::vector<std::string> ProgressStates() {
        std::vector<std::string> states;
        for (const auto& call : com::taskbar::Calls())
            if (call.method == "SetProgressState") states.push_back(call.args);
        return states;
    }
    // Matches only at the start of a record, so "tray" does not pick up "balloon Tray 1 ...".
    std::vector<std::string> UiCalls(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& c : vcl::Ui().Calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    // Gives a marker text instead of failing, so a mismatch shows whether the key or the value was
    // absent. A value of another type than REG_SZ, or one too long for the buffer, also reads as
    // "<no value>".
    std::string ReadText(HKEY root, const std::string& key, const std::string& name) {
        HKEY opened = nullptr;
        if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return "<no key>";
        char buffer[512] = {};
        // One byte less than the zeroed buffer is offered, so the text stays terminated even if
        // the stored data has no ending zero.
        DWORD size = sizeof buffer - 1, type = 0;
        const LONG rc = RegQueryValueExA(opened, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
        RegCloseKey(opened);
        return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(buffer) : "<no value>";
    }

    std::unique_ptr<TScriptRun> run_;
};

TEST_F(MessageStatements, MessageBoxAnswersFlagsAndTaskbarStates) {
    struct Case {
        const char* icon;
        const char* buttons;
        const char* answer;
        const char* word;
        UINT flags;
        const char* state;  // the taskbar state while the box shows
    };
    // Icon and button numbers are the statement's own, not the MB_ values: icon "0" is information
    // and buttons "0" are abort, retry, ignore. The error icon gives state 4 with a lone OK
    // button, but 8 once there is a choice, as the first two rows show.
    const Case cases[] = {
        {"3", "1", "OK", "OK", MB_ICONERROR, "4"},
        {"3", "2", "Cancel", "CANCEL", MB_ICONERROR | MB_OKCANCEL, "8"},
        {"0", "0", "Ignore", "IGNORE", MB_ICONINFORMATION | MB_ABORTRETRYIGNORE, "8"},
        {"1", "5", "No", "NO", MB_ICONQUESTION | MB_YESNOCANCEL, "8"},
        {"2", "3", "Retry", "RETRY", MB_ICONWARNING | MB_RETRYCANCEL, "8"},
        {"2", "4", "Yes", "YES", MB_ICONWARNING | MB_YESNO, "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        tvx::win32::clear_message_boxes();
        com::taskbar::ClearCalls();
        Answers(std::string("answer ") + c.answer + "\n");
        // The result name is passed in lower case and read back as PRESSED, so the case of the
        // name must not matter.
        Run("MessageBox", {"Cap $TITLE$", "Text", c.icon, c.buttons, "pressed"});
        EXPECT_EQ(GetVar("PRESSED"), c.word);
        const auto boxes = tvx::win32::shown_message_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Cap Demo Setup");
        EXPECT_EQ(boxes[0].text, "Text");
        EXPECT_EQ(boxes[0].type, c.flags);
        // The box's state comes first, then "2" once it has been answered.
        EXPECT_EQ(ProgressStates(), (std::vector<std::string>{c.state, "2"}));
    }
}

TEST_F(MessageStatements, MessageBoxRetriesWithoutOwnerAndIsSilentWhenTheRunIs) {
    CurrentDialogWindow = 77;
    Answers("answer fail\nanswer Yes\n");
    Run("MessageBox", {"C", "T", "1", "4", "r"});
    EXPECT_EQ(GetVar("R"), "YES");
    const auto boxes = tvx::win32::shown_message_boxes();
    // The failed attempt is recorded too, with answer 0 and the dialog as owner; the second
    // attempt has owner 0.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].owner, 77u);
    EXPECT_EQ(boxes[0].answer, 0);
    EXPECT_EQ(boxes[1].owner, 0u);
    EXPECT_EQ(boxes[1].answer, IDYES);

    // Silent: nothing shown, the variable unchanged.
    SilentMode = true;
    // The result still holds YES from the run before, and the box count stays at 2 because the
    // list was not cleared.
    Run("MessageBox", {"C", "T", "1", "4", "r"});
    EXPECT_EQ(GetVar("R"), "YES");
    EXPECT_EQ(tvx::win32::shown_message_boxes().size(), 2u);
    SilentMode = false;
    // An empty result variable stores nothing.
    rtl::TStringList list;
    // Compares the number of stored variables, so an entry with an empty name would show up.
    const int32_t before = VariableStore().ListVariables(list);
    Run("MessageBox", {"C", "T", "1", "1", ""});
    EXPECT_EQ(VariableStore().ListVariables(list), before);
}

TEST_F(MessageStatements, BalloonTimeIsLimitedAndOldWindowsUsesTheSecondTray) {
    struct Case {
        const char* seconds;
        const char* icon;
        uint32_t major, minor;
        const char* record;
    };
    // Seconds are held between 10 and 30 and recorded in milliseconds: "5" gives 10000, "60" gives
    // 30000, "20" stays 20000, and "abc" falls to the minimum. Version 4.90 still uses Tray, 4.10
    // uses TrayEx, and the two number the icons differently: "2" becomes 3 on the first and 0 on
    // the second.
    const Case cases[] = {
        {"5", "0", 10, 0, "balloon Tray 1 10000 Title: Text"},
        {"60", "1", 10, 0, "balloon Tray 2 30000 Title: Text"},
        {"abc", "2", 4, 90, "balloon Tray 3 10000 Title: Text"},
        {"20", "2", 4, 10, "balloon TrayEx 0 20000 Title: Text"},
        {"20", "1", 4, 10, "balloon TrayEx 3 20000 Title: Text"},
        {"20", "0", 4, 10, "balloon TrayEx 1 20000 Title: Text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        machine::UpdateProfile([&](machine::Profile& p) {
            p.major = c.major;
            p.minor = c.minor;
        });
        vcl::Ui().ClearCalls();
        Run("MessageBalloon", {"Title", "Text", c.icon, c.seconds});
        EXPECT_EQ(UiCalls("balloon"), (std::vector<std::string>{c.record}));
        // The icon is shown through Tray even where the balloon goes through TrayEx.
        EXPECT_EQ(UiCalls("tray"), (std::vector<std::string>{"tray Tray show Demo Setup"}));
        EXPECT_TRUE(Tray().Visible());
    }
    SilentMode = true;
    vcl::Ui().ClearCalls();
    Run("MessageBalloon", {"Title", "Text", "0", "10"});
    EXPECT_TRUE(vcl::Ui().Calls().empty());
}

TEST_F(MessageStatements, SystemTrayFlagsCountOnlyAsExactTrue) {
    Run("System Tray", {"true", "True", "", ""});
    EXPECT_TRUE(vcl::Ui().Calls().empty());
    EXPECT_FALSE(WizardInTray);

    Run("System Tray", {"TRUE", "", "", ""});
    EXPECT_EQ(UiCalls("tray"), (std::vector<std::string>{"tray Tray show Demo Setup"}));
    EXPECT_TRUE(WizardInTray);
    Run("System Tray", {"", "", "", "TRUE"});
    // Earlier records are still in the list, so only the last one is looked at.
    EXPECT_EQ(UiCalls("tray").back(), "tray Tray hide");
    EXPECT_FALSE(WizardInTray);
    EXPECT_FALSE(Tray().Visible());

    // Silent: the wizard goes to the tray without an icon.
    SilentMode = true;
    vcl::Ui().ClearCalls();
    Run("System Tray", {"TRUE", "TRUE", "", ""});
    EXPECT_TRUE(UiCalls("tray").empty());
    EXPECT_TRUE(WizardInTray);
    // Here the third parameter brings the wizard back; above, the fourth did so and hid the icon
    // as well.
    Run("System Tray", {"", "", "TRUE", ""});
    EXPECT_FALSE(WizardInTray);
}

TEST_F(MessageStatements, RebootStatementsRegisterTheQuotedSetupAndAskForARestart) {
    LoadedScript().ProductCode = "{6B1C0C4E-0000-4000-8000-000000000001}";
    win32::SetMainProgramPath("C:\\Setup Files\\setup.exe");
    CommandLineTail = "/s /l=C:\\x.log";
    struct Case {
        const char* command;
        const char* allUsers;
        HKEY root;
        const char* key;
        // When set, this path is registered in place of the main program's.
        const char* sfx;
        const char* value;
    };
    // ALLUSERS picks the root, the statement picks RunOnce or Run, and the value is named after
    // the first eight digits of the product code.
    const Case cases[] = {
        {"Reboot and Resume", "TRUE", HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "",
         "\"C:\\Setup Files\\setup.exe\" /s /l=C:\\x.log"},
        {"Reboot and Login", "FALSE", HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
         "D:\\Media\\disk one.exe", "\"D:\\Media\\disk one.exe\" /s /l=C:\\x.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SetVar("ALLUSERS", c.allUsers, "Test");
        SfxPathSwitch = c.sfx;
        // Actions add up across cases, so the count before the run proves that exactly one was
        // added.
        const size_t before = machine::RecordedActions().size();
        Run(c.command, {});
        EXPECT_EQ(ReadText(c.root, c.key, "6B1C0C4E"), c.value);
        EXPECT_TRUE(run_->Ended());
        const auto actions = machine::RecordedActions();
        ASSERT_EQ(actions.size(), before + 1);
        EXPECT_EQ(actions.back(), (std::pair<std::string, std::string>{"ExitWindowsEx", "2 0"}));
    }
    // The command line's secrets stay out of the registry: a term named like a password (a blank
    // inside its quotes), one whose name a password parameter marked, and any argument holding a
    // secret's value. The resumed run asks for them again.
    const struct {
        const char* tail;
        const char* value;
    } secretTails[] = {
        {"/s DB_PASSWORD=Mk1resume /l=C:\\x.log", "\"C:\\Setup Files\\setup.exe\" /s /l=C:\\x.log"},
        {"\"DB_PASSWORD=Rq7 Tail-7x2Q\" /s", "\"C:\\Setup Files\\setup.exe\" /s"},
        {"SVCKEY=Mk3svckey MODE=full", "\"C:\\Setup Files\\setup.exe\" MODE=full"},
        {"/s \"NOTE=was Mk3svckey\"", "\"C:\\Setup Files\\setup.exe\" /s"},
    };
    // The third tail meets both marks; the fourth has a harmless name and is dropped, quotes
    // included, for the value inside it.
    MarkSecretName("SVCKEY");
    MarkSecretValue("Mk3svckey");
    SetVar("ALLUSERS", "TRUE", "Test");
    // The last case above left a path here that would replace setup.exe in the expected texts.
    SfxPathSwitch.clear();
    for (const auto& t : secretTails) {
        SCOPED_TRACE(t.tail);
        CommandLineTail = t.tail;
        Run("Reboot and Resume", {});
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "6B1C0C4E"),
                  t.value);
    }
    ForgetSecrets();
    Run("Reboot Computer", {});
    EXPECT_TRUE(run_->Ended());
    EXPECT_EQ(machine::RecordedActions().back().first, "ExitWindowsEx");
    // TearDown does not reset these globals, so they are put back here for later tests.
    SfxPathSwitch.clear();
    CommandLineTail.clear();
    win32::SetMainProgramPath("");
}

}  // namespace
