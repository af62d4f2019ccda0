#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/testing.h"
#include "tvxtest/source_guard.h"
#include "win32/error.h"
#include "win32/files.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

class CopyFileTest : public machine::test::MachineTest {
 protected:
  fs::path C() const { return machine_.root() / "drive_c"; }
  void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static uint64_t WriteTime(const char* path) {
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(path, &d);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    if (h == INVALID_HANDLE_VALUE) return 0;
    FindClose(h);
    return (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
  }
  // Names in a host folder that a copy left behind beside its target.
  static std::vector<std::string> Leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".tvxcopy-") != std::string::npos) out.push_back(e.path().string());
    return out;
  }
  void AddDriveD() {
    machine::UpdateProfile([](machine::Profile& p) { p.drives['D'] = machine::kDriveFixed; });
  }
};

TEST_F(CopyFileTest, CopyKeepsContentWriteTimeAndAttributes) {
  Write(C() / "src" / "a.bin", std::string(3000, 'a'));
  fs::last_write_time(C() / "src" / "a.bin", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  ASSERT_TRUE(SetFileAttributesA("C:\\src\\a.bin", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(CreateDirectoryA("C:\\dst", nullptr));
  ASSERT_TRUE(CopyFileA("C:\\src\\a.bin", "C:\\dst\\b.bin", TRUE));
  EXPECT_EQ(Read(C() / "dst" / "b.bin"), std::string(3000, 'a'));
  EXPECT_EQ(GetFileAttributesA("C:\\dst\\b.bin"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(WriteTime("C:\\dst\\b.bin"), WriteTime("C:\\src\\a.bin"));
  EXPECT_TRUE(Leftovers(C() / "dst").empty());

  // An empty file copies too, with one progress call after the stream switch.
  Write(C() / "src" / "empty", "");
  std::vector<DWORD> reasons;
  auto routine = [](LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD reason, HANDLE, HANDLE,
                    LPVOID data) -> DWORD {
    static_cast<std::vector<DWORD>*>(data)->push_back(reason);
    return PROGRESS_CONTINUE;
  };
  ASSERT_TRUE(CopyFileExA("C:\\src\\empty", "C:\\dst\\empty", routine, &reasons, nullptr, 0));
  EXPECT_EQ(reasons, (std::vector<DWORD>{CALLBACK_STREAM_SWITCH, CALLBACK_CHUNK_FINISHED}));
  EXPECT_EQ(fs::file_size(C() / "dst" / "empty"), 0u);
}

// A program stays a program through every copy and move: the execute bits travel with the
// file, beside the read-only state.
TEST_F(CopyFileTest, ExecuteBitsTravelThroughCopiesAndMoves) {
  AddDriveD();
  struct Case {
    mode_t source;
    mode_t copied;
  };
  const Case cases[] = {
      {0755, 0755}, {0644, 0644}, {0700, 0744}, {0555, 0555}, {0444, 0444}, {0750, 0754},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "p" + std::to_string(n++);
    SCOPED_TRACE(name);
    const fs::path src = C() / "src" / name;
    Write(src, "#!/bin/sh\nexit 7\n");
    ASSERT_EQ(::chmod(src.c_str(), c.source), 0);
    const std::string from = "C:\\src\\" + name;
    ASSERT_TRUE(CopyFileA(from.c_str(), ("C:\\copy-" + name).c_str(), FALSE));
    EXPECT_EQ(fs::status(C() / ("copy-" + name)).permissions(), static_cast<fs::perms>(c.copied));
    // Over an existing target the copy is written beside it and renamed.
    Write(C() / ("over-" + name), "old");
    ASSERT_TRUE(CopyFileA(from.c_str(), ("C:\\over-" + name).c_str(), FALSE));
    EXPECT_EQ(fs::status(C() / ("over-" + name)).permissions(), static_cast<fs::perms>(c.copied));
    // A move across drives copies; one on a drive renames.
    ASSERT_TRUE(MoveFileWithProgressA(("C:\\copy-" + name).c_str(), ("D:\\" + name).c_str(), nullptr, nullptr,
                                      MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(fs::status(machine_.root() / "drive_d" / name).permissions(), static_cast<fs::perms>(c.copied));
    ASSERT_TRUE(MoveFileExA(from.c_str(), ("C:\\moved-" + name).c_str(), 0));
    EXPECT_EQ(fs::status(C() / ("moved-" + name)).permissions(), static_cast<fs::perms>(c.source));
  }
}

TEST_F(CopyFileTest, ExistingTargetsAndErrors) {
  Write(C() / "a.txt", "new");
  Write(C() / "b.txt", "old");
  EXPECT_FALSE(CopyFileA("C:\\a.txt", "C:\\b.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(Read(C() / "b.txt"), "old");
  ASSERT_TRUE(SetFileAttributesA("C:\\b.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(CopyFileA("C:\\a.txt", "C:\\b.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A move does not replace a read-only file either, whoever the process is.
  EXPECT_FALSE(MoveFileExA("C:\\a.txt", "C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(C() / "b.txt"), "old");
  EXPECT_EQ(Read(C() / "a.txt"), "new");
  ASSERT_TRUE(SetFileAttributesA("C:\\b.txt", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(CopyFileA("C:\\a.txt", "C:\\b.txt", FALSE));
  EXPECT_EQ(Read(C() / "b.txt"), "new");
  EXPECT_EQ(GetFileAttributesA("C:\\b.txt"), FILE_ATTRIBUTE_ARCHIVE);  // the source's, not the old target's

  struct Case {
    const char* from;
    const char* to;
    DWORD error;
  } cases[] = {
      {"C:\\none.txt", "C:\\x.txt", ERROR_FILE_NOT_FOUND},
      {"C:\\nodir\\none.txt", "C:\\x.txt", ERROR_PATH_NOT_FOUND},
      {"C:\\a.txt", "C:\\nodir\\x.txt", ERROR_PATH_NOT_FOUND},
      {"C:\\a.txt", "C:\\a.txt", ERROR_SHARING_VIOLATION},
      {"C:\\", "C:\\x.txt", ERROR_ACCESS_DENIED},
      {"C:\\a.txt", "/tmp/tvx-outside.txt", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(CopyFileA(c.from, c.to, FALSE)) << c.from << " -> " << c.to;
    EXPECT_EQ(GetLastError(), c.error) << c.from << " -> " << c.to;
  }
  EXPECT_FALSE(fs::exists("/tmp/tvx-outside.txt"));
  EXPECT_TRUE(Leftovers(C()).empty());

  // A target whose name is near the longest a folder takes is replaced like any other: the copy
  // made beside it takes only a part of the name.
  const std::string longName(250, 'n');
  Write(C() / longName, "old");
  ASSERT_TRUE(CopyFileA("C:\\a.txt", ("C:\\" + longName).c_str(), FALSE)) << GetLastError();
  EXPECT_EQ(Read(C() / longName), "new");
  EXPECT_TRUE(Leftovers(C()).empty());
}

struct CancelAfter {
  int calls = 0;
  int cancel_at;
  DWORD answer;
  uint64_t last_done = 0, total = 0;
};

DWORD CALLBACK CountingRoutine(LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                               HANDLE, HANDLE, LPVOID data) {
  auto* c = static_cast<CancelAfter*>(data);
  c->total = static_cast<uint64_t>(total.QuadPart);
  c->last_done = static_cast<uint64_t>(done.QuadPart);
  return ++c->calls == c->cancel_at ? c->answer : PROGRESS_CONTINUE;
}

TEST_F(CopyFileTest, CancelEndsALargeCopyAndLeavesTheTargetAsItWas) {
  const std::string big(3 * 1024 * 1024 + 17, 'z');
  Write(C() / "big.bin", big);
  for (DWORD answer : {PROGRESS_CANCEL, PROGRESS_STOP}) {
    Write(C() / "out" / "big.bin", "previous");
    CancelAfter c{0, 3, answer};
    EXPECT_FALSE(CopyFileExA("C:\\big.bin", "C:\\out\\big.bin", CountingRoutine, &c, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(c.calls, 3);
    EXPECT_LT(c.last_done, big.size());
    EXPECT_EQ(Read(C() / "out" / "big.bin"), "previous");
    EXPECT_TRUE(Leftovers(C() / "out").empty());
  }
  // The cancel flag, set while the copy runs.
  fs::remove(C() / "out" / "big.bin");
  BOOL cancel = FALSE;
  struct Flag {
    BOOL* cancel;
    int calls = 0;
  } flag{&cancel};
  auto routine = [](LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                    LPVOID data) -> DWORD {
    auto* f = static_cast<Flag*>(data);
    if (++f->calls == 2) *f->cancel = TRUE;
    return PROGRESS_CONTINUE;
  };
  EXPECT_FALSE(CopyFileExA("C:\\big.bin", "C:\\out\\big.bin", routine, &flag, &cancel, 0));
  EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
  EXPECT_FALSE(fs::exists(C() / "out" / "big.bin"));
  EXPECT_TRUE(Leftovers(C() / "out").empty());

  // Run to the end, the progress reaches the total; PROGRESS_QUIET stops the calls.
  CancelAfter whole{0, 0, PROGRESS_CONTINUE};
  ASSERT_TRUE(CopyFileExA("C:\\big.bin", "C:\\out\\big.bin", CountingRoutine, &whole, nullptr, 0));
  EXPECT_EQ(whole.last_done, big.size());
  EXPECT_EQ(whole.total, big.size());
  EXPECT_GE(whole.calls, 3);
  CancelAfter quiet{0, 2, PROGRESS_QUIET};
  ASSERT_TRUE(CopyFileExA("C:\\big.bin", "C:\\out\\big2.bin", CountingRoutine, &quiet, nullptr, 0));
  EXPECT_EQ(quiet.calls, 2);
  EXPECT_EQ(Read(C() / "out" / "big2.bin"), big);
}

TEST_F(CopyFileTest, HostFolderIsReadableButNotChangeable) {
  const fs::path host = machine_.root().parent_path() / "setup folder";
  Write(host / "data" / "One.txt", "payload");
  fs::last_write_time(host / "data" / "One.txt", fs::file_time_type::clock::now() - std::chrono::hours(1000));
  const std::string dir = host.string() + "\\data";  // backslashes read as slashes
  const std::string file = dir + "\\One.txt";
  EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_ARCHIVE);
  WIN32_FIND_DATAA d;
  HANDLE f = FindFirstFileA((dir + "\\*.txt").c_str(), &d);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(d.cFileName, "One.txt");
  FindClose(f);
  ASSERT_TRUE(CopyFileA(file.c_str(), "C:\\one.txt", FALSE));
  EXPECT_EQ(Read(C() / "one.txt"), "payload");
  EXPECT_EQ(WriteTime("C:\\one.txt"), WriteTime(file.c_str()));
  HANDLE r = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  CloseHandle(r);

  EXPECT_FALSE(DeleteFileA(file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(MoveFileExA(file.c_str(), "C:\\moved.txt", 0));
  EXPECT_FALSE(MoveFileWithProgressA(file.c_str(), "C:\\moved.txt", nullptr, nullptr, MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Read(host / "data" / "One.txt"), "payload");
}

TEST_F(CopyFileTest, MoveAcrossDrivesNeedsCopyAllowed) {
  AddDriveD();
  Write(C() / "m.txt", "move me");
  fs::last_write_time(C() / "m.txt", fs::file_time_type::clock::now() - std::chrono::hours(50));
  const uint64_t written = WriteTime("C:\\m.txt");
  ASSERT_TRUE(SetFileAttributesA("C:\\m.txt", FILE_ATTRIBUTE_SYSTEM));
  EXPECT_FALSE(MoveFileWithProgressA("C:\\m.txt", "D:\\m.txt", nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  CancelAfter c{0, 0, PROGRESS_CONTINUE};
  ASSERT_TRUE(MoveFileWithProgressA("C:\\m.txt", "D:\\m.txt", CountingRoutine, &c, MOVEFILE_COPY_ALLOWED));
  EXPECT_FALSE(fs::exists(C() / "m.txt"));
  EXPECT_EQ(Read(machine_.root() / "drive_d" / "m.txt"), "move me");
  EXPECT_EQ(WriteTime("D:\\m.txt"), written);
  EXPECT_EQ(GetFileAttributesA("D:\\m.txt"), FILE_ATTRIBUTE_SYSTEM);
  EXPECT_GE(c.calls, 2);

  // On one drive a move renames; an existing target needs the replace flag.
  Write(C() / "x.txt", "x");
  Write(C() / "y.txt", "y");
  EXPECT_FALSE(MoveFileWithProgressA("C:\\x.txt", "C:\\y.txt", nullptr, nullptr, 0));
  ASSERT_TRUE(MoveFileWithProgressA("C:\\x.txt", "C:\\y.txt", nullptr, nullptr, MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Read(C() / "y.txt"), "x");
}

// A folder mounted on a file system of its own inside one drive: a move that may copy copies
// there too, replacing the target only once the copy is whole; without the flag it fails and
// both files stay. The file a move replaces takes what the machine kept of it along.
TEST_F(CopyFileTest, MoveIntoAFolderOfItsOwnFileSystemCopiesWhenAllowed) {
  const fs::path mounted = C() / "Mounted";
  fs::create_directories(mounted);
  const machine::test::ScopedTmpfs own(mounted, "1m");
  if (!own.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  Write(C() / "a.txt", "the original");
  Write(mounted / "a.txt", "the installed file");
  ASSERT_TRUE(SetFileAttributesA("C:\\Mounted\\a.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(MoveFileExA("C:\\a.txt", "C:\\Mounted\\a.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_EQ(Read(mounted / "a.txt"), "the installed file");
  ASSERT_TRUE(MoveFileExA("C:\\a.txt", "C:\\Mounted\\a.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
  EXPECT_FALSE(fs::exists(C() / "a.txt"));
  EXPECT_EQ(Read(mounted / "a.txt"), "the original");
  EXPECT_EQ(GetFileAttributesA("C:\\Mounted\\a.txt") & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_TRUE(Leftovers(mounted).empty());
  // One file system: the replaced file's attributes go with it too.
  Write(C() / "b.txt", "b");
  Write(C() / "c.txt", "c");
  ASSERT_TRUE(SetFileAttributesA("C:\\c.txt", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(MoveFileExA("C:\\b.txt", "C:\\c.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetFileAttributesA("C:\\c.txt") & FILE_ATTRIBUTE_HIDDEN, 0u);
}

constexpr DWORD kShareAllModes = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The machine database full (its file system apart from drive C's): a call whose files carry
// stored attributes fails with ERROR_DISK_FULL and leaves the files and the table as found; a
// deletion completes; a name whose row could not be dropped is not made again until it can be.
TEST_F(CopyFileTest, AFullMachineDatabaseFailsTheCallsThatMustRecordAndKeepsTheMachineAsFound) {
  machine::Db();  // the machine is made before it moves onto the small file system
  fs::create_directories(C());
  const machine::test::ScopedSmallFolder small(machine_.root(), "2m");
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: the full database is not tried";
  const machine::test::ScopedSmallFolder drive(C(), "2m");
  ASSERT_TRUE(drive.mounted());
  Write(C() / "h.txt", "hidden");
  Write(C() / "plain.txt", "plain");
  Write(C() / "dst.txt", "the target");
  Write(C() / "Dir" / "child.txt", "child");
  fs::create_directories(C() / "Gone");
  for (const char* p : {"C:\\h.txt", "C:\\dst.txt", "C:\\Dir", "C:\\Dir\\child.txt", "C:\\Gone"})
    ASSERT_TRUE(SetFileAttributesA(p, FILE_ATTRIBUTE_HIDDEN)) << p;
  // Every entry of drive C with its attributes and bytes, and the moves waiting for the next start.
  const auto state = [&] {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(C())) {
      const std::string win = machine::HostToWindowsUtf8(e.path().string());
      out += win + " " + std::to_string(GetFileAttributesA(win.c_str())) +
             (e.is_regular_file() ? " " + Read(e.path()) : std::string()) + "\n";
    }
    return out + std::to_string(machine::PendingOperations().size());
  };
  machine::Db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const fs::path filler = machine_.root() / "filler";
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    for (int i = 0; i < 4096 && ::write(fd, block.data(), block.size()) > 0;) ++i;
    ::close(fd);
  }
  const std::string found = state();
  const struct {
    const char* what;
    std::function<BOOL()> call;
  } refused[] = {
      {"attributes of a file with none stored",
       [] { return SetFileAttributesA("C:\\plain.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY); }},
      {"a move of a file with attributes", [] { return MoveFileExA("C:\\h.txt", "C:\\moved.txt", 0); }},
      {"a move over a file with attributes",
       [] { return MoveFileExA("C:\\plain.txt", "C:\\dst.txt", MOVEFILE_REPLACE_EXISTING); }},
      {"a move of a folder whose file has attributes", [] { return MoveFileExA("C:\\Dir", "C:\\Dir2", 0); }},
      {"a copy of a file with attributes", [] { return CopyFileA("C:\\h.txt", "C:\\copy.txt", FALSE); }},
      {"a copy over a file with attributes", [] { return CopyFileA("C:\\plain.txt", "C:\\dst.txt", FALSE); }},
      {"compression of a file",
       [] {
         HANDLE h = CreateFileA("C:\\h.txt", GENERIC_READ | GENERIC_WRITE, kShareAllModes, nullptr, OPEN_EXISTING, 0, nullptr);
         if (h == INVALID_HANDLE_VALUE) return TRUE;
         USHORT format = COMPRESSION_FORMAT_DEFAULT;
         DWORD returned = 0;
         const BOOL done = DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr);
         const DWORD error = GetLastError();
         CloseHandle(h);
         SetLastError(error);
         return done;
       }},
      {"a move at the next start",
       [] { return MoveFileExA("C:\\plain.txt", "C:\\later.txt", MOVEFILE_DELAY_UNTIL_REBOOT); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(state(), found);
  }
  EXPECT_TRUE(Leftovers(C()).empty());
  // What needs no record goes on, and fails for its own causes.
  EXPECT_FALSE(MoveFileExA("C:\\plain.txt", "C:\\NoFolder\\plain.txt", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  ASSERT_TRUE(CopyFileA("C:\\plain.txt", "C:\\plain2.txt", FALSE));
  ASSERT_TRUE(MoveFileExA("C:\\plain2.txt", "C:\\plain3.txt", 0));
  // Deletions complete; their names are not made again while the rows stay.
  ASSERT_TRUE(DeleteFileA("C:\\dst.txt"));
  ASSERT_TRUE(RemoveDirectoryA("C:\\Gone"));
  SetLastError(0);
  EXPECT_EQ(CreateFileA("C:\\dst.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_FALSE(CreateDirectoryA("C:\\Gone", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_FALSE(fs::exists(C() / "dst.txt"));
  EXPECT_FALSE(fs::exists(C() / "Gone"));
  EXPECT_TRUE(machine::StoredAttributes((C() / "dst.txt").string()).has_value());
  // With room, the next change of the table drops the rows of what went, and the same calls do
  // what they would have done.
  fs::remove(filler);
  ASSERT_TRUE(DeleteFileA("C:\\plain3.txt"));
  EXPECT_FALSE(machine::StoredAttributes((C() / "dst.txt").string()).has_value());
  EXPECT_FALSE(machine::StoredAttributes((C() / "Gone").string()).has_value());
  ASSERT_TRUE(MoveFileExA("C:\\Dir", "C:\\Dir2", 0));
  EXPECT_EQ(GetFileAttributesA("C:\\Dir2\\child.txt") & FILE_ATTRIBUTE_HIDDEN, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(CopyFileA("C:\\h.txt", "C:\\copy.txt", FALSE));
  EXPECT_EQ(GetFileAttributesA("C:\\copy.txt") & FILE_ATTRIBUTE_HIDDEN, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  HANDLE made = CreateFileA("C:\\dst.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  ASSERT_TRUE(CreateDirectoryA("C:\\Gone", nullptr));
  EXPECT_EQ(GetFileAttributesA("C:\\dst.txt") & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(GetFileAttributesA("C:\\Gone") & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// The file calls change the machine database only through the machine's attribute and
// next-start functions that throw nothing (a full database fails the call, never throws out of
// it): the layer opens no transaction of its own, and the attribute table and the throwing
// next-start writer are touched only where listed.
TEST(FileCallRoads, TheFileCallsWriteTheMachineDatabaseOnlyThroughTheRoadThatThrowsNothing) {
  std::vector<tvxtest::GuardedRoad> roads = tvxtest::CallRoads({"Db", "AddPendingOperation", "RemovePendingOperation"});
  roads.push_back({"file_attrs", [](const std::string& line) { return line.find("file_attrs") != std::string::npos; }});
  // The Win32 layer opens no transaction and names neither the table nor the throwing writer.
  tvxtest::ExpectOnlyAllowedSites(TVX_SOURCE_ROOT, {"platform/win32"}, roads, {}, {},
                                  "database writes of the file calls outside the road that throws nothing");
  // Anywhere else, the table and the throwing next-start writer stay inside the machine.
  const std::vector<tvxtest::AllowedSite> allowed = {
      {"platform/machine/src/machine.cpp", "file_attrs", 8,
       "the table made, read (the copy, a look), and changed by Put/DeleteAt inside ChangeAttrs, which catches"},
      {"platform/machine/src/machine.cpp", "AddPendingOperation", 2,
       "its definition, and TryAddPendingOperation, the file calls' road, which catches"},
      {"platform/machine/include/machine/machine.h", "AddPendingOperation", 1, "its declaration"},
      {"platform/machine/src/machine.cpp", "RemovePendingOperation", 2,
       "its definition, and TryRemovePendingOperation, the file calls' road, which catches"},
      {"platform/machine/include/machine/machine.h", "RemovePendingOperation", 1, "its declaration"},
      {"platform/msi/src/install.cpp", "RemovePendingOperation", 1,
       "the installer service's undo of its own next-start move, inside the service's guarded run, not a file call"},
  };
  roads.erase(roads.begin());  // the machine's own stores use the database as they must
  tvxtest::ExpectOnlyAllowedSites(TVX_SOURCE_ROOT, {"platform", "engine", "tools", "outside", "imaging"}, roads,
                                  allowed, {}, "writes of the attribute table outside the road that throws nothing");
}

// ---- share modes ----

constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Open(const char* path, DWORD access, DWORD share) {
  return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST_F(CopyFileTest, ShareModesBetweenHandles) {
  Write(C() / "s.txt", "shared");
  struct Case {
    DWORD held_access, held_share, access, share;
    bool opens;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kAll, false},
      {GENERIC_READ, 0, GENERIC_READ, kAll, false},
      {GENERIC_READ, kAll, GENERIC_READ, 0, false},  // the new handle refuses what the held one has
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ | GENERIC_WRITE, kAll, GENERIC_READ | GENERIC_WRITE, kAll, true},
  };
  for (const Case& c : cases) {
    HANDLE held = Open("C:\\s.txt", c.held_access, c.held_share);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HANDLE h = Open("C:\\s.txt", c.access, c.share);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.held_access << "/" << c.held_share << " then " << c.access
                                                  << "/" << c.share;
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
    else
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(held);
    h = Open("C:\\s.txt", c.access, c.share);  // free again once closed
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  // A truncating open that a held handle refuses leaves the content alone.
  HANDLE held = Open("C:\\s.txt", GENERIC_READ, FILE_SHARE_READ);
  EXPECT_EQ(CreateFileA("C:\\s.txt", GENERIC_WRITE, kAll, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Read(C() / "s.txt"), "shared");
  CloseHandle(held);
}

TEST_F(CopyFileTest, DeleteMoveAndCopyOntoAHeldFile) {
  Write(C() / "lib.dll", "in use");
  Write(C() / "new.dll", "newer");
  HANDLE held = Open("C:\\lib.dll", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileA("C:\\lib.dll"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExA("C:\\lib.dll", "C:\\lib.old", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExA("C:\\new.dll", "C:\\lib.dll", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(CopyFileA("C:\\new.dll", "C:\\lib.dll", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Read(C() / "lib.dll"), "in use");
  // Reading a source that is held for reading works.
  ASSERT_TRUE(CopyFileA("C:\\lib.dll", "C:\\copy.dll", FALSE));
  CloseHandle(held);

  // Held with delete sharing: it can be moved aside, though not overwritten in place.
  held = Open("C:\\lib.dll", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CopyFileA("C:\\new.dll", "C:\\lib.dll", FALSE));
  ASSERT_TRUE(MoveFileExA("C:\\lib.dll", "C:\\lib.dll.0", 0));
  ASSERT_TRUE(CopyFileA("C:\\new.dll", "C:\\lib.dll", FALSE));
  EXPECT_EQ(Read(C() / "lib.dll"), "newer");
  CloseHandle(held);
  EXPECT_TRUE(DeleteFileA("C:\\lib.dll.0"));
}

TEST_F(CopyFileTest, ShareModesHoldAcrossThreads) {
  Write(C() / "t.txt", "t");
  HANDLE held = Open("C:\\t.txt", GENERIC_READ, 0);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  DWORD error = 0;
  HANDLE other = INVALID_HANDLE_VALUE;
  std::thread([&] {
    other = Open("C:\\t.txt", GENERIC_READ, kAll);
    error = GetLastError();
  }).join();
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
  CloseHandle(held);
}

// A child process holding a file through the layer until its input closes.
class Holder {
 public:
  Holder(const std::string& path, DWORD access, DWORD share) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string a = std::to_string(access), s = std::to_string(share);
    std::vector<char*> argv{const_cast<char*>(TVX_HOLDFILE), const_cast<char*>(path.c_str()),
                            const_cast<char*>(a.c_str()), const_cast<char*>(s.c_str()), nullptr};
    if (posix_spawn(&pid_, TVX_HOLDFILE, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    char buf[64] = {};
    ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    answer_ = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  ~Holder() { Release(); }
  const std::string& answer() const { return answer_; }
  void Release() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string answer_;
};

// Whether a file may go depends on the handles of that file alone, whatever other handles
// refuse: a deletion asks the file itself only while some handle refuses delete sharing.
TEST_F(CopyFileTest, DeletionDependsOnTheHandlesOfThatFileOnly) {
  struct Case {
    const char* held;  // file held while deleting "C:\\gone.txt" (null: none)
    DWORD share;
    bool deleted;
  } cases[] = {
      {nullptr, 0, true},
      {"C:\\other.txt", 0, true},
      {"C:\\other.txt", FILE_SHARE_READ, true},
      {"C:\\gone.txt", FILE_SHARE_READ | FILE_SHARE_DELETE, true},
      {"C:\\gone.txt", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {"C:\\gone.txt", 0, false},
  };
  Write(C() / "other.txt", "other");
  for (const Case& c : cases) {
    Write(C() / "gone.txt", "gone");
    HANDLE held = c.held ? Open(c.held, GENERIC_READ, c.share) : INVALID_HANDLE_VALUE;
    ASSERT_TRUE(!c.held || held != INVALID_HANDLE_VALUE);
    EXPECT_EQ(DeleteFileA("C:\\gone.txt") != FALSE, c.deleted) << (c.held ? c.held : "none") << "/" << c.share;
    if (!c.deleted) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(fs::exists(C() / "gone.txt"), !c.deleted);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    // Once the handle is closed, nothing stands in the way.
    if (!c.deleted) {
      EXPECT_TRUE(DeleteFileA("C:\\gone.txt"));
    }
  }
  // A refusing handle of another process on another file changes nothing either.
  Write(C() / "gone.txt", "gone");
  Holder child("C:\\other.txt", GENERIC_READ, 0);
  ASSERT_EQ(child.answer(), "held\n");
  EXPECT_TRUE(DeleteFileA("C:\\gone.txt"));
}

TEST_F(CopyFileTest, ShareModesHoldAcrossProcesses) {
  Write(C() / "p.dll", "held by a child");
  Holder child("C:\\p.dll", GENERIC_READ, 0);
  ASSERT_EQ(child.answer(), "held\n");
  EXPECT_EQ(Open("C:\\p.dll", GENERIC_READ, kAll), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileA("C:\\p.dll"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  child.Release();
  EXPECT_TRUE(DeleteFileA("C:\\p.dll"));

  // And the other way round: the child is refused what this process holds.
  Write(C() / "q.dll", "held here");
  HANDLE held = Open("C:\\q.dll", GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Holder refused("C:\\q.dll", GENERIC_WRITE, kAll);
  EXPECT_EQ(refused.answer(), "failed 32\n");
  Holder reader("C:\\q.dll", GENERIC_READ, kAll);
  EXPECT_EQ(reader.answer(), "held\n");
  CloseHandle(held);
}

}  // namespace
