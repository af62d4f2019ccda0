/*
 * Runs the machine's own regsvr32 as a separate process and checks what it leaves in the registry.
 * The test creates the machine, copies the test server to its C: drive, then registers and
 * unregisters it by Windows path. The result is judged both by the exit code and by whether the
 * server's ProgID key can be opened from this process, so the two processes must share one
 * registry.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/testing.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/sync.h"

namespace fs = std::filesystem;

namespace {

class Regsvr32Test : public machine::test::MachineTest {
 protected:
  // Takes the command by value because CreateProcessA wants a writable buffer. It waits without
  // limit and returns the exit code; 9999 means that the process did not start or its code could
  // not be read.
  static DWORD Run(std::string command) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 9999;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 9999;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }
  // One key that the server writes on registration stands for the whole set.
  static bool Registered() {
    HKEY key = nullptr;
    const bool found = RegOpenKeyExA(HKEY_CLASSES_ROOT, "Tvx.Counter.1\\CLSID", 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (found) RegCloseKey(key);
    return found;
  }
};

TEST_F(Regsvr32Test, SystemFolderProgramRegistersAndUnregistersALibrary) {
  machine::GetProfile();  // the machine is made on first use
  for (const char* folder : {"System32", "SysWOW64"})
    EXPECT_TRUE(fs::exists(machine_.root() / "drive_c" / "Windows" / folder / "regsvr32.exe")) << folder;
  fs::create_directories(machine_.root() / "drive_c" / "Srv");
  fs::copy_file(TVX_COM_TEST_SERVER, machine_.root() / "drive_c" / "Srv" / "counter.dll");
  EXPECT_EQ(Run("C:\\Windows\\System32\\regsvr32.exe /s C:\\Srv\\counter.dll"), 0u);
  EXPECT_TRUE(Registered());
  // The path is quoted here and bare above, so both ways of writing it are covered.
  EXPECT_EQ(Run("C:\\Windows\\System32\\regsvr32.exe /s /u \"C:\\Srv\\counter.dll\""), 0u);
  EXPECT_FALSE(Registered());
  // The codes tell failures apart: 3 for a library that cannot be loaded, 1 for a command line
  // that names none.
  EXPECT_EQ(Run("C:\\Windows\\System32\\regsvr32.exe /s C:\\Srv\\missing.dll"), 3u);
  EXPECT_EQ(Run("C:\\Windows\\System32\\regsvr32.exe /s"), 1u);
}

}  // namespace
