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

// The size of the version block, 0 when the file has none (ERROR_RESOURCE_TYPE_NOT_FOUND)
// or cannot be read.
DWORD GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR file_name, DWORD handle, DWORD length, LPVOID data);
// Binary values of the block: "\" (the VS_FIXEDFILEINFO) and "\VarFileInfo\Translation".
BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length);
