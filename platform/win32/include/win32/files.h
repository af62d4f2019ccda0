// Files and folders on the machine: attributes, find-first/next with masks,
// short (8.3) and long names, drives and free space, the Windows, system and
// temporary folders, deletion and moves (a move at the next start becomes a
// pending operation of the machine). Windows paths resolve through the drive
// map; while the calling thread has WOW64 redirection on, the system folder
// stands for the 32-bit system folder (SysWOW64).
#pragma once

#include <string>

#include "win32/types.h"

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x00000800;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
constexpr DWORD FSCTL_SET_COMPRESSION = 0x9C040;
constexpr USHORT COMPRESSION_FORMAT_NONE = 0;
constexpr USHORT COMPRESSION_FORMAT_DEFAULT = 1;
constexpr USHORT COMPRESSION_FORMAT_LZNT1 = 2;

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

union LARGE_INTEGER {
  LONGLONG QuadPart;
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

union ULARGE_INTEGER {
  ULONGLONG QuadPart;
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

// The file functions take ANSI names in the ANSI code page (the default) or
// in the OEM code page after SetFileApisToOEM; the setting is process-wide.
void SetFileApisToANSI();
void SetFileApisToOEM();
BOOL AreFileApisANSI();

DWORD GetFileAttributesA(LPCSTR file_name);
DWORD GetFileAttributesW(LPCWSTR file_name);
BOOL SetFileAttributesA(LPCSTR file_name, DWORD attributes);

// Masks: "*" and "?" match without regard to case; "*.*" matches every name.
// Folders other than drive roots list "." and ".." first; names come in
// case-insensitive order. Names the ANSI code page cannot hold come back with "?".
HANDLE FindFirstFileA(LPCSTR file_name, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
HANDLE FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);

// Short and long forms of existing paths. The result is the length copied
// (without terminator), or the size needed (with terminator) when the buffer
// is too small, or 0 on failure. Host paths outside the machine ("/...", the
// executable's own path) are served as well.
DWORD GetShortPathNameA(LPCSTR long_path, LPSTR short_path, DWORD size);
DWORD GetShortPathNameW(LPCWSTR long_path, LPWSTR short_path, DWORD size);
DWORD GetLongPathNameA(LPCSTR short_path, LPSTR long_path, DWORD size);
DWORD GetLongPathNameW(LPCWSTR short_path, LPWSTR long_path, DWORD size);

UINT GetDriveTypeA(LPCSTR root_path);
BOOL GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER free_to_caller, PULARGE_INTEGER total,
                         PULARGE_INTEGER total_free);
// The older form: the figures of GetDiskFreeSpaceExA in clusters of 8 sectors of 512 bytes
// (free clusters as free to the caller); counts beyond 32 bits are capped. The folder (any
// folder of the drive) defaults to the current one.
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector, LPDWORD free_clusters,
                       LPDWORD total_clusters);

DWORD GetTempPathA(DWORD size, LPSTR buffer);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
UINT GetSystemWow64DirectoryA(LPSTR buffer, UINT size);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
// Removes an empty folder, or a symbolic link to a folder (the link only).
BOOL RemoveDirectoryA(LPCSTR path);
// Deletes a file or a link; a read-only file is refused (ERROR_ACCESS_DENIED).
BOOL DeleteFileA(LPCSTR file_name);
// With MOVEFILE_DELAY_UNTIL_REBOOT the move (a deletion when new_name is
// null) is recorded as a pending operation of the machine; that needs an
// administrator.
BOOL MoveFileExA(LPCSTR existing, LPCSTR new_name, DWORD flags);

// Copies. The copy keeps the source's last-write time and attributes (the
// stored ones too). It is written beside the target and takes the target's
// place only once complete, so a failed or cancelled copy leaves no partial
// file and an existing target as it was. The progress routine is called once
// with CALLBACK_STREAM_SWITCH and then after every chunk; PROGRESS_CANCEL or
// PROGRESS_STOP from it, or *cancel turning TRUE, ends the copy with
// ERROR_REQUEST_ABORTED. The source may be a host path ("/...").
constexpr DWORD COPY_FILE_FAIL_IF_EXISTS = 0x1;
constexpr DWORD PROGRESS_CONTINUE = 0;
constexpr DWORD PROGRESS_CANCEL = 1;
constexpr DWORD PROGRESS_STOP = 2;
constexpr DWORD PROGRESS_QUIET = 3;
constexpr DWORD CALLBACK_CHUNK_FINISHED = 0;
constexpr DWORD CALLBACK_STREAM_SWITCH = 1;
using LPPROGRESS_ROUTINE = DWORD (*)(LARGE_INTEGER total_size, LARGE_INTEGER total_transferred,
                                     LARGE_INTEGER stream_size, LARGE_INTEGER stream_transferred,
                                     DWORD stream_number, DWORD reason, HANDLE source, HANDLE destination,
                                     LPVOID data);
BOOL CopyFileA(LPCSTR existing, LPCSTR new_name, BOOL fail_if_exists);
BOOL CopyFileExA(LPCSTR existing, LPCSTR new_name, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel,
                 DWORD flags);
// A move on one drive renames; across drives it needs MOVEFILE_COPY_ALLOWED
// (ERROR_NOT_SAME_DEVICE otherwise) and copies with progress, then deletes
// the source. MOVEFILE_DELAY_UNTIL_REBOOT goes as MoveFileExA.
BOOL MoveFileWithProgressA(LPCSTR existing, LPCSTR new_name, LPPROGRESS_ROUTINE progress, LPVOID data,
                           DWORD flags);

// Files opened for reading or writing, and for the control call below; the
// handle closes with CloseHandle. Share modes hold machine-wide (every thread
// and process): an open whose access another handle does not share, or that
// does not share an access another handle holds, fails with
// ERROR_SHARING_VIOLATION; a file held without FILE_SHARE_DELETE cannot be
// deleted, moved or replaced. A host path ("/...") opens for reading only. the handle closes with CloseHandle.
HANDLE CreateFileA(LPCSTR file_name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flags, HANDLE template_file);
// FSCTL_SET_COMPRESSION (a two-byte format) sets or clears the compressed attribute.
BOOL DeviceIoControl(HANDLE device, DWORD control, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     LPDWORD returned, LPVOID overlapped);
BOOL CloseHandle(HANDLE object);

namespace win32 {
// Handles of other areas (tokens, ...) close through CloseHandle: an area
// registers a closer that returns true when it owned the handle.
void RegisterHandleCloser(bool (*closer)(HANDLE));
// The host path of an ANSI Windows path as the file functions see it (drive
// map, WOW64 redirection); empty with *error set when it does not resolve. With
// `followLastLink` false, a link the path's last part names is the thing meant (a caller
// that replaces whatever stands at the name), and where it points does not matter.
std::string HostPathOf(LPCSTR path, DWORD* error, bool followLastLink = true);
// The same for a file that is only read: a host path outside the machine is taken as it is,
// as the file functions take it for reading.
std::string HostPathForReading(LPCSTR path, DWORD* error);
// The host path of a file name in the ANSI code page, for the imaging toolkit's readers and
// writers, which open files themselves: a Windows path as HostPathOf gives it, and a host path
// outside the machine ("/...") as the name its text spells in the code page (converted as the
// file functions convert every name, never its bytes taken as the host's), its short names
// matched back. A name holding a character no file name may hold (the "?" a text that the
// code page cannot spell was given) names no file: ERROR_INVALID_NAME. Empty with *error set
// on failure.
std::string HostPathOfName(LPCSTR path, DWORD* error);
// Takes back what MoveFileExA recorded for the next start: every pending operation that moves
// `existing` to `new_name` (null: that deletes `existing`) goes, as both paths resolve now.
// TRUE when none is left, also when there was none; needs an administrator, as recording does.
BOOL CancelPendingMoveA(LPCSTR existing, LPCSTR new_name);
// Whether a move of `existing` to `new_name` (nullptr: its deletion) waits for the next start.
bool IsPendingMoveA(LPCSTR existing, LPCSTR new_name);
}  // namespace win32
