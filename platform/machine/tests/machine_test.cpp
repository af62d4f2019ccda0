#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <thread>

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "machine/registry_store.h"
#include "machine/stores.h"
#include "machine/testing.h"
#include "machine/waits.h"

namespace fs = std::filesystem;
using machine::test::MachineTest;
using machine::test::ScopedMachine;

TEST_F(MachineTest, FreshRootHasDefaultProfileFoldersAndRegistry) {
  machine::Profile p = machine::GetProfile();
  EXPECT_EQ(p.major, 10u);
  EXPECT_TRUE(p.wow64);
  EXPECT_EQ(p.native_arch, machine::kArchAMD64);
  EXPECT_EQ(p.ansi_code_page, 1252u);
  EXPECT_TRUE(fs::exists(machine_.root() / "machine.db"));
  EXPECT_TRUE(fs::is_directory(machine_.root() / "drive_c" / "Program Files (x86)"));
  EXPECT_TRUE(fs::is_directory(machine_.root() / "drive_c" / "Windows" / "System32"));
  auto key = machine::registry::Find(machine::registry::RootId(machine::registry::Root::LocalMachine),
                                     "software\\MICROSOFT\\Windows\\CurrentVersion");
  ASSERT_TRUE(key);
  auto v = machine::registry::GetValue(*key, "programfilesdir");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::string(v->data.begin(), v->data.end()), std::string("C:\\Program Files\0", 17));
}

TEST_F(MachineTest, ProfileRoundTripsThroughTheDatabase) {
  machine::UpdateProfile([](machine::Profile& p) {
    p.major = 5, p.minor = 1, p.csd_version = "Service Pack 3", p.wow64 = false;
    p.native_arch = machine::kArchX86, p.groups = {545}, p.privileges = {};
    p.drives = {{'C', machine::kDriveFixed}, {'D', machine::kDriveCdrom}};
    p.drive_free = {{'C', 1ull << 40}};
    p.missing_entries = {"kernel32.dll!IsWow64Process"};
  });
  machine::Reopen();  // read back from disk, not from the cache
  machine::Profile p = machine::GetProfile();
  EXPECT_EQ(p.major, 5u);
  EXPECT_EQ(p.csd_version, "Service Pack 3");
  EXPECT_FALSE(p.wow64);
  EXPECT_EQ(p.groups, std::vector<uint32_t>{545});
  EXPECT_TRUE(p.privileges.empty());
  EXPECT_EQ(p.drives.at('D'), machine::kDriveCdrom);
  EXPECT_EQ(p.drive_free, (std::map<char, uint64_t>{{'C', 1ull << 40}}));
  EXPECT_TRUE(fs::is_directory(machine_.root() / "drive_d"));
  EXPECT_TRUE(machine::IsEntryMissing("KERNEL32", "IsWow64Process"));
  EXPECT_TRUE(machine::IsEntryMissing("kernel32.DLL", "IsWow64Process"));
  EXPECT_FALSE(machine::IsEntryMissing("kernel32.dll", "iswow64process"));
  EXPECT_FALSE(machine::IsEntryMissing("advapi32.dll", "IsWow64Process"));
}

TEST(MachineRoot, ReopenFollowsTheVariable) {
  ScopedMachine a;
  machine::UpdateProfile([](machine::Profile& p) { p.computer_name = "FIRST"; });
  {
    ScopedMachine b;
    EXPECT_EQ(machine::Root(), b.root());
    EXPECT_EQ(machine::GetProfile().computer_name, "TARVEX-PC");
  }
  EXPECT_EQ(machine::Root(), a.root());
  EXPECT_EQ(machine::GetProfile().computer_name, "FIRST");
}

TEST_F(MachineTest, PendingOperationsKeepTheirOrder) {
  machine::AddPendingOperation("C:\\a.txt", "");
  machine::AddPendingOperation("C:\\b.txt", "C:\\c.txt");
  auto ops = machine::PendingOperations();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].source, "C:\\a.txt");
  EXPECT_EQ(ops[0].target, "");
  EXPECT_EQ(ops[1].target, "C:\\c.txt");
}

TEST_F(MachineTest, RegistryStoreKeysValuesAndDeletion) {
  using namespace machine::registry;
  const int64_t hkcu = RootId(Root::CurrentUser);
  Created c = Create(hkcu, "A\\B\\C");
  EXPECT_TRUE(c.created);
  EXPECT_FALSE(Create(hkcu, "a\\b\\c").created);
  EXPECT_EQ(Create(hkcu, "a\\b\\c").id, c.id);
  SetValue(c.id, "Second", 4, "\1\0\0\0", 4);
  SetValue(c.id, "First", 1, "x", 2);
  SetValue(c.id, "SECOND", 3, "\2", 1);  // replaced in place, keeps its position and its name
  auto vals = Values(c.id);
  ASSERT_EQ(vals.size(), 2u);
  EXPECT_EQ(vals[0].name, "Second");
  EXPECT_EQ(vals[0].type, 3u);
  EXPECT_EQ(DeleteKey(hkcu, "A\\B"), DeleteResult::HasSubkeys);
  EXPECT_EQ(DeleteKey(hkcu, "A\\B\\C"), DeleteResult::Deleted);
  EXPECT_FALSE(Exists(c.id));
  EXPECT_TRUE(Values(c.id).empty());
  EXPECT_EQ(DeleteKey(hkcu, "A\\B\\C"), DeleteResult::NotFound);
  Create(hkcu, "A\\b2");
  Create(hkcu, "A\\B1");
  EXPECT_EQ(SubKeyNames(*Find(hkcu, "a")), (std::vector<std::string>{"B", "B1", "b2"}));
}

// A failure of the machine's database names the database file, whatever the statement.
TEST_F(MachineTest, DatabaseFailuresNameTheirFile) {
  machine::Database& db = machine::Db();
  const std::filesystem::path file = machine_.root() / "machine.db";
  for (const char* sql : {"NOT A STATEMENT", "SELECT * FROM no_such_table"}) {
    try {
      db.Exec(sql);
      ADD_FAILURE() << sql;
    } catch (const machine::DbError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(file.string() + ": ", 0), 0u) << e.what();
    }
  }
}

// A read of the stat file of the armed process first kills and reaps that process: the moment
// a busy machine reaps a process between the open of /proc/<pid>/stat and its read. This
// program's own read() stands in front of the C library's for the machine library; the
// sanitizers keep read() for themselves, so their builds go without it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TVX_REAP_BEFORE_READ 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TVX_REAP_BEFORE_READ 0
#endif
#endif
#ifndef TVX_REAP_BEFORE_READ
#define TVX_REAP_BEFORE_READ 1
#endif
namespace {
pid_t g_reap_before_read = 0;
ssize_t g_raced_read = 0;
int g_raced_errno = 0;
}  // namespace
#if TVX_REAP_BEFORE_READ
extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  if (g_reap_before_read > 0) {
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const std::string stat = "/proc/" + std::to_string(g_reap_before_read) + "/stat";
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && stat == target) {
      const pid_t child = g_reap_before_read;
      g_reap_before_read = 0;
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      g_raced_read = ::syscall(SYS_read, fd, buffer, size);
      g_raced_errno = errno;
      return g_raced_read;
    }
  }
  return ::syscall(SYS_read, fd, buffer, size);
}
#endif

// A host process's start time: a number while it runs, none once it has ended (a zombie, a
// reaped process, or one reaped between the open of its stat file and the read).
TEST(HostProcessStart, RunningHasAStartEndedHasNone) {
  const auto child = [] {
    const pid_t pid = fork();
    if (pid == 0) {
      pause();
      _exit(0);
    }
    return pid;
  };
  // Running.
  const pid_t running = child();
  ASSERT_GT(running, 0);
  const auto start = machine::HostProcessStart(running);
  ASSERT_TRUE(start);
  EXPECT_EQ(machine::HostProcessStart(running), start);
  // A zombie, then reaped.
  ::kill(running, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(running), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(machine::HostProcessStart(running));
  ASSERT_EQ(::waitpid(running, nullptr, 0), running);
  EXPECT_FALSE(machine::HostProcessStart(running));
  // Reaped between the open and the read: the read fails, the process counts as gone.
  if (!TVX_REAP_BEFORE_READ) GTEST_SKIP() << "a sanitized build keeps read() for itself";
  const pid_t raced = child();
  ASSERT_GT(raced, 0);
  g_reap_before_read = raced;
  std::optional<int64_t> after;
  EXPECT_NO_THROW(after = machine::HostProcessStart(raced));
  EXPECT_EQ(g_reap_before_read, 0) << "the stat file was not read";
  EXPECT_EQ(g_raced_read, -1);
  EXPECT_EQ(g_raced_errno, ESRCH);
  EXPECT_FALSE(after);
  if (g_reap_before_read) {
    ::kill(raced, SIGKILL);
    ::waitpid(raced, nullptr, 0);
    g_reap_before_read = 0;
  }
}

// Every wait of the layer for another holder asks the process's wait question: once it says
// give up, a held folder's update lock and a held database end the wait at once (the caller
// changes nothing), and a wait the question lets go on takes the holder's release.
TEST_F(MachineTest, WaitsForAnotherHolderEndWhenTheQuestionGivesUp) {
  static std::atomic<bool> give_up{false};
  machine::SetWaitGiveUpQuery([](int64_t) { return give_up.load(); });
  const std::filesystem::path folder = machine_.root() / "drive_c" / "Held";
  std::filesystem::create_directories(folder);
  machine::registry::Create(machine::registry::RootId(machine::registry::Root::CurrentUser), "Before");
  struct Hold {
    const char* what;
    std::function<std::function<void()>()> take;  // takes the hold; returns its release
    std::function<bool()> change;                  // true when the change was made
  };
  const Hold holds[] = {
      {"the folder's update lock",
       [&] {
         const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         EXPECT_EQ(::flock(fd, LOCK_EX), 0);
         return std::function<void()>([fd] { ::close(fd); });
       },
       [&] {
         const machine::FileUpdateLock lock((folder / "a.ini").string());
         return !lock.GaveUp();
       }},
      {"the machine database",
       [&] {
         sqlite3* other = nullptr;
         EXPECT_EQ(sqlite3_open((machine_.root() / "machine.db").c_str(), &other), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
         return std::function<void()>([other] {
           sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
           sqlite3_close(other);
         });
       },
       [] {
         try {
           machine::registry::Create(machine::registry::RootId(machine::registry::Root::CurrentUser), "Held");
           return true;
         } catch (const machine::DbError&) {
           return false;
         }
       }},
  };
  for (const Hold& h : holds) {
    SCOPED_TRACE(h.what);
    // Given up: the wait ends at once, and nothing changed.
    give_up = true;
    std::function<void()> release = h.take();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(h.change());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // Not given up: the wait takes the release another thread makes a moment later.
    give_up = false;
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      release();
    });
    EXPECT_TRUE(h.change());
    releaser.join();
  }
  machine::SetWaitGiveUpQuery(nullptr);
}
