// Utilon's path strings: splitting paths, separators, relative paths, safe
// file names and the arguments of a command line. None touches the file
// system. Outputs go to the caller's buffers of MAX_PATH characters (260
// with the terminator); a text of more than 259 characters gives the empty
// text there (absolute_to_relative_pathname refuses it instead), so no
// buffer is written past its end.
#pragma once

#include "faultry/qx_errors.h"

// Every slash becomes a backslash, and back; the trail byte of a double-byte
// character is never taken for a separator.
void convert_slashes(char* text);
void backslashes_to_forward_slashes(char* text);

// The text after the last separator (backslash or slash), or the whole path.
void find_base_filename(const char* path, char* out);
// The text up to and including the last separator, or the empty text.
void find_path(const char* path, char* out);
// The base name cut at its last dot; the text after that dot (empty without one).
void find_filename_stem(const char* path, char* out);
void find_filename_extension(const char* path, char* out);

// The path leading from the folder of `base` (up to its last separator) to
// `target`: "..\" for every folder of the base left after the common leading
// folders, then the rest of the target. Different drives (message 8611) and
// different servers (8613; a network base without a separator after its
// server: 8612) give UTILON_ERR_INVALID_PARAM; texts, or a result, over 259
// characters UTILON_ERR_ASSERTION_FAILURE; `out` is unchanged then.
error_class* absolute_to_relative_pathname(const char* base, const char* target, char* out);

// Makes a name safe as one file name, in place: control characters, DEL,
// bytes from 0x80 and * ? / \ < > : " | become "~", and so do blanks at the
// end; a name made only of dots becomes one "~" per dot.
void sanitize_filename(char* name);
// Applies sanitize_filename to every part of a path, in place; the
// separators and the prefix (a drive "C:", the server and share of a network
// path "\\server\share", the root "/" of a host path) stay as they are.
void sanitize_pathname(char* path);

// The arguments after the program name of a command line (the program name
// ends at the first blank outside double quotes); the empty text when there
// is none.
void get_command_line_argument_list(const char* command_line, char* out);
