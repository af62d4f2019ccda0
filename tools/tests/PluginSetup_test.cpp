// Built setups that call plug-ins from their support folder: the example plug-in and the
// tests' plug-in, a command written in other letter case, the variable set taken back, a
// missing library or an empty result ending the run, and a plug-in that stops reporting after
// a cancel, given up by its watchdog.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "BuildSetup.h"
#include "ProgramRun.h"
#include "machine/testing.h"
#include "win32/registry.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::ReadFile;
using tvxtest::BuildSetup;
using tvxtest::RunProgram;

std::string S(const std::string& command, std::initializer_list<std::string> params = {}) {
    std::string s = "[Statement]\nCommand = " + command + "\n";
    for (const auto& p : params) s += "Param = " + p + "\n";
    for (size_t n = params.size(); n < 4; ++n) s += "Param =\n";
    return s;
}

const char* kHeader =
    "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-0000000000D1}\nProductTitle = Plugged\n"
    "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-0000000000D2}\nDefaultLanguage = English\n"
    "[PluginCommands]\nLine = Greet\nLine = Test Plugin\n";

// Writes the values to C:\out\result.txt.
std::string WriteResult(const std::string& line) {
    return S("Write to Text File", {"C:\\out\\result.txt", line, "FALSE"});
}

class PluginSetup : public machine::test::MachineTest {
protected:
    void SetUp() override {
        dir_ = machine_.root().parent_path() / "setups";
        fs::create_directories(dir_ / "support");
        fs::copy_file(TVX_EXAMPLE_PLUGIN, dir_ / "support" / "libexample.so");
        fs::copy_file(TVX_TEST_PLUGIN, dir_ / "support" / "libtestplugin.so");
        fs::create_directories(machine_.Host("C:\\out"));
    }

    // Builds the setup and runs it; returns its exit status and what it wrote.
    int Run(const std::string& statements, const std::vector<std::string>& args, std::string& written) {
        const std::string name = "plugged" + std::to_string(++n_);
        std::ofstream(dir_ / (name + ".tvs")) << kHeader << statements;
        EXPECT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / (name + ".tvs")).string(),
                                            (dir_ / name).string()}),
                  0);
        const fs::path result = machine_.Host("C:\\out\\result.txt");
        fs::remove(result);
        const int status = RunProgram((dir_ / name).string(), args);
        written = ReadFile(result);
        return status;
    }

    fs::path dir_;
    int n_ = 0;
};

}  // namespace

TEST_F(PluginSetup, VariablesGoThroughPluginsAndComeBack) {
    std::string written;
    const std::string statements = S("Set Variable", {"TEXT", "a, \"b\""}) + S("Set Variable", {"DROPME", "keep-me"}) +
                                   S("GREET", {"World", "plugins\\example.dll"}) +
                                   S("test plugin", {"drop:DROPME", "testplugin.dll"}) +
                                   WriteResult("$EXAMPLE_GREETING$|$TEXT$|$DROPME$");
    ASSERT_EQ(Run(statements, {"/s"}, written), 0);
    EXPECT_EQ(written.substr(0, 20), "Hello, World|a, \"b\"|");
    EXPECT_EQ(written.find("keep-me"), std::string::npos) << written;
}

TEST_F(PluginSetup, MissingLibraryOrEmptyResultEndsTheRun) {
    struct Case {
        std::string statement;
        int status;
        const char* written;
    } const cases[] = {
        {S("Greet", {"x", "absent.dll"}), 11, ""},
        {S("Test Plugin", {"empty", "testplugin.dll"}), 11, ""},
        {S("Set Variable", {"ABORTONERROR", "FALSE"}) + S("Greet", {"x", "absent.dll"}), 0, "after"},
    };
    for (const Case& c : cases) {
        std::string written;
        EXPECT_EQ(Run(c.statement + WriteResult("after"), {"/s"}, written), c.status) << c.statement;
        EXPECT_EQ(written.substr(0, 5), c.written) << c.statement;
    }
}

TEST_F(PluginSetup, PluginThatStopsReportingIsGivenUpAfterTheCancel) {
    // A cancel stands before the call; the plug-in never reports. A page shown without
    // waiting refreshes itself every second, which steps the wait; the watchdog gives the
    // plug-in up 5 seconds after the first step that saw the cancel, and nothing it might
    // return is imported (it would set STALL_ENDED after 60 seconds).
    tvxtest::WriteDialog(dir_ / "support", "Progress");
    std::string written;
    ::setenv("TARVEX_UI", "headless", 1);
    const int status = Run(S("Set Variable", {"ABORTONERROR", "FALSE"}) + S("Set Variable", {"MARK", "before"}) +
                               S("Display Dialog", {"Progress", "SHOWN", "FALSE"}) +
                               S("Set Variable", {"ABORT", "TRUE"}) + S("Test Plugin", {"stall", "testplugin.dll"}) +
                               WriteResult("$MARK$|$ABORTEDONERROR$|$STALL_ENDED$"),
                           {}, written);
    ::unsetenv("TARVEX_UI");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(written.substr(0, 12), "before|TRUE|");
    EXPECT_EQ(written.find("TRUE|TRUE"), std::string::npos) << written;
}

// A silent run cancelled by a signal while a plug-in never calls back: the wait hears the
// cancel, the plug-in's watchdog gives it up five seconds later, and the run ends as the
// cancel's, its value taken back.
TEST_F(PluginSetup, ASignalEndsASilentRunWhosePluginNeverCallsBack) {
    const fs::path mark = dir_ / "stalling";
    ::setenv("TVX_TEST_PLUGIN_STALLING", mark.c_str(), 1);
    const std::string name = "stalled";
    std::ofstream(dir_ / (name + ".tvs"))
        << kHeader << S("Set Variable", {"NATIVE_ENGINE", "TRUE"})
        << S("Write Registry", {"0", "2", "Software\\Stalled", "V", "x", "TRUE", ""})
        << S("Test Plugin", {"stall", "testplugin.dll"}) << WriteResult("$STALL_ENDED$");
    ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / (name + ".tvs")).string(),
                          (dir_ / name).string()}),
              0);
    const pid_t pid = tvxtest::StartProgram((dir_ / name).string(), {"/s"});
    ::unsetenv("TVX_TEST_PLUGIN_STALLING");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(mark) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(mark)) << "the plug-in was not called";
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The plug-in would return after a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\out\\result.txt")));
    for (const char* key : {"SOFTWARE\\Stalled", "SOFTWARE\\Wow6432Node\\Stalled"}) {
        HKEY opened = nullptr;
        EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_64KEY, &opened), 0) << key;
        if (opened) RegCloseKey(opened);
    }
}

// Programs a plug-in starts on its own (a fork and exec, a posix_spawn) start with no signal
// blocked and none of the run's handlers or ignores: a stop sent to them (as a service manager
// sends SIGTERM to every process of the service) ends them.
TEST_F(PluginSetup, HelpersAPluginStartsEndOnSIGTERM) {
    const fs::path pids = dir_ / "helpers.pid";
    ::setenv("TVX_TEST_PLUGIN_HELPERS", pids.c_str(), 1);
    std::string written;
    const int status = Run(S("Test Plugin", {"helpers", "testplugin.dll"}) + WriteResult("ran"), {"/s"}, written);
    ::unsetenv("TVX_TEST_PLUGIN_HELPERS");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(written.substr(0, 3), "ran");
    std::istringstream in(ReadFile(pids));
    pid_t helpers[2] = {-1, -1};
    in >> helpers[0] >> helpers[1];
    for (const pid_t helper : helpers) {
        SCOPED_TRACE(helper);
        ASSERT_GT(helper, 0);
        // Blocked and ignored signals, as masks of bits (bit n-1 for signal n).
        const std::string state = ReadFile("/proc/" + std::to_string(helper) + "/status");
        const auto mask = [&](const std::string& name) {
            const size_t at = state.find("\n" + name + ":");
            return at == std::string::npos ? ~0ull : std::stoull(state.substr(at + name.size() + 2), nullptr, 16);
        };
        const unsigned long long stops = (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) |
                                         (1ull << (SIGPIPE - 1));
        EXPECT_EQ(mask("SigBlk") & stops, 0u) << state;
        EXPECT_EQ(mask("SigIgn") & stops, 0u) << state;
        ASSERT_EQ(::kill(helper, SIGTERM), 0);
        bool gone = false;
        for (int i = 0; i < 200 && !gone; ++i) {
            // Reaped by init once the engine has gone; a zombie counts as ended.
            const std::string now = ReadFile("/proc/" + std::to_string(helper) + "/status");
            gone = now.empty() || now.find("\nState:\tZ") != std::string::npos;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone) << "the helper did not end on SIGTERM";
        if (!gone) ::kill(helper, SIGKILL);
    }
}
