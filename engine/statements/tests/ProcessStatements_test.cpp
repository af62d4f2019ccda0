// The process, window, media center and engine-state statements run one at a time on a
// fresh machine: the processes they look for are children this test starts, the windows
// they close and the keys they write are read back from the machine's stores.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "StatementScript.h"
#include "machine/machine.h"
#include "machine/games_store.h"
#include "machine/profile.h"
#include "machine/restore_store.h"
#include "machine/stores.h"
#include "machine/testing.h"
#include "rtl/threads.h"
#include "script/CommandTable.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptServicesBridge.h"
#include "script/VariableManager.h"
#include "statements/ProcessStatements.h"
#include "system/GameUX.h"
#include "system/uSystemRestore.h"
#include "win32/desktop.h"
#include "win32/process.h"
#include "win32/registry.h"

using namespace tarvex;

namespace {

using TLines = std::vector<std::string>;

// Used on both sides of a test. The parameter lists hold a pointer to the loaded script's own
// blocks, so what a statement reads is what was last loaded there. The platform goes back to Win32
// because several tests change it and the registry statements choose their view by it.
void ResetState() {
    ClearAllVariables();
    LoadedScript().Clear();
    StatementParamLists() = {&LoadedScript().ParamBlocks};
    SetTargetPlatform("Win32");
}

// Each Run loads one statement and executes it in a fresh TScriptRun, while the variables, the
// target platform and the machine's stores keep what earlier statements of the same test left.
// That is how a later Run can use a value such as $RP$ which an earlier one stored.
class ProcessStatements : public machine::test::MachineTest {
protected:
    void SetUp() override {
        rtl::SetMainThread();
        InstallScriptServices();
        ResetEngineGlobals();
        // Set after ResetEngineGlobals, so that the reset cannot undo it.
        SilentMode = true;
        ResetState();
        // ResetState clears the variables, so APP has to be defined after it. The texts with $APP$
        // in these tests expand to Demo through this definition.
        DefineVar("APP", "Demo", "Test");
    }
    void TearDown() override {
        // The run is released before the script and the parameter lists it worked on are cleared.
        run_.reset();
        for (auto& pi : children_) {
            // A test may already have ended its child through the statement, so the result of this
            // call is ignored. The wait then returns at once, and for a child still alive it holds
            // the teardown until the process is really gone.
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, INFINITE);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        ResetState();
        // ResetState has just put the script's parameter list back, so the lists are emptied after
        // it and not before.
        StatementParamLists().clear();
    }

    // Loads one statement as the script and runs its handler.
    void Run(const std::string& command, const TLines& params) {
        // The script is not cleared between two Runs of a test, so the returned index, not a fixed
        // 0, says which statement to execute.
        const int32_t index = test::LoadStatement(command, params, "proc.tvs");
        run_ = test::NewRun("C:\\Setup\\setup.msi");
        test::RunStatement(*run_, index);
    }

    // A child program of this test, started through the layer so that the machine lists it.
    void StartChild(const std::string& winPath) {
        // The program has two names: the Windows path that the statements and the process list
        // use, and the host file behind it that is written here.
        const std::filesystem::path host = machine_.Host(winPath);
        std::filesystem::create_directories(host.parent_path());
        // With exec the shell becomes the sleep itself, so the started process is the one that
        // sleeps, and ending it leaves no second process behind. Thirty seconds is also the
        // longest a child lives if nobody ends it.
        std::ofstream(host) << "#!/bin/sh\nexec sleep 30\n";
        ::chmod(host.c_str(), 0755);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // CreateProcessA takes a writable command line, hence the copy. With no application name
        // given, the program is taken from the start of this line, which works unquoted because
        // the paths used here have no blanks.
        std::string line = winPath;
        ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        // Reached only after a successful start, so TearDown closes real handles.
        children_.push_back(pi);
    }

    std::unique_ptr<TScriptRun> run_;
    // Owned by the fixture and kept in the order of the starts, so children_[0] is the first child
    // of the test.
    std::vector<PROCESS_INFORMATION> children_;
};

// The child is started by its full path but looked up by its bare file name, once as worker.EXE,
// so the match ignores the folder and the case. The result variable is named in lower case in the
// script and read back in upper case.
TEST_F(ProcessStatements, CheckAndTerminateProcessOnAChild) {
    StartChild("C:\\Tools\\Worker.exe");
    Run("Check Process", {"worker.EXE", "running"});
    EXPECT_EQ(GetVar("RUNNING"), "TRUE");

    Run("Terminate Process", {"Worker.exe", "ended"});
    EXPECT_EQ(GetVar("ENDED"), "TRUE");
    // Starts at 1 so that the 0 has to come from the call. An exit code of 0 also tells the
    // statement's own ending apart from the teardown, which uses 1, and from a process still
    // running, which would give 259.
    DWORD code = 1;
    ASSERT_TRUE(GetExitCodeProcess(children_[0].hProcess, &code));
    EXPECT_EQ(code, 0u);
    Run("Check Process", {"Worker.exe", "running"});
    EXPECT_EQ(GetVar("RUNNING"), "FALSE");

    // Nothing of that name runs: the process counts as ended.
    Run("Terminate Process", {"$APP$.exe", "ended2"});
    EXPECT_EQ(GetVar("ENDED2"), "TRUE");
    // Without a result variable nothing is stored.
    Run("Terminate Process", {"Worker.exe", ""});
    EXPECT_FALSE(IsVarDefined(""));
}

// The same child and the same call as in the test above, but the answer is FALSE and the process
// lives on, as the second statement shows. Looking a process up still works on this platform.
TEST_F(ProcessStatements, TerminateProcessOnWindows9xReportsFalse) {
    StartChild("C:\\Tools\\Worker.exe");
    // Platform id 1 with version 4.10 is Windows 98. The child is started before the switch, so
    // its start does not depend on the old version.
    machine::UpdateProfile([](machine::Profile& p) {
        p.platform_id = 1;
        p.major = 4;
        p.minor = 10;
    });
    Run("Terminate Process", {"Worker.exe", "ended"});
    EXPECT_EQ(GetVar("ENDED"), "FALSE");
    Run("Check Process", {"Worker.exe", "running"});
    EXPECT_EQ(GetVar("RUNNING"), "TRUE");
}

// Thirteen windows belong to one process: one of class TvxOther and twelve of class TvxViewer, two
// more than a single statement closes. Ten closed out of thirteen leave three, namely two viewers
// and the other one.
TEST_F(ProcessStatements, TerminateProgramClosesUpToTenWindows) {
    StartChild("C:\\Tools\\Viewer.exe");
    const uint32_t owner = children_[0].dwProcessId;
    // Its title starts like those of the viewers, so the title search at the end has to match more
    // than the common "Viewer - " to find it. The handle is kept to recognise the window later.
    const uint32_t other = machine::AddWindow("TvxOther", "Viewer - c.txt", owner);
    for (int i = 0; i < 12; ++i) machine::AddWindow("TvxViewer", "Viewer - " + std::to_string(i), owner);

    // Both texts empty: nothing happens.
    Run("Terminate Program", {"", ""});
    EXPECT_EQ(machine::StoredWindows().size(), 13u);
    EXPECT_TRUE(machine::RecordedActions().empty());

    // Only a class text: one window of the class per call, ten calls.
    Run("Terminate Program", {"", "TvxViewer"});
    const auto left = machine::StoredWindows();
    ASSERT_EQ(left.size(), 3u);
    int viewers = 0;
    for (const auto& w : left) viewers += w.class_name == "TvxViewer";
    EXPECT_EQ(viewers, 2);
    const auto actions = machine::RecordedActions();
    // Two messages for each closed window, 10 x 2 = 20, the cancel before the close. The checks
    // below cut off the text up to the first blank and compare the message number and its two
    // parameters.
    ASSERT_EQ(actions.size(), 20u);
    EXPECT_EQ(actions[0].second.substr(actions[0].second.find(' ')), " 31 0 0");   // cancel mode
    EXPECT_EQ(actions[1].second.substr(actions[1].second.find(' ')), " 16 0 0");   // close

    // A title text (a path parameter, expanded) picks the one window.
    DefineVar("DOC", "c.txt", "Test");
    Run("Terminate Program", {"Viewer - $DOC$", ""});
    // Checks the one handle and not the number of windows left, since the two remaining viewers do
    // not matter here.
    for (const auto& w : machine::StoredWindows()) EXPECT_NE(w.hwnd, other);
}

// The three parameters stand for Win32, ia64 and x64 in that order, and a later TRUE overrides an
// earlier one: FALSE, TRUE, TRUE gives x64 and TRUE, TRUE, FALSE gives ia64. The word has to be
// exactly TRUE; "true", "True" and "1" count as not set and leave the platform alone.
TEST_F(ProcessStatements, Set64BitModeTakesTheLastTrueParameter) {
    struct Case {
        TLines params;
        const char* platform;  // "before": left as it was
    } cases[] = {
        {{"FALSE", "FALSE", "TRUE"}, "x64"},  {{"FALSE", "TRUE", "FALSE"}, "ia64"},
        {{"FALSE", "TRUE", "TRUE"}, "x64"},   {{"TRUE", "TRUE", "FALSE"}, "ia64"},
        {{"TRUE", "FALSE", "FALSE"}, "Win32"}, {{"true", "True", "1"}, "before"},
        {{"", "", ""}, "before"},
    };
    for (const auto& c : cases) {
        // A text that no parameter can produce, so an untouched platform is told apart from one
        // that was set to Win32 again.
        SetTargetPlatform("before");
        Run("Set 64 Bit Mode", c.params);
        EXPECT_EQ(GetTargetPlatform(), c.platform) << c.params[0] << "," << c.params[1] << "," << c.params[2];
    }
}

// An entry consists of two keys below HKEY_LOCAL_MACHINE, this one and the Start Menu one after
// it. Both end in the entry's id, which the statements receive as a parameter.
constexpr const char* kApps =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Media Center\\Extensibility\\Applications\\{APP-1}";
constexpr const char* kStart =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Media Center\\Extensibility\\Categories\\Start Menu\\{APP-1}";

// A value of HKEY_LOCAL_MACHINE read in the given view; type 0 when it does not exist.
std::string ReadValue(const char* key, const char* name, REGSAM view, DWORD& type) {
    type = 0;
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, &k) != ERROR_SUCCESS) return {};
    // Filled with zeros, so a text stored without its closing zero still ends properly when it is
    // turned into a string.
    BYTE data[512] = {};
    DWORD size = sizeof data;
    // The type may have been set even though the call failed, for instance when the value is
    // longer than the 512 bytes, so it is put back to 0 to keep the promise above.
    if (RegQueryValueExA(k, name, nullptr, &type, data, &size) != ERROR_SUCCESS) type = 0;
    RegCloseKey(k);
    // Numbers come back as decimal text, so the tests compare them in the same way as strings.
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<uint32_t*>(data));
    return type ? std::string(reinterpret_cast<char*>(data)) : std::string();
}

// A key that cannot be opened counts as missing, whatever the reason.
bool KeyExists(const char* key, REGSAM view) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// The same id is registered once for x64 and once for Win32. The two entries live in separate
// registry views, and each statement touches just the view of the current target platform, on
// deleting as well as on creating.
TEST_F(ProcessStatements, MediaCenterKeysInTheTargetView) {
    SetTargetPlatform("x64");
    // The literal puts two backslashes per separator into the script. The stored Run value has
    // one, so the statement normalizes the path besides expanding $APP$.
    Run("Create Media Center", {"C:\\\\Apps\\\\$APP$.exe", "", "", "{APP-1}", "$APP$ Center"});
    DWORD type = 0;
    EXPECT_EQ(ReadValue(kApps, "Title", KEY_WOW64_64KEY, type), "Demo Center");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(ReadValue(kStart, "AppId", KEY_WOW64_64KEY, type), "{APP-1}");
    EXPECT_EQ(ReadValue(kStart, "Title", KEY_WOW64_64KEY, type), "Demo Center");
    EXPECT_EQ(ReadValue(kStart, "Run", KEY_WOW64_64KEY, type), "C:\\Apps\\Demo.exe");
    // The stamp is a fixed number and does not follow the clock.
    EXPECT_EQ(ReadValue(kStart, "TimeStamp", KEY_WOW64_64KEY, type), "141509460");
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // An empty parameter leaves the value out altogether instead of storing an empty text; type 0
    // is how ReadValue reports that.
    ReadValue(kStart, "Context", KEY_WOW64_64KEY, type);
    EXPECT_EQ(type, 0u) << "no context given, none written";
    ReadValue(kStart, "ImageUrl", KEY_WOW64_64KEY, type);
    EXPECT_EQ(type, 0u);
    EXPECT_FALSE(KeyExists(kApps, KEY_WOW64_32KEY)) << "not in the 32-bit view";

    SetTargetPlatform("Win32");
    Run("Create Media Center", {"C:\\\\Apps\\\\a.exe", "ctx $APP$", "C:\\\\Apps\\\\a.png", "{APP-1}", "Thirty-two"});
    EXPECT_EQ(ReadValue(kStart, "Context", KEY_WOW64_32KEY, type), "ctx Demo");
    EXPECT_EQ(ReadValue(kStart, "ImageUrl", KEY_WOW64_32KEY, type), "C:\\Apps\\a.png");
    EXPECT_EQ(ReadValue(kApps, "Title", KEY_WOW64_64KEY, type), "Demo Center") << "the 64-bit entry stays";

    // With the target still Win32, the 64-bit keys have to survive this deletion. They go after
    // the switch to x64 below.
    Run("Delete Media Center", {"{APP-1}"});
    EXPECT_FALSE(KeyExists(kStart, KEY_WOW64_32KEY));
    EXPECT_FALSE(KeyExists(kApps, KEY_WOW64_32KEY));
    EXPECT_TRUE(KeyExists(kApps, KEY_WOW64_64KEY));
    SetTargetPlatform("x64");
    Run("Delete Media Center", {"{APP-1}"});
    EXPECT_FALSE(KeyExists(kStart, KEY_WOW64_64KEY));
    EXPECT_FALSE(KeyExists(kApps, KEY_WOW64_64KEY));
    // Deleting what is not there does nothing.
    Run("Delete Media Center", {"{APP-1}"});
}

// A well-formed product code that is not installed gives a stored FALSE, not an undefined
// variable.
TEST_F(ProcessStatements, IsMsiSetupInstalledForAnUnknownProduct) {
    Run("Is MSI Setup Installed", {"{00000000-0000-0000-0000-00000000AAAA}", "installed"});
    EXPECT_EQ(GetVar("INSTALLED"), "FALSE");
}

// As used here, the first parameter chooses between beginning (TRUE) and ending (FALSE). Beginning
// takes the result variable, the description and the kind in third to fifth place; ending takes
// the point's number in sixth place and in seventh whether the point is also removed.
TEST_F(ProcessStatements, RestorePointsBeginAndEndInTheStore) {
    sys::LoadRestoreApi();
    DefineVar("DESC", std::string(100, 'd'), "Test");
    Run("System Restore", {"TRUE", "", "rp", "$DESC$", "1", "", ""});
    const std::string first = GetVar("RP");
    // A fresh machine numbers its points from 301, and the later ones in this test become 302 and
    // 303.
    ASSERT_EQ(first, "301");
    auto point = machine::FindRestorePoint(301);
    ASSERT_TRUE(point);
    // The kind in the script is not the stored one: 1 in the script becomes 12 here, as
    // RestorePointKind translates it.
    EXPECT_EQ(point->kind, 12u) << "settings change";
    EXPECT_EQ(point->event_type, 102u) << "a nested change on Windows NT";
    EXPECT_EQ(point->description, std::string(64, 'd')) << "cut to 64 characters";
    EXPECT_FALSE(point->ended);

    // End with no number: nothing happens.
    Run("System Restore", {"FALSE", "", "", "", "", "", "TRUE"});
    EXPECT_FALSE(machine::FindRestorePoint(301)->ended);
    Run("System Restore", {"FALSE", "", "", "", "", "$RP$", "FALSE"});
    point = machine::FindRestorePoint(301);
    ASSERT_TRUE(point);
    EXPECT_TRUE(point->ended);
    EXPECT_FALSE(point->cancelled);

    // A second point, ended and removed; kind 3 is a driver install, another number an application install.
    Run("System Restore", {"TRUE", "", "rp", "Driver", "3", "", ""});
    EXPECT_EQ(GetVar("RP"), "302");
    Run("System Restore", {"TRUE", "", "rp3", "Other", "7", "", ""});
    EXPECT_EQ(machine::FindRestorePoint(303)->kind, 0u);
    EXPECT_EQ(machine::FindRestorePoint(302)->kind, 10u);
    Run("System Restore", {"FALSE", "", "", "", "", "302", "TRUE"});
    EXPECT_FALSE(machine::FindRestorePoint(302));
    // Of the three points, 301 was just ended and 303 is still open, so two remain once 302 is
    // removed.
    EXPECT_EQ(machine::RestorePoints().size(), 2u);
    sys::FreeRestoreApi();
}

// When the service refuses a start, the result variable receives a word in place of the number. A
// status without a word of its own, such as 42, gives UNKNOWN.
TEST_F(ProcessStatements, RestoreServiceStatusWords) {
    sys::LoadRestoreApi();
    const std::pair<uint32_t, const char*> cases[] = {{10, "SAFEMODE"},  {13, "SEQUENCE"}, {80, "FILERENAME"},
                                                      {112, "DISKFULL"}, {1058, "DISABLED"}, {1359, "INTERNAL"},
                                                      {1460, "TIMEOUT"}, {42, "UNKNOWN"}};
    for (const auto& [status, word] : cases) {
        machine::SetRestoreServiceStatus(status);
        Run("System Restore", {"TRUE", "", "rp", "Blocked", "0", "", ""});
        EXPECT_EQ(GetVar("RP"), word) << status;
    }
    // None of the eight refused starts left a point behind.
    EXPECT_TRUE(machine::RestorePoints().empty());
    // Ending a point the service does not know leaves the status for the next start.
    machine::SetRestoreServiceStatus(0);
    EXPECT_FALSE(sys::EndRestorePoint(999, false));
    EXPECT_EQ(sys::RestoreStatusText(), "SEQUENCE");
    // The leftover SEQUENCE does not spoil the next start. Its number is 301, the first one, so
    // the refused starts used up no numbers either.
    Run("System Restore", {"TRUE", "", "rp", "Fine", "0", "", ""});
    EXPECT_EQ(GetVar("RP"), "301");
    sys::FreeRestoreApi();
}

// Three lengths around the limit of 64: 5 characters and exactly 64 are stored whole, and 64 + 16
// = 80 characters lose the last 16.
TEST_F(ProcessStatements, RestorePointDescriptionIsCutToItsFieldAndEnds) {
    sys::LoadRestoreApi();
    const std::string exact(64, 'x');
    struct Case {
        std::string description, stored;
    } cases[] = {{"Short", "Short"}, {exact, exact}, {exact + "overflowing tail", exact}};
    for (const Case& c : cases) {
        Run("System Restore", {"TRUE", "", "rp", c.description, "0", "", ""});
        // stoll throws if RP holds a status word instead of a number, so a refused start ends the
        // test here.
        const auto point = machine::FindRestorePoint(std::stoll(GetVar("RP")));
        ASSERT_TRUE(point) << GetVar("RP");
        EXPECT_EQ(point->description, c.stored);
    }
    sys::FreeRestoreApi();
}

// One missing entry point is as bad as a missing library: in both cases the start stores
// UNINSTALLED, the direct calls answer 0x7FFFFFFF, and ending a point passes without effect.
TEST_F(ProcessStatements, RestoreWithoutTheClientLibraryIsUninstalled) {
    for (const char* missing : {"srclient.dll!*", "srclient.dll!SRRemoveRestorePoint"}) {
        machine::UpdateProfile([&](machine::Profile& p) { p.missing_entries = {missing}; });
        // Loaded again after each change of the profile, so that this load meets the missing
        // entries.
        sys::LoadRestoreApi();
        Run("System Restore", {"TRUE", "", "rp", "Nothing", "0", "", ""});
        EXPECT_EQ(GetVar("RP"), "UNINSTALLED") << missing;
        EXPECT_EQ(sys::BeginRestorePoint("x", 0), 0x7FFFFFFF);
        EXPECT_EQ(sys::DeleteRestorePoint(301), 0x7FFFFFFFu);
        Run("System Restore", {"FALSE", "", "", "", "", "301", "TRUE"});
        EXPECT_TRUE(machine::RestorePoints().empty());
    }
    sys::FreeRestoreApi();
}

TEST_F(ProcessStatements, GamesExplorerWritesItsLibraryOnceAndRegisters) {
    // The path of the written library is remembered across statements, so it is forgotten at both
    // ends of the test. Otherwise a path from another test would stop this one from writing its
    // own copy.
    sys::ResetGameExplorerHelper();
    const std::filesystem::path support = machine_.Host("C:\\Temp\\sup1");
    std::filesystem::create_directories(support);
    // The folder is given with its closing backslash; the helper's path below is this text
    // followed directly by the file name.
    SupportFolderPath = "C:\\Temp\\sup1\\";
    const std::filesystem::path gdf = machine_.Host("C:\\Games\\Demo\\demo.gdf.dll");
    std::filesystem::create_directories(gdf.parent_path());
    std::ofstream(gdf) << "definition";

    // Lower case is enough here, since the scope comes out as 2, all users. Set 64 Bit Mode, by
    // contrast, insists on upper case.
    DefineVar("ALLUSERS", "true", "Test");
    Run("Create Games Explorer", {"C:\\\\Games\\\\$APP$\\\\demo.gdf.dll", "C:\\\\Games\\\\$APP$"});
    const std::filesystem::path library = support / "gameux.dll";
    ASSERT_TRUE(std::filesystem::exists(library));
    EXPECT_EQ(sys::GameExplorerHelperPath(), "C:\\Temp\\sup1\\gameux.dll");
    // The lookup ignores case, while the two paths checked next keep the spelling the statement
    // was given.
    auto game = machine::FindGame("c:\\games\\demo\\DEMO.GDF.DLL");
    ASSERT_TRUE(game);
    EXPECT_EQ(game->definition_path, "C:\\Games\\Demo\\demo.gdf.dll");
    EXPECT_EQ(game->install_folder, "C:\\Games\\Demo");
    EXPECT_EQ(game->scope, 2) << "all users";

    // The second statement of the run leaves the written library as it is.
    std::ofstream(library, std::ios::binary | std::ios::app) << "MARK";
    const auto size = std::filesystem::file_size(library);
    SetVar("ALLUSERS", "FALSE", "Test");
    Run("Create Games Explorer", {"C:\\\\Games\\\\Demo\\\\demo.gdf.dll", "C:\\\\Games\\\\Other"});
    EXPECT_EQ(std::filesystem::file_size(library), size);
    game = machine::FindGame("C:\\Games\\Demo\\demo.gdf.dll");
    ASSERT_TRUE(game);
    EXPECT_EQ(game->install_folder, "C:\\Games\\Other");
    EXPECT_EQ(game->scope, 3) << "the current user";
    // The definition path identifies a game, so registering it a second time replaced the folder
    // and the scope and added no entry.
    EXPECT_EQ(machine::Games().size(), 1u);

    // A definition file that is not there registers nothing.
    EXPECT_NE(sys::RegisterGameWithExplorer("C:\\Games\\none.dll", "C:\\Games", 2), 0);
    EXPECT_EQ(machine::Games().size(), 1u);

    Run("Delete Games Explorer", {"C:\\\\Games\\\\Demo\\\\demo.gdf.dll"});
    EXPECT_TRUE(machine::Games().empty());
    // The game is already gone, so the direct call reports a failure with a code other than 0.
    EXPECT_NE(sys::UnregisterGameFromExplorer("C:\\Games\\Demo\\demo.gdf.dll"), 0);
    sys::ResetGameExplorerHelper();
}

// Two ways to the same code: no library was written yet, or the written one cannot be loaded.
// Neither throws.
TEST_F(ProcessStatements, GamesExplorerWithoutItsLibrary) {
    sys::ResetGameExplorerHelper();
    EXPECT_EQ(sys::RegisterGameWithExplorer("C:\\g.dll", "C:\\", 2), sys::kGameExplorerUnavailable);
    // A library that does not load.
    SupportFolderPath = "C:\\Temp\\sup2\\";
    std::filesystem::create_directories(machine_.Host("C:\\Temp\\sup2"));
    // TRUE means that this call wrote the library. The second call finds it done and answers
    // FALSE, which is not an error.
    ASSERT_TRUE(sys::ExtractGameExplorerHelper(SupportFolderPath));
    EXPECT_FALSE(sys::ExtractGameExplorerHelper(SupportFolderPath));
    std::ofstream(machine_.Host("C:\\Temp\\sup2\\gameux.dll"), std::ios::trunc) << "not a library";
    EXPECT_EQ(sys::UnregisterGameFromExplorer("C:\\g.dll"), sys::kGameExplorerUnavailable);
    sys::ResetGameExplorerHelper();
}

// Only 1, 2 and 3 have a kind other than 0. Other numbers, an empty text and a text that is no
// number fall back to 0 without an error.
TEST_F(ProcessStatements, RestorePointKindsOfTheScript) {
    const std::pair<const char*, uint32_t> cases[] = {{"0", 0}, {"1", 12}, {"2", 1}, {"3", 10}, {"4", 0},
                                                      {"", 0},  {"x", 0}, {"-1", 0}};
    for (const auto& [text, kind] : cases) EXPECT_EQ(RestorePointKind(text), kind) << text;
}

}  // namespace
