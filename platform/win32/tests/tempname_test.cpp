/*
 * Checks GetTempFileNameA in its two modes: number zero searches for a free name and creates the
 * file, any other number only forms the name. Expected names are rebuilt from the returned number
 * with NumberName, and tempname::set_next_start fixes where the search begins.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "machine/testing.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/tempname.h"

namespace fs = std::filesystem;

namespace {

class TempNameTest : public machine::test::MachineTest {
 protected:
  fs::path C() const { return machine_.root() / "drive_c"; }
};

std::string NumberName(UINT n) {
  char b[16];
  // Upper-case hexadecimal without padding: 10 gives qx_A.tmp.
  std::snprintf(b, sizeof b, "qx_%X.tmp", n);
  return b;
}

TEST_F(TempNameTest, ZeroCreatesAnEmptyFileInTheTempFolder) {
  char folder[MAX_PATH + 1];
  ASSERT_GT(GetTempPathA(sizeof folder, folder), 0u);
  char name[MAX_PATH];
  const UINT n = GetTempFileNameA(folder, "qx_", 0, name);
  ASSERT_NE(n, 0u);
  EXPECT_LE(n, 0xFFFFu);
  // The temp folder already ends with a backslash, so no second one may be added.
  EXPECT_EQ(std::string(name), std::string(folder) + NumberName(n));
  const fs::path host = machine_.Host(name);
  ASSERT_TRUE(fs::is_regular_file(host));
  EXPECT_EQ(fs::file_size(host), 0u);
  EXPECT_EQ(GetFileAttributesA(name) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(TempNameTest, NamesAreUniqueAndSkipExistingOnesWithoutRegardToCase) {
  fs::create_directories(C() / "t");
  std::set<std::string> names;
  for (int i = 0; i < 40; ++i) {
    char name[MAX_PATH];
    ASSERT_NE(GetTempFileNameA("C:\\t", "qx_", 0, name), 0u);
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  // Taken numbers are passed over whatever the case of the existing name,
  // a folder takes its number too, and the count wraps from FFFF to 1.
  fs::remove_all(C() / "t");
  fs::create_directories(C() / "t");
  std::ofstream(C() / "t" / "qx_FFFD.tmp");
  std::ofstream(C() / "t" / "QX_FFFE.TMP");
  fs::create_directory(C() / "t" / "qx_FFFF.tmp");
  std::ofstream(C() / "t" / "Qx_1.Tmp");
  tempname::set_next_start(0xFFFD);
  char name[MAX_PATH];
  // The search tries FFFD, FFFE, FFFF and 1, finds each taken, and settles on 2. The folder's
  // trailing backslash is not doubled.
  EXPECT_EQ(GetTempFileNameA("C:\\t\\", "qx_", 0, name), 2u);
  EXPECT_STREQ(name, "C:\\t\\qx_2.tmp");
  EXPECT_TRUE(fs::is_regular_file(C() / "t" / "qx_2.tmp"));
}

TEST_F(TempNameTest, GivenNumberFormsTheNameOnly) {
  char name[MAX_PATH];
  // The prefix is cut to three characters and the name uses the low 16 bits, ABCD, while the full
  // number is returned. The folder is not checked, so a missing one is accepted.
  EXPECT_EQ(GetTempFileNameA("C:\\nowhere", "qx_abc", 0x1ABCDu, name), 0x1ABCDu);
  EXPECT_STREQ(name, "C:\\nowhere\\qx_ABCD.tmp");
  EXPECT_FALSE(fs::exists(machine_.Host("C:\\nowhere")));
}

TEST_F(TempNameTest, RefusedFolders) {
  struct Case {
    std::string folder;
    DWORD error;
  };
  fs::create_directories(C() / "d");
  std::ofstream(C() / "d" / "file");
  // The last folder has 3 + 244 = 247 characters, one more than the MAX_PATH - 14 that the call
  // accepts.
  const std::vector<Case> cases = {
      {"C:\\missing", ERROR_DIRECTORY},
      {"C:\\d\\file", ERROR_DIRECTORY},
      {"C:\\" + std::string(MAX_PATH - 16, 'a'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    char name[MAX_PATH] = "unchanged";
    // Cleared so that an error left by the previous case cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA(c.folder.c_str(), "qx_", 0, name), 0u) << c.folder;
    EXPECT_EQ(GetLastError(), c.error) << c.folder;
    EXPECT_STREQ(name, "unchanged");
  }
}

TEST_F(TempNameTest, HostFolderIsUsedAsItIs) {
  const fs::path dir = machine_.root() / "outside";
  fs::create_directories(dir);
  char name[MAX_PATH];
  const UINT n = GetTempFileNameA(dir.c_str(), "qx_", 0, name);
  ASSERT_NE(n, 0u);
  // The separator is a backslash even after a host path, yet the file lands inside the folder.
  EXPECT_EQ(std::string(name), dir.string() + "\\" + NumberName(n));
  EXPECT_TRUE(fs::exists(dir / NumberName(n)));
}

TEST_F(TempNameTest, ConcurrentCallersNeverShareAName) {
  fs::create_directories(C() / "c");
  // Sized before the threads start and never resized, so each thread can fill its own list without
  // a lock.
  std::vector<std::vector<std::string>> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got)
    threads.emplace_back([&g] {
      for (int i = 0; i < 50; ++i) {
        char name[MAX_PATH];
        if (GetTempFileNameA("C:\\c", "qx_", 0, name)) g.emplace_back(name);
      }
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (auto& g : got) {
    // A failed call adds nothing, so a short list reveals it; the merged set then shows duplicates
    // across threads.
    EXPECT_EQ(g.size(), 50u);
    all.insert(g.begin(), g.end());
  }
  EXPECT_EQ(all.size(), 200u);
}

}  // namespace
