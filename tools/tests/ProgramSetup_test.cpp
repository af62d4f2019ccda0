// Built setups that start programs, end with an exit code and register a restart, run
// silently as their own processes on a fresh machine. A statement's result reaches the test
// as the setup's exit code ("Terminate with Exit Code" with the result variable).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "ProgramRun.h"
#include "machine/profile.h"
#include "machine/stores.h"
#include "machine/testing.h"
#include "win32/error.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "zet/pack.h"

namespace fs = std::filesystem;
using tvxtest::ReadFile;
using tvxtest::RunProgram;

namespace {

const char* kHeader =
    "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-000000000001}\nProductTitle = Programs\n"
    "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-000000000002}\nDefaultLanguage = English\n";

std::string S(const std::string& command, std::initializer_list<std::string> params = {}) {
    std::string s = "[Statement]\nCommand = " + command + "\n";
    for (const auto& p : params) s += "Param = " + p + "\n";
    return s;
}
std::string ExitWith(const std::string& value) { return S("Terminate with Exit Code", {value}); }
// Exit code 7 when the variable holds the text, else 8.
std::string ExitIf(const std::string& variable, const std::string& text) {
    return S("If", {variable, "0", text, ""}) + ExitWith("7") + S("End") + ExitWith("8");
}

class ProgramSetup : public machine::test::MachineTest {
protected:
    void SetUp() override {
        dir_ = machine_.root().parent_path() / "setups";
        fs::create_directories(dir_ / "support");
        std::ofstream(dir_ / "support" / "readme.txt") << "x";
        tvxtest::WriteDialog(dir_ / "support", "Welcome");
    }
    // Builds the statements into a setup; its path.
    std::string Build(const std::string& name, const std::string& statements) {
        std::ofstream(dir_ / (name + ".tvs")) << kHeader << statements;
        EXPECT_EQ(RunProgram(TVX_TVXBUILD, {"--support", (dir_ / "support").string(), (dir_ / (name + ".tvs")).string(),
                                            (dir_ / name).string()}),
                  0);
        return (dir_ / name).string();
    }
    int RunSetup(const std::string& name, const std::string& statements) {
        return RunProgram(Build(name, statements), {"/s"});
    }
    void Script(const std::string& winPath, const std::string& body) {
        const fs::path host = machine_.Host(winPath);
        fs::create_directories(host.parent_path());
        std::ofstream(host) << "#!/bin/sh\n" << body << "\n";
        ::chmod(host.c_str(), 0755);
    }

    fs::path dir_;
};

TEST_F(ProgramSetup, RunProgramResultsAndExitCodes) {
    Script("C:\\Tools\\four.exe", "exit 4");
    Script("C:\\Tools\\slow.exe", "sleep 1");
    const auto run = [](const std::string& program, const std::string& wait) {
        return S("Run Program", {program, "TRUE", "", wait, "R"}) + ExitWith("$R$");
    };
    struct Case {
        std::string statements;
        int code;
    };
    const Case cases[] = {
        {run("C:\\Tools\\four.exe", "TRUE"), 4},
        {run("C:\\Tools\\slow.exe", "FALSE"), 259 & 0xFF},
        {run("C:\\Tools\\missing.exe", "TRUE"), -1 & 0xFF},
        // Cancelled: -314 with ABORTONERROR false; with it true the run ends there.
        {S("Set Variable", {"ABORTONERROR", "FALSE"}) + S("Set Variable", {"QELT_IsCancelled", "TRUE"}) +
             run("C:\\Tools\\four.exe", "TRUE"),
         -314 & 0xFF},
        {S("Set Variable", {"QELT_IsCancelled", "TRUE"}) + run("C:\\Tools\\four.exe", "TRUE"), 0},
        {ExitWith("5"), 5},
        {ExitWith("abc"), 0},
    };
    int n = 0;
    for (const Case& c : cases) EXPECT_EQ(RunSetup("run" + std::to_string(n++), c.statements), c.code) << c.statements;
}

TEST_F(ProgramSetup, CancelledProgramStartRollsBackTheNativeInstall) {
    Script("C:\\Tools\\four.exe", "exit 4");
    const fs::path payload = dir_ / "data" / "OFFLINE" / "0000000A" / "0";
    fs::create_directories(payload);
    std::ofstream(payload / "a.txt") << "alpha";
    std::ofstream(payload / "b.txt") << "beta";
    const std::string install =
        S("Install Files", {"", "", "C:\\Native\\App", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE",
                            "FALSE", "FALSE"});
    const std::string headers =
        "[CommandHeaders]\n0000000A = 3\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n"
        "Line = OFFLINE\\0000000A\\0\\a.txt\nLine =\nLine = OFFLINE\\0000000A\\0\\b.txt\nLine =\n";
    const std::string head = S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) + S("Set Variable", {"ABORTONERROR", "TRUE"}) +
                             S("Create Folder", {"C:\\Native\\Made"}) + install;
    const std::string run = S("Run Program", {"C:\\Tools\\four.exe", "TRUE", "", "TRUE", "R"});

    // Not cancelled: the files stay.
    EXPECT_EQ(RunSetup("kept", head + run + ExitWith("$R$") + headers), 4);
    EXPECT_EQ(ReadFile(machine_.Host("C:\\Native\\App\\a.txt")), "alpha");
    fs::remove_all(machine_.Host("C:\\Native"));

    // Cancelled while the program starts: the run ends there and what it installed is gone.
    const size_t before = machine::Processes().size();
    EXPECT_EQ(RunSetup("cancelled", head + S("Set Variable", {"QELT_IsCancelled", "TRUE"}) + run +
                                        S("Create Folder", {"C:\\After"}) + ExitWith("5") + headers),
              0);
    EXPECT_EQ(machine::Processes().size(), before + 1) << "the program was started";
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Native\\App\\a.txt")));
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Native\\App\\b.txt")));
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Native\\Made")));
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\After")));
}

// The fault switch of the native engine: a spec it cannot read is refused on the error stream
// (and the run goes on unharmed); a fault it can read fails the folder's creation, and the
// error in the setup log is the injected one.
TEST_F(ProgramSetup, NativeFaultSwitchIsReadOrRefused) {
    const std::string setup = Build("fault", S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) +
                                                 S("Set Variable", {"NATIVE_ERROR", "ABORT"}) +
                                                 S("Create Folder", {"C:\\Made\\Deep"}));
    const auto text = [](DWORD code) {
        char buffer[512] = {};
        const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buffer, sizeof buffer, nullptr);
        std::string t(buffer, n);
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        return t;
    };
    struct Case {
        const char* spec;
        int code;
        DWORD error;  // 0: refused, the folder is made
    };
    for (const Case& c : {Case{"x", 0, 0}, Case{"0", 0, 0}, Case{"2.0", 0, 0}, Case{"1:32", 11, 32},
                          Case{"1.2:5", 11, 5}}) {
        SCOPED_TRACE(c.spec);
        fs::remove_all(machine_.Host("C:\\Made"));
        ::setenv("TARVEX_NATIVE_FAULT", c.spec, 1);
        std::string errors;
        EXPECT_EQ(RunProgram(setup, {"/s", "/l=C:\\fault.log"}, errors), c.code);
        ::unsetenv("TARVEX_NATIVE_FAULT");
        std::string log;
        for (char ch : ReadFile(machine_.Host("C:\\fault.log")))
            if (ch) log += ch;
        if (c.error == 0) {
            EXPECT_NE(errors.find(std::string("TARVEX_NATIVE_FAULT=") + c.spec + " refused"), std::string::npos)
                << errors;
            EXPECT_TRUE(fs::is_directory(machine_.Host("C:\\Made\\Deep")));
        } else {
            EXPECT_FALSE(fs::exists(machine_.Host("C:\\Made\\Deep")));
            EXPECT_NE(log.find("< " + text(c.error) + "\r"), std::string::npos) << log;
            EXPECT_EQ(log.find(text(ERROR_FILE_NOT_FOUND)), std::string::npos) << log;
            EXPECT_NE(errors.find("\"Create Folder\" ended the run"), std::string::npos) << errors;
        }
    }
}

TEST_F(ProgramSetup, RunProgramAsTheDesktopUserOnXpAndSeven) {
    Script("C:\\Tools\\six.exe", "exit 6");
    const std::string setup =
        Build("runas", S("Run Program As", {"C:\\Tools\\six.exe", "", "", "0", "$KFJW_PHI$", "", "", "R", "TRUE", ""}) +
                           ExitWith("$R$"));
    for (const uint32_t major : {5u, 6u}) {
        machine::UpdateProfile([&](machine::Profile& p) {
            p.major = major;
            p.minor = 1;
        });
        EXPECT_EQ(RunProgram(setup, {"/s"}), 6) << major;
        EXPECT_EQ(machine::Processes().back().image, "C:\\Tools\\six.exe");
    }
}

TEST_F(ProgramSetup, ExtractIntoAMissingFolder) {
    const fs::path source = dir_ / "packed";
    fs::create_directories(source);
    std::ofstream(source / "a.txt") << "alpha";
    fs::create_directories(machine_.Host("C:\\Media"));
    ASSERT_TRUE(zet::pack::PackFolder(source, machine_.Host("C:\\Media\\data.7z"), {}));
    EXPECT_EQ(RunSetup("extract", S("Extract 7Zip Archive", {"C:\\Media\\data.7z", "C:\\A\\B", "R", "", "TRUE", "TRUE"}) +
                                      ExitIf("R", "SUCCESS")),
              7);
    EXPECT_EQ(ReadFile(machine_.Host("C:\\A\\B\\a.txt")), "alpha");
}

TEST_F(ProgramSetup, LightModeSetupRunsAndGivesTheOriginalBack) {
    // The light-mode file is a compiled script without the engine, with its support archive.
    std::ofstream(dir_ / "light.tvs") << kHeader << ExitWith("9");
    ASSERT_EQ(RunProgram(TVX_TVXBUILD, {"--support", (dir_ / "support").string(), (dir_ / "light.tvs").string(),
                                        (dir_ / "light").string()}),
              0);
    const fs::path folder = machine_.Host("C:\\Light");
    fs::create_directories(folder);
    ASSERT_EQ(RunProgram(TVX_TVXBUILD, {"--script-only", (dir_ / "light.tvs").string(), (folder / "light.exe").string()}),
              0);
    fs::copy_file(dir_ / "light.res", folder / "light.res");
    const std::string original = ReadFile(folder / "light.exe");
    struct Case {
        const char* wait;
        int code;
    };
    for (const Case c : {Case{"TRUE", 9}, Case{"FALSE", 259 & 0xFF}}) {
        SCOPED_TRACE(c.wait);
        const size_t before = machine::Processes().size();
        EXPECT_EQ(RunSetup(std::string("outer") + c.wait,
                           S("Run Light Mode Setup", {"C:\\Light\\light.exe", "R", "/s", c.wait}) + ExitWith("$R$")),
                  c.code);
        ASSERT_EQ(machine::Processes().size(), before + 1);
        EXPECT_EQ(machine::Processes().back().exit_code, 9u);
        EXPECT_EQ(ReadFile(folder / "light.exe"), original);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"light.exe", "light.res"}));
    }
}

TEST_F(ProgramSetup, RebootAndResumeRegistersTheQuotedSetupAndNothingRestarts) {
    const std::string setup = Build("reboot", S("Set Variable", {"ALLUSERS", "TRUE"}) + S("Reboot and Resume") +
                                                  ExitWith("3"));
    EXPECT_EQ(RunProgram(setup, {"/s", "KEY=1"}), 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, KEY_READ,
                            &key),
              ERROR_SUCCESS);
    char buffer[1024] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "6B1C0C4E", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const std::string value = buffer;
    EXPECT_EQ(value.front(), '"');
    EXPECT_NE(value.find("reboot\" /s KEY=1"), std::string::npos) << value;
    const auto actions = machine::RecordedActions();
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), (std::pair<std::string, std::string>{"ExitWindowsEx", "2 0"}));
}

}  // namespace
