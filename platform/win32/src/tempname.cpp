/*
 * Makes temporary file names of the form folder, up to three prefix characters, hexadecimal number
 * and ".tmp". A number given by the caller is only formatted, while zero makes the function search
 * for a free one by creating the file. The search takes its first number from StartNumber and its
 * folder check from HostFolder. Two process-wide atomics steer it: a one-time start number and a
 * switch that refuses folders given as host paths.
 */
#include "win32/tempname.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "machine/paths.h"
#include "win32/error.h"

namespace {

// The host folder of a Windows or host folder text; empty with *error set
// when it does not name an existing folder.
std::string HostFolder(const std::string& folder, DWORD* error) {
  std::string host;
  if (!folder.empty() && folder[0] == '/') {
    if (win32::HostFoldersUnwritten()) {
      *error = ERROR_ACCESS_DENIED;
      return {};
    }
    host = folder;
    // GetTempFileNameA may have appended a backslash: "/tmp" arrives as "/tmp\" and must become
    // "/tmp/" before stat sees it.
    std::replace(host.begin(), host.end(), '\\', '/');
  } else {
    machine::HostPath h = machine::ResolveAnsi(folder);
    if (!h) {
      *error = ERROR_DIRECTORY;
      return {};
    }
    host = h.host.string();
  }
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = ERROR_DIRECTORY;
    return {};
  }
  // An empty path has already failed in stat, so there is a last character to look at.
  if (host.back() != '/') host += '/';
  return host;
}

std::atomic<UINT> g_next_start{0};
std::atomic<bool> g_host_unwritten{false};

UINT StartNumber() {
  // The exchange uses up the forced number, so it serves one call. Its low 16 bits count, and zero
  // becomes 1: 0x1001A gives 0x1A, 0x10000 gives 1.
  if (const UINT forced = g_next_start.exchange(0); forced != 0) return forced & 0xFFFF ? forced & 0xFFFF : 1;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  const UINT n = static_cast<UINT>(ms.count()) & 0xFFFF;
  return n == 0 ? 1 : n;
}

}  // namespace

UINT GetTempFileNameA(LPCSTR path_name, LPCSTR prefix, UINT unique, LPSTR temp_file_name) {
  if (!path_name || !temp_file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string folder(path_name);
  // With MAX_PATH at 260, a folder of 246 characters still passes: a separator, three prefix
  // characters and "FFFF.tmp" bring it to 258, which leaves room for the terminator.
  if (folder.size() > MAX_PATH - 14) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  const std::string pre = prefix ? std::string(prefix, strnlen(prefix, 3)) : std::string();

  auto name_of = [&](UINT number) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "%X.tmp", number & 0xFFFF);
    return pre + tail;
  };
  // The output buffer comes without a size, so the caller must provide room for MAX_PATH
  // characters.
  auto give = [&](const std::string& name, UINT result) -> UINT {
    const std::string full = folder + name;
    if (full.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    std::memcpy(temp_file_name, full.c_str(), full.size() + 1);
    return result;
  };

  // No file is created and the folder is not checked. The full number is returned though the name
  // holds 16 bits: 0x12345 gives "2345.tmp".
  if (unique != 0) return give(name_of(unique), unique);

  DWORD error = 0;
  const std::string host = HostFolder(folder, &error);
  if (host.empty()) {
    SetLastError(error);
    return 0;
  }
  UINT number = StartNumber();
  for (UINT tries = 0; tries < 0xFFFF; ++tries) {
    const std::string name = name_of(number);
    // Tested before the open, so that a name too long for the result leaves no file behind.
    if (folder.size() + name.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    // The machine matches names without regard to case: an existing
    // "QX_1A.TMP" takes the number as well as "qx_1A.tmp".
    std::string candidate = host + name;
    if (folder[0] != '/') {
      machine::HostPath h = machine::ResolveAnsi(folder + name);
      if (h) candidate = h.host.string();
    }
    // O_EXCL makes the test and the creation one step, so two callers cannot win the same name.
    // The empty file stays to hold it.
    const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return give(name, number);
    }
    // Only a taken name is worth another number; other errors would repeat for each try.
    if (errno != EEXIST) {
      SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
      return 0;
    }
    // Wraps from 0xFFFF to 1, skipping zero, which would read as failure. The 0xFFFF tries thus
    // visit each number once.
    number = (number & 0xFFFF) + 1;
    if (number > 0xFFFF) number = 1;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

namespace win32 {

// The switch goes one way: nothing here sets it back.
void KeepHostFoldersUnwritten() { g_host_unwritten = true; }
bool HostFoldersUnwritten() { return g_host_unwritten; }

}  // namespace win32

namespace tempname {

// Zero withdraws a forced number not yet used, and the clock decides again.
void set_next_start(UINT number) { g_next_start = number; }

}  // namespace tempname
