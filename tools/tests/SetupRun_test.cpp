// Builds setups with tvxbuild and runs them as their own processes on a fresh machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "BuildSetup.h"
#include "ProgramRun.h"
#include "machine/profile.h"
#include "machine/testing.h"
#include "script/StartupSystem.h"
#include "script/StubImage.h"
#include "system/SystemInfo.h"
#include "win32/files.h"
#include "win32/registry.h"

namespace fs = std::filesystem;

namespace {

const char* kListing =
    "[Setup]\n"
    "ProductCode = {6B1C0C4E-0000-4000-8000-000000000001}\n"
    "ProductTitle = Run Test\n"
    "Version = 1.0\n"
    "RevisionCode = {6B1C0C4E-0000-4000-8000-000000000002}\n"
    "DefaultLanguage = English\n"
    "[Statement]\n"
    "Command = Display Dialog\n"
    "Param = Welcome\n"
    "Param =\n"
    "Param =\n"
    "Param =\n"
    "Param =\n"
    "Param =\n"
    "[Statement]\n"
    "Command = Set Variable\n"
    "Param = PRICE\n"
    "Param = $\n";

using tvxtest::ReadFile;
using tvxtest::BuildSetup;
using tvxtest::RunProgram;

// The log as text, whether written as UTF-16LE or as ANSI.
std::string ReadLog(const fs::path& p) {
    std::string raw = ReadFile(p), text;
    for (char c : raw)
        if (c != '\0') text += c;
    return text;
}

class SetupRun : public machine::test::MachineTest {
protected:
    void SetUp() override {
        dir_ = machine_.root().parent_path() / "setups";
        fs::create_directories(dir_ / "support");
        std::ofstream(dir_ / "support" / "readme.txt") << "support file";
        tvxtest::WriteDialog(dir_ / "support", "Welcome");
        std::ofstream(dir_ / "setup.tvs") << kListing;
        temp_ = machine_.Host(tarvex::TempPath());
    }

    std::string Build(const std::string& name, bool withSupport = true) {
        std::vector<std::string> args;
        if (withSupport) args = {"--support", (dir_ / "support").string()};
        args.push_back((dir_ / "setup.tvs").string());
        args.push_back((dir_ / name).string());
        EXPECT_EQ(BuildSetup(args), 0);
        return (dir_ / name).string();
    }

    // A setup whose appended script is the given text (and a support archive beside it).
    std::string WithScript(const std::string& name, const std::string& script) {
        Build("donor");
        std::ofstream(dir_ / "script.bin", std::ios::binary) << script;
        const std::string setup = (dir_ / name).string();
        EXPECT_TRUE(tarvex::BuildLightModeSetup(TVX_TARVEX, (dir_ / "script.bin").string(), setup));
        fs::permissions(setup, fs::perms::owner_exec, fs::perm_options::add);
        fs::copy_file(dir_ / "donor.res", dir_ / (name + ".res"));
        return setup;
    }

    std::vector<std::string> TempEntries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(temp_, ec)) names.push_back(e.path().filename().string());
        return names;
    }

    fs::path LogHost(const char* winPath) const { return machine_.Host(winPath); }

    fs::path dir_, temp_;
};

const char* kFullLog =
    "<Corvana>\r\n    <SupportDir>\r\n    </SupportDir>\r\n  <SetupSplash>\r\n    <StubSize>\r\n    </StubSize>\r\n"
    "    <StubData>\r\n    </StubData>\r\n    <GlobalLists>\r\n    </GlobalLists>\r\n    <ExtractArchive>\r\n"
    "    </ExtractArchive>\r\n    <ResourcePath>\r\n    </ResourcePath>\r\n    <Dialogs>\r\n    </Dialogs>\r\n"
    "  </SetupSplash>\r\n  <RunScript>\r\n"
    "    <Variables>\r\n    </Variables>\r\n    <CompileScript>\r\n    </CompileScript>\r\n    <BootStrap>\r\n"
    "    </BootStrap>\r\n    <qelt>\r\n    </qelt>\r\n    <ExitScript>\r\n    </ExitScript>\r\n"
    "  </RunScript>\r\n  <Free>\r\n  </Free>\r\n  <CachedSupportDir>\r\n"
    "  </CachedSupportDir>\r\n</Corvana>\r\n";

}  // namespace

TEST_F(SetupRun, SilentRunCleansUpAfterItself) {
    const std::string setup = Build("setup");
    EXPECT_EQ(RunProgram(setup, {"/s", "/l=C:\\setup.log"}), 0);
    EXPECT_EQ(ReadLog(LogHost("C:\\setup.log")), kFullLog);
    // Support folder, script copy and message-file copy are all gone.
    EXPECT_EQ(TempEntries(), std::vector<std::string>{});
}

TEST_F(SetupRun, SwitchesOfTheCommandLine) {
    const std::string setup = Build("setup");
    struct Case { std::vector<std::string> args; const char* log; bool silent; };
    const Case cases[] = {
        {{"-qn", "/L=C:\\Logs\\Setup.TXT", "INSTALLDIR=C:\\A=B"}, "C:\\logs\\setup.txt", true},
        {{"/S", "/update", "/g=C:\\GPO", "/m=C:\\SFX", "/p=C:\\Data", "-l=C:\\second.log"}, "C:\\second.log", true},
        {{"/updatesetup", "URL=http://h/p=1", "/l=C:\\third.log"}, "C:\\third.log", false},
    };
    // A normal run without a display falls back to headless and says so.
    for (const char* v : {"TARVEX_UI", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(v);
    std::string normalLog = kFullLog;
    const std::string dialogs = "    <Dialogs>\r\n";
    normalLog.insert(normalLog.find(dialogs) + dialogs.size(),
                     "      The Qt user interface is not available; the dialogs run headless.\r\n");
    fs::create_directories(machine_.root() / "drive_c" / "Logs");
    for (const auto& c : cases) {
        EXPECT_EQ(RunProgram(setup, c.args), 0) << c.log;
        EXPECT_EQ(ReadLog(LogHost(c.log)), c.silent ? std::string(kFullLog) : normalLog) << c.log;
        EXPECT_EQ(TempEntries(), std::vector<std::string>{});
    }
}

TEST_F(SetupRun, ExitCodesOfFailedStartUps) {
    // No script appended: 13, the process ends at once and leaves its empty support folder.
    // Each failure is named in the setup log and on the error stream, silent or not.
    // The shown runs take the headless back end on purpose: without it, a machine with no
    // display adds the fallback note to the error stream.
    ::setenv("TARVEX_UI", "headless", 1);
    std::string errors;
    fs::copy_file(TVX_TARVEX, dir_ / "bare");
    EXPECT_EQ(RunProgram((dir_ / "bare").string(), {"/s", "/l=C:\\bare.log"}, errors), 13);
    EXPECT_EQ(errors, "tarvex: For internal use only\n");
    EXPECT_EQ(TempEntries(), std::vector<std::string>{"zet1"});
    EXPECT_EQ(ReadLog(LogHost("C:\\bare.log")),
              "<Corvana>\r\n    <SupportDir>\r\n    </SupportDir>\r\n  <SetupSplash>\r\n    <StubSize>\r\n"
              "    <ERROR>\r\n      < For internal use only >\r\n    </ERROR>\r\n");
    fs::remove_all(temp_ / "zet1");

    // No support archive beside the setup: 14, shown or silent.
    const std::string noRes = Build("nores", false);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"/s", "/l=C:\\nores.log"},
                                                 std::vector<std::string>{"/l=C:\\nores.log"}}) {
        EXPECT_EQ(RunProgram(noRes, args, errors), 14);
        EXPECT_EQ(errors, "tarvex: Setup resource not found\n");
        EXPECT_NE(ReadLog(LogHost("C:\\nores.log")).find("    <ERROR>\r\n      < Setup resource not found >\r\n"),
                  std::string::npos);
        fs::remove_all(temp_ / "zet1");
    }

    // A script cut short or with a number item that is no number: 11, with the clean-up.
    std::string compiled;
    {
        EXPECT_EQ(BuildSetup({"--script-only", (dir_ / "setup.tvs").string(), (dir_ / "script.txt").string()}), 0);
        compiled = ReadFile(dir_ / "script.txt");
    }
    const std::string cut = WithScript("cut", compiled.substr(0, compiled.size() / 2));
    EXPECT_EQ(RunProgram(cut, {"/s", "/l=C:\\cut.log"}, errors), 11);
    EXPECT_EQ(errors.rfind("tarvex: ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    const std::string log = ReadLog(LogHost("C:\\cut.log"));
    // After the failure the clean-up goes straight to the support folder.
    EXPECT_NE(log.find("    <GlobalLists>\r\n    <ERROR>\r\n      < "), std::string::npos) << log;
    EXPECT_NE(log.find(" >\r\n    </ERROR>\r\n  <CachedSupportDir>"), std::string::npos) << log;
    EXPECT_EQ(log.find("<Free>"), std::string::npos) << log;
    EXPECT_NE(log.find("</Corvana>"), std::string::npos);
    EXPECT_EQ(TempEntries(), std::vector<std::string>{});

    std::string garbage = compiled;
    garbage.replace(garbage.find("\r\n1\r\n"), 5, "\r\nONE\r\n");
    EXPECT_EQ(RunProgram(WithScript("garbage", garbage), {"/s"}), 11);
    EXPECT_EQ(TempEntries(), std::vector<std::string>{});
}

// The engine cache's revision folder is hidden, also when the run has just made it; the
// per-user work folder is made at start-up.
TEST_F(SetupRun, RevisionFolderIsHiddenAndTheWorkFolderMade) {
    std::ofstream(dir_ / "setup.tvs") << kListing
                                     << "[Statement]\nCommand = Set Variable\nParam = KEEP$QELT$QELT$TRUE\nParam = x\n";
    const std::string setup = Build("keep");
    // Without a state file yet the state goes to the all-users cache.
    const std::string revision = tarvex::sys::QuerySpecialFolder(35) + "{6B1C0C4E-0000-4000-8000-000000000002}";
    const std::string appData = tarvex::sys::QuerySpecialFolder(28);
    ASSERT_FALSE(appData.empty());
    EXPECT_EQ(GetFileAttributesA(revision.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(RunProgram(setup, {"/s"}), 0);
    const DWORD attributes = GetFileAttributesA(revision.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(fs::is_directory(machine_.Host(appData + "Velmora")));
}

TEST_F(SetupRun, CompatibilityValuesFollowTheWindowsVersion) {
    const std::string setup = Build("setup");
    const std::string persisted =
        "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted";
    struct Case { uint32_t major, minor; bool hostApp, persisted; };
    const Case cases[] = {{10, 0, true, false}, {6, 1, true, false}, {6, 0, false, true}, {5, 1, false, false}};
    for (const auto& c : cases) {
        RegDeleteKeyA(HKEY_CLASSES_ROOT, "Applications\\setup");
        RegDeleteKeyA(HKEY_CURRENT_USER, persisted.c_str());
        machine::UpdateProfile([&](machine::Profile& p) {
            p.major = c.major;
            p.minor = c.minor;
        });
        EXPECT_EQ(RunProgram(setup, {"/s"}), 0);
        HKEY key = nullptr;
        DWORD type = 0, data = 0, size = sizeof data;
        const bool hostApp = RegOpenKeyExA(HKEY_CLASSES_ROOT, "Applications\\setup", 0, KEY_READ, &key) == 0 &&
                             RegQueryValueExA(key, "IsHostApp", nullptr, &type, nullptr, nullptr) == 0 && type == REG_SZ;
        if (key) RegCloseKey(key);
        key = nullptr;
        const bool marked = RegOpenKeyExA(HKEY_CURRENT_USER, persisted.c_str(), 0, KEY_READ, &key) == 0 &&
                            RegQueryValueExA(key, setup.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) == 0 &&
                            type == REG_DWORD && data == 32;
        if (key) RegCloseKey(key);
        EXPECT_EQ(hostApp, c.hostApp) << c.major << "." << c.minor;
        EXPECT_EQ(marked, c.persisted) << c.major << "." << c.minor;
    }
}

namespace {

// A setup is written beside its name and takes the name once it is whole: a build over a setup
// that is running replaces it (writing into a running program is refused), and a build that
// fails leaves the setup that was there, with nothing of its own beside it.
TEST_F(SetupRun, ABuildReplacesARunningSetupAndAFailedOneLeavesTheSetupThere) {
    const fs::path setup = Build("setup");
    fs::copy_file("/bin/sleep", dir_ / "running", fs::copy_options::overwrite_existing);
    const pid_t running = tvxtest::StartProgram((dir_ / "running").string(), {"30"});
    std::string said;
    EXPECT_EQ(BuildSetup({(dir_ / "setup.tvs").string(), (dir_ / "running").string()}, &said), 0) << said;
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    EXPECT_EQ(ReadFile(dir_ / "running"), ReadFile(setup));
    const std::string before = ReadFile(setup);
    EXPECT_EQ(tvxbuild::Run({"--engine", (dir_ / "no engine").string(), (dir_ / "setup.tvs").string(), setup.string()}),
              1);
    EXPECT_EQ(ReadFile(setup), before);
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".tvx"), std::string::npos) << e.path();
    EXPECT_EQ(fs::status(setup).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

}  // namespace
