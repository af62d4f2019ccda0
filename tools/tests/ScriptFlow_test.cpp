// Scripts made with the setup builder's listing form, run by the dispatcher: If blocks,
// loops, labels, the Wizard Loop over scripted dialog results, the dialog statements, the
// predefined variables, runtime errors and exit codes, the single-instance marker and
// message pumping, the language at start and the per-statement refreshes. Most runs are
// in-process; one test runs built setups.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>

#include "BuildSetup.h"
#include "Listing.h"
#include "ProgramRun.h"
#include "install/SetupLog.h"
#include "machine/machine.h"
#include "machine/testing.h"
#include "script/CompiledScript.h"
#include "script/DialogPool.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptDispatcher.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "vcl/Backend.h"
#include "vcl/MessageLoop.h"
#include "win32/module.h"
#include "win32/msgbox.h"
#include "win32/registry.h"
#include "win32/shell.h"

namespace fs = std::filesystem;
using namespace tarvex;

namespace {

// Parameters each statement kind is written with: a statement reads past its own lines
// into the next one's, so the builder writes them all.
size_t ParamCount(const std::string& command) {
    if (command == "If" || command == "Else If" || command == "While" || command == "Until") return 4;
    if (command == "Display Dialog") return 6;
    return 0;
}

// One statement of a listing.
std::string S(const std::string& command, std::initializer_list<std::string> params = {}, bool disabled = false) {
    std::string s = "[Statement]\nCommand = " + command + "\n";
    if (disabled) s += "Disabled = C\n";
    for (const auto& p : params) s += "Param = " + p + "\n";
    for (size_t n = params.size(); n < ParamCount(command); ++n) s += "Param =\n";
    return s;
}
// Appends a mark to the variable TRACE.
std::string Mark(const std::string& m) { return S("Set Variable", {"TRACE", "$TRACE$" + m}); }
// Adds one to a variable.
std::string Inc(const std::string& v) { return S("Mathematics", {"$" + v + "$", "1", "0", v}); }
std::string Set(const std::string& v, const std::string& value) { return S("Set Variable", {v, value}); }

const char* kHeader =
    "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-000000000001}\nProductTitle = Flow\nPublisher = Acme\n"
    "Version = 2.5\nRevisionCode = {6B1C0C4E-0000-4000-8000-000000000002}\nDefaultLanguage = English\n";

class ScriptFlow : public machine::test::MachineTest {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        ResetSetupLog();
        ResetDialogPool();
        tvx::win32::clear_message_boxes();
        vcl::Application().Reset();
        win32::SetMainProgramPath("C:\\Setup\\setup.exe");
        fs::create_directories(machine_.Host("C:\\Setup"));
        TempFolder = TempPath();
        SupportFolderPath = TempFolder + "zet1\\";
        fs::create_directories(machine_.Host(SupportFolderPath));
    }
    void TearDown() override {
        vcl::SetClock(nullptr);
        StatementParamLists().clear();
        LoadedScript().Clear();
    }

    // Runs the statements (after kHeader and `extra` sections) behind a first statement that
    // empties TRACE; returns TRACE.
    // `change` edits the parsed script before it runs (what the builder would refuse).
    std::string Run(const std::string& statements, const std::string& extra = "",
                    const std::function<void(TLoadedScript&)>& change = {}) {
        LoadedScript() = tvxbuild::ParseListing(kHeader + extra + Set("TRACE", "") + statements, "Flow.tvs");
        if (change) change(LoadedScript());
        // The listing keeps the language-dialog line as written; the script reader makes the flag of it.
        LoadedScript().LanguageDialog = LoadedScript().LanguageDialogLine == "TRUE";
        StatementParamLists() = {&LoadedScript().ParamBlocks};
        const TLoadedScript& s = LoadedScript();
        ExecuteScript(s.Commands, s.Identifiers, s.DisabledFlags, SupportFolderPath + "setup.msi", nullptr,
                      StatementParamLists(), s.MediaFolders);
        return GetVar("TRACE");
    }
};

}  // namespace

TEST_F(ScriptFlow, IfBlocks) {
    const std::string x1 = Set("X", "1");
    struct Case {
        const char* name;
        std::string script;
        const char* trace;
    };
    const Case cases[] = {
        {"first branch only", x1 + S("If", {"X", "0", "1"}) + Mark("a") + S("Else If", {"X", "0", "1"}) + Mark("b") +
                                  S("Else") + Mark("c") + S("End") + Mark("z"),
         "az"},
        {"second block's first branch",
         x1 + S("If", {"X", "0", "2"}) + Mark("a") + S("End") + S("If", {"X", "0", "1"}) + Mark("b") +
             S("Else If", {"X", "0", "1"}) + Mark("c") + S("End"),
         "b"},
        {"false without Else", x1 + S("If", {"X", "0", "2"}) + Mark("a") + S("End") + Mark("z"), "z"},
        {"else if chain", x1 + S("If", {"X", "0", "2"}) + Mark("a") + S("Else If", {"X", "0", "3"}) + Mark("b") +
                              S("Else If", {"X", "0", "1"}) + Mark("c") + S("Else") + Mark("d") + S("End") + Mark("z"),
         "cz"},
        {"else", x1 + S("If", {"X", "0", "2"}) + Mark("a") + S("Else") + Mark("b") + S("End") + Mark("z"), "bz"},
        {"negation", x1 + S("If", {"X", "0", "1", "TRUE"}) + Mark("a") + S("Else") + Mark("b") + S("End"), "b"},
        {"nested blocks skipped whole",
         x1 + S("If", {"X", "0", "2"}) + S("If", {"X", "0", "1"}) + Mark("a") + S("Else") + Mark("b") + S("End") +
             S("Else") + Mark("c") + S("End") + Mark("z"),
         "cz"},
        {"nested blocks run", x1 + S("If", {"X", "0", "1"}) + S("If", {"X", "0", "2"}) + Mark("a") + S("Else") +
                                  Mark("b") + S("End") + Mark("c") + S("Else") + Mark("d") + S("End") + Mark("z"),
         "bcz"},
        {"disabled End does not close", x1 + S("If", {"X", "0", "2"}) + Mark("a") + S("End", {}, true) + Mark("b") +
                                            S("End") + Mark("z"),
         "z"},
        {"disabled Else is no branch", x1 + S("If", {"X", "0", "2"}) + Mark("a") + S("Else", {}, true) + Mark("b") +
                                           S("End") + Mark("z"),
         "z"},
        {"disabled statements do not run", Mark("a") + S("Set Variable", {"TRACE", "$TRACE$b"}, true) + Mark("c"),
         "ac"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.script), c.trace) << c.name;
}

TEST_F(ScriptFlow, Loops) {
    const std::string i0 = Set("I", "0");
    struct Case {
        const char* name;
        std::string script;
        const char* trace;
    };
    const Case cases[] = {
        {"while", i0 + S("While", {"I", "2", "2", "TRUE"}) + Inc("I") + Mark("$I$") + S("Wend") + Mark("z"), "123z"},
        {"while false at once", i0 + S("While", {"I", "0", "5"}) + Mark("a") + S("Wend") + Mark("z"), "z"},
        {"repeat", i0 + S("Repeat") + Inc("I") + Mark("$I$") + S("Until", {"I", "0", "3"}) + Mark("z"), "123z"},
        {"break leaves the while",
         i0 + S("While", {"I", "0", "0"}) + Inc("I") + S("If", {"I", "0", "2"}) + S("Break") + S("End") + Mark("$I$") +
             S("Wend") + Mark("z"),
         "1z"},
        {"break leaves the repeat",
         i0 + S("Repeat") + Inc("I") + Mark("$I$") + S("Break") + Mark("x") + S("Until", {"I", "0", "3"}) + Mark("z"),
         "1z"},
        // Continue re-tests the While, so a bounded loop stops at its bound.
        {"continue re-tests the while",
         i0 + S("While", {"I", "2", "2", "TRUE"}) + Inc("I") + S("If", {"I", "0", "2"}) + S("Continue") + S("End") +
             Mark("$I$") + S("Wend") + Mark("z"),
         "13z"},
        {"continue goes to until",
         i0 + S("Repeat") + Inc("I") + S("Continue") + Mark("x") + S("Until", {"I", "0", "3"}) + Mark("$I$"), "3"},
        {"nested loops",
         i0 + S("While", {"I", "2", "1", "TRUE"}) + Inc("I") + Set("J", "0") + S("Repeat") + Inc("J") +
             Mark("$I$$J$") + S("Until", {"J", "0", "2"}) + S("Wend") + Mark("z"),
         "11122122z"},
        // A Repeat inside a While leaves the loop stack as it found it: Break then leaves the While.
        {"break after an inner repeat",
         i0 + S("While", {"I", "0", "0"}) + S("Repeat") + Inc("I") + S("Until", {"I", "0", "1"}) + S("Break") +
             Mark("x") + S("Wend") + Mark("$I$"),
         "1"},
        {"disabled loop statements are jumped over",
         i0 + S("While", {"I", "0", "9"}) + S("Wend", {}, true) + Mark("x") + S("Wend") + Mark("z"), "z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.script), c.trace) << c.name;
        EXPECT_EQ(LoopStack.Count(), 0) << c.name;
        EXPECT_EQ(ProcessExitCode, 0) << c.name;
    }
}

TEST_F(ScriptFlow, LabelsAndJumps) {
    // Backward jumps make a loop; forward jumps pass statements; a disabled label counts.
    EXPECT_EQ(Run(Set("I", "0") + S("Label", {"top"}) + Inc("I") + Mark("$I$") + S("If", {"I", "2", "2"}) +
                  S("GoTo Label", {"end"}) + S("End") + S("GoTo Label", {"TOP"}) + Mark("x") +
                  S("Label", {"End"}, true) + Mark("z")),
              "123z");

    // Leaving two loops by a jump drops their loop-stack entries.
    EXPECT_EQ(Run(Set("I", "0") + S("While", {"I", "0", "0"}) + S("Repeat") + S("GoTo Label", {"out"}) +
                  S("Until", {"I", "0", "0"}) + S("Wend") + S("Label", {"out"}) + Mark("o")),
              "o");
    EXPECT_EQ(LoopStack.Count(), 0);
    // (Labels inside loops and If blocks, which jumps into blocks would need, are refused
    // before the script runs.)
}

TEST_F(ScriptFlow, WizardLoopWalksOverScriptedResults) {
    // Statements 1..7: Wizard Loop, three pages, End, one statement after.
    const std::string wizard = S("Wizard Loop") + S("Display Dialog", {"One", "R"}) + S("Comment") +
                               S("Display Dialog", {"Two", "R"}) + S("Display Dialog", {"Three", "R"}) + S("End") +
                               Mark("after");
    struct Case {
        const char* name;
        std::vector<int32_t> results;
        std::vector<std::string> shows;
        const char* lastWord;
    };
    const Case cases[] = {
        {"forward", {6, 6, 6}, {"2", "4", "5"}, "NEXT"},
        {"back and forth", {6, 7, 6, 6, 6}, {"2", "4", "2", "4", "5"}, "NEXT"},
        {"back on the first page", {7}, {"2"}, "BACK"},
        {"cancel", {6, 2}, {"2", "4"}, "CANCEL"},
        {"other results keep the direction", {6, 1, 7, 7, 7}, {"2", "4", "5", "4", "2"}, "BACK"},
    };
    for (const auto& c : cases) {
        ResetDialogPool();
        for (int32_t r : c.results) QueuePoolDialogResult(r);
        EXPECT_EQ(Run(wizard), "after") << c.name;  // pages only: statements between them do not run
        std::vector<std::string> shows;
        for (const auto& t : PoolDialogTrace())
            if (t.rfind("show ", 0) == 0) shows.push_back(t.substr(5));
        EXPECT_EQ(shows, c.shows) << c.name;
        EXPECT_EQ(GetVar("R"), c.lastWord) << c.name;
    }

    // A jump result stores the clicked control's name; a hidden page is passed.
    ResetDialogPool();
    QueuePoolDialogResult(kDialogResultJump, "btnSkip");
    QueuePoolDialogResult(kDialogResultNext);
    EXPECT_EQ(Run(Set("SHOW", "FALSE") + S("Wizard Loop") + S("Display Dialog", {"One", "R"}) +
                  S("Display Dialog", {"Two", "R2", "", "SHOW", "", ""}) + S("Display Dialog", {"Three", "R3"}) + S("End") +
                  Mark("after")),
              "after");
    EXPECT_EQ(GetVar("R"), "BTNSKIP");
    EXPECT_EQ(GetVar("R3"), "NEXT");
    EXPECT_FALSE(VariableStore().Exists("R2"));

    // Silent: every page answers NEXT.
    ResetDialogPool();
    SilentMode = true;
    QueuePoolDialogResult(kDialogResultBack);  // not asked
    EXPECT_EQ(Run(wizard), "after");
    EXPECT_EQ(GetVar("R"), "NEXT");
}

TEST_F(ScriptFlow, DisplayAndHideDialog) {
    QueuePoolDialogResult(kDialogResultBack);
    Run(S("Display Dialog", {"Info", "R", "FALSE"}) + Set("H1", "$WINDOWHANDLE$") + S("Hide Dialog") +
        Set("H2", "$WINDOWHANDLE$") + S("Display Dialog", {"Ask", "R2", "TRUE"}) + S("Display Dialog", {"Last", "", "TRUE"}));
    EXPECT_EQ(GetVar("R"), "NOTMODAL");
    EXPECT_NE(GetVar("H1"), "0");
    EXPECT_EQ(GetVar("H2"), "0");
    EXPECT_EQ(GetVar("R2"), "BACK");
    EXPECT_EQ(GetVar("WINDOWHANDLE"), "0");
    // The hidden dialog, then the waited one, are unprepared before the next show.
    const std::vector<std::string> expected = {"prepare 1",   "show 1 nowait", "hide temp", "unprepare 1", "prepare 5",
                                               "show 5",      "unprepare 5",   "prepare 6", "show 6",      "free"};
    EXPECT_EQ(PoolDialogTrace(), expected);

    // While a dialog stays shown, PROGRESS is read as a number before every statement: a
    // text that is none shows as done, and the run goes on.
    EXPECT_EQ(Run(S("Display Dialog", {"Info", "R", "FALSE"}) + Set("PROGRESS", "40") + Mark("a") +
                  Set("PROGRESS", "half") + Mark("b")),
              "ab");
    EXPECT_EQ(ProcessExitCode, 0);

    // A wizard page waits: after it no dialog stays shown, and PROGRESS is not read.
    ProcessExitCode = 0;
    EXPECT_EQ(Run(S("Display Dialog", {"Info", "R", "FALSE"}) + S("Wizard Loop") + S("Display Dialog", {"Page"}) +
                  S("End") + Set("PROGRESS", "half") + Mark("b")),
              "b");
    EXPECT_EQ(ProcessExitCode, 0);
}

TEST_F(ScriptFlow, PredefinedVariables) {
    SilentMode = true;
    SetupLogPath = "C:\\setup.log";
    CommandLineTail = "/s INSTALLDIR=C:\\App";
    CommandLineVariables.Add("INSTALLDIR");
    CommandLineVariables.Add("C:\\App");
    CommandLineVariables.Add("TITLE");
    CommandLineVariables.Add("Injected");
    SfxPathSwitch = "C:\\Sfx\\pack.exe";
    SetRawCommandLine("C:\\Setup\\setup.exe /s");
    ExeFolder = "C:\\Setup\\";
    Run(Set("ALL", "done"));
    const std::map<std::string, std::string> expected = {
        {"QELT_thProgress", "0"}, {"QELT_thMax", "100"}, {"QELT_IsCancelled", "FALSE"},
        {"QELT_TIMEOUT", "10"}, {"QELT_COMPRESS_INSTALLER_CACHE", "TRUE"}, {"NATIVE_ENGINE", "FALSE"},
        {"NATIVE_ERROR", "PROMPT"}, {"NATIVE_OVERWRITE", "PROMPT"}, {"NATIVE_ROLLBACK", "TRUE"},
        {"DELAYUNTIL_APPLYCHANGES", "FALSE"}, {"IISHOST", "localhost"}, {"SELECTED", "0"},
        {"WINDOWHANDLE", "0"}, {"EXEFILE", "C:\\Setup\\setup.exe"}, {"EXEDIR", "C:\\Setup\\"},
        {"CUSTOM_TASKBAR_PROGRESS_MAX", "100"}, {"ABORT", "FALSE"}, {"PROGRESS", "0"}, {"LICENSE", "FALSE"},
        {"REBOOTCOMPUTER", "FALSE"}, {"RUNAPP", "TRUE"}, {"WIZARD", "NEXT"}, {"VERSION", "2.5"},
        {"SILENT", "TRUE"}, {"LOGGED", "C:\\setup.log"}, {"CMDLINE", "/s INSTALLDIR=C:\\App"},
        {"REBOOTNOW", "OK"}, {"SFXPATH", "C:\\Sfx\\"}, {"SFXFILE", "pack.exe"}, {"GPOPATH", ""},
        {"SETUPPATH", "$SFXPATH$"}, {"COMPLETE", "TRUE"}, {"NEWLINE", "\r\n"}, {"MINIMUM", "FALSE"},
        {"MODIFY", "TRUE"}, {"GLASS", "TRUE"}, {"REPAIR", "FALSE"}, {"ROOTDIR", "C:\\Setup\\"},
        {"TITLE", "Injected"}, {"COMPANY", "Acme"}, {"STARTMENU", "Flow"}, {"ALLUSERS", "TRUE"},
        {"TEMPDIR", TempFolder}, {"ABORTONERROR", "TRUE"}, {"ABORTEDONERROR", "FALSE"},
        {"SUPPORTDIR", SupportFolderPath}, {"MSIFILE", SupportFolderPath + "setup.msi"}, {"LANGUAGE", ""},
        {"INSTALLDIR", "C:\\App"}, {"ALL", "done"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_TRUE(VariableStore().Exists(name)) << name;
        EXPECT_EQ(GetVar(name), value) << name;
    }
    EXPECT_FALSE(GetVar("DATE").empty());
    EXPECT_FALSE(GetVar("TIME").empty());
}

// GLASS: composition on, or themes on from Windows Vista on.
TEST_F(ScriptFlow, GlassFollowsCompositionThemesAndVersion) {
    SilentMode = true;
    const struct {
        uint32_t major, minor;
        bool composition, themes;
        const char* glass;
    } rows[] = {
        {10, 0, true, true, "TRUE"},   {10, 0, true, false, "TRUE"}, {10, 0, false, true, "TRUE"},
        {10, 0, false, false, "FALSE"}, {6, 0, false, true, "TRUE"}, {5, 1, false, true, "FALSE"},
        {5, 1, true, true, "FALSE"},
    };
    for (const auto& row : rows) {
        machine::UpdateProfile([&](machine::Profile& p) {
            p.major = row.major, p.minor = row.minor, p.dwm_composition = row.composition, p.visual_themes = row.themes;
        });
        Run(Set("ALL", "done"));
        EXPECT_EQ(GetVar("GLASS"), row.glass) << row.major << "." << row.minor << " composition " << row.composition
                                              << " themes " << row.themes;
    }
}

TEST_F(ScriptFlow, RuntimeErrorsEndTheRunWithExitCode11) {
    RuntimeMessages().ResetToDefaults();
    // A statement of the installer road whose command header the script lacks.
    const std::string script = Mark("a") + S("Create Folder", {"C:\\x"}) + Mark("b");
    EXPECT_EQ(Run(script), "a");
    EXPECT_EQ(ProcessExitCode, 11);
    const auto boxes = tvx::win32::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The Create Folder statement's header is on line 15 of the listing, counted from 0.
    EXPECT_EQ(boxes[0].text, "Runtime error in setup script:\r\rSource File: Flow\rLine Number: 16\r\r"
                             "Unable to obtain command headers. Please rebuild your project.");
    EXPECT_EQ(boxes[0].caption, "Flow - " + GetWizardCaptionSuffix().substr(3));
    EXPECT_EQ(boxes[0].type & MB_ICONERROR, MB_ICONERROR);

    // Silent: the same end without a box.
    ProcessExitCode = 0;
    tvx::win32::clear_message_boxes();
    SilentMode = true;
    EXPECT_EQ(Run(Mark("a") + S("Create Folder", {"C:\\x"}) + Mark("b")), "a");
    EXPECT_EQ(ProcessExitCode, 11);
    EXPECT_TRUE(tvx::win32::shown_message_boxes().empty());
}

TEST_F(ScriptFlow, EndingStatements) {
    EXPECT_EQ(Run(Mark("a") + S("Terminate with Exit Code", {"$CODE$"}) + Mark("b"), ""), "a");
    EXPECT_EQ(ProcessExitCode, 0);  // not an integer
    EXPECT_EQ(Run(Set("CODE", "7") + Mark("a") + S("Terminate with Exit Code", {"$CODE$"}) + Mark("b")), "a");
    EXPECT_EQ(ProcessExitCode, 7);
    ProcessExitCode = 0;
    EXPECT_EQ(Run(Mark("a") + S("Terminate Install") + Mark("b")), "a");
    EXPECT_EQ(ProcessExitCode, 0);
    // Unknown commands (which the builder refuses, so the script is changed after it), comments
    // and labels do nothing.
    const auto unknown = [](TLoadedScript& script) {
        const int32_t at = script.Commands.IndexOf("Ignore");
        ASSERT_GE(at, 0);
        script.Commands.Put(at, "No Such Command");
    };
    EXPECT_EQ(Run(Mark("a") + S("Comment", {"x"}) + S("Ignore") + S("Label", {"L"}) + Mark("b"), "", unknown), "ab");
}

TEST_F(ScriptFlow, SingleInstanceMarker) {
    const std::string single = "[Constants]\nSINGLEINSTANCE = TRUE\n";
    const fs::path marker = machine_.Host(TempFolder + "{6B1C0C4E-0000-4000-8000-000000000002}.zet");

    // A running owner holds the marker: no statement runs, exit code 0.
    {
        const int fd = ::open(marker.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(Run(Mark("ran"), single), "");
        EXPECT_EQ(ProcessExitCode, 0);
        EXPECT_TRUE(fs::exists(marker));
        ::close(fd);
    }
    // The owner is gone (a crashed run left its marker): the marker is taken over, the script
    // runs, and the marker goes at the end.
    std::ofstream(marker) << "999999\n";
    EXPECT_EQ(Run(Mark("ran"), single), "ran");
    EXPECT_FALSE(fs::exists(marker));

    // Without the constant no marker is made.
    EXPECT_EQ(Run(Mark("ran")), "ran");
    EXPECT_FALSE(fs::exists(marker));

    // A constant holding its own token twice would double with every pass: the run ends with
    // the script's runtime error before its first statement, and nothing is left held.
    ProcessExitCode = 0;
    EXPECT_EQ(Run(Mark("ran"), "[Constants]\nSINGLEINSTANCE = #SINGLEINSTANCE##SINGLEINSTANCE#\n"), "");
    EXPECT_EQ(ProcessExitCode, kExitScriptRuntimeError);
    EXPECT_FALSE(fs::exists(marker));
    ProcessExitCode = 0;
}

namespace {
// A clock that moves 100 ms each time it is read.
class SteppingClock : public vcl::TClock {
public:
    uint32_t TickCount() override { return now_ += 100; }
    uint32_t now_ = 0;
};
}  // namespace

TEST_F(ScriptFlow, MessagesArePumpedOnlyWhenTheirTimeHasCome) {
    vcl::TManualClock frozen(5000);
    vcl::SetClock(&frozen);
    bool ran = false;
    vcl::Application().Post([&] { ran = true; });
    std::string loop = Set("I", "0") + S("While", {"I", "2", "50", "TRUE"}) + Inc("I") + S("Wend");
    Run(loop);
    EXPECT_EQ(vcl::Application().ProcessCount(), 0u);  // the clock stood still
    EXPECT_FALSE(ran);

    SteppingClock stepping;
    vcl::SetClock(&stepping);
    Run(loop);
    EXPECT_TRUE(ran);
    EXPECT_GT(vcl::Application().ProcessCount(), 10u);
    vcl::SetClock(&frozen);

    // A partner search over many statements pumps on its own.
    const uint64_t before = vcl::Application().ProcessCount();
    std::string longSkip = Set("I", "0") + S("While", {"I", "0", "1"});
    for (int i = 0; i < 700; ++i) longSkip += S("Comment");
    Run(longSkip + S("Wend"));
    EXPECT_EQ(vcl::Application().ProcessCount(), before + 2);
}

// Built setups run as their own processes.
using tvxtest::BuildSetup;
using tvxtest::RunProgram;

TEST_F(ScriptFlow, BuiltSetupsEndWithTheirExitCodes) {
    const fs::path dir = machine_.root().parent_path() / "setups";
    fs::create_directories(dir / "support");
    std::ofstream(dir / "support" / "readme.txt") << "x";
    tvxtest::WriteDialog(dir / "support", "Welcome");
    struct Case {
        std::string statements;
        int code;
    };
    const Case cases[] = {
        {Set("I", "0") + S("While", {"I", "2", "4", "TRUE"}) + Inc("I") + S("Wend") +
             S("Terminate with Exit Code", {"$I$"}),
         5},
        {S("GoTo Label", {"missing"}), 314 & 0xFF},  // not valid: ends before its first statement
        {S("Create Folder", {"C:\\x"}), 11},         // no command header: a runtime error
        {S("Display Dialog", {"Welcome", "R", "TRUE"}) + S("If", {"R", "0", "NEXT"}) +
             S("Terminate with Exit Code", {"3"}) + S("End"),
         3},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "setup" + std::to_string(n++);
        std::ofstream(dir / (name + ".tvs")) << kHeader << c.statements;
        ASSERT_EQ(BuildSetup({"--support", (dir / "support").string(), (dir / (name + ".tvs")).string(),
                                            (dir / name).string()}),
                  0);
        EXPECT_EQ(RunProgram((dir / name).string(), {"/s"}), c.code) << c.statements;
    }
}

TEST_F(ScriptFlow, RefreshesBeforeEveryStatement) {
    // The language: the script's default when its translations are there; a language
    // whose translations are missing is dropped at the next statement.
    for (const char* f : {"Flow.mtx", "translations.Map", "translations.Original", "translations.English",
                          "translations.German", "shared.translations.German"})
        std::ofstream(machine_.Host(SupportFolderPath + f)) << "line\r\n";
    const std::string lang = Set("L1", "$LANGUAGE$") + Set("LANGUAGE", "Klingon") + Set("L2", "$LANGUAGE$") +
                             Set("LANGUAGE", "German") + Set("L3", "$LANGUAGE$");
    Run(lang);
    EXPECT_EQ(GetVar("L1"), "English");
    EXPECT_EQ(GetVar("L2"), "");
    EXPECT_EQ(GetVar("L3"), "German");

    // A cache folder that can be made is taken with a trailing backslash, and the levels
    // made for the test go again; one that cannot be made (below a file) empties the variable.
    std::ofstream(machine_.Host("C:\\Setup\\setup.exe")) << "x";
    Run(Set("OVERRIDECACHE", "C:\\Cache\\Deep") + Set("C1", "$OVERRIDECACHE$") +
        Set("OVERRIDECACHE", "C:\\Setup\\setup.exe\\sub") + Set("C2", "$OVERRIDECACHE$"));
    EXPECT_EQ(GetVar("C1"), "C:\\Cache\\Deep\\");
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Cache")));
    EXPECT_EQ(GetVar("C2"), "");

    // SILENT set by the script hides the runtime-error box; LOGGED switches the log.
    SetSetupLogFile("C:\\first.log");
    Run(Set("LOGGED", "C:\\second.log") + Set("SILENT", "TRUE") + S("Create Folder", {"C:\\x"}));
    EXPECT_EQ(ProcessExitCode, 11);
    EXPECT_TRUE(tvx::win32::shown_message_boxes().empty());
    EXPECT_EQ(SetupLogFile(), "C:\\second.log");
    EXPECT_TRUE(SilentMode);
}

TEST_F(ScriptFlow, LanguageChosenAtStart) {
    // With the language dialog on, answered with its preselection: the user's language
    // (English here), else the script's default, else the first by name. A support folder
    // whose own name holds "shared" still offers its languages. The user may pick another
    // language; a cancel ends the run before its first statement.
    struct Case {
        const char* folder;
        std::vector<std::string> languages;
        const char* defaultLanguage;
        const char* chosen;
        const char* actions = "click BitBtn1\n";
    };
    const Case cases[] = {
        {"zet2\\", {"German", "English"}, "German", "English"},
        {"zet3\\", {"German", "French"}, "German", "German"},
        {"zet4\\", {"Italian", "German", "french", "Dutch"}, "Spanish", "Dutch"},
        {"shared5\\", {"German", "French"}, "German", "German"},
        {"zet6\\", {"German", "French"}, "German", "French", "type LangCombo French\nclick BitBtn1\n"},
        {"zet7\\", {"German", "French"}, "German", "", "click BitBtn2\n"},
    };
    for (const auto& c : cases) {
        vcl::Ui().SetActions(vcl::ParseInputScript(c.actions));
        ClearAllVariables();
        SupportFolderPath = TempFolder + c.folder;
        fs::create_directories(machine_.Host(SupportFolderPath));
        std::vector<std::string> files = {"Flow.mtx", "translations.Map", "translations.Original"};
        for (const auto& l : c.languages) files.push_back("translations." + l);
        for (const auto& f : files) std::ofstream(machine_.Host(SupportFolderPath + f)) << "line\r\n";
        Run(Set("SEEN", "$LANGUAGE$"),
            std::string("LanguageDialog = TRUE\nDefaultLanguage = ") + c.defaultLanguage + "\n");
        EXPECT_EQ(GetVar("SEEN"), c.chosen) << c.folder;
    }
}

TEST_F(ScriptFlow, RefreshedVariablesOutliveTheScriptsValues) {
    // A value the script gives a refreshed variable lasts until the next statement; ABORT
    // follows the cancel flag.
    std::string script;
    const char* refreshed[] = {"DATE", "TIME", "UNINSTALLLINK", "ENGINECACHE", "ABORT", "LANGUAGE"};
    for (const std::string v : refreshed) script += Set(v, "x") + Set("SEEN_" + v, "$" + v + "$");
    Run(script + Set("QELT_IsCancelled", "true") + Set("SEEN_CANCEL", "$ABORT$"));
    for (const std::string v : refreshed) EXPECT_NE(GetVar("SEEN_" + v), "x") << v;
    // The engine cache of an administrator's run (all users by default): the common
    // application-data folder.
    const std::string cache = win32::SpecialFolderUtf8(CSIDL_COMMON_APPDATA) + "\\{6B1C0C4E-0000-4000-8000-000000000002}\\";
    EXPECT_EQ(GetVar("SEEN_ENGINECACHE"), cache);
    EXPECT_EQ(GetVar("SEEN_UNINSTALLLINK"), cache + "setup.exe");
    EXPECT_EQ(GetVar("SEEN_ABORT"), "FALSE");
    EXPECT_EQ(GetVar("SEEN_LANGUAGE"), "");
    EXPECT_EQ(GetVar("SEEN_CANCEL"), "TRUE");
}

TEST_F(ScriptFlow, UninstallLinkOfBuildMode3) {
    // The product's uninstall entry, machine-wide for all users or on Windows 9x, else the
    // user's; its program without quotes and arguments, and the folder that holds it.
    const std::string sub = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Flow";
    for (auto [root, data] : {std::pair{HKEY_CURRENT_USER, "\"C:\\User\\rev\\setup.exe\" /remove"},
                              std::pair{HKEY_LOCAL_MACHINE, "\"C:\\Machine\\rev\\setup.exe\""}}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
        RegSetValueExA(key, "UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                       static_cast<DWORD>(std::strlen(data) + 1));
        RegCloseKey(key);
    }
    struct Case {
        const char* allUsers;
        uint32_t platform;
        const char* folder;
    };
    const Case cases[] = {{"FALSE", 2, "C:\\User\\rev\\"}, {"TRUE", 2, "C:\\Machine\\rev\\"}, {"FALSE", 1, "C:\\Machine\\rev\\"}};
    for (const auto& c : cases) {
        machine::UpdateProfile([&](machine::Profile& p) { p.platform_id = c.platform; });
        Run(Set("ALLUSERS", c.allUsers) + Set("LINK", "$UNINSTALLLINK$") + Set("CACHE", "$ENGINECACHE$"),
            "BuildMode = 3\n");
        EXPECT_EQ(GetVar("LINK"), std::string(c.folder) + "setup.exe") << c.allUsers << c.platform;
        EXPECT_EQ(GetVar("CACHE"), c.folder) << c.allUsers << c.platform;
    }
    machine::UpdateProfile([](machine::Profile& p) { p.platform_id = 2; });
}

TEST_F(ScriptFlow, PatchModeTakesTheInstalledRevision) {
    // A patch package beside the package: the installed revision is the name of the folder
    // of the product's uninstaller; the script's own revision is back in force for the run.
    std::ofstream(machine_.Host(SupportFolderPath + "setup.msp")) << "x";
    // A folder name that is no revision code (a braced GUID) names no installed revision.
    const struct {
        const char* folder;
        const char* installed;
    } cases[] = {{"{6B1C0C4E-0000-4000-8000-0000000000D0}", "{6B1C0C4E-0000-4000-8000-0000000000D0}"},
                 {"{OLD}", ""},
                 {"..", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        InstalledRevisionCodeCopy.clear();
        const std::string data = std::string("\"C:\\Cache\\") + c.folder + "\\setup.exe\" /remove";
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Flow",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        RegSetValueExA(key, "UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>(data.size() + 1));
        RegCloseKey(key);
        Run(Set("CACHE", "$ENGINECACHE$"));
        EXPECT_EQ(InstalledRevisionCodeCopy, c.installed);
        EXPECT_EQ(LoadedScript().RevisionCode, "{6B1C0C4E-0000-4000-8000-000000000002}");
        EXPECT_EQ(GetVar("CACHE"),
                  win32::SpecialFolderUtf8(CSIDL_COMMON_APPDATA) + "\\{6B1C0C4E-0000-4000-8000-000000000002}\\");
    }
}

TEST_F(ScriptFlow, ResumeEntriesOfTheProductAreRemoved) {
    // Values named by the eight characters after the product code's brace, under Run and
    // RunOnce of both roots; other values stay.
    const char* keys[] = {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\",
                          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\"};
    const std::string data = "C:\\Setup\\setup.exe";
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        for (const char* sub : keys) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExA(root, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
            for (const char* name : {"6B1C0C4E", "Other"})
                RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>(data.size() + 1));
            RegCloseKey(key);
        }
    Run(Mark("a"));
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        for (const char* sub : keys) {
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExA(root, sub, 0, KEY_READ, &key), 0);
            EXPECT_NE(RegQueryValueExA(key, "6B1C0C4E", nullptr, nullptr, nullptr, nullptr), 0) << sub;
            EXPECT_EQ(RegQueryValueExA(key, "Other", nullptr, nullptr, nullptr, nullptr), 0) << sub;
            RegCloseKey(key);
        }
}
