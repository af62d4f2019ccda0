// Unique temporary file names: "<folder>\<prefix><hex>.tmp".
#pragma once

#include "win32/types.h"

// Forms a name in `path_name` from the first three characters of `prefix`
// and a hexadecimal number of at most four digits, and writes it (at most
// MAX_PATH characters with the terminator) to `temp_file_name`.
// - `unique` 0: the number starts from the millisecond clock and goes up by
//   one (skipping 0) while a file or folder of that name exists; the file is
//   created empty and exclusively, so two callers never get the same name.
//   After all 65,535 numbers are taken the call fails with ERROR_FILE_EXISTS.
// - any other `unique`: its low 16 bits form the name; nothing is created or
//   checked, and `unique` itself is returned.
// The folder is a Windows path resolved through the machine's drive map (a
// path beginning with "/" is a host path used as it is); a missing folder
// gives ERROR_DIRECTORY, a folder text longer than MAX_PATH - 14 characters
// ERROR_FILENAME_EXCED_RANGE. Returns the number used, or 0 on failure.
// In a process that keeps host folders unwritten (below), a host folder is refused with
// ERROR_ACCESS_DENIED and nothing is created there.
UINT GetTempFileNameA(LPCSTR path_name, LPCSTR prefix, UINT unique, LPSTR temp_file_name);

namespace win32 {
// Called once at start by a program whose changes all belong on the machine (the setup
// engine): from then on the calls above create nothing in a host folder. The imaging
// libraries, whose clients name host folders on purpose, leave it unset.
void KeepHostFoldersUnwritten();
bool HostFoldersUnwritten();
}  // namespace win32

namespace tempname {

// For tests: the next call with `unique` 0 starts from this number instead
// of the clock (once).
void set_next_start(UINT number);

}  // namespace tempname
