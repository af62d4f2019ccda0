// Private profile (INI) files on the machine, as the Windows 9x start-up
// files are written: sections and keys match without regard to case.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

// Sets key=value in [section], adding the section or key as needed; a null
// value removes the key. The file is created when missing. The new text is written beside
// the file and moved over it: a write that fails (a full disk: ERROR_DISK_FULL) leaves the
// file as it was. A read-only file is refused (ERROR_ACCESS_DENIED), and so is a folder in the
// file's place. A file that cannot be read as text (it holds a NUL byte: binary data or a wide
// encoding) stays as it is: ERROR_INVALID_DATA.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name);
// Copies the value (or `default_value`, also when the file cannot be read) into `out`;
// returns the characters copied.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR out, DWORD size,
                               LPCSTR file_name);

namespace win32 {

// Replaces the content of the host file by `bytes`: a new file is written beside it (beside
// the file a link names, the link kept), every write, the flush to disk and the close
// checked, and renamed over it; the file's mode and owner are kept. On any failure the file
// keeps its bytes and no new file stays behind. Another hard link to the file keeps the old
// content, as it names the old file. Returns 0, or the Win32 error.
DWORD ReplaceFileBytes(const std::filesystem::path& host, std::string_view bytes);

// The lines of an INI file's bytes (LF or CR LF ends a line); false when the bytes are no
// text (a NUL byte).
bool ProfileLines(std::string_view bytes, std::vector<std::string>& lines);
// Sets (null value: removes) key in [section] as the writer does; a null key changes nothing.
void EditProfileLines(std::vector<std::string>& lines, const std::string& section, const char* key,
                      const char* value);
// The index of the line of key in [section], the one the writer edits and the reader reads;
// lines.size() when there is none.
size_t ProfileKeyLine(const std::vector<std::string>& lines, const std::string& section, const std::string& key);
// The value of key in [section], blanks around it trimmed; false when there is none.
bool ProfileValue(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
                  std::string& value);

}  // namespace win32
