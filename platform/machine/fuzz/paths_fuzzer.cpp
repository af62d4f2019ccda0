// The machine's path resolver over Windows paths of arbitrary bytes, on a drive C: that holds
// folders in mixed case and links: one to a folder beside it, one to a folder outside the
// machine, one dangling, two that point at each other and one to itself. The first byte picks
// the call and how the last part is treated. Whatever the path, a resolved path lies beneath the
// machine's root, with its links followed as asked, and so does the place a writer would write.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_machine.h"
#include "machine/machine.h"
#include "machine/paths.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root;

bool Beneath(const fs::path& path) {
  const std::string p = path.lexically_normal().string(), r = g_root.string();
  return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

// Whether the host path, with every link followed (for a last part kept as a link, all but the
// last part), lies beneath the root. A path whose links cannot be followed to an end (a loop)
// names nothing that could be reached outside either.
bool FollowedBeneath(const fs::path& host, bool keep_last) {
  std::error_code ec;
  const fs::path followed =
      keep_last ? fs::weakly_canonical(host.parent_path(), ec) / host.filename() : fs::weakly_canonical(host, ec);
  return ec || Beneath(followed);
}

// Whether the path lies below an existing file (a link to a file used as a folder): such a path
// names nothing that could be opened or made (ENOTDIR), wherever the file's link leads.
bool BelowAFile(const fs::path& host) {
  struct stat st;
  if (::stat(host.parent_path().c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  return errno == ENOTDIR;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  machine::fuzz::UseOwnMachine("paths_fuzzer");
  const fs::path c = machine::DriveFolder('C');
  std::error_code ec;
  fs::create_directories(c / "Program Files" / "App" / "Data", ec);
  fs::create_directories(c / "WINDOWS" / "system32", ec);
  fs::create_directories(c / "Links", ec);
  std::ofstream(c / "Program Files" / "App" / "a.txt") << "a";
  std::ofstream(c / "Program Files" / "App" / "A.TXT") << "A";
  std::ofstream(c / "WINDOWS" / "win.ini") << "[windows]\n";
  const fs::path outside = machine::Root().parent_path() / "outside";
  fs::create_directories(outside, ec);
  std::ofstream(outside / "secret.txt") << "not the machine's";
  fs::create_directory_symlink("../Program Files/App", c / "Links" / "app", ec);
  fs::create_directory_symlink(outside, c / "Links" / "out", ec);
  fs::create_symlink("../../../outside/secret.txt", c / "Links" / "secret.txt", ec);
  fs::create_symlink("missing", c / "Links" / "dangling", ec);
  fs::create_symlink("loop2", c / "Links" / "loop1", ec);
  fs::create_symlink("loop1", c / "Links" / "loop2", ec);
  fs::create_symlink("self", c / "Links" / "self", ec);
  fs::create_symlink("hop", c / "Links" / "twohop", ec);          // dangling, two hops on
  fs::create_symlink("out/new.txt", c / "Links" / "hop", ec);     // through a folder outside
  g_root = fs::weakly_canonical(machine::Root(), ec);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view path(reinterpret_cast<const char*>(data + 1), size - 1);
  // A message naming the path: its short names given back, never read past its end.
  if (mode & 0x80) (void)machine::RealNamesInText("Cannot create file \"/" + std::string(path) + "\"");
  const bool keep_last = (mode & 1) != 0;
  const machine::Leaf leaf = keep_last ? machine::Leaf::kLink : machine::Leaf::kFollow;
  fs::path host;
  bool resolved = false;
  switch ((mode >> 1) % 3) {
    case 0: {
      const machine::HostPath h = machine::ResolveUtf8(path, leaf);
      resolved = static_cast<bool>(h);
      host = h.host;
      break;
    }
    case 1: {
      const machine::HostPath h = machine::ResolveAnsi(path, leaf);
      resolved = static_cast<bool>(h);
      host = h.host;
      break;
    }
    default: {
      const machine::HostText h = machine::ResolveUtf8Text(path, leaf);
      resolved = static_cast<bool>(h);
      host = h.host;
      break;
    }
  }
  if (!resolved) return 0;
  if (host.empty() || !Beneath(host) || (!BelowAFile(host) && !FollowedBeneath(host, keep_last))) std::abort();
  // Where a writer would write: beneath the root, whatever links lie on the way.
  const machine::HostText written = machine::WriteDestination(host.native());
  if (written && !Beneath(written.host)) std::abort();
  return 0;
}
