#include "machine/hold.h"

#include "machine/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace machine {

// "<process id>:<machine root>": the hold is one machine's.
void NameHolderToChildren() {
  const std::string self = std::to_string(::getpid()) + ":" + Root().native();
  ::setenv(kHolderEntry, self.c_str(), 1);
}

pid_t FlockHolder(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return 0;
  // The file by its inode number: a stacked file system may show the folder under another
  // device number than the one the lock table names.
  const std::string inode = ":" + std::to_string(static_cast<unsigned long long>(st.st_ino));
  // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:247066 0 EOF"; a waiter's line has "->" after the
  // number and holds nothing.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string number, kind, mode, access, pid, file;
    if (!(in >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
    if (!(in >> mode >> access >> pid >> file) || access != "WRITE" || file.size() <= inode.size() ||
        file.compare(file.size() - inode.size(), inode.size(), inode) != 0)
      continue;
    char* end = nullptr;
    const long n = std::strtol(pid.c_str(), &end, 10);
    if (end && *end == '\0' && n > 0) return static_cast<pid_t>(n);
  }
  return 0;
}

namespace {
// The parent of `pid` from its stat line (the field after the command's closing parenthesis
// and the state); 0 when it cannot be read.
pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(text.substr(close + 1));
  std::string state;
  long parent = 0;
  if (!(in >> state >> parent)) return 0;
  return static_cast<pid_t>(parent);
}
}  // namespace

bool IsAncestor(pid_t pid) {
  if (pid <= 1) return false;
  pid_t at = ::getppid();
  for (int depth = 0; at > 1 && depth < 64; ++depth) {
    if (at == pid) return true;
    at = ParentOf(at);
  }
  return false;
}

bool RunsUnderParentsHold(int fd) {
  const char* named = std::getenv(kHolderEntry);
  if (!named || !*named) return false;
  char* end = nullptr;
  const long pid = std::strtol(named, &end, 10);
  if (!end || *end != ':' || std::string(end + 1) != Root().native() || pid <= 1 || pid == ::getpid()) return false;
  return FlockHolder(fd) == static_cast<pid_t>(pid) && IsAncestor(static_cast<pid_t>(pid));
}

}  // namespace machine
