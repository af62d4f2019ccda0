// Private profile (INI) files on the machine, as the Windows 9x start-up
// files are written: sections and keys match without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

// Sets key=value in [section], adding the section or key as needed; a null
// value removes the key. The file is created when missing. A file that cannot be read as
// text (it holds a NUL byte: binary data or a wide encoding) stays as it is:
// ERROR_INVALID_DATA.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name);
// Copies the value (or `default_value`) into `out`; returns the characters copied.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR out, DWORD size,
                               LPCSTR file_name);

namespace win32 {

// The lines of an INI file's bytes (LF or CR LF ends a line); false when the bytes are no
// text (a NUL byte).
bool ProfileLines(std::string_view bytes, std::vector<std::string>& lines);
// Sets (null value: removes) key in [section] as the writer does; a null key changes nothing.
void EditProfileLines(std::vector<std::string>& lines, const std::string& section, const char* key,
                      const char* value);
// The value of key in [section], blanks around it trimmed; false when there is none.
bool ProfileValue(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
                  std::string& value);

}  // namespace win32
