// Wide-character path fallbacks: when an ANSI result holds "?" (a character
// outside the ANSI code page), the same path is fetched through the wide
// function and handed back in its short (8.3) form, which every ANSI call opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/shell.h"
#include "win32/types.h"

namespace tarvex::sys {

// Wide scratch buffers hold this many characters.
constexpr DWORD kWideScratch = 33408;

bool WideFileExists(const std::u16string& path);
void AnsiToWideCP(const std::string& text, UINT code_page, std::u16string& wide);
// Wide text in the system's ANSI code page; a character it cannot hold comes out as "?".
std::string WideToAnsi(const char16_t* wide);
std::string WideToAnsi(const std::u16string& wide);
void GetLongPathNameWide(const std::string& path, bool name_only, std::u16string& wide);
// Full short paths of the matching files, those of subfolders first when recursing.
std::vector<std::string> FindFilesShortNames(const std::string& path_with_mask, bool recurse);
bool GetFolderPathSafe(int32_t csidl, std::string& path);
std::string ParamStrShort(int32_t index);
std::string ParamStrSafe(int32_t index);
// `dest` holds 260 bytes.
bool PathFromIDListSafe(LPCITEMIDLIST pidl, char* dest);
DWORD GetModuleFileNameSafe(HMODULE module, char* dest, DWORD size);

// Helpers shared by the system services.
bool IsWindowsNT();
bool DirectoryExistsAnsi(const std::string& path);
// The arguments of a raw command line: blanks separate, double quotes group and are dropped.
std::vector<std::string> SplitCommandLine(const std::string& command_line);
// Command-line argument n of a raw command line, split as above; empty past the last.
std::string ParamStrOf(const std::string& command_line, int32_t index);

}  // namespace tarvex::sys
