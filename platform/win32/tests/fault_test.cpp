// The machine's fault switch as the Win32 layer applies it: each kind of change fails
// before touching anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "machine/fault.h"
#include "machine/testing.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/inifile.h"
#include "win32/registry.h"

namespace {

class FaultLayerTest : public machine::test::MachineTest {
 protected:
  // Disarming here also covers a test that leaves early on a failed ASSERT, so the fault does not
  // stay armed for the next one.
  ~FaultLayerTest() override { machine::fault::Arm(std::nullopt); }
  // Arms the next counted action to fail at its first change with error 1062 and starts it.
  void ArmFirstChange() {
    machine::fault::Arm(machine::fault::Spec{1, 1, 1062});
    machine::fault::BeginAction();
  }
  // Writes the host file directly, so setup does not pass through the calls under test. It
  // replaces existing content, and the parent folder must already exist.
  void Write(const char* win, const std::string& text) {
    std::ofstream(machine_.Host(win), std::ios::binary) << text;
  }
};

// Each case pairs a change with a probe of the state it would alter. The change runs three times:
// armed, retried within the same action, then unarmed. The last run proves the setup was valid, so
// the earlier failures came from the fault.
TEST_F(FaultLayerTest, EachFileAndFolderChangeFailsUntouched) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Dir", nullptr));
  Write("C:\\Dir\\a.txt", "a");
  struct Case {
    const char* name;
    std::function<BOOL()> change;
    std::function<bool()> untouched;
  } cases[] = {
      {"create folder", [] { return CreateDirectoryA("C:\\New", nullptr); },
       [] { return GetFileAttributesA("C:\\New") == INVALID_FILE_ATTRIBUTES; }},
      {"remove folder", [] { return RemoveDirectoryA("C:\\Empty"); },
       [] { return GetFileAttributesA("C:\\Empty") != INVALID_FILE_ATTRIBUTES; }},
      {"copy", [] { return CopyFileA("C:\\Dir\\a.txt", "C:\\Dir\\b.txt", FALSE); },
       [] { return GetFileAttributesA("C:\\Dir\\b.txt") == INVALID_FILE_ATTRIBUTES; }},
      {"move", [] { return MoveFileExA("C:\\Dir\\a.txt", "C:\\Dir\\c.txt", 0); },
       [] { return GetFileAttributesA("C:\\Dir\\a.txt") != INVALID_FILE_ATTRIBUTES; }},
      {"delete", [] { return DeleteFileA("C:\\Dir\\a.txt"); },
       [] { return GetFileAttributesA("C:\\Dir\\a.txt") != INVALID_FILE_ATTRIBUTES; }},
      {"attributes", [] { return SetFileAttributesA("C:\\Dir\\a.txt", FILE_ATTRIBUTE_HIDDEN); },
       [] { return (GetFileAttributesA("C:\\Dir\\a.txt") & FILE_ATTRIBUTE_HIDDEN) == 0; }},
      {"write", [] {
         HANDLE h = CreateFileA("C:\\Dir\\d.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
         // Returns at once, so the loop reads the error that CreateFileA left.
         if (h == INVALID_HANDLE_VALUE) return FALSE;
         CloseHandle(h);
         return TRUE;
       },
       [] { return GetFileAttributesA("C:\\Dir\\d.txt") == INVALID_FILE_ATTRIBUTES; }},
      {"ini", [] { return WritePrivateProfileStringA("S", "K", "V", "C:\\Dir\\e.ini"); },
       [] { return GetFileAttributesA("C:\\Dir\\e.ini") == INVALID_FILE_ATTRIBUTES; }},
  };
  for (const Case& c : cases) {
    // The remove case really deletes this folder in its unarmed run; after the other cases it is
    // still there, hence the accepted ERROR_ALREADY_EXISTS.
    ASSERT_TRUE(CreateDirectoryA("C:\\Empty", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    // Undoes the hidden attribute left by the attributes case. The result is ignored because move
    // and delete leave no a.txt; the next line makes it again.
    SetFileAttributesA("C:\\Dir\\a.txt", FILE_ATTRIBUTE_NORMAL);
    Write("C:\\Dir\\a.txt", "a");
    ArmFirstChange();
    // Drops any error left by the setup, so 1062 must come from the change itself.
    SetLastError(0);
    EXPECT_FALSE(c.change()) << c.name;
    // Read before the probe runs, since GetFileAttributesA can set an error of its own.
    EXPECT_EQ(GetLastError(), 1062u) << c.name;
    EXPECT_TRUE(c.untouched()) << c.name;
    EXPECT_FALSE(c.change()) << c.name << ": its retry fails too";
    machine::fault::EndAction();
    machine::fault::Arm(std::nullopt);
    EXPECT_TRUE(c.change()) << c.name << ": unarmed it succeeds";
  }
}

TEST_F(FaultLayerTest, RegistryChangesFailAtTheirLevel) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  // The second missing level fails: the first one was made, nothing below it.
  machine::fault::Arm(machine::fault::Spec{1, 2, 5});
  // Old exists already, so A is change 1 and succeeds, B is change 2 and returns 5, and C is not
  // reached.
  machine::fault::BeginAction();
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old\\A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr),
            5);
  machine::fault::EndAction();
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old\\A", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old\\A\\B", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // Value write, value delete and key delete.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  const BYTE one[] = {1, 0, 0, 0};
  // Made while nothing is failing, so the delete below has a real value to leave in place.
  ASSERT_EQ(RegSetValueExA(k, "V", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
  ArmFirstChange();
  EXPECT_EQ(RegSetValueExA(k, "W", 0, REG_DWORD, one, 4), 1062);
  machine::fault::EndAction();
  // Each call gets its own arming and action, so it is again the first change counted.
  ArmFirstChange();
  EXPECT_EQ(RegDeleteValueA(k, "V"), 1062);
  machine::fault::EndAction();
  ArmFirstChange();
  EXPECT_EQ(RegDeleteKeyA(k, "A"), 1062);
  machine::fault::EndAction();
  machine::fault::Arm(std::nullopt);
  DWORD size = 4;
  BYTE data[4];
  // V can still be read and W was not created, so neither failed call altered the key.
  EXPECT_EQ(RegQueryValueExA(k, "V", nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(k, "W", nullptr, nullptr, data, &size), ERROR_FILE_NOT_FOUND);
  // Succeeds because A survived the failed delete and has no subkey, B having failed earlier.
  EXPECT_EQ(RegDeleteKeyA(k, "A"), ERROR_SUCCESS);
  RegCloseKey(k);
}

}  // namespace
