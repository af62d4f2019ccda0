// Runs one test of this test program in a child process on the Qt back end's terms: without
// the leak checker, whose tracer cannot always stop the threads Qt starts (it then ends in a
// fault of its own), and with `marker` set in its environment so the child test runs.
// The child's half is a disabled case (DISABLED_...), so that a run of the program or of CTest
// never counts it as a case of its own; the child runs it alone, and it must pass there: a
// child that ran no case, or skipped it, fails the parent.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace component_test {

// Runs `test` (Suite.DISABLED_Name) of this program in a child with `env_text` as its whole
// environment, and checks that the child ran that one case and it passed.
inline void RunChildCase(const std::string& test, std::vector<std::string> env_text) {
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=" + test, disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  const std::string said =
      (std::filesystem::path(::testing::TempDir()) / ("child-" + std::to_string(::getpid()) + ".txt")).string();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::ifstream in(said, std::ios::binary);
  const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(said);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << "the child did not pass " << test << ":\n" << output;
}

inline void RunQtChild(const std::string& test, const std::string& marker) {
  const std::string asan = ::getenv("ASAN_OPTIONS") ? ::getenv("ASAN_OPTIONS") : "";
  std::vector<std::string> env_text = {"ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "detect_leaks=0",
                                       marker + "=1"};
  for (char** e = environ; *e; ++e)
    // The child runs its one case whatever shard of the program this run is (a sanitized run
    // shards the program through GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX).
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "GTEST_", 6) != 0) env_text.emplace_back(*e);
  RunChildCase(test, env_text);
}

}  // namespace component_test
