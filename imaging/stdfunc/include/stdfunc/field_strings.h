// Utilon's small services: records of "~"-closed fields in one string,
// hexadecimal text of bytes, the CRC of a whole file, random strings of
// letters and digits, checked locking of one-dimensional SAFEARRAYs, and
// tests whether a memory block may be read or written.
//
// A plain field is the value's text and "~"; a counted field is the text's
// length in bytes as a decimal number, "~", the text and "~", so its text may
// hold tildes. Each writer replaces `out` with one field; the caller appends
// fields to build a record. A reader that succeeds moves the cursor past the
// field; one that fails leaves the cursor and its output as they were.
#pragma once

#include <cstdint>

#include "com/variant.h"
#include "faultry/qx_errors.h"
#include "memvane/qx_dynamic_buffers.h"

error_class* write_field_to_string(const char* text, bool counted, dynamic_buffer_char_class& out);
// "%d", plain.
error_class* write_int_field_to_string(int value, dynamic_buffer_char_class& out);
// "%e" of the value widened to double ("1.500000e+00"), plain.
error_class* write_float_field_to_string(float value, dynamic_buffer_char_class& out);
// Counted.
error_class* write_string_field_to_string(const char* text, dynamic_buffer_char_class& out);
// One character, counted.
error_class* write_char_field_to_string(char value, dynamic_buffer_char_class& out);

// Plain: no "~" left gives UTILON_ERR_INVALID_PARAM with message 8618.
// Counted: no "~" after the length gives message 8616; a length that is not
// a number of at most 255 characters, is negative, or runs past the end of
// the record (the text and one closing character) gives message 8617. The
// closing character of a counted field is not examined.
error_class* read_field_from_string(const char** cursor, bool counted, dynamic_buffer_char_class& out);
// A plain field read with "%d" / "%e"; a text that does not convert leaves
// the output as it was and still succeeds.
error_class* read_int_field_from_string(const char** cursor, int* out);
error_class* read_float_field_from_string(const char** cursor, float* out);
error_class* read_string_field_from_string(const char** cursor, dynamic_buffer_char_class& out);
// The first character of a counted field (the terminator for an empty one).
error_class* read_char_field_from_string(const char** cursor, char* out);

// Two upper-case hexadecimal digits per byte, high nibble first, then a
// terminator: `out` holds 2 * count + 1 characters.
void encode_data_to_characters(const char* bytes, uint32_t count, char* out);
// One byte per whole pair of characters (a last lone character is left
// over); a character other than 0-9 and A-F counts as 0xCC. No terminator is
// written: `out` holds half the text's length.
void decode_data_from_characters(const char* text, char* out);

// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF, no reflection, no
// final XOR) of the whole file, read in pieces of 50,000 bytes; an empty file
// gives 0xFFFF. Files of 4 GiB and more are read whole.
error_class* compute_file_crc(const char* filename, uint32_t* crc);

// `length` characters drawn from the system's random source, each of 0-9
// and a-z equally likely, and a terminator: `out` holds length + 1.
void generate_random_password(char* out, int length);

// The element type any one.
inline constexpr int32_t SAFEARRAY_ANY_TYPE = -1;
// The element count any one.
inline constexpr int32_t SAFEARRAY_ANY_COUNT = -1;
// Locks a one-dimensional array after checking its element type and count
// (either -1 for any); `data` receives its elements. Parameter faults are
// errors of `parameter_error` (messages 8624-8631), failures of the array
// functions errors of `system_error` with an empty extra text. A required
// type other than VT_I4, VT_R4, VT_BSTR, VT_UI1 and VT_VARIANT is
// UTILON_ERR_ASSERTION_FAILURE.
error_class* lock_safearray(SAFEARRAY* array, int32_t required_type, int32_t required_count, void** data,
                            error_class_error_list system_error, error_class_error_list parameter_error);
error_class* unlock_safearray(SAFEARRAY* array, error_class_error_list error_number);

// The room the memory checks need in `message`: they write at most
// MEMORY_CHECK_MESSAGE_SIZE - 1 characters and a terminator.
inline constexpr uint32_t MEMORY_CHECK_MESSAGE_SIZE = 256;
// True when every byte of the block may be read (written); otherwise message
// 8622 (8623) with the block's address and size goes to `message` and the
// result is false. The decision is the caller's.
bool handle_guarantee_memory_readable(void* block, uint32_t size, char* message);
bool handle_guarantee_memory_writable(void* block, uint32_t size, char* message);
