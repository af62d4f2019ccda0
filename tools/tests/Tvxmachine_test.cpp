// tvxmachine against a fresh machine: show, set and missing, and what it refuses.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "ProgramRun.h"
#include "machine/machine.h"
#include "machine/testing.h"
#include "win32/registry.h"

namespace {

class Tvxmachine : public machine::test::MachineTest {
protected:
    // Standard output of a run and its exit code.
    std::pair<int, std::string> Run(const std::vector<std::string>& args) {
        std::string out;
        const int code = tvxtest::CaptureProgram(TVX_TVXMACHINE, args, out);
        machine::Reopen();
        return {code, out};
    }
};

TEST_F(Tvxmachine, ShowSetAndMissing) {
    auto [code, text] = Run({"show"});
    ASSERT_EQ(code, 0);
    EXPECT_NE(text.find("major=10\n"), std::string::npos) << text;
    EXPECT_NE(text.find("user_lcid=1033\n"), std::string::npos) << text;
    EXPECT_NE(text.find("drive C: type 3\n"), std::string::npos) << text;

    EXPECT_EQ(Run({"set", "major=5", "minor=0", "user_lcid=0x0407", "elevated=false", "csd_version=Service Pack 4",
                   "drive_free=c=4096;D=0x10"}).first,
              0);
    EXPECT_EQ(Run({"missing", "urlmon.dll!URLDownloadToCacheFileA", "wininet.dll!InternetSetOptionA"}).first, 0);
    EXPECT_EQ(Run({"missing", "urlmon.dll!URLDownloadToCacheFileA"}).first, 0);
    const machine::Profile p = machine::GetProfile();
    EXPECT_EQ(p.major, 5u);
    EXPECT_EQ(p.minor, 0u);
    EXPECT_EQ(p.user_lcid, 0x0407u);
    EXPECT_FALSE(p.elevated);
    EXPECT_EQ(p.csd_version, "Service Pack 4");
    EXPECT_EQ(p.drive_free, (std::map<char, uint64_t>{{'C', 4096}, {'D', 16}}));
    EXPECT_EQ(p.missing_entries,
              (std::vector<std::string>{"urlmon.dll!URLDownloadToCacheFileA", "wininet.dll!InternetSetOptionA"}));
    EXPECT_TRUE(machine::IsEntryMissing("urlmon", "URLDownloadToCacheFileA"));
    text = Run({"show"}).second;
    EXPECT_NE(text.find("missing wininet.dll!InternetSetOptionA\n"), std::string::npos) << text;
    EXPECT_NE(text.find("drive_free=C=4096,D=16\n"), std::string::npos) << text;

    // Refused: nothing changes.
    const struct {
        std::vector<std::string> args;
        int code;
    } bad[] = {{{"set", "major=5", "nosuch=1"}, 1}, {{"set", "major=five"}, 1}, {{"set", "elevated=maybe"}, 1},
               {{"set", "drive_free=C"}, 1},
               {{"missing", "urlmon.dll"}, 1},     {{"missing", "!x"}, 1},      {{"set"}, 2},
               {{"frobnicate"}, 2},                {{}, 2}};
    for (const auto& b : bad) EXPECT_EQ(Run(b.args).first, b.code) << (b.args.empty() ? "" : b.args[0]);
    EXPECT_EQ(machine::GetProfile().major, 5u);
    EXPECT_EQ(machine::GetProfile().missing_entries.size(), 2u);
}

// The drives' free-space list is read whole: a malformed list is refused with the reason and
// leaves the profile as it was; an empty value clears the caps.
TEST_F(Tvxmachine, DriveFreeListsAreReadWhole) {
    ASSERT_EQ(Run({"set", "drive_free=C=4096"}).first, 0);
    const struct {
        const char* value;
        const char* reason;  // nullptr: taken
        std::map<char, uint64_t> caps;
    } cases[] = {
        {"Q=5,,", "an empty item", {}},
        {"Q=5,", "an empty item", {}},
        {",Q=5", "an empty item", {}},
        {"Q=5;;D=1", "an empty item", {}},
        {"Q=5,q=6", "given twice", {}},
        {"Q=", "expected LETTER=BYTES", {}},
        {"5=Q", "expected LETTER=BYTES", {}},
        {"Q=-1", "not a number", {}},
        {"q=5;D=0x10", nullptr, {{'Q', 5}, {'D', 16}}},
        {"", nullptr, {}},
    };
    std::map<char, uint64_t> now{{'C', 4096}};
    for (const auto& c : cases) {
        std::string errors;
        const int code = tvxtest::RunProgram(TVX_TVXMACHINE, {"set", std::string("drive_free=") + c.value}, errors);
        machine::Reopen();
        if (c.reason) {
            EXPECT_EQ(code, 1) << c.value;
            EXPECT_NE(errors.find(c.reason), std::string::npos) << c.value << ": " << errors;
        } else {
            EXPECT_EQ(code, 0) << c.value << ": " << errors;
            now = c.caps;
        }
        EXPECT_EQ(machine::GetProfile().drive_free, now) << c.value;
    }
}

// Numbers are read whole and within their field's range, and a refusal says why.
TEST_F(Tvxmachine, NumbersAreParsedStrictly) {
    for (const char* value : {"abc", "-1", "99999999999", "4294967296", "1.5", " 7", "7 ", "", "0x", "0x1G", "+3"}) {
        std::string errors;
        EXPECT_EQ(tvxtest::RunProgram(TVX_TVXMACHINE, {"set", std::string("major=") + value}, errors), 1) << value;
        EXPECT_EQ(errors.rfind("tvxmachine: ", 0), 0u) << errors;
        EXPECT_NE(errors.find(value), std::string::npos) << errors;
        machine::Reopen();
        EXPECT_EQ(machine::GetProfile().major, 10u) << value;
    }
    const struct {
        const char* arg;
        uint64_t sp_major, major;
    } good[] = {{"sp_major=65535", 65535, 10}, {"major=4294967295", 65535, 4294967295u}, {"major=0x10", 65535, 16}};
    for (const auto& g : good) {
        EXPECT_EQ(Run({"set", g.arg}).first, 0) << g.arg;
        EXPECT_EQ(machine::GetProfile().sp_major, g.sp_major) << g.arg;
        EXPECT_EQ(machine::GetProfile().major, g.major) << g.arg;
    }
    EXPECT_EQ(Run({"set", "sp_major=65536"}).first, 1);
    EXPECT_EQ(machine::GetProfile().sp_major, 65535u);
}


// The next start: the pending moves and deletions a setup left are carried out and go; a
// machine a setup holds is not restarted.
TEST_F(Tvxmachine, RestartCarriesOutThePendingOperations) {
    const std::filesystem::path staged = machine_.Host("C:\\App\\config.txt.0"), file = machine_.Host("C:\\App\\config.txt");
    std::filesystem::create_directories(staged.parent_path());
    { std::ofstream(staged) << "the new config"; }
    { std::ofstream(file) << "the old config"; }
    { std::ofstream(machine_.Host("C:\\App\\gone.txt")) << "x"; }
    machine::AddPendingOperation("C:\\App\\config.txt.0", "C:\\App\\config.txt");
    machine::AddPendingOperation("C:\\App\\gone.txt", "");
    const int held = ::open(machine_.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(Run({"restart"}).first, 1);
    EXPECT_EQ(machine::PendingOperations().size(), 2u);
    ::close(held);
    EXPECT_EQ(Run({"restart"}).first, 0);
    EXPECT_EQ(tvxtest::ReadFile(file), "the new config");
    EXPECT_FALSE(std::filesystem::exists(staged));
    EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\App\\gone.txt")));
    EXPECT_TRUE(machine::PendingOperations().empty());
}

// Whether the process runs (a process that has ended and waits to be reaped does not).
bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

void SetRunOnce(const char* name, const std::string& command) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                             static_cast<DWORD>(command.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

std::vector<std::string> RunOnceNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD size = sizeof name;
        if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
}

// The next start hears a stop: SIGTERM ends the RunOnce program under way (its whole process
// group) together with the restart, which ends with 143. A program that cannot start is named
// ("not started", with the system's reason) and the restart ends with 1: its value is gone, as
// the system deletes a RunOnce value before it runs it, but a value named "!..." (deleted only
// once its program has run) stays for the next start.
TEST_F(Tvxmachine, RestartEndsWithItsProgramAndNamesWhatCannotStart) {
    const std::filesystem::path tools = machine_.Host("C:\\Tools");
    std::filesystem::create_directories(tools);
    {
        std::ofstream(tools / "slow.exe") << "#!/bin/sh\nsleep 60 &\necho \"$$ $!\" > \"$(dirname \"$0\")/pids.tmp\"\n"
                                          << "mv \"$(dirname \"$0\")/pids.tmp\" \"$(dirname \"$0\")/pids.txt\"\nwait\n";
    }
    std::filesystem::permissions(tools / "slow.exe", std::filesystem::perms::owner_all);
    SetRunOnce("1", "C:\\Tools\\slow.exe");
    const pid_t restart = tvxtest::StartProgram(TVX_TVXMACHINE, {"restart"});
    for (int i = 0; i < 1000 && !std::filesystem::exists(tools / "pids.txt"); ++i) ::usleep(10000);
    pid_t shell = 0, sleeper = 0;
    std::ifstream(tools / "pids.txt") >> shell >> sleeper;
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    ::kill(restart, SIGTERM);
    int status = 0;
    ::waitpid(restart, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    for (int i = 0; i < 200 && (Alive(shell) || Alive(sleeper)); ++i) ::usleep(10000);
    EXPECT_FALSE(Alive(shell));
    EXPECT_FALSE(Alive(sleeper));
    machine::Reopen();

    SetRunOnce("2", "C:\\Missing\\none.exe --x");
    SetRunOnce("!3", "C:\\Missing\\none.exe --y");
    const auto [code, text] = Run({"restart"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(text.find("not started C:\\Missing\\none.exe --x: "), std::string::npos) << text;
    EXPECT_NE(text.find("not started C:\\Missing\\none.exe --y: "), std::string::npos) << text;
    EXPECT_EQ(text.find("ran "), std::string::npos) << text;
    EXPECT_EQ(RunOnceNames(), std::vector<std::string>{"!3"});
}

}  // namespace
