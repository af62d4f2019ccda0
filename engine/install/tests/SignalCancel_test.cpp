// Built setups interrupted by a signal while they run silently: SIGTERM, SIGINT and SIGHUP are
// the run's cancel. The run rolls back what it installed, ends the program it waits for, removes
// its support folder and ends with the cancel's exit code; a later uninstall finds nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BuiltSetup.h"
#include "MachineSnapshot.h"
#include "ProgramRun.h"
#include "zet/pack.h"

namespace fs = std::filesystem;
using tvxtest::ReadFile;
using tvxtest::RunProgram;
using tvxtest::StartProgram;
using tvxtest::Statement;

namespace {

constexpr const char* kProduct = "{5A5E0000-0000-4000-8000-0000000000C1}";
constexpr const char* kRevision = "{5A5E0000-0000-4000-8000-0000000000C2}";
constexpr int kFiles = 3000;

std::string Head() {
    return std::string("[Setup]\nProductCode = ") + kProduct + "\nProductTitle = Signalled\nVersion = 1.0\n" +
           "RevisionCode = " + kRevision + "\nDefaultLanguage = English\n";
}

std::string Set(const std::string& name, const std::string& value) { return Statement("Set Variable", {name, value}); }

std::string Native() {
    return Set("NATIVE_ENGINE", "TRUE") + Set("NATIVE_ERROR", "ABORT") + Set("NATIVE_OVERWRITE", "ALWAYS");
}

std::string Apply(bool install) {
    return Statement("Apply Changes", {"Progress", "RESULT", install ? "TRUE" : "FALSE", install ? "FALSE" : "TRUE"});
}

class SignalCancel : public tvxtest::BuiltSetupTest {
protected:
    void SetUp() override {
        BuiltSetupTest::SetUp();
        // The program the setup runs last: it says it runs (its process id), then waits.
        const fs::path hold = machine_.Host("C:\\Tools\\hold.exe");
        fs::create_directories(hold.parent_path());
        // The number is written beside and renamed into place: the file is never seen empty.
        std::ofstream(hold) << "#!/bin/sh\nd=$(dirname \"$0\")\necho $$ > \"$d/held.tmp\" && mv \"$d/held.tmp\" \"$d/held.pid\"\n"
                               "exec sleep 60\n";
        fs::permissions(hold, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        // Many payload files, so that the install takes a while.
        const fs::path block = dir_ / "data" / "OFFLINE" / "0000000A" / "0";
        fs::create_directories(block);
        std::string files = "[CommandHeaders]\n0000000A = 4\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n";
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            std::ofstream(block / name) << "payload " << i;
            files += "Line = OFFLINE\\0000000A\\0\\" + name + "\nLine =\n";
        }
        // 0-2 native settings, 3 a registry value, 4 the files, 5 the program, 6 Apply Changes.
        install_ = Head() + Native() + Statement("Write Registry", {"0", "2", "Software\\Signalled", "V", "x", "TRUE", ""}) +
                   Statement("Install Files", {"", "", "C:\\Big", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE",
                                               "FALSE", "FALSE", "FALSE"}) +
                   Statement("Run Program", {"C:\\Tools\\hold.exe", "TRUE", "", "TRUE", "R"}) + Apply(true) + files;
        removal_ = Head() + Native() + Set("MODIFY", "FALSE") + Apply(false);
    }

    std::string Build(const std::string& listing, const std::string& name) {
        std::ofstream(dir_ / (name + ".tvs")) << listing;
        const std::string setup = (dir_ / name).string();
        EXPECT_EQ(RunProgram(TVX_TVXBUILD, {"--support", (dir_ / "support").string(), (dir_ / (name + ".tvs")).string(),
                                            setup}),
                  0);
        return setup;
    }

    std::set<std::string> Snapshot() {
        return snapshot::Take(machine_.root(), {"C:\\setup.log", "C:\\Tools\\held.pid"});
    }

    size_t InstalledFiles() {
        std::error_code ec;
        size_t n = 0;
        for (auto it = fs::directory_iterator(machine_.Host("C:\\Big"), ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            ++n;
        return n;
    }

    std::string install_, removal_;
};

TEST_F(SignalCancel, ASignalRollsTheSilentRunBackWhereverItLands) {
    // Both programs ran once before on this machine (and left what any run leaves).
    ASSERT_EQ(RunProgram(Build(Head() + Set("X", "1"), "setup"), {"/s"}), 0);
    const std::string uninstall = Build(removal_, "uninstall");
    ASSERT_EQ(RunProgram(uninstall, {"/s", "REMOVE=TRUE"}), 0);
    const std::string setup = Build(install_, "setup");
    const fs::path heldPid = machine_.Host("C:\\Tools\\held.pid");
    const struct {
        const char* what;
        int signal;
        bool duringFiles;  // sent once some files are in place, else once the program runs
        bool silent;
    } cases[] = {
        {"SIGTERM during Install Files", SIGTERM, true, true},
        {"SIGINT during Run Program", SIGINT, false, true},
        {"SIGHUP during Run Program", SIGHUP, false, true},
        {"SIGTERM during Run Program, not silent", SIGTERM, false, false},
    };
    ::setenv("TARVEX_UI", "headless", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(heldPid);
        const std::set<std::string> before = Snapshot();
        std::vector<std::string> args = {"/l=C:\\setup.log"};
        if (c.silent) args.insert(args.begin(), "/s");
        const pid_t pid = StartProgram(setup, args);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            ready = c.duringFiles ? InstalledFiles() >= 50 || fs::exists(heldPid) : fs::exists(heldPid);
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(ready);
        ASSERT_EQ(::kill(pid, c.signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 11) << Log();
        EXPECT_NE(Log().find("Setup cancelled: the user cancelled the run"), std::string::npos) << Log();
        EXPECT_EQ(InstalledFiles(), 0u);
        EXPECT_EQ(snapshot::Difference(before, Snapshot()), "") << "the run left the machine as it found it";
        // The program the run waited for has ended with it.
        if (fs::exists(heldPid)) {
            const pid_t held = static_cast<pid_t>(std::stol(ReadFile(heldPid)));
            bool gone = false;
            for (int i = 0; i < 200 && !gone; ++i) {
                gone = ::kill(held, 0) != 0;
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(gone) << "the program started by the run still runs";
        }
        // An uninstall finds nothing of the cancelled run.
        EXPECT_EQ(RunProgram(uninstall, {"/s", "/l=C:\\setup.log", "REMOVE=TRUE"}), 0) << Log();
        EXPECT_EQ(snapshot::Difference(before, Snapshot()), "");
    }
    ::unsetenv("TARVEX_UI");
}

}  // namespace

namespace {

// A signal while Extract 7Zip Archive writes its files: the extraction stops and takes back
// what it wrote, the rest of the run is rolled back, the run ends with the cancel's exit code.
TEST_F(SignalCancel, ASignalDuringAnExtractionTakesBackItsFiles) {
    constexpr int kEntries = 2000;
    const fs::path packed = dir_ / "packed";
    fs::create_directories(packed / "sub");
    for (int i = 0; i < kEntries; ++i)
        std::ofstream(packed / (i % 2 ? "sub" : "") / ("e" + std::to_string(i) + ".txt")) << "entry " << i;
    zet::pack::Options options;
    options.compression = "7zip:compression=store";
    fs::create_directories(machine_.Host("C:\\Media"));
    ASSERT_TRUE(zet::pack::PackFolder(packed, machine_.Host("C:\\Media\\many.7z"), options));
    // A file of the user's that the archive replaces comes back too.
    fs::create_directories(machine_.Host("C:\\Many"));
    std::ofstream(machine_.Host("C:\\Many\\e0.txt")) << "the user's own";
    // The program ran once before on this machine (and left what any run leaves).
    ASSERT_EQ(RunProgram(Build(Head() + Set("X", "1"), "setup"), {"/s"}), 0);
    const std::string setup = Build(Head() + Native() +
                                        Statement("Write Registry", {"0", "2", "Software\\Signalled", "V", "x", "TRUE", ""}) +
                                        Statement("Extract 7Zip Archive",
                                                  {"C:\\Media\\many.7z", "C:\\Many", "R", "", "TRUE", "TRUE"}) +
                                        Apply(true),
                                    "setup");
    const auto extracted = [&] {
        std::error_code ec;
        size_t n = 0;
        for (auto it = fs::recursive_directory_iterator(machine_.Host("C:\\Many"), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            ++n;
        return n;
    };
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::set<std::string> before = Snapshot();
        const pid_t pid = StartProgram(setup, {"/s", "/l=C:\\setup.log"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (extracted() < 50 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GE(extracted(), 50u);
        ASSERT_EQ(::kill(pid, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 11) << Log();
        EXPECT_EQ(extracted(), 1u) << "the extraction took back what it wrote";
        EXPECT_EQ(ReadFile(machine_.Host("C:\\Many\\e0.txt")), "the user's own");
        EXPECT_EQ(snapshot::Difference(before, Snapshot()), "") << "the run left the machine as it found it";
    }
}

}  // namespace
