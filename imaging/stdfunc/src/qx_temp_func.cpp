// Unique temporary file names.
#include <cstring>

#include "stdfunc/file_functions.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/tempname.h"

// A null or empty `directory` selects the system's temporary folder. `out` is assigned only on
// success.
error_class* generate_temporary_filename(dynamic_buffer_char_class& out, const char* directory) {
  if (!directory) directory = "";
  if (std::strlen(directory) >= MAX_PATH)
    return utilon_new_error(UTILON_ERR_ASSERTION_FAILURE, "_tcslen(directory) < MAX_PATH", __LINE__);
  char folder[MAX_PATH + 1] = {};
  if (*directory) {
    std::strcpy(folder, directory);
  } else {
    const DWORD n = GetTempPathA(MAX_PATH, folder);
    // A result of MAX_PATH or more is the room needed, not a length written.
    if (n == 0 || n >= MAX_PATH) return utilon_new_error(UTILON_ERR_UNEXPECTED, get_os_last_error_string(), __LINE__);
  }
  char name[MAX_PATH + 1] = {};
  // With 0 as the number the call also creates the file, empty, which reserves the name; removing
  // it is left to the caller.
  if (GetTempFileNameA(folder, "qx_", 0, name) == 0)
    return utilon_new_error(UTILON_ERR_UNEXPECTED, get_os_last_error_string(), __LINE__);
  out = name;
  return nullptr;
}
