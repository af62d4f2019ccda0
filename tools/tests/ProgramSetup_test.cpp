// Built setups that start programs, end with an exit code and register a restart, run
// silently as their own processes on a fresh machine. A statement's result reaches the test
// as the setup's exit code ("Terminate with Exit Code" with the result variable).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "BuildSetup.h"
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
using tvxtest::BuildSetup;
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
        EXPECT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / (name + ".tvs")).string(),
                                            (dir_ / name).string()}),
                  0);
        return (dir_ / name).string();
    }
    // Builds a setup of its own product (codes ending in `n`) to the host path `out`, with its
    // payload files (block 0000000A) in the data folder beside it; the setup's path.
    std::string BuildWithPayload(const fs::path& out, char n, const std::string& statements,
                                 const std::vector<std::string>& files) {
        std::string header = kHeader;
        header.replace(header.find("00000001}"), 9, std::string("0000000") + n + "}");
        header.replace(header.find("00000002}"), 9, std::string("0000001") + n + "}");
        fs::create_directories(out.parent_path());
        const fs::path payload = out.parent_path() / "data" / "OFFLINE" / "0000000A" / "0";
        fs::create_directories(payload);
        std::string headers = files.empty() ? "" : "[CommandHeaders]\n";
        for (size_t at = statements.find("Command = Install Files"); at != std::string::npos;
             at = statements.find("Command = Install Files", at + 1)) {
            // The Install Files statement's index: the statements before it.
            size_t index = 0;
            for (size_t k = statements.find("[Statement]"); k < at; k = statements.find("[Statement]", k + 1)) ++index;
            headers += "0000000A = " + std::to_string(index - 1) + "\n";
        }
        if (!files.empty()) headers += "[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n";
        for (const std::string& f : files) {
            std::ofstream(payload / f) << "the runtime's " << f;
            headers += "Line = OFFLINE\\0000000A\\0\\" + f + "\nLine =\n";
        }
        const fs::path script = out.string() + ".tvs";
        std::ofstream(script) << header << statements << headers;
        EXPECT_EQ(BuildSetup({"--support", (dir_ / "support").string(), script.string(), out.string()}), 0);
        return out.string();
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
        // Cancelled: -314 with ABORTONERROR false; with it true the run ends there, with the
        // cancel's exit code.
        {S("Set Variable", {"ABORTONERROR", "FALSE"}) + S("Set Variable", {"QELT_IsCancelled", "TRUE"}) +
             run("C:\\Tools\\four.exe", "TRUE"),
         -314 & 0xFF},
        {S("Set Variable", {"QELT_IsCancelled", "TRUE"}) + run("C:\\Tools\\four.exe", "TRUE"), 11},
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

    // Cancelled while the program starts: the run ends there, with the cancel's exit code, and
    // what it installed is gone.
    const size_t before = machine::Processes().size();
    EXPECT_EQ(RunSetup("cancelled", head + S("Set Variable", {"QELT_IsCancelled", "TRUE"}) + run +
                                        S("Create Folder", {"C:\\After"}) + ExitWith("5") + headers),
              11);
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
            EXPECT_NE(log.find("< " + text(c.error) + " C:\\Made"), std::string::npos) << log;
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
    ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "light.tvs").string(),
                                        (dir_ / "light").string()}),
              0);
    const fs::path folder = machine_.Host("C:\\Light");
    fs::create_directories(folder);
    ASSERT_EQ(BuildSetup({"--script-only", (dir_ / "light.tvs").string(), (folder / "light.exe").string()}),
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

// A program the setup ships runs wherever the setup puts it: installed from the payload, copied
// and moved by Copy/Move Local Files. The engine cache's copy of the setup is a program too:
// the command of the uninstall entry takes the product off.
TEST_F(ProgramSetup, ShippedProgramsRunAndTheCachedSetupUninstalls) {
    const fs::path payload = dir_ / "data" / "OFFLINE" / "0000000A" / "0" / "check.exe";
    fs::create_directories(payload.parent_path());
    std::ofstream(payload) << "#!/bin/sh\nexit 7\n";
    ::chmod(payload.c_str(), 0755);
    const std::string run = [] {
        std::string r;
        for (const char* at : {"C:\\App", "C:\\Copied", "D:\\Moved", "C:\\Renamed"})
            r += S("Run Program", {std::string(at) + "\\check.exe", "TRUE", "", "TRUE",
                                   std::string("R_") + (at + 3)});
        return r;
    }();
    machine::UpdateProfile([](machine::Profile& p) { p.drives['D'] = machine::kDriveFixed; });
    const auto copy = [](const char* from, const char* to, const char* copies) {
        return S("Copy/Move Local Files", {from, "check.exe", to, "", copies, ""});
    };
    // Copied; moved to another drive (a copy there); moved on the drive (a rename).
    const std::string setup =
        Build("shipped",
              S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) + S("Set Variable", {"NATIVE_ERROR", "ABORT"}) +
                  S("If", {"REMOVE", "4", "TRUE", "FALSE"}) + S("Apply Changes", {"", "RESULT", "FALSE", "TRUE"}) +
                  S("Terminate Install") + S("End") + S("Install Files", {"", "", "C:\\App"}) +
                  copy("C:\\App", "C:\\Copied", "TRUE") + copy("C:\\App", "C:\\Staged", "TRUE") +
                  copy("C:\\Staged", "D:\\Moved", "FALSE") + copy("C:\\App", "C:\\Staged2", "TRUE") +
                  copy("C:\\Staged2", "C:\\Renamed", "FALSE") + run +
                  S("Write to Text File", {"C:\\codes.txt", "$R_App$ $R_Copied$ $R_Moved$ $R_Renamed$", "FALSE"}) +
                  S("Apply Changes", {"", "RESULT", "TRUE", "FALSE"}) +
                  "[CommandHeaders]\n0000000A = 6\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n"
                  "Line = OFFLINE\\0000000A\\0\\check.exe\nLine =\n");
    ASSERT_EQ(RunProgram(setup, {"/s"}), 0);
    EXPECT_EQ(ReadFile(machine_.Host("C:\\codes.txt")), "7 7 7 7\r\n");
    for (const char* at :
         {"C:\\App\\check.exe", "C:\\Copied\\check.exe", "D:\\Moved\\check.exe", "C:\\Renamed\\check.exe"}) {
        struct stat st {};
        ASSERT_EQ(::stat(machine_.Host(at).c_str(), &st), 0) << at;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << at;
    }

    // The uninstall entry names the cached setup, which runs as it is.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Programs", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    char buffer[1024] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "UninstallString", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const std::string command = buffer;
    ASSERT_EQ(command.front(), '"') << command;
    const std::string cached = command.substr(1, command.find('"', 1) - 1);
    EXPECT_EQ(cached, "C:\\ProgramData\\{6B1C0C4E-0000-4000-8000-000000000002}\\shipped");
    EXPECT_NE(command.find("REMOVE=TRUE MODIFY=FALSE"), std::string::npos) << command;
    EXPECT_EQ(RunProgram(machine_.Host(cached).string(), {"/s", "REMOVE=TRUE", "MODIFY=FALSE"}), 0);
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\App\\check.exe")));
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\ProgramData\\{6B1C0C4E-0000-4000-8000-000000000002}")));
}

// A setup started from a host folder: EXEDIR is that folder with the host's separator, and Read
// from Text File reads there what Does File/Folder Exist finds.
TEST_F(ProgramSetup, AHostFolderSetupReadsTheFilesBesideIt) {
    std::ofstream(dir_ / "readme.txt") << "first line\r\nsecond line\r\n";
    const std::string setup =
        Build("reader", S("Does File/Folder Exist", {"FOUND", "$EXEDIR$readme.txt", "TRUE"}) +
                            S("Read from Text File", {"$EXEDIR$readme.txt", "LINE", "EOF"}) +
                            // Another spelling of the path (a backslash after the folder's "/") is
                            // another file to the statement: it opens the file again.
                            S("Read from Text File", {"$EXEDIR$\\readme.txt", "NEXT", "EOF2"}) +
                            S("Write to Text File", {"C:\\read.txt", "$FOUND$|$LINE$|$EOF$|$NEXT$|$EOF2$|$EXEDIR$",
                                                     "FALSE"}));
    ASSERT_EQ(RunProgram(setup, {"/s"}), 0);
    EXPECT_EQ(ReadFile(machine_.Host("C:\\read.txt")),
              "TRUE|first line|FALSE|first line|FALSE|" + dir_.string() + "/\r\n");
}

// The setup log's line of a registry write names the key written, in the setup's 32-bit view,
// and keeps the value name apart from the data.
TEST_F(ProgramSetup, TheLogNamesTheRegistryKeyWrittenAndTheValueApartFromItsData) {
    const std::string setup = Build(
        "logged", S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) +
                      S("Write Registry", {"0", "2", "SOFTWARE\\Log Tool", "InstallDir", "C:\\Program Files\\Log Tool",
                                           "TRUE", "FALSE"}) +
                      S("Write Registry", {"0", "1", "Software\\Log Tool", "", "default data", "TRUE", "FALSE"}) +
                      S("Write Registry", {"0", "2", "SOFTWARE\\Classes\\CLSID\\{1}", "", "x", "TRUE", "FALSE"}));
    ASSERT_EQ(RunProgram(setup, {"/s", "/l=C:\\setup.log"}), 0);
    std::string log;
    for (char c : ReadFile(machine_.Host("C:\\setup.log")))
        if (c != '\0') log += c;
    for (const char* line :
         {"< HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Log Tool : InstallDir = C:\\Program Files\\Log Tool >",
          "< HKEY_CURRENT_USER\\Software\\Log Tool : (Default) = default data >",
          "< HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1} : (Default) = x >"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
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

// A setup that has changed the machine runs the setup it ships and waits for it (the usual
// chain: a runtime, a driver package): the inner setup changes the machine under its parent's
// hold, installs its three files and registers, and both end with 0 at once. A run that names
// the holder without being its child still takes its turn.
TEST_F(ProgramSetup, ASetupRunsTheSetupItShips) {
    const std::vector<std::string> files = {"a.txt", "b.txt", "c.txt"};
    const std::string native = S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) + S("Set Variable", {"NATIVE_ERROR", "ABORT"});
    const std::string install = S("Install Files", {"", "", "C:\\Runtime", "FALSE", "FALSE", "FALSE", "FALSE", "",
                                                    "FALSE", "FALSE", "FALSE", "FALSE"});
    const std::string apply = S("Apply Changes", {"", "RESULT", "TRUE", "FALSE"});
    const std::string inner = BuildWithPayload(machine_.Host("C:\\Media\\Runtime\\setup.exe"), '3',
                                               native + install + apply, files);
    // The inner run waits 3 s at most for a hold that is not its parent's, and then ends with 11.
    const std::string outer = BuildWithPayload(
        dir_ / "chain" / "setup", '4',
        native + S("Write Registry", {"0", "2", "SOFTWARE\\Chain", "First", "x", "TRUE", "FALSE"}) +
            S("Run Program", {"C:\\Media\\Runtime\\setup.exe", "TRUE", "/s NATIVE_WAIT=3", "TRUE", "R"}) + apply +
            ExitWith("$R$"),
        {});
    std::string errors;
    EXPECT_EQ(RunProgram(outer, {"/s"}, errors), 0) << errors;
    for (const std::string& f : files)
        EXPECT_EQ(ReadFile(machine_.Host("C:\\Runtime\\" + f)), "the runtime's " + f) << f;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Chain", 0, KEY_READ, &key), ERROR_SUCCESS);
    if (key) RegCloseKey(key);
    // Both registered: each has its revision folder in the engine cache.
    for (const char* revision : {"{6B1C0C4E-0000-4000-8000-000000000013}", "{6B1C0C4E-0000-4000-8000-000000000014}"}) {
        bool found = false;
        for (const auto& e : fs::recursive_directory_iterator(machine_.root()))
            found |= e.path().filename() == revision;
        EXPECT_TRUE(found) << revision;
    }

    // Another process holds the machine; the inner setup names it as its holder, but it is no
    // child of that process: it waits its turn (here not at all) and changes nothing.
    fs::remove_all(machine_.Host("C:\\Runtime"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(machine_.root().c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::setenv("TARVEX_MACHINE_HOLDER", (std::to_string(holder) + ":" + machine_.root().native()).c_str(), 1);
    EXPECT_EQ(RunProgram(inner, {"/s", "NATIVE_WAIT=0"}, errors), 11);
    ::unsetenv("TARVEX_MACHINE_HOLDER");
    EXPECT_NE(errors.find("Another setup is changing this machine"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Runtime\\a.txt")));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// A run that waits for another setup's hold still hears its cancel: a signal ends the wait at
// once, with exit code 11, and the run has changed nothing.
TEST_F(ProgramSetup, ASignalEndsTheWaitForAnotherSetup) {
    const std::string setup = Build("waiter", S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) +
                                                  S("Create Folder", {"C:\\Waited"}) + ExitWith("0"));
    machine::GetProfile();  // the machine is made: its folder is there to be held
    const int held = ::open(machine_.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const pid_t pid = tvxtest::StartProgram(setup, {"/s", "/l=C:\\wait.log", "NATIVE_WAIT=120"});
    const auto waiting = [&] {
        std::string log;
        for (char ch : ReadFile(machine_.Host("C:\\wait.log")))
            if (ch) log += ch;
        return log.find("Another setup is changing this machine") != std::string::npos;
    };
    for (int i = 0; i < 1000 && !waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waiting());
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(held);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(30)) << "the wait heard no cancel";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Waited")));
}

// Reboot and Resume through the next start, from a drive and from a host folder: the setup
// installs its file and asks for the restart; `tvxmachine restart` runs it again (the restart
// holds the machine, and the resumed setup changes it under that hold), and the resumed setup
// goes on, registers and ends; the RunOnce value is gone.
TEST_F(ProgramSetup, RebootAndResumeResumesThroughTheNextStart) {
    const std::string body =
        S("Set Variable", {"NATIVE_ENGINE", "TRUE"}) + S("Set Variable", {"NATIVE_ERROR", "ABORT"}) +
        S("Set Variable", {"ALLUSERS", "TRUE"}) + S("Does File/Folder Exist", {"AGAIN", "C:\\Resume\\a.txt", "TRUE"}) +
        S("If", {"AGAIN", "0", "FALSE", ""}) +
        S("Install Files", {"", "", "C:\\Resume", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE", "FALSE",
                            "FALSE"}) +
        S("Reboot and Resume") + S("End") + S("Create Folder", {"C:\\Resumed"}) +
        S("Apply Changes", {"", "RESULT", "TRUE", "FALSE"}) + ExitWith("0");
    const struct {
        const char* where;
        fs::path setup;
        char n;
    } cases[] = {{"a drive", machine_.Host("C:\\Media\\Resume\\setup.exe"), '5'},
                 {"a host folder", dir_ / "resume" / "setup", '6'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        fs::remove_all(machine_.Host("C:\\Resume"));
        fs::remove_all(machine_.Host("C:\\Resumed"));
        const std::string setup = BuildWithPayload(c.setup, c.n, body, {"a.txt"});
        // The resumed run waits 3 s at most for a hold that is not its parent's, then ends with 11.
        std::string errors;
        ASSERT_EQ(RunProgram(setup, {"/s", "NATIVE_WAIT=3"}, errors), 0) << errors;
        EXPECT_EQ(ReadFile(machine_.Host("C:\\Resume\\a.txt")), "the runtime's a.txt");
        EXPECT_FALSE(fs::exists(machine_.Host("C:\\Resumed")));
        EXPECT_EQ(RunProgram(TVX_TVXMACHINE, {"restart"}, errors), 0) << errors;
        EXPECT_TRUE(fs::is_directory(machine_.Host("C:\\Resumed")));
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                                KEY_READ, &key),
                  ERROR_SUCCESS);
        char name[64];
        DWORD size = sizeof name;
        EXPECT_NE(RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS) << name;
        RegCloseKey(key);
        const std::string revision = std::string("{6B1C0C4E-0000-4000-8000-00000000001") + c.n + "}";
        bool registered = false;
        for (const auto& e : fs::recursive_directory_iterator(machine_.root()))
            registered |= e.path().filename() == revision;
        EXPECT_TRUE(registered);
    }
}

}  // namespace
