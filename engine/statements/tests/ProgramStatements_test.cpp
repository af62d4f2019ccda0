// The program statements run through the command table in a silent run: exit codes of small
// programs, the desktop user's start on old and new Windows, the environment lines, a cancel,
// archive extraction into a missing folder, and library registration with and without the
// registration export.
#include "statements/ProgramStatements.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "StatementScript.h"
#include "machine/machine.h"
#include "machine/profile.h"
#include "machine/stores.h"
#include "machine/testing.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "tvxtest/files.h"
#include "win32/files.h"
#include "win32/module.h"
#include "win32/process.h"
#include "system/uRegEx.h"
#include "win32/registry.h"
#include "zet/pack.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

using TLines = std::vector<std::string>;

std::string ReadAll(const fs::path& p) {
    return tvxtest::ReadBytes(p);
}

// The variables and the machine's stores live on between the Runs of one test, so some tests check
// a value that an earlier statement stored. The run stays in run_ after Run returns, so that a
// test can ask whether it ended.
class ProgramStatements : public machine::test::MachineTest {
protected:
    void SetUp() override {
        rtl::SetMainThread();
        SilentMode = true;
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists() = {&LoadedScript().ParamBlocks};
        // ClearAllVariables has just removed these, so they are created again at their starting
        // values: no cancel, no abort, no progress.
        for (auto [name, value] : {std::pair{"QELT_IsCancelled", "FALSE"}, {"ABORTONERROR", "FALSE"},
                                   {"ABORTEDONERROR", "FALSE"}, {"PROGRESSTEXT", ""}, {"PROGRESS", "0"}})
            VariableStore().SetValue(name, value);
        // Puts default services back, so that nothing another test installed takes part in the
        // waiting.
        WorkerWaitServices() = TWorkerWaitServices();
        // A known starting folder. The tests compare Current() with it to see that a statement
        // restored the folder it found.
        SetCurrentDirectoryA("C:\\");
    }
    void TearDown() override {
        run_.reset();
        SilentMode = false;
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists().clear();
    }

    // Loads without clearing, so the index has to come from LoadStatement. An exception from the
    // statement passes through to the caller, which one test relies on.
    void Run(const std::string& command, const TLines& params) {
        const int32_t index = test::LoadStatement(command, params);
        run_ = test::NewRun("C:\\Setup\\setup.msi");
        test::RunStatement(*run_, index);
    }
    // The programs of these tests are shell scripts stored under a Windows name. The first line
    // and the execute permission are what let the host start them in spite of the .exe ending.
    void Script(const std::string& winPath, const std::string& body) {
        const fs::path host = machine_.Host(winPath);
        fs::create_directories(host.parent_path());
        std::ofstream(host) << "#!/bin/sh\n" << body << "\n";
        ::chmod(host.c_str(), 0755);
    }
    std::string Current() {
        char buffer[MAX_PATH + 1] = {};
        GetCurrentDirectoryA(sizeof buffer, buffer);
        return buffer;
    }

    std::unique_ptr<TScriptRun> run_;
};

// Covers the three outcomes: the program's own exit code after waiting, the code of a program
// still running when there is no wait, and -1 when the start fails.
TEST_F(ProgramStatements, RunProgramStoresTheExitCodeOrTheLaunchCode) {
    Script("C:\\Tools\\four.exe", "exit 4");
    Script("C:\\Tools\\slow.exe", "sleep 1");
    struct Case {
        const char* program;
        const char* hidden;
        const char* wait;
        const char* result;
        // The show mode recorded for the process: 0 is hidden, 5 is shown. -2 marks a case in
        // which no process may appear.
        int32_t show;
    };
    const Case cases[] = {
        {"C:\\\\Tools\\\\four.exe", "TRUE", "TRUE", "4", 0},  // path-normalized; hidden
        {"C:\\Tools\\slow.exe", "FALSE", "FALSE", "259", 5},   // still running
        {"C:\\Tools\\missing.exe", "FALSE", "TRUE", "-1", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // The list also keeps the processes of earlier cases, so the check is on its growth and on
        // its last entry.
        const size_t before = machine::Processes().size();
        Run("Run Program", {c.program, c.hidden, "", c.wait, "code"});
        EXPECT_EQ(GetVar("CODE"), c.result);
        EXPECT_EQ(Current(), "C:\\") << "the previous folder comes back";
        if (c.show == -2) {
            EXPECT_EQ(machine::Processes().size(), before);
        } else {
            ASSERT_EQ(machine::Processes().size(), before + 1);
            EXPECT_EQ(machine::Processes().back().show, c.show);
        }
    }
    EXPECT_EQ(GetVar("ABORTEDONERROR"), "FALSE");
    // Without a result variable nothing is stored.
    Run("Run Program", {"C:\\Tools\\four.exe", "TRUE", "", "TRUE", ""});
    // The -1 is left over from the missing.exe case. Had this run stored its code, CODE would be
    // 4.
    EXPECT_EQ(GetVar("CODE"), "-1");
}

// The program itself would end with 0, so -314 comes from the cancel and not from the program.
// What follows depends on ABORTONERROR: with FALSE the run goes on and ABORTEDONERROR records the
// cancel, with TRUE the run ends before the result is stored.
TEST_F(ProgramStatements, ACancelledRunProgramStoresMinus314AndPassesTheCancelOn) {
    Script("C:\\Tools\\zero.exe", "exit 0");
    VariableStore().SetValue("QELT_IsCancelled", "TRUE");
    Run("Run Program", {"C:\\Tools\\zero.exe", "TRUE", "", "TRUE", "code"});
    EXPECT_EQ(GetVar("CODE"), "-314");
    EXPECT_EQ(GetVar("ABORTEDONERROR"), "TRUE");
    EXPECT_FALSE(run_->Ended());
    // With ABORTONERROR the run ends and nothing is stored.
    VariableStore().SetValue("ABORTONERROR", "TRUE");
    // A new variable name, since CODE already exists from the first statement and could not show
    // that nothing was stored.
    Run("Run Program", {"C:\\Tools\\zero.exe", "TRUE", "", "TRUE", "other"});
    EXPECT_TRUE(run_->Ended());
    EXPECT_FALSE(VariableStore().Exists("OTHER"));
}

// The exit code, the environment and the command line have to be the same on 5.1 and 6.1. The
// difference lies in the token of the started process.
TEST_F(ProgramStatements, RunProgramAsStartsTheDesktopUserByTheWindowsVersion) {
    const std::string out = machine_.Host("C:\\Out").string();
    fs::create_directories(out);
    // The script writes what it received, separated by bars, and ends with 6. One file thus proves
    // both environment lines and the parameter, and CODE proves that the statement waited.
    Script("C:\\Tools\\env.exe", "printf '%s|%s|%s' \"$GREETING\" \"$OTHER\" \"$1\" > '" + out + "/env.txt'; exit 6");
    fs::create_directories(machine_.Host("C:\\Work"));
    struct Case {
        uint32_t major, minor;
        bool deElevated;
    };
    for (const Case c : {Case{5, 1, false}, Case{6, 1, true}}) {
        SCOPED_TRACE(c.major);
        machine::UpdateProfile([&](machine::Profile& p) {
            p.major = c.major;
            p.minor = c.minor;
        });
        // The environment comes as one text with a line break between the entries. The blank in
        // "two words" shows that an entry is split at the line break and not at blanks.
        Run("Run Program As", {"C:\\Tools\\env.exe", "C:\\Work", "one", "0", "$KFJW_PHI$", "", "", "code", "TRUE",
                               "GREETING=hello\r\nOTHER=two words"});
        EXPECT_EQ(GetVar("CODE"), "6");
        EXPECT_EQ(ReadAll(fs::path(out) / "env.txt"), "hello|two words|one");
        const machine::ProcessRecord p = machine::Processes().back();
        // The program is put in quotes and the parameter follows after one blank, unquoted.
        EXPECT_EQ(p.command_line, "\"C:\\Tools\\env.exe\" one");
        // 0x2000 is the medium integrity level of Windows. It has to appear in the token for 6.1
        // and must be absent for 5.1, which has no integrity levels.
        EXPECT_EQ(p.token.find("integrity=0x2000") != std::string::npos, c.deElevated) << p.token;
        EXPECT_EQ(Current(), "C:\\");
    }
}

TEST_F(ProgramStatements, RunProgramAsShowModesAndLogons) {
    Script("C:\\Tools\\seven.exe", "exit 7");
    // A code outside 0 to 4 starts the program hidden.
    Run("Run Program As", {"C:\\Tools\\seven.exe", "", "", "9", "Other", "pa\\\\ss", "DOM", "code", "TRUE", ""});
    EXPECT_EQ(GetVar("CODE"), "7");
    EXPECT_EQ(machine::Processes().back().show, 0);
    EXPECT_EQ(machine::Processes().back().logon_user, "Other");
    EXPECT_EQ(machine::Processes().back().logon_domain, "DOM");
    // A code that is not a number is a runtime error.
    EXPECT_THROW(Run("Run Program As", {"C:\\Tools\\seven.exe", "", "", "max", "", "", "", "code", "TRUE", ""}),
                 std::exception);
}

// An account that cannot log on (missing, or made disabled by Create User): nothing runs, no
// process (nor token) is recorded, and the statement answers -11.
TEST_F(ProgramStatements, RunProgramAsRefusesAnAccountThatCannotLogOn) {
    Script("C:\\Tools\\seven.exe", "exit 7");
    // The two accounts differ in the seventh parameter alone, TRUE for Locked and FALSE for Open,
    // and that is what makes Locked disabled.
    Run("Create User", {"Locked", "Locked", "", "pw", "FALSE", "FALSE", "TRUE", "", ""});
    Run("Create User", {"Open", "Open", "", "pw", "FALSE", "FALSE", "FALSE", "", ""});
    const struct {
        const char* user;
        const char* domain;
        const char* code;
    } cases[] = {
        {"nosuchacct", "", "-11"}, {"nosuchacct", ".", "-11"}, {"Locked", "", "-11"},
        {"Locked", "TARVEX-PC", "-11"}, {"Open", "", "7"}, {"Other", "DOM", "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "@" + c.domain);
        const size_t before = machine::Processes().size();
        Run("Run Program As", {"C:\\Tools\\seven.exe", "", "", "0", c.user, "pw", c.domain, "code", "TRUE", ""});
        EXPECT_EQ(GetVar("CODE"), c.code);
        // A refusal must leave the process list as it was; the other cases add exactly one entry.
        EXPECT_EQ(machine::Processes().size(), before + (std::string(c.code) == "-11" ? 0 : 1));
    }
}

// The failure comes before anything is started: CODE is -1 although waiting was asked for, the
// process list has not grown, and no .to file is left beside the missing path.
TEST_F(ProgramStatements, LightModeSetupThatCannotBePreparedStoresMinusOne) {
    const size_t before = machine::Processes().size();
    Run("Run Light Mode Setup", {"C:\\Light\\missing.tvx", "code", "", "TRUE"});
    EXPECT_EQ(GetVar("CODE"), "-1");
    EXPECT_EQ(machine::Processes().size(), before);
    EXPECT_FALSE(FileExists("C:\\Light\\missing.tvx.to"));
}

// While the built setup runs under the file's name, the original script waits beside it as
// light.exe.nox. FinishLightModeRuns puts it back if the setup ends within the bound; otherwise
// the move is left to the next restart as a pending operation.
TEST_F(ProgramStatements, LightModeSetupStillRunningAtTheEndKeepsItsFilesUntilTheRestart) {
    // The engine image the built setup starts from: a program that sleeps for as many seconds
    // as its parameter says, so the setup started without waiting ends at once or outlives
    // the bound of the end of the run.
    const fs::path sleeper = fs::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
    fs::create_directories(machine_.Host("C:\\Engine"));
    fs::copy_file(sleeper, machine_.Host("C:\\Engine\\setup.exe"));
    // The built setup is made from this program, so the copied sleep has to be in place first. The
    // path is global state and is emptied at the end of the test.
    win32::SetMainProgramPath("C:\\Engine\\setup.exe");
    fs::create_directories(machine_.Host("C:\\Light"));
    const std::string original = "the light-mode script";
    struct Case {
        const char* seconds;
        bool ends;
    } cases[] = {{"0", true}, {"60", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // Written anew for each case, since the statement replaces the file under this name.
        std::ofstream(machine_.Host("C:\\Light\\light.exe"), std::ios::trunc) << original;
        const size_t pendingBefore = machine::PendingOperations().size();
        // The third parameter reaches the setup as its command line, here the number of seconds to
        // sleep. The final FALSE means no waiting, so the statement returns while the setup may
        // still be running.
        Run("Run Light Mode Setup", {"C:\\Light\\light.exe", "code", c.seconds, "FALSE"});
        ASSERT_FALSE(machine::Processes().empty());
        // Taken right after the start, because the second case needs it to end the sleeping setup.
        const uint32_t pid = machine::Processes().back().pid;
        // The ending setup gets all the time it needs; the sleeping one a short bound.
        FinishLightModeRuns(std::chrono::milliseconds(c.ends ? 20000 : 300));
        const std::vector<machine::PendingOperation> pending = machine::PendingOperations();
        if (c.ends) {
            // Everything is as before the statement: the original is back under its name, the .nox
            // file is gone and no operation waits for a restart.
            EXPECT_EQ(ReadAll(machine_.Host("C:\\Light\\light.exe")), original);
            EXPECT_FALSE(fs::exists(machine_.Host("C:\\Light\\light.exe.nox")));
            EXPECT_EQ(pending.size(), pendingBefore);
        } else {
            // The built setup still runs under the file's name; the restart puts the original back.
            EXPECT_EQ(ReadAll(machine_.Host("C:\\Light\\light.exe.nox")), original);
            ASSERT_EQ(pending.size(), pendingBefore + 1);
            EXPECT_EQ(pending.back().source, "C:\\Light\\light.exe.nox");
            EXPECT_EQ(pending.back().target, "C:\\Light\\light.exe");
            // The setup would sleep on for the rest of its minute, so the test ends it and then
            // removes the .nox file, as no restart takes place here to do it.
            HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
            ASSERT_NE(process, nullptr);
            EXPECT_TRUE(TerminateProcess(process, 1));
            CloseHandle(process);
            fs::remove(machine_.Host("C:\\Light\\light.exe.nox"));
        }
    }
    win32::SetMainProgramPath("");
}

TEST_F(ProgramStatements, Extract7ZipCreatesTheTargetAndReportsFailures) {
    // The files to pack lie beside the machine's root, outside its drives, so the extracted copy
    // cannot be mistaken for the source.
    const fs::path source = machine_.root().parent_path() / "packed";
    fs::create_directories(source / "sub");
    std::ofstream(source / "sub" / "a.txt") << "alpha";
    fs::create_directories(machine_.Host("C:\\Media"));
    ASSERT_TRUE(zet::pack::PackFolder(source, machine_.Host("C:\\Media\\data.7z"), {}));
    // Neither C:\New nor C:\New\Deep exists yet, so the statement has to create both levels. The
    // sub folder from the archive is kept below the target.
    Run("Extract 7Zip Archive", {"C:\\Media\\data.7z", "C:\\New\\Deep", "r", "", "TRUE", "TRUE"});
    EXPECT_EQ(GetVar("R"), "SUCCESS");
    EXPECT_EQ(ReadAll(machine_.Host("C:\\New\\Deep\\sub\\a.txt")), "alpha");

    std::ofstream(machine_.Host("C:\\Media\\bad.7z")) << "not an archive";
    Run("Extract 7Zip Archive", {"C:\\Media\\bad.7z", "C:\\New\\Other", "r", "", "TRUE", "TRUE"});
    // The archive library's error text.
    EXPECT_NE(GetVar("R"), "SUCCESS");
    EXPECT_FALSE(GetVar("R").empty());
    // The target folder is created before the archive turns out to be unreadable, and it stays
    // after the failure.
    EXPECT_TRUE(DirectoryExists("C:\\New\\Other"));
}

// server.dll has the registration exports and records the calls in the registry; plain.dll loads
// but lacks them. A missing export and a missing file both store FALSE.
TEST_F(ProgramStatements, RegisterLibraryCallsTheExportOrStoresFalse) {
    fs::create_directories(machine_.Host("C:\\Lib"));
    fs::copy_file(TVX_REGMOD, machine_.Host("C:\\Lib\\server.dll"));
    fs::copy_file(TVX_TEST_PLUGIN, machine_.Host("C:\\Lib\\plain.dll"));
    Run("Register Library", {"C:\\Lib\\server.dll", "TRUE", "r"});
    EXPECT_EQ(GetVar("R"), "TRUE");
    Run("Register Library", {"C:\\Lib\\server.dll", "FALSE", "u"});
    EXPECT_EQ(GetVar("U"), "TRUE");
    DWORD error = 0;
    uint32_t calls = 0;
    // The count is 1 after one registration and one removal, so the second statement called a
    // different export and did not register again.
    EXPECT_TRUE(sys::RegReadDWord(HKEY_CLASSES_ROOT, "TvxRegMod", "Register", error, calls));
    EXPECT_EQ(calls, 1u);
    Run("Register Library", {"C:\\Lib\\plain.dll", "TRUE", "p"});
    EXPECT_EQ(GetVar("P"), "FALSE");
    Run("Register Library", {"C:\\Lib\\missing.dll", "TRUE", "m"});
    EXPECT_EQ(GetVar("M"), "FALSE");
    // None of the four statements, failed ones included, left the current folder changed.
    EXPECT_EQ(Current(), "C:\\");
}

}  // namespace
