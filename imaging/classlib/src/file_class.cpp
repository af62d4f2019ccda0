/*
 * Reads and writes single values, counted UTF-16 strings and text lines through a C stream. The
 * open functions share one helper that records the permitted directions, and the typed reads and
 * writes check these before touching the stream. Integers are put together byte by byte, low byte
 * first, so the file format does not depend on the machine. Failures come back as new error
 * objects that the caller deletes, with null for success, while end_of_file and verify_integrity
 * report logic errors instead.
 */
#include "classlib/file_class.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gravix/qx_critical_errors.h"
#include "stdfunc/utilon.h"
#include "win32/crt.h"

namespace {

constexpr const char* kSource = "file_class";

// The nothrow form returns null when memory runs out, which hands the failure to
// handle_guarantee_memory_allocation instead of throwing.
error_class* new_error(error_class_error_list number, const char* extra_info, int32_t line) {
  auto* error = new (std::nothrow) error_class(number, extra_info, kSource, line);
  handle_guarantee_memory_allocation(error, sizeof(error_class), kSource, __LINE__);
  return error;
}

// Uses the current errno text, so call it before anything else can change errno.
error_class* errno_error(error_class_error_list number, int32_t line) {
  return new_error(number, get_os_errno_string(), line);
}

}  // namespace

file_class::file_class()
    : file_is_open(false), file_handle(nullptr), opened_for_reading(false), opened_for_writing(false) {}

file_class::~file_class() {
  // A destructor cannot return the error, so it is deleted here; deleting null does nothing.
  // Callers who need to know whether the last writes succeeded must call close() themselves.
  if (file_is_open) delete close();
}

// Members are set only after the stream exists, so a failed open leaves the object closed and
// ready for another try.
error_class* file_class::open(const char* filename, const char* mode, error_class_error_list failure, bool reading,
                              bool writing) {
  if (!filename) return new_error(UTILON_ERR_ASSERTION_FAILURE, "filename", __LINE__);
  if (file_is_open) return new_error(FILE_CLASS_ERR_FILE_ALREADY_OPEN, "", __LINE__);
  FILE* stream = win32::CrtOpen(filename, mode);
  if (!stream) {
    // Saved first, because building the message below may change errno.
    const int number = errno;
    const std::string text = std::string("The program was trying to open the file \"") + filename +
                             "\". The operating system returned error #" + std::to_string(number) + ", \"" +
                             std::strerror(number) + "\".";
    return new_error(failure, text.c_str(), __LINE__);
  }
  file_handle = stream;
  file_is_open = true;
  opened_for_reading = reading;
  opened_for_writing = writing;
  return nullptr;
}

error_class* file_class::open_for_reading(const char* filename, bool binary) {
  return open(filename, binary ? "rb" : "rt", FILE_CLASS_ERR_FILE_OPEN_READ, true, false);
}

error_class* file_class::open_for_writing(const char* filename, bool binary, bool append) {
  // Appending opens the stream with "a+", yet only writing is recorded, so the typed reads still
  // refuse it. Without append an existing file is emptied.
  const char* mode = append ? (binary ? "a+b" : "a+t") : (binary ? "wb" : "wt");
  return open(filename, mode, FILE_CLASS_ERR_FILE_OPEN_WRITE, false, true);
}

// The "r+" modes need an existing file and keep its contents.
error_class* file_class::open_for_update(const char* filename, bool binary) {
  return open(filename, binary ? "r+b" : "r+t", FILE_CLASS_ERR_FILE_OPEN_UPDATE, true, true);
}

error_class* file_class::close() {
  if (!file_is_open) return new_error(FILE_CLASS_ERR_FILE_NOT_OPEN, "", __LINE__);
  if (!file_handle) return new_error(UTILON_ERR_ASSERTION_FAILURE, "file_handle", __LINE__);
  const int result = std::fclose(file_handle);
  // The stream is released whether or not fclose succeeds; keeping it would
  // close it a second time.
  file_handle = nullptr;
  // The state is cleared before the result is tested, so the object can be opened again even after
  // a failed close.
  file_is_open = false;
  opened_for_reading = opened_for_writing = false;
  // fclose writes out buffered data, so a full disk may show up only here. Nothing but assignments
  // has run since, so errno still belongs to fclose.
  if (result != 0) return errno_error(FILE_CLASS_ERR_UNEXPECTED, __LINE__);
  return nullptr;
}

// When `reading` is false, writing is checked. `line` is passed down from the public method so
// that the error names the place there, not this helper.
error_class* file_class::check_for(bool reading, int32_t line) const {
  if (!file_is_open) return new_error(FILE_CLASS_ERR_FILE_NOT_OPEN, "", line);
  if (!file_handle) return new_error(UTILON_ERR_ASSERTION_FAILURE, "file_handle", line);
  if (reading && !opened_for_reading) return new_error(UTILON_ERR_ASSERTION_FAILURE, "opened_for_reading", line);
  if (!reading && !opened_for_writing) return new_error(UTILON_ERR_ASSERTION_FAILURE, "opened_for_writing", line);
  return nullptr;
}

error_class* file_class::read_bytes(unsigned char* bytes, size_t count, int32_t line) {
  if (error_class* error = check_for(true, line)) return error;
  // A short read is an error at the end of the file too: asking for four bytes with two left
  // fails, and those two are consumed.
  if (std::fread(bytes, 1, count, file_handle) != count) return errno_error(FILE_CLASS_ERR_FILE_READ, line);
  return nullptr;
}

error_class* file_class::write_bytes(const unsigned char* bytes, size_t count, int32_t line) {
  if (error_class* error = check_for(false, line)) return error;
  if (std::fwrite(bytes, 1, count, file_handle) != count) return errno_error(FILE_CLASS_ERR_FILE_WRITE, line);
  return nullptr;
}

// As in the other reads of single values, *value is left unchanged on failure.
error_class* file_class::read(char* value) {
  unsigned char b[1];
  if (error_class* error = read_bytes(b, 1, __LINE__)) return error;
  *value = static_cast<char>(b[0]);
  return nullptr;
}

error_class* file_class::read(int16_t* value) {
  unsigned char b[2];
  if (error_class* error = read_bytes(b, 2, __LINE__)) return error;
  *value = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
  return nullptr;
}

// Each byte is widened to unsigned 32 bits before shifting, since a top byte of 0x80 or more
// shifted by 24 would not fit a signed int. Bytes 78 56 34 12 give 0x12345678.
error_class* file_class::read(int32_t* value) {
  unsigned char b[4];
  if (error_class* error = read_bytes(b, 4, __LINE__)) return error;
  *value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
  return nullptr;
}

// Any non-zero byte reads as true, although write(bool) stores only 0 or 1.
error_class* file_class::read(bool* value) {
  unsigned char b[1];
  if (error_class* error = read_bytes(b, 1, __LINE__)) return error;
  *value = b[0] != 0;
  return nullptr;
}

// Reads a 32-bit count of UTF-16 units, then the units, low byte first, with no terminator in the
// file.
error_class* file_class::read(dynamic_buffer_wchar_class& value) {
  if (error_class* error = check_for(true, __LINE__)) return error;
  int32_t count = 0;
  if (error_class* error = read(&count)) return error;
  // The count comes from the file: it must be one the rest of the file holds.
  const long position = std::ftell(file_handle);
  struct stat st;
  // Bounds the allocation below: a count of 5 needs 10 bytes and is refused when 8 remain.
  // Doubling in 64 bits cannot overflow. A stream without a position, such as a pipe, makes ftell
  // return -1 and is refused as well.
  if (count < 0 || position < 0 || ::fstat(fileno(file_handle), &st) != 0 || st.st_size < position ||
      static_cast<uint64_t>(count) * 2 > static_cast<uint64_t>(st.st_size - position))
    return new_error(FILE_CLASS_ERR_FILE_READ, "", __LINE__);
  const size_t n = static_cast<size_t>(count);
  std::vector<unsigned char> bytes(n * 2);
  if (n > 0 && std::fread(bytes.data(), 1, bytes.size(), file_handle) != bytes.size())
    return errno_error(FILE_CLASS_ERR_FILE_READ, __LINE__);
  // The extra zero unit ends the length scan even when the record itself holds no zero.
  std::vector<char16_t> text(n + 1, u'\0');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  // A string ends at its first zero: a record holding one keeps the text
  // before it (the whole record is read all the same).
  size_t length = 0;
  while (text[length]) ++length;
  // The size is in bytes and includes the terminator: three characters make 8.
  value.copy_to_dynamic_buffer(text.data(), static_cast<uint32_t>((length + 1) * sizeof(char16_t)));
  return nullptr;
}

error_class* file_class::write(char value) {
  const unsigned char b[1] = {static_cast<unsigned char>(value)};
  return write_bytes(b, 1, __LINE__);
}

error_class* file_class::write(int16_t value) {
  // Going through the unsigned type makes the shift well defined in value for negative numbers: -2
  // is stored as FE FF.
  const auto v = static_cast<uint16_t>(value);
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  return write_bytes(b, 2, __LINE__);
}

error_class* file_class::write(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  return write_bytes(b, 4, __LINE__);
}

error_class* file_class::write(bool value) {
  const unsigned char b[1] = {static_cast<unsigned char>(value ? 1 : 0)};
  return write_bytes(b, 1, __LINE__);
}

// Writes the layout the matching read expects: "ab" becomes 02 00 00 00 61 00 62 00. A null text
// is stored as count 0.
error_class* file_class::write(const dynamic_buffer_wchar_class& value) {
  if (error_class* error = check_for(false, __LINE__)) return error;
  const char16_t* text = value;
  size_t n = 0;
  while (text && text[n]) ++n;
  // The count goes out first, so a failure after this point leaves an incomplete record in the
  // file.
  if (error_class* error = write(static_cast<int32_t>(n))) return error;
  std::vector<unsigned char> bytes(n * 2);
  for (size_t i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(text[i]);
    bytes[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
  }
  if (n > 0 && std::fwrite(bytes.data(), 1, bytes.size(), file_handle) != bytes.size())
    return errno_error(FILE_CLASS_ERR_FILE_WRITE, __LINE__);
  return nullptr;
}

// Returns the next line without its line end; with skip_empty_lines it goes on until a line has
// text or the input ends.
error_class* file_class::read_line(bool skip_empty_lines, dynamic_buffer_char_class& line) {
  for (;;) {
    if (!line.fgets(file_handle)) return new_error(FILE_CLASS_ERR_END_OF_FILE, "", __LINE__);
    const char* text = line;
    size_t n = std::strlen(text);
    // An empty line still holds its '\n' at this point, so length 0 counts as a read failure and
    // not as an empty line.
    if (n == 0) return new_error(FILE_CLASS_ERR_FILE_READ, "", __LINE__);
    // Removes one line end, either "\n" or "\r\n": "abc\r\n" goes from 5 characters to 3. A last
    // line without '\n' is kept whole, including a final '\r'.
    if (text[n - 1] == '\n') {
      --n;
      if (n > 0 && text[n - 1] == '\r') --n;
      line = line.left(static_cast<uint32_t>(n));
    }
    // Only lines of length 0 are skipped; one made of spaces is returned.
    if (n > 0 || !skip_empty_lines) return nullptr;
  }
}

// feof turns true only after a read has hit the end, so this reads one character ahead and then
// restores the position.
bool file_class::end_of_file() {
  if (!file_is_open) report_logic_error(kSource, __LINE__, "file_is_open");
  if (!file_handle) {
    report_logic_error(kSource, __LINE__, "file_handle");
    return true;
  }
  if (!opened_for_reading) report_logic_error(kSource, __LINE__, "opened_for_reading");
  const long file_position_indicator = std::ftell(file_handle);
  if (file_position_indicator == -1) {
    report_logic_error(kSource, __LINE__, "file_position_indicator != -1");
    // Without a position the look-ahead could not be undone, so only the indicator from earlier
    // reads is used.
    return std::feof(file_handle) != 0;
  }
  std::fgetc(file_handle);
  // Must be saved before the seek, because a successful fseek clears the end-of-file indicator.
  const bool at_end = std::feof(file_handle) != 0;
  const int seek_result = std::fseek(file_handle, file_position_indicator, SEEK_SET);
  if (seek_result != 0) report_logic_error(kSource, __LINE__, "seek_result == 0");
  return at_end;
}

// An open file has a stream and at least one permitted direction; a closed one has no stream.
void file_class::verify_integrity() const {
  if (file_is_open) {
    if (!opened_for_reading && !opened_for_writing)
      report_logic_error(kSource, __LINE__, "opened_for_reading || opened_for_writing");
    if (!file_handle) report_logic_error(kSource, __LINE__, "file_handle");
  } else if (file_handle) {
    report_logic_error(kSource, __LINE__, "!file_handle");
  }
}
