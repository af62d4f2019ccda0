// Writes the seed corpora of the machine's fuzz targets into the folder given:
//   machine_seeds CORPUS paths    Windows paths, each after a byte that picks the call
//   machine_seeds CORPUS profile  the profile rows of machines of several Windows versions
// The profiles are the rows the machine itself stores, read from a machine made for the purpose.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/profile.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

void PathSeeds(const fs::path& corpus) {
  const char* paths[] = {
      "C:\\Program Files\\App\\a.txt", "c:\\program files\\app\\DATA", "C:\\Links\\app\\a.txt",
      "C:\\Links\\out\\secret.txt", "C:\\Links\\secret.txt", "C:\\Links\\dangling", "C:\\Links\\loop1\\x",
      "C:\\Links\\self", "C:\\WINDOWS\\System32\\..\\win.ini", "C:\\..\\..\\etc\\passwd", "C:/Links/app/../a.txt",
      "\\\\?\\C:\\Program Files\\App", "C:relative\\name", "\\rooted\\name", "D:\\nothing", "C:\\a\\.\\b\\..\\c.",
      "C:\\Program Files\\App\\A.TXT:stream", "C:\\con\\aux.txt", "C:\\Links\\out\\..\\..\\machine.db",
  };
  int n = 0;
  for (const char* p : paths)
    for (char mode : {'\0', '\1', '\2', '\4'}) Write(corpus / ("path" + std::to_string(n++)), std::string(1, mode) + p);
}

std::string StoredRows() {
  return machine::Db().Read([](sqlite3* db) {
    std::string text;
    machine::Statement st(db, "SELECT name, value FROM profile ORDER BY name");
    while (st.Step()) text += st.Text(0) + "=" + st.Text(1) + "\n";
    return text;
  });
}

void ProfileSeeds(const fs::path& corpus) {
  // Windows 10 x64 (the default), Windows XP x86, Windows 98 with two more drives, and a
  // restricted user on Windows 7 with missing entry points and keys held down.
  Write(corpus / "profile-default", StoredRows());
  machine::UpdateProfile([](machine::Profile& p) {
    p.major = 5, p.minor = 1, p.build = 2600, p.csd_version = "Service Pack 3", p.sp_major = 3;
    p.wow64 = false, p.native_arch = 0;
  });
  Write(corpus / "profile-xp", StoredRows());
  machine::UpdateProfile([](machine::Profile& p) {
    p.platform_id = 1, p.major = 4, p.minor = 10, p.build = 2222;
    p.drives = {{'C', machine::kDriveFixed}, {'D', machine::kDriveCdrom}, {'E', machine::kDriveRemovable}};
    p.drive_free = {{'C', 1ull << 30}, {'E', 0}};
  });
  Write(corpus / "profile-98", StoredRows());
  machine::UpdateProfile([](machine::Profile& p) {
    p.platform_id = 2, p.major = 6, p.minor = 1, p.build = 7601;
    p.admin_member = false, p.elevated = false, p.integrity = "medium", p.groups = {545};
    p.missing_entries = {"kernel32.dll!GetNativeSystemInfo", "srclient.dll!*"};
    p.keys_down = {0x10, 0x11};
  });
  Write(corpus / "profile-7-user", StoredRows());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: machine_seeds CORPUS paths|profile\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  const std::string kind = argv[2];
  fs::create_directories(corpus);
  if (kind == "paths") {
    PathSeeds(corpus);
    return 0;
  }
  if (kind != "profile") return 2;
  // A machine of its own, removed afterwards.
  std::string folder = (fs::temp_directory_path() / "machine-seeds-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return 1;
  ::setenv("TARVEX_MACHINE", (fs::path(folder) / "machine").c_str(), 1);
  ProfileSeeds(corpus);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
