// Modules of the process and the string tables of resource libraries.
//
// A module handle is the handle of a loaded shared object. A module name
// such as "Faultry.dll" names the project's shared object "libfaultry.so";
// a name that is the file name of a loaded object (resource libraries keep
// their ".dll" names) names that object itself.
//
// String resources: a resource library built from one of our string tables
// carries the table as data (see resource_table.h); LoadStringA reads it.
#pragma once

#include "win32/types.h"

#include <string>

// The loaded module of that name, or null (ERROR_MOD_NOT_FOUND). A null name
// gives the main program. No reference is taken, as on the platform.
HMODULE GetModuleHandleA(LPCSTR module_name);
// Full path of the module (null: the main program's executable), truncated
// to size - 1 characters and terminated: its Windows path in the ANSI code
// page ("?" for a character the code page lacks) when the file lies on a
// drive of the machine, else the host path; the result is the number of
// characters copied, `size` when truncated (ERROR_INSUFFICIENT_BUFFER), 0 on
// failure.
DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size);
// Copies string resource `id` of the module into `buffer` (at most
// buffer_max - 1 characters, terminated); returns the characters copied, 0
// when the module has no such string (ERROR_RESOURCE_NAME_NOT_FOUND).
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int buffer_max);

namespace win32 {
// The main program's path as GetModuleFileNameA/W report it from now on: a
// Windows path in the ANSI code page, so that a test can run a program as if
// it lay at that place on the machine. Empty reports the running executable.
void SetMainProgramPath(const std::string& ansi_path);
// The module's file in UTF-8 as GetModuleFileNameA/W report it; `on_machine`
// tells a Windows path from a host path. Empty (last error set) when the
// handle is no loaded object.
std::string ModulePathUtf8(HMODULE module, bool* on_machine);
} // namespace win32
