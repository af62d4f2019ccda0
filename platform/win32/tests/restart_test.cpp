/*
 * Queues delayed file operations and RunOnce commands on a test machine, restarts it with
 * win32::RestartMachine and compares the files, the queue and the returned report with what was
 * queued. The fixture treats drive_c under the machine's root as drive C, so files are prepared
 * and read back through host paths while the calls under test get Windows paths.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/testing.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/registry.h"
#include "win32/restart.h"

namespace fs = std::filesystem;

namespace {

class RestartTest : public machine::test::MachineTest {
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
  // The ASSERT macros return only from this helper, so after a failure here the calling test still
  // runs on.
  void SetRunOnce(HKEY root, const char* name, const std::string& command) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size includes the terminator, which REG_SZ data is expected to carry.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                             static_cast<DWORD>(command.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(RestartTest, PendingOperationsRunInOrderThenRunOnceValuesOnce) {
  Write(C() / "App" / "lib.dll", "old");
  Write(C() / "App" / "lib.dll.move.0", "new");
  Write(C() / "App" / "gone.tmp", "x");
  ASSERT_TRUE(MoveFileExA("C:\\App\\lib.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // Relies on the delete queued before it: run the other way round, the delete would remove the
  // new file.
  ASSERT_TRUE(MoveFileExA("C:\\App\\lib.dll.move.0", "C:\\App\\lib.dll", MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExA("C:\\App\\gone.tmp", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // Queueing succeeds although the file does not exist; the failure shows up only at the restart.
  ASSERT_TRUE(MoveFileExA("C:\\App\\never.tmp", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));

  // A program on drive C that appends its argument to a file.
  Write(C() / "Tools" / "mark.exe", "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/marks.txt\"\n");
  ::chmod((C() / "Tools" / "mark.exe").c_str(), 0755);
  SetRunOnce(HKEY_LOCAL_MACHINE, "First", "C:\\Tools\\mark.exe machine");
  SetRunOnce(HKEY_CURRENT_USER, "Second", "C:\\Tools\\mark.exe user");

  const win32::RestartReport report = win32::RestartMachine();
  EXPECT_EQ(Read(C() / "App" / "lib.dll"), "new");
  EXPECT_FALSE(fs::exists(C() / "App" / "lib.dll.move.0"));
  EXPECT_FALSE(fs::exists(C() / "App" / "gone.tmp"));
  ASSERT_EQ(report.failed_operations.size(), 1u);  // the missing file
  EXPECT_NE(report.failed_operations[0].find("never.tmp"), std::string::npos);
  // The failed operation leaves the queue too, so the next restart does not try it again.
  EXPECT_TRUE(machine::PendingOperations().empty());
  EXPECT_EQ(report.ran.size(), 2u);
  EXPECT_EQ(Read(C() / "Tools" / "marks.txt"), "machine\nuser\n");

  // A second restart runs nothing again.
  const win32::RestartReport again = win32::RestartMachine();
  EXPECT_TRUE(again.ran.empty());
  EXPECT_EQ(Read(C() / "Tools" / "marks.txt"), "machine\nuser\n");
}

}  // namespace
