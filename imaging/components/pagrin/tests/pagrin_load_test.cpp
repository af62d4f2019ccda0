// Loading the imaging libraries opens no machine: a program that only maps them, with a
// home folder of its own and no machine chosen, leaves that home folder as it was.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the load probe over `libraries` with HOME set to `home` and neither TARVEX_MACHINE nor
// XDG_DATA_HOME in its environment; gives its exit status.
int run_probe(const fs::path& home, const std::vector<std::string>& libraries) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("TARVEX_MACHINE=", 0) == 0 ||
        entry.rfind("XDG_DATA_HOME=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{LOAD_PROBE};
  args.insert(args.end(), libraries.begin(), libraries.end());
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, LOAD_PROBE, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().string());
  return names;
}

class LibraryLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("pagrin_load_" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

TEST_F(LibraryLoad, MapsNoMachineIntoAnEmptyHome) {
  const std::vector<std::vector<std::string>> cases = {
      {CODREL_LIBRARY},
      {PAGRIN_LIBRARY},
      {CODREL_LIBRARY, PAGRIN_LIBRARY, RASTORA_LIBRARY, PROBIX_LIBRARY},
  };
  for (const auto& libraries : cases) {
    SCOPED_TRACE(libraries.back());
    ASSERT_EQ(run_probe(home_, libraries), 0);
    EXPECT_EQ(entries_of(home_), std::vector<std::string>{});
  }
}

}  // namespace
