// Version resources of Windows executables on the machine: the VS_VERSIONINFO
// block read from the resource section of a PE file (.exe, .dll). Files
// without one (and every non-PE file) have no version information.
#pragma once

#include "win32/types.h"

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// The size of the buffer GetFileVersionInfoA fills: the version block followed by room for
// the ANSI copies of its text values. 0 when the file has none (ERROR_RESOURCE_TYPE_NOT_FOUND)
// or cannot be read.
DWORD GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR file_name, DWORD handle, DWORD length, LPVOID data);
// Values of the block: "\" (the VS_FIXEDFILEINFO), "\VarFileInfo\Translation" and the
// texts under "\StringFileInfo\<language><code page>\". The ANSI function answers text in
// the ANSI code page (length in bytes with the terminating zero), copied into the room
// GetFileVersionInfoA leaves after the block; the wide one answers the block's UTF-16 text
// (length in characters with the terminating zero).
BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length);
BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* buffer, UINT* length);
