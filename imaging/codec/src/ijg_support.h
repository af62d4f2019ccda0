// The IJG decompressor as Codrel uses it: an error handler that sends the
// library's message to the debugger output and returns control to the caller
// through longjmp (never ending the process), and a source manager over an
// open file that can be moved to any offset and refills from there.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace codrel::ijg {

struct error_manager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// Installs the handler in `err`; the caller setjmp()s on err.jump.
jpeg_error_mgr* install_error_handler(error_manager& err);

// Source manager over a FILE*, reading 4096 bytes at a time. At the end of the
// file it supplies an end-of-image marker, as libjpeg's own file source does.
struct file_source {
  jpeg_source_mgr pub;
  FILE* file;
  JOCTET buffer[4096];
};

// Makes `src` the decompressor's source, reading from the file's current position.
void attach_file_source(j_decompress_ptr cinfo, file_source* src, FILE* file);
// Moves the file to `offset` and drops what the buffer holds, so the next
// bytes the library reads come from there. False when the seek fails.
bool reposition(j_decompress_ptr cinfo, long offset);

}  // namespace codrel::ijg
