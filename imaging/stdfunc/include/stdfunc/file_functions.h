// Utilon's file-system exports: existence, find data, times and size of a
// file, a display text of a time, folder trees, moving with the shell,
// temporary names and the folders programs commonly need.
//
// Paths are Windows paths (backslash or slash) resolved through the
// machine's drive map, or host paths beginning with "/". Folder outputs go
// to the caller's buffers of at least 261 characters and end with one
// backslash (a host folder keeps its slashes and ends with one); a folder
// text of more than 259 characters gives the empty text. Exports returning
// error_class* refuse paths of more than 259 characters with
// UTILON_ERR_ASSERTION_FAILURE.
#pragma once

#include <cstdint>

#include "faultry/qx_errors.h"
#include "memvane/qx_dynamic_buffers.h"
#include "win32/files.h"
#include "win32/types.h"

// A name over 260 characters is a critical error first; then true when the
// file or folder exists.
bool does_file_exist(const char* filename);
// The find data of the file (the first match of a name with wildcards).
error_class* get_file_info(const char* filename, WIN32_FIND_DATAA* out);
// The file's times in UTC, or in local time when `local` is set.
error_class* get_file_creation_time(const char* filename, FILETIME* out, bool local);
error_class* get_file_modification_time(const char* filename, FILETIME* out, bool local);
error_class* get_file_access_time(const char* filename, FILETIME* out, bool local);
// The size; 0xFFFFFFFF for a file of 4 GiB or more.
error_class* get_file_size(const char* filename, uint32_t* out);
// The short date, a blank and the time of the user's locale; `out` holds
// 514 characters. With `convert_to_local` the time is taken as UTC.
error_class* make_datetime_display_string(const FILETIME* time, char* out, bool convert_to_local);

// Makes every missing folder of the path up to its last separator; the text
// after it is never made. A level that is a file gives
// UTILON_ERR_INVALID_PARAM (message 8609); folders made before a failure stay.
error_class* create_directory_path(const char* path);
// Removes the tree of empty folders below `directory` (ending with a
// separator), which itself stays; names beginning with a dot are passed
// over and files are never deleted, so a folder holding one fails to go
// (UTILON_ERR_UNEXPECTED).
error_class* purge_directories(const char* directory);
// Moves a file or folder with the shell and announces the rename;
// UTILON_ERR_INTERNAL when the moved entry is not found exactly once.
error_class* move_file(const char* source, const char* destination);
// A new empty file named "qx_<number>.tmp" in `directory` (empty: the
// system's temporary folder); `out` receives its full name.
error_class* generate_temporary_filename(dynamic_buffer_char_class& out, const char* directory);

// Folders; a failed system call is a critical error, after which `out` is empty.
void get_application_directory(char* out);
void get_component_directory(HINSTANCE module, char* out);
void get_current_directory(char* out);
void get_windows_directory(char* out);
void get_windows_system_directory(char* out);
void get_program_files_directory(char* out);
void get_common_files_directory(char* out);
// False when the user's documents folder cannot be had.
bool get_my_documents_directory(char* out);
