// The runtime library's file-system calls on Windows paths: directory
// search, folder creation and removal, and opening and removing files as
// streams. A Windows path resolves through the machine's drive map (names
// match without regard to case); a path that begins with "/" is a host path,
// used as it is with its backslashes read as slashes. Failures set errno as
// the platform's runtime library does (ENOENT, EEXIST, EACCES, ENOTEMPTY,
// EINVAL).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "win32/types.h"

// Attribute bits of a search entry.
constexpr uint32_t _A_NORMAL = 0x00;
constexpr uint32_t _A_RDONLY = 0x01;
constexpr uint32_t _A_HIDDEN = 0x02;
constexpr uint32_t _A_SYSTEM = 0x04;
constexpr uint32_t _A_SUBDIR = 0x10;
constexpr uint32_t _A_ARCH = 0x20;

// One entry of a directory search: times in seconds since 1970 (UTC), the
// size's low 32 bits, the name in the ANSI code page.
struct _finddata_t {
  uint32_t attrib;
  int64_t time_create;
  int64_t time_access;
  int64_t time_write;
  uint32_t size;
  char name[MAX_PATH];
};

// Starts a search: the folder part of `pattern` and a name that may hold "*"
// and "?". Matching follows the platform: without regard to case, "*.*"
// matches every name (those without a dot too), "x.*" also matches "x";
// hidden and system entries are listed; a folder other than a drive's root
// lists "." and ".." first (for "*" and "*.*"), then its entries in
// case-insensitive name order. A pattern without wildcards finds that one
// entry. Returns a search handle, or -1 with errno ENOENT when nothing
// matches or the folder does not exist (EINVAL for null arguments).
intptr_t _findfirst(const char* pattern, _finddata_t* entry);
// 0 with the next entry; -1 with errno ENOENT when there is none.
int _findnext(intptr_t handle, _finddata_t* entry);
// 0, or -1 with errno ENOENT for a handle that is not a search.
int _findclose(intptr_t handle);

// 0, or -1: EEXIST when the name exists (as a folder or a file), ENOENT when
// the parent folder is missing or the path does not resolve, EACCES.
int _mkdir(const char* path);
// Removes an empty folder: 0, or -1: ENOTEMPTY (not empty, not a folder, a
// drive's root), ENOENT, EACCES.
int _rmdir(const char* path);

namespace win32 {
// The host path of a Windows or host path as the calls above resolve it;
// empty when it does not resolve.
std::string CrtHostPath(const char* path);
// fopen and remove on such a path; a path that does not resolve gives null
// (or -1) with errno ENOENT. As on the platform, a file that a stream of this
// process holds open cannot be removed (EACCES), nor can a folder.
FILE* CrtOpen(const char* path, const char* mode);
int CrtRemove(const char* path);
// fopen of a host path in fopen's `mode` (no 't') that opens regular files only and
// never blocks: a FIFO, device or socket is refused at once (errno EACCES, as a
// folder is), whatever waits or does not wait at its other end.
FILE* CrtOpenHost(const std::string& host, const char* mode);
}  // namespace win32
