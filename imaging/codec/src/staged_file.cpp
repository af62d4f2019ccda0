#include "staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "image_file.h"
#include "machine/paths.h"

namespace codrel {

staged_file::staged_file(const char* target) {
  const std::string host = host_path_of(target);
  if (host.empty()) return;
  // The file the name leads to inside the machine (a link is followed, never out of it); the
  // fresh file is made beside it, so the rename replaces that file and not a link to it.
  const machine::HostText destination = machine::WriteDestination(host);
  if (!destination) return;
  target_ = destination.host;
  // A host path outside the machine is the caller's own: a link there is followed to the file
  // it names (a dangling one is replaced itself).
  char real[PATH_MAX];
  if (target_ == host && ::realpath(host.c_str(), real)) target_ = real;
  std::string made;
  const int fd = machine::MakeFileBeside(target_, "qx", made);
  if (fd < 0) return;
  // As a file the writers made themselves: 0666 under the process's umask.
  const bool ready = ::fchmod(fd, 0666 & ~machine::ProcessUmask()) == 0;
  ::close(fd);
  if (!ready) {
    ::unlink(made.c_str());
    return;
  }
  path_ = std::move(made);
}

staged_file::~staged_file() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool staged_file::commit() {
  if (path_.empty()) return false;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  struct stat st {};
  if (ok && ::stat(target_.c_str(), &st) == 0) ::chmod(path_.c_str(), st.st_mode & 07777);
  ok = ok && ::rename(path_.c_str(), target_.c_str()) == 0;
  if (ok) path_.clear();
  return ok;
}

}  // namespace codrel
