// Built setups that end processes and close windows of programs this test starts, begin and
// end restore points, register games and media center entries, and change the engine's own
// state, run silently as their own processes on a fresh machine; what they leave is read
// back from the machine's stores and files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BuiltSetup.h"
#include "ProgramRun.h"
#include "machine/games_store.h"
#include "machine/machine.h"
#include "machine/profile.h"
#include "machine/restore_store.h"
#include "machine/stores.h"
#include "machine/testing.h"
#include "win32/inifile.h"
#include "win32/process.h"
#include "win32/registry.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::ReadFile;
using tvxtest::RunProgram;

// Each test assembles a setup listing as text, starting from this head and appending statements,
// and hands it to Run, which must return 0 before anything is checked. Values cross back from the
// setup's process through Keep, which makes the setup write a variable into an INI file, and Kept,
// which the test then asks by key. Other effects are read from the machine's stores, so state a
// test needs, such as child programs, windows or profile changes, has to be in place before Run.
// NATIVE_ENGINE is set first, ahead of the statements a test adds.
const char* kHead =
    "[Setup]\n"
    "ProductCode = {7A1C0C4E-0000-4000-8000-0000000000B1}\n"
    "ProductTitle = Process Test\n"
    "Version = 1.0\n"
    "RevisionCode = {7A1C0C4E-0000-4000-8000-0000000000B2}\n"
    "DefaultLanguage = English\n"
    "[Statement]\nCommand = Set Variable\nParam = NATIVE_ENGINE\nParam = TRUE\n";

using tvxtest::Statement;

std::string SetVariable(const std::string& name, const std::string& value) {
    return Statement("Set Variable", {name, value});
}

// The variable's value, kept in C:\Out\r.ini under its own name.
std::string Keep(const std::string& name, const std::string& key = "") {
    // The value between dollar signs is expanded when the setup reaches this statement, so it is a
    // snapshot of that moment. Keeping one variable at several points needs a different key each
    // time: Keep("PRODUCTCODE", "P1") writes P1=$PRODUCTCODE$ and leaves an earlier P0 alone.
    return Statement("Edit INI File",
                     {"C:\\Out", "r.ini", "0", "R", key.empty() ? name : key, "$" + name + "$"});
}

// Fixture that owns the programs a test starts. StartChild records each one in children_, and
// TearDown ends whatever is left and closes the handles, also after a failed ASSERT has cut the
// test short.
class ProcessSetup : public tvxtest::BuiltSetupTest {
protected:
    void SetUp() override {
        BuiltSetupTest::SetUp();
        // The listings write r.ini and sel.dat here.
        fs::create_directories(machine_.Host("C:\\Out"));
    }
    void TearDown() override {
        for (auto& pi : children_) {
            // The result is ignored because the setup may already have ended this child; the wait
            // below then returns at once. Exit code 1 differs from the 0 that the setup is
            // expected to use.
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, INFINITE);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }

    // A program of this test that runs until it is ended (the setup or TearDown ends it),
    // started through the layer. It has no time of its own to end: on a busy machine building
    // and running the setup can take longer than any fixed time, and a program that ended by
    // itself would look as if the setup had ended it or closed its windows.
    PROCESS_INFORMATION StartChild(const std::string& winPath) {
        const fs::path host = machine_.Host(winPath);
        fs::create_directories(host.parent_path());
        // exec replaces the shell with sleep, so the started process is itself the one that runs
        // on, and ending it leaves no sleep behind.
        std::ofstream(host) << "#!/bin/sh\nexec sleep infinity\n";
        ::chmod(host.c_str(), 0755);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::string line = winPath;
        // With no application name the program is taken from the command line, which has to be a
        // writable buffer, hence the local copy. An unquoted path is split at spaces, so keep
        // winPath free of them.
        EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        // The returned copy shares its handles with this entry. Callers may wait on them but must
        // not close them, since TearDown does.
        children_.push_back(pi);
        return pi;
    }

    std::vector<PROCESS_INFORMATION> children_;
};

TEST_F(ProcessSetup, EndsProcessesAndClosesWindowsOfChildren) {
    const PROCESS_INFORMATION worker = StartChild("C:\\Tools\\Worker.exe");
    const PROCESS_INFORMATION viewer = StartChild("C:\\Tools\\Viewer.exe");
    for (int i = 0; i < 3; ++i) machine::AddWindow("TvxViewer", "Viewer " + std::to_string(i), viewer.dwProcessId);
    // Same process and a title that also begins with "Viewer", but another class, so this window
    // survives only if the setup selects by class.
    const uint32_t kept = machine::AddWindow("TvxOther", "Viewer notes", viewer.dwProcessId);

    std::string listing = kHead;
    // The lower-case name must still find Worker.exe.
    listing += Statement("Check Process", {"worker.exe", "C1"}) + Keep("C1");
    listing += Statement("Terminate Process", {"Worker.exe", "T1"}) + Keep("T1");
    listing += Statement("Check Process", {"Worker.exe", "C2"}) + Keep("C2");
    // No such program runs, yet the result expected below is TRUE: having nothing to end counts as
    // success.
    listing += Statement("Terminate Process", {"Nothing.exe", "T2"}) + Keep("T2");
    listing += Statement("Terminate Program", {"", "TvxViewer"});
    ASSERT_EQ(Run(listing), 0) << Log();

    EXPECT_EQ(Kept("C1"), "TRUE");
    EXPECT_EQ(Kept("T1"), "TRUE");
    EXPECT_EQ(Kept("C2"), "FALSE");
    EXPECT_EQ(Kept("T2"), "TRUE");
    // The setup saw the worker end; this process, its parent, learns of it when it has reaped it.
    ASSERT_EQ(WaitForSingleObject(worker.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(GetExitCodeProcess(worker.hProcess, &code));
    EXPECT_NE(code, STILL_ACTIVE);
    const auto record = machine::ProcessByPid(worker.dwProcessId);
    ASSERT_TRUE(record);
    // The 0 tells an ending by the setup from one by TearDown, which passes 1.
    EXPECT_EQ(record->exit_code, 0u) << "the setup ended it with exit code 0";
    ASSERT_TRUE(GetExitCodeProcess(viewer.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE) << "only its windows were closed";
    const auto windows = machine::StoredWindows();
    // Four windows went in; the three of class TvxViewer are gone.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].hwnd, kept);
}

TEST_F(ProcessSetup, RestorePointsWithTheClientLibrary) {
    std::string listing = kHead;
    listing += SetVariable("APP", "Demo");
    listing += Statement("System Restore", {"TRUE", "", "RP", "Installing $APP$", "1", "", ""}) + Keep("RP");
    // The number kept in RP by the first statement is handed back here to say which point to end.
    // The last parameter chooses between completing it (FALSE) and cancelling it (TRUE, as for
    // RP2).
    listing += Statement("System Restore", {"FALSE", "", "", "", "", "$RP$", "FALSE"});
    listing += Statement("System Restore", {"TRUE", "", "RP2", "Removed again", "2", "", ""}) + Keep("RP2");
    listing += Statement("System Restore", {"FALSE", "", "", "", "", "$RP2$", "TRUE"});
    ASSERT_EQ(Run(listing), 0) << Log();

    EXPECT_EQ(Kept("RP"), "301");
    EXPECT_EQ(Kept("RP2"), "302");
    const auto points = machine::RestorePoints();
    // Two points were begun, 301 and 302, but the cancelled 302 leaves no record.
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].sequence, 301);
    EXPECT_EQ(points[0].kind, 12u);
    EXPECT_EQ(points[0].description, "Installing Demo");
    EXPECT_TRUE(points[0].ended);
    EXPECT_FALSE(points[0].cancelled);
}

TEST_F(ProcessSetup, RestorePointsWithoutTheClientLibrary) {
    machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"srclient.dll!*"}; });
    // Status 0 stays out of the way, so the missing library entries alone must lead to
    // UNINSTALLED.
    machine::SetRestoreServiceStatus(0);
    std::string listing = kHead;
    listing += Statement("System Restore", {"TRUE", "", "RP", "Nothing", "0", "", ""}) + Keep("RP");
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Kept("RP"), "UNINSTALLED");
    EXPECT_TRUE(machine::RestorePoints().empty());

    // The library has to be back before the second run, so that the service status decides the
    // result. The same listing is used again and its Keep replaces the earlier RP value.
    machine::UpdateProfile([](machine::Profile& p) { p.missing_entries.clear(); });
    machine::SetRestoreServiceStatus(1058);
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Kept("RP"), "DISABLED");
    EXPECT_TRUE(machine::RestorePoints().empty());
}

TEST_F(ProcessSetup, GamesAndMediaCenter) {
    // Only One and Two get a definition file; Gone is left out on purpose for the third create
    // statement.
    for (const char* gdf : {"C:\\Games\\One\\one.gdf.dll", "C:\\Games\\Two\\two.gdf.dll"}) {
        fs::create_directories(machine_.Host(gdf).parent_path());
        std::ofstream(machine_.Host(gdf)) << "definition";
    }
    std::string listing = kHead;
    listing += SetVariable("ALLUSERS", "TRUE");
    // Backslashes are doubled in the listing itself, on top of the C++ escaping; the stored paths
    // checked below have single ones.
    listing += Statement("Create Games Explorer", {"C:\\\\Games\\\\One\\\\one.gdf.dll", "C:\\\\Games\\\\One"});
    listing += SetVariable("ALLUSERS", "FALSE");
    listing += Statement("Create Games Explorer", {"C:\\\\Games\\\\Two\\\\two.gdf.dll", "C:\\\\Games\\\\Two"});
    listing += Statement("Create Games Explorer", {"C:\\\\Games\\\\Gone\\\\gone.gdf.dll", "C:\\\\Games\\\\Gone"});
    listing += Statement("Delete Games Explorer", {"C:\\\\Games\\\\One\\\\one.gdf.dll"});
    listing += Statement("Set 64 Bit Mode", {"FALSE", "FALSE", "TRUE"});
    listing += Statement("Create Media Center", {"C:\\\\Apps\\\\tv.exe", "", "", "{TV-1}", "Television"});
    ASSERT_EQ(Run(listing), 0) << Log();

    const auto games = machine::Games();
    // One was added and deleted again, and Gone had no file to register, so Two remains. It was
    // added with ALLUSERS at FALSE, which gives the scope of 3.
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].definition_path, "C:\\Games\\Two\\two.gdf.dll");
    EXPECT_EQ(games[0].install_folder, "C:\\Games\\Two");
    EXPECT_EQ(games[0].scope, 3);

    HKEY key = nullptr;
    // The key is looked up in the 64-bit registry view, matching the mode the listing sets before
    // creating the entry.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Media Center\\Extensibility\\Categories\\"
                            "Start Menu\\{TV-1}",
                            0, KEY_READ | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    char run[64] = {};
    DWORD size = sizeof run, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Run", nullptr, &type, reinterpret_cast<BYTE*>(run), &size), ERROR_SUCCESS);
    EXPECT_STREQ(run, "C:\\Apps\\tv.exe");
    uint32_t stamp = 0;
    // The size is both input and output: the query for Run left its 15 bytes there (14 characters
    // and the terminator), so it must be set back to the 4 bytes of stamp.
    size = sizeof stamp;
    EXPECT_EQ(RegQueryValueExA(key, "TimeStamp", nullptr, &type, reinterpret_cast<BYTE*>(&stamp), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(stamp, 141509460u);
    RegCloseKey(key);
}

TEST_F(ProcessSetup, EngineStateStatements) {
    fs::create_directories(dir_ / "other");
    std::string listing = kHead;
    listing += Keep("PRODUCTCODE", "P0") + Keep("REVISIONCODE", "R0");
    // Nothing in this listing installs the product, so FALSE is expected.
    listing += Statement("Is MSI Setup Installed", {"$PRODUCTCODE$", "INST"}) + Keep("INST");
    // Without NEWINSTANCE nothing changes.
    listing += Statement("Transform Instance", {});
    listing += Keep("PRODUCTCODE", "P1");
    listing += SetVariable("NEWINSTANCE", "TRUE");
    listing += Statement("Transform Instance", {});
    listing += Keep("PRODUCTCODE", "P2") + Keep("REVISIONCODE", "R2");
    listing += Statement("Save Feature Selections", {"C:\\Out\\sel.dat"});
    // No statement writes none.dat. AFTER, set next, shows that a failed load does not stop the
    // setup.
    listing += Statement("Load Feature Selections", {"C:\\Out\\none.dat"});
    listing += SetVariable("AFTER", "yes") + Keep("AFTER");
    ASSERT_EQ(Run(listing), 0) << Log();

    EXPECT_EQ(Kept("INST"), "FALSE");
    EXPECT_EQ(Kept("P0"), "{7A1C0C4E-0000-4000-8000-0000000000B1}");
    EXPECT_EQ(Kept("P1"), Kept("P0"));
    const std::string p2 = Kept("P2"), r2 = Kept("R2");
    EXPECT_NE(p2, Kept("P0"));
    EXPECT_NE(r2, Kept("R0"));
    for (const std::string& code : {p2, r2}) {
        // 32 hex digits, 4 hyphens and 2 braces make 38 characters. The loop below also rules out
        // lower-case letters.
        ASSERT_EQ(code.size(), 38u) << code;
        EXPECT_EQ(code.front(), '{');
        EXPECT_EQ(code.back(), '}');
        for (char c : code) EXPECT_FALSE(c >= 'a' && c <= 'z') << code;
    }
    EXPECT_TRUE(fs::exists(machine_.Host("C:\\Out\\sel.dat")));
    EXPECT_EQ(Kept("AFTER"), "yes");
}

TEST_F(ProcessSetup, ProductInstalledByTheNativeEngine) {
    std::string listing = kHead;
    listing += Statement("Create Folder", {"C:\\Native\\Empty"});
    // The product counts as installed only once the changes are applied, so the query has to
    // follow this statement.
    listing += Statement("Apply Changes", {"Progress", "RESULT", "TRUE", "FALSE"});
    listing += Statement("Is MSI Setup Installed", {"$PRODUCTCODE$", "INST"}) + Keep("INST");
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_TRUE(fs::is_directory(machine_.Host("C:\\Native\\Empty")));
    EXPECT_EQ(Kept("INST"), "TRUE");

    // A later run of the same product finds it installed.
    listing = kHead;
    // A key of its own, so the INST value left by the first run cannot pass for this answer.
    listing += Statement("Is MSI Setup Installed", {"$PRODUCTCODE$", "AGAIN"}) + Keep("AGAIN");
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Kept("AGAIN"), "TRUE");
}

TEST_F(ProcessSetup, TransformInstanceBesideAPatchPackage) {
    // The file's presence beside the setup is enough, as its content is no real package. With it
    // there, Transform Instance must keep the product code even though NEWINSTANCE is TRUE, unlike
    // in EngineStateStatements.
    std::ofstream(dir_ / "setup.msp") << "patch";
    std::string listing = kHead;
    listing += SetVariable("NEWINSTANCE", "TRUE");
    listing += Statement("Transform Instance", {});
    listing += Keep("PRODUCTCODE", "P1");
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_EQ(Kept("P1"), "{7A1C0C4E-0000-4000-8000-0000000000B1}");
}

}  // namespace
