// Several processes share one machine.db: writers at the same time both
// succeed, and a writer killed in the middle leaves the store whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/registry_store.h"
#include "machine/testing.h"

using namespace machine;
namespace fs = std::filesystem;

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

namespace {

// The stored attributes of each path, read in this process.
std::vector<std::optional<uint32_t>> AttributesOf(const std::vector<fs::path>& paths) {
  std::vector<std::optional<uint32_t>> out;
  for (const auto& p : paths) out.push_back(StoredAttributes(p));
  return out;
}

}  // namespace

// Attributes are served from a copy in memory; a change made by another process (or the
// same machine opened again) must show at the next look, and a folder's forgetting takes
// what lies below it and nothing beside it.
TEST(MachineStore, StoredAttributesFollowChangesOfOtherProcesses) {
  test::ScopedMachine m;
  const fs::path c = m.root() / "drive_c";
  const fs::path dir = c / "d", inside = c / "d" / "x", deeper = c / "d" / "e" / "y", beside = c / "d-x",
                 other = c / "o";
  const std::vector<fs::path> all{dir, inside, deeper, beside, other};
  using A = std::optional<uint32_t>;
  const A none;
  StoreAttributes(inside, 2);
  StoreAttributes(deeper, 4);
  StoreAttributes(beside, 32);
  EXPECT_EQ(AttributesOf(all), (std::vector<A>{none, 2u, 4u, 32u, none}));

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<A> after;
  } steps[] = {
      {"another process stores", [&] { StoreAttributes(other, 1); }, {none, 2u, 4u, 32u, 1u}},
      {"another process overwrites", [&] { StoreAttributes(inside, 6); }, {none, 6u, 4u, 32u, 1u}},
      {"another process forgets a folder", [&] { ForgetAttributes(dir); }, {none, none, none, 32u, 1u}},
      {"another process forgets a file", [&] { ForgetAttributes(other); }, {none, none, none, 32u, none}},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(ExitCode(Spawn(s.change)), 0) << s.what;
    EXPECT_EQ(AttributesOf(all), s.after) << s.what;
  }

  // This process's own changes, made on the copy it keeps.
  StoreAttributes(deeper, 8);
  ForgetAttributes(beside);
  EXPECT_EQ(AttributesOf(all), (std::vector<A>{none, none, 8u, none, none}));
  ForgetAttributes(c / "d" / "e");
  EXPECT_EQ(AttributesOf(all), (std::vector<A>{none, none, none, none, none}));

  // What another process reads after this one's change.
  StoreAttributes(dir, 16);
  pid_t reader = Spawn([&] {
    if (StoredAttributes(dir) != A(16u)) throw std::runtime_error("stale");
  });
  EXPECT_EQ(ExitCode(reader), 0);
}
