// Private profile (INI) files on the machine, as the Windows 9x start-up
// files are written: sections and keys match without regard to case.
#pragma once

#include "win32/types.h"

// Sets key=value in [section], adding the section or key as needed; a null
// value removes the key. The file is created when missing.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name);
// Copies the value (or `default_value`) into `out`; returns the characters copied.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR out, DWORD size,
                               LPCSTR file_name);
