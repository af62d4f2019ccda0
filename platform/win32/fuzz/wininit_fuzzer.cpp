// The rename lines of "wininit.ini" that a restart of a Windows 9x machine carries out: a file of
// arbitrary bytes in C:\Windows, with a few files on drive C: it may name, and a file beside the
// machine that no line may reach. Every line names machine paths only.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "fuzz_machine.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "win32/restart.h"

namespace fs = std::filesystem;

namespace {
fs::path g_outside;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  machine::fuzz::UseOwnMachine("wininit_fuzzer");
  machine::UpdateProfile([](machine::Profile& p) {
    p.platform_id = 1, p.major = 4, p.minor = 10, p.build = 2222;
  });
  g_outside = machine::Root().parent_path() / "outside.txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path c = machine::DriveFolder('C');
  std::error_code ec;
  fs::remove_all(c / "Temp", ec);
  fs::create_directories(c / "Temp", ec);
  fs::create_directories(c / "Windows" / "System", ec);
  for (const char* name : {"new.dll", "old.tmp", "Setup.exe"}) std::ofstream(c / "Temp" / name) << name;
  std::ofstream(g_outside) << "beside the machine";
  std::ofstream(c / "Windows" / "wininit.ini", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                       static_cast<std::streamsize>(size));
  win32::RestartMachine();
  if (!fs::exists(g_outside)) std::abort();
  fs::remove(c / "Windows" / "wininit.bak", ec);
  fs::remove(c / "Windows" / "wininit.ini", ec);
  return 0;
}
