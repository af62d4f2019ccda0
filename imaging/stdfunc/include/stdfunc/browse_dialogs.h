// The system's file and folder dialogs. Both are modal and run on the calling
// thread, which has initialized COM. A cancel is UTILON_ERR_USER_CANCEL,
// every failure UTILON_ERR_UNEXPECTED.
#pragma once

#include "faultry/qx_errors.h"
#include "win32/types.h"

// `path` receives the chosen full path (room for 260 characters). `filter`
// is pairs of zero-terminated texts (description, pattern) closed by one more
// zero byte; null gives "All files" with "*.*". `open` chooses the open
// dialog (the file must exist) over the save dialog.
error_class* browse_for_file(char* path, const char* filter, bool open, HWND owner);

// `path` receives the chosen folder with one trailing backslash (room for 261
// characters), written only on success. A shortcut is followed to its target;
// a chain of more than utilon_max_shortcut_steps shortcuts fails.
error_class* browse_for_directory(char* path, HWND owner);
inline constexpr int utilon_max_shortcut_steps = 32;
