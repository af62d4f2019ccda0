// A runtime-library stream with an explicit open state, reporting failures
// as error objects: typed values of fixed width, little-endian (char 1 byte,
// short 2, long 4 signed, bool 1, read as true when not 0), a wide-string
// record (a 4-byte count N, then N UTF-16 code units, no terminator), lines,
// and an end-of-file test that leaves the stream where it was.
//
// File names are Windows paths resolved through the machine's drive map, or
// host paths beginning with "/". Every operation that can fail returns null
// on success, else a new error object with one error that the caller
// deletes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "faultry/qx_errors.h"
#include "memvane/qx_dynamic_buffers.h"

class file_class {
 public:
  file_class();
  // Closes an open file; an error of that close is dropped.
  ~file_class();
  file_class(const file_class&) = delete;
  file_class& operator=(const file_class&) = delete;

  // Modes "rb"/"rt"; "a+b"/"a+t" when appending, else "wb"/"wt"; "r+b"/"r+t".
  // A failed open leaves the object closed.
  error_class* open_for_reading(const char* filename, bool binary);
  error_class* open_for_writing(const char* filename, bool binary, bool append);
  error_class* open_for_update(const char* filename, bool binary);
  // The object is closed afterwards even when the stream reports a failure,
  // since the stream is gone either way.
  error_class* close();

  error_class* read(char* value);
  error_class* read(int16_t* value);
  error_class* read(int32_t* value);
  error_class* read(bool* value);
  // A negative count, or one beyond what is left in the file, gives
  // FILE_CLASS_ERR_FILE_READ with the string unchanged. A record holding a
  // zero code unit gives the text before it; the whole record is read.
  error_class* read(dynamic_buffer_wchar_class& value);

  error_class* write(char value);
  error_class* write(int16_t value);
  error_class* write(int32_t value);
  error_class* write(bool value);
  // The characters up to the terminator.
  error_class* write(const dynamic_buffer_wchar_class& value);

  // The next line without its line feed and a carriage return before it;
  // FILE_CLASS_ERR_END_OF_FILE when no line is left, FILE_CLASS_ERR_FILE_READ
  // for a line that reads as empty text (a zero byte first).
  error_class* read_line(bool skip_empty_lines, dynamic_buffer_char_class& line);
  // Whether the next read would meet the end; the position is unchanged.
  bool end_of_file();

  void verify_integrity() const;

  bool file_is_open;
  FILE* file_handle;
  bool opened_for_reading;
  bool opened_for_writing;

 private:
  error_class* open(const char* filename, const char* mode, error_class_error_list failure, bool reading,
                    bool writing);
  error_class* check_for(bool reading, int32_t line) const;
  error_class* read_bytes(unsigned char* bytes, size_t count, int32_t line);
  error_class* write_bytes(const unsigned char* bytes, size_t count, int32_t line);
};

// A file_class with a temporary file: named (and created empty) when the
// object is built, deleted when it is destroyed, after its stream is closed.
class temporary_file_class : public file_class {
 public:
  // In the system's temporary folder, or in `directory`. A name that cannot
  // be made is a critical error.
  temporary_file_class();
  explicit temporary_file_class(const char* directory);
  ~temporary_file_class();

  void verify_integrity() const;

  dynamic_buffer_char_class temporary_filename;

 private:
  void make_name(const char* directory);
};
