// Machine profiles read back from the machine's database: rows of arbitrary names and values
// ("name=value" lines) stored in the profile table, the machine reopened, the profile read and
// used (its drives resolved, its missing entry points asked for) as a run of the engine would.
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_machine.h"
#include "machine/database.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "machine/profile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  machine::fuzz::UseOwnMachine("profile_fuzzer");
  machine::GetProfile();  // makes the machine and its default profile
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  machine::Db().Write([&](sqlite3* db) {
    machine::Statement(db, "DELETE FROM profile").Step();
    machine::Statement insert(db, "INSERT OR REPLACE INTO profile(name, value) VALUES(?, ?)");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view line = text.substr(start, end - start);
      const size_t eq = line.find('=');
      const std::string name(line.substr(0, eq));
      const std::string value(eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1));
      insert.Bind(1, std::string_view(name.c_str(), name.size())).Bind(2, std::string_view(value.c_str(), value.size()));
      insert.Step();
      insert.Reset();
      start = end + 1;
    }
  });
  machine::Reopen();
  machine::Profile p;
  try {
    p = machine::GetProfile();
  } catch (const std::runtime_error&) {
    return 0;  // a value the profile cannot hold is refused, naming it
  }
  for (const auto& [letter, type] : p.drives) {
    (void)type;
    machine::DriveFolder(letter);
    machine::ResolveUtf8(std::string(1, letter) + ":\\Folder\\file.txt");
  }
  machine::IsEntryMissing("kernel32.dll", "GetNativeSystemInfo");
  return 0;
}
