// Directory search, folder creation and removal, and streams of the runtime
// library over the layer's file functions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "machine/paths.h"
#include "win32/crt.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/library.h"

namespace {

bool IsHostPath(const char* path) { return path && path[0] == '/'; }

std::string HostForm(const char* path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_DIRECTORY: return ENOTEMPTY;
    default: return EACCES;
  }
}

int Fail(int e) {
  errno = e;
  return -1;
}

// Seconds since 1970 of a file time.
int64_t UnixTime(const FILETIME& t) {
  const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return (static_cast<int64_t>(ticks) - 116444736000000000LL) / 10000000LL;
}

void Fill(const WIN32_FIND_DATAA& d, _finddata_t* out) {
  std::memset(out, 0, sizeof *out);
  out->attrib = d.dwFileAttributes & (_A_RDONLY | _A_HIDDEN | _A_SYSTEM | _A_SUBDIR | _A_ARCH);
  out->time_create = UnixTime(d.ftCreationTime);
  out->time_access = UnixTime(d.ftLastAccessTime);
  out->time_write = UnixTime(d.ftLastWriteTime);
  out->size = d.nFileSizeLow;
  std::memcpy(out->name, d.cFileName, sizeof out->name);
  out->name[MAX_PATH - 1] = '\0';
}

// Whether a descriptor of this process holds the file: the runtime library's
// streams do not share deletion, so the platform refuses to remove it then.
bool IsOpenInProcess(const struct stat& file) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    struct stat held;
    if (::stat(it->path().c_str(), &held) == 0 && held.st_dev == file.st_dev && held.st_ino == file.st_ino)
      return true;
  }
  return false;
}

}  // namespace

intptr_t _findfirst(const char* pattern, _finddata_t* entry) {
  if (!pattern || !entry) return Fail(EINVAL);
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(pattern, &data);
  if (h == INVALID_HANDLE_VALUE) return Fail(ENOENT);
  Fill(data, entry);
  return reinterpret_cast<intptr_t>(h);
}

int _findnext(intptr_t handle, _finddata_t* entry) {
  if (!entry) return Fail(EINVAL);
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(reinterpret_cast<HANDLE>(handle), &data)) return Fail(ENOENT);
  Fill(data, entry);
  return 0;
}

int _findclose(intptr_t handle) { return FindClose(reinterpret_cast<HANDLE>(handle)) ? 0 : Fail(ENOENT); }

int _mkdir(const char* path) {
  if (!path) return Fail(EINVAL);
  if (IsHostPath(path)) return ::mkdir(HostForm(path).c_str(), 0777) == 0 ? 0 : -1;
  if (!*path) return Fail(ENOENT);
  if (CreateDirectoryA(path, nullptr)) return 0;
  const DWORD error = GetLastError();
  // A name that exists as a file is EEXIST as well.
  if (error != ERROR_ALREADY_EXISTS && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return Fail(EEXIST);
  return Fail(ErrnoOf(error));
}

int _rmdir(const char* path) {
  if (!path) return Fail(EINVAL);
  if (IsHostPath(path)) {
    const std::string host = HostForm(path);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return Fail(ENOENT);
    if (!S_ISDIR(st.st_mode)) return Fail(ENOTEMPTY);
    if (::rmdir(host.c_str()) == 0) return 0;
    return Fail(errno == ENOTEMPTY || errno == EEXIST ? ENOTEMPTY : errno == ENOENT ? ENOENT : EACCES);
  }
  if (!*path) return Fail(ENOENT);
  if (RemoveDirectoryA(path)) return 0;
  const DWORD error = GetLastError();
  // The root of a drive is refused as the platform refuses it.
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD a = GetFileAttributesA(path);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
      const std::string p(path);
      if (p.size() <= 3 && p.size() >= 2 && p[1] == ':') return Fail(ENOTEMPTY);
    }
  }
  return Fail(ErrnoOf(error));
}

namespace win32 {

std::string CrtHostPath(const char* path) {
  if (!path || !*path) return {};
  if (IsHostPath(path)) return HostForm(path);
  DWORD error = 0;
  return HostPathOf(path, &error);
}

FILE* CrtOpen(const char* path, const char* mode) {
  if (!mode) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string host = CrtHostPath(path);
  if (host.empty()) {
    errno = path ? ENOENT : EINVAL;
    return nullptr;
  }
  // The platform's text and binary modes read the same bytes here: lines end
  // with a line feed that the reader strips together with a carriage return.
  std::string m;
  for (const char* c = mode; *c; ++c)
    if (*c != 't') m += *c;
  return CrtOpenHost(host, m.c_str());
}

FILE* CrtOpenHost(const std::string& host, const char* mode) {
  if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
    errno = EINVAL;
    return nullptr;
  }
  const bool update = std::strchr(mode, '+') != nullptr;
  int flags = update ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
  if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
  if (std::strchr(mode, 'x')) flags |= O_EXCL;
  // Opened without waiting (a FIFO would wait for its other end), then looked at:
  // only a regular file becomes a stream. A folder is no file the platform opens
  // as a stream, in any mode.
  // A writer opens where the name leads inside the machine, never through a link met meanwhile.
  const int open_flags = flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  const int fd = (flags & O_ACCMODE) == O_RDONLY ? ::open(host.c_str(), open_flags, 0666)
                                                 : machine::OpenForWriting(host, open_flags, 0666);
  if (fd < 0) {
    if (errno == EISDIR || errno == ENXIO) errno = EACCES;
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return nullptr;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  std::string stream_mode;
  for (const char* c = mode; *c; ++c)
    if (*c != 'x' && *c != 'e') stream_mode += *c;
  FILE* stream = ::fdopen(fd, stream_mode.c_str());
  if (!stream) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

int CrtRemove(const char* path) {
  const std::string host = CrtHostPath(path);
  if (host.empty()) return Fail(path ? ENOENT : EINVAL);
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return Fail(ENOENT);
  if (S_ISDIR(st.st_mode) || IsOpenInProcess(st)) return Fail(EACCES);
  return ::unlink(host.c_str()) == 0 ? 0 : -1;
}

}  // namespace win32

namespace {
const win32::Builtins kMsvcrt("msvcrt.dll", {{"_findfirst", win32::Proc(&_findfirst)},
                                             {"_findnext", win32::Proc(&_findnext)},
                                             {"_findclose", win32::Proc(&_findclose)},
                                             {"_mkdir", win32::Proc(&_mkdir)},
                                             {"_rmdir", win32::Proc(&_rmdir)}});
}  // namespace
