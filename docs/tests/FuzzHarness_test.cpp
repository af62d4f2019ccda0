// The fuzz harness the README describes (scripts/fuzz.sh, `make fuzz`) over stand-in targets:
// one blocked in its initialisation while a helper it started waits (the helper has left the
// target's process group and ignores SIGTERM), one that finishes and leaves a helper running.
// The harness fails naming the blocked target within its bound, and no process of either
// target is left. The seed generators' bound (cmake/run-seed-generator.sh) names the target
// whose generator hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = fs::path(TVX_DOCS_DIR).parent_path();

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A process still running: there, and not a zombie waiting for a parent that does not reap.
bool Running(const std::string& pid) {
    const std::string stat = Read("/proc/" + pid + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

class FuzzHarness : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tvx-fuzzharness-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work_ = pattern;
    }
    void TearDown() override {
        // Whatever a failed case left running goes with it.
        for (const char* name : {"blocked.pids", "finished.pids", "seeds.pids"})
            for (std::istringstream in(Read(work_ / name)); !in.eof();) {
                std::string pid;
                if (in >> pid) ::kill(std::stoi(pid), SIGKILL);
            }
        if (!HasFailure()) fs::remove_all(work_);
    }
    // A stand-in target: starts a helper in a session of its own that ignores SIGTERM and
    // waits, writes both process numbers to NAME.pids, then runs `then`.
    fs::path Target(const std::string& name, const std::string& then) {
        const fs::path program = work_ / name;
        std::ofstream(program) << "#!/bin/bash\n"
                                  "(trap '' TERM; exec setsid sleep 300) &\n"
                                  "echo \"$$ $!\" > '" << (work_ / (name + ".pids")).string() << "'\n"
                               << then << "\n";
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }
    void ExpectGone(const std::string& name) {
        const std::string pids = Read(work_ / (name + ".pids"));
        ASSERT_FALSE(pids.empty()) << name << " did not start";
        std::istringstream in(pids);
        for (std::string pid; in >> pid;) EXPECT_FALSE(Running(pid)) << name << ": process " << pid << " is still running";
    }
    fs::path work_;
};

TEST_F(FuzzHarness, NamesABlockedTargetWithinItsBoundAndLeavesNoProcess) {
    fs::create_directories(work_ / "seeds");
    std::ofstream(work_ / "seeds" / "one") << "x";
    const fs::path blocked = Target("blocked", "sleep 300");
    const fs::path finished = Target("finished",
                                     "echo 'stat::number_of_executed_units: 5'\necho 'Done 5 runs in 0 second(s)'");
    // The blocked target with a bound of 1 s; the finished one, which ends at once, with a bound
    // that a busy machine cannot reach. The two runs go side by side.
    std::ofstream(work_ / "blocked.txt") << "blocked|" << blocked.string() << "|" << (work_ / "seeds").string() << "|\n";
    std::ofstream(work_ / "finished.txt") << "finished|" << finished.string() << "|" << (work_ / "seeds").string()
                                          << "|\n";
    const auto run = [&](const std::string& name, int grace) {
        return "(cd '" + kRoot.string() + "' && FUZZ_TARGETS='" + (work_ / (name + ".txt")).string() +
               "' FUZZ_BUILD='" + (work_ / ("build-" + name)).string() + "' FUZZ_SECONDS=0 FUZZ_GRACE=" +
               std::to_string(grace) + " FUZZ_KILL_AFTER=1 JOBS=1 timeout 60 bash scripts/fuzz.sh > '" +
               (work_ / (name + "-said.txt")).string() + "' 2>&1; echo $? > '" + (work_ / (name + "-status.txt")).string() +
               "')";
    };
    const std::string command = run("blocked", 1) + " & " + run("finished", 60) + " & wait";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string said = Read(work_ / "blocked-said.txt"), finishedSaid = Read(work_ / "finished-said.txt");
    EXPECT_EQ(Read(work_ / "blocked-status.txt"), "1\n") << said;
    EXPECT_EQ(Read(work_ / "finished-status.txt"), "0\n") << finishedSaid;
    EXPECT_LT(seconds, 15) << said;
    EXPECT_NE(said.find("fuzz: blocked: FAIL killed after 1 s: it blocked before its first unit ended"),
              std::string::npos) << said;
    EXPECT_NE(said.find("fuzz: 1 of 1 target(s) failed"), std::string::npos) << said;
    EXPECT_NE(finishedSaid.find("process(es) it started were still running; killed"), std::string::npos)
        << finishedSaid;
    EXPECT_NE(finishedSaid.find("fuzz: all 1 targets ran"), std::string::npos) << finishedSaid;
    ExpectGone("blocked");
    ExpectGone("finished");
}

TEST_F(FuzzHarness, ASeedGeneratorThatHangsIsKilledAndNamed) {
    const fs::path hangs = Target("seeds", "sleep 300");
    const std::string command = "FUZZ_SEED_SECONDS=1 timeout 60 bash '" +
                                (kRoot / "cmake" / "run-seed-generator.sh").string() + "' some_fuzzer '" +
                                hangs.string() + "' corpus > '" + (work_ / "said.txt").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string said = Read(work_ / "said.txt");
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_NE(said.find("the seed generator of some_fuzzer"), std::string::npos) << said;
    EXPECT_NE(said.find("did not finish in 1 s"), std::string::npos) << said;
    ExpectGone("seeds");
}

}  // namespace
