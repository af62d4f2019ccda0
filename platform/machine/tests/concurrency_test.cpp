// Several processes share one machine.db: writers at the same time both
// succeed, and a writer killed in the middle leaves the store whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/registry_store.h"
#include "machine/testing.h"

using namespace machine;

namespace {

// One change: a key and its value, in one transaction.
void WriteEntry(const std::string& key, size_t payload) {
  Db().Write([&](sqlite3* db) {
    auto c = registry::CreateIn(db, registry::RootId(registry::Root::CurrentUser), key);
    std::vector<uint8_t> data(payload, 0xAB);
    registry::SetValueIn(db, c.id, "data", 3, data.data(), data.size());
  });
}

pid_t Spawn(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int code = 0;
    try {
      Reopen();  // a connection of its own
      body();
    } catch (...) {
      code = 1;
    }
    _exit(code);
  }
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string IntegrityCheck() {
  return Db().Read([](sqlite3* db) {
    Statement st(db, "PRAGMA integrity_check");
    return st.Step() ? st.Text(0) : std::string();
  });
}

TEST(MachineStore, TwoProcessesWritingAtOnceBothSucceed) {
  test::ScopedMachine m;  // the root is not opened before the writers start: they race to create it
  constexpr int kEntries = 200;
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w)
    writers.push_back(Spawn([w] {
      for (int i = 0; i < kEntries; ++i) WriteEntry("Software\\W" + std::to_string(w) + "\\K" + std::to_string(i), 64);
    }));
  for (pid_t p : writers) EXPECT_EQ(ExitCode(p), 0);
  EXPECT_EQ(IntegrityCheck(), "ok");
  for (int w = 0; w < 2; ++w) {
    auto parent = registry::Find(registry::RootId(registry::Root::CurrentUser), "Software\\W" + std::to_string(w));
    ASSERT_TRUE(parent);
    EXPECT_EQ(registry::SubKeyNames(*parent).size(), static_cast<size_t>(kEntries));
  }
  EXPECT_EQ(GetProfile().major, 10u);  // the machine was set up once
}

TEST(MachineStore, KilledWriterLeavesTheStoreWhole) {
  test::ScopedMachine m;
  GetProfile();  // create the machine first
  Reopen();
  int progress[2];
  ASSERT_EQ(pipe(progress), 0);
  pid_t writer = Spawn([&] {
    close(progress[0]);
    for (int i = 0;; ++i) {
      WriteEntry("Software\\Kill\\K" + std::to_string(i), 16 * 1024);
      if (write(progress[1], "x", 1) != 1) break;
    }
  });
  close(progress[1]);
  char c;
  for (int seen = 0; seen < 40; ++seen) ASSERT_EQ(read(progress[0], &c, 1), 1);
  kill(writer, SIGKILL);
  int status = 0;
  waitpid(writer, &status, 0);
  close(progress[0]);
  EXPECT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(IntegrityCheck(), "ok");
  auto parent = registry::Find(registry::RootId(registry::Root::CurrentUser), "Software\\Kill");
  ASSERT_TRUE(parent);
  auto keys = registry::SubKeyNames(*parent);
  EXPECT_GE(keys.size(), 40u);
  for (const auto& k : keys) {  // every committed key came with its value
    auto id = registry::Find(*parent, k);
    ASSERT_TRUE(id);
    auto v = registry::GetValue(*id, "data");
    ASSERT_TRUE(v) << k;
    EXPECT_EQ(v->data.size(), 16u * 1024);
  }
  WriteEntry("Software\\After", 8);  // the store takes writes again
  EXPECT_TRUE(registry::Find(registry::RootId(registry::Root::CurrentUser), "Software\\After"));
}

}  // namespace
