// Typed single values of the machine's registry, and private profile (INI)
// strings. Each registry export opens the key below `root`, reads or writes
// one value and closes the key; nothing is cached. Readers check the value's
// type; writers create every missing key of the path. A failure of the
// registry gives UTILON_ERR_UNEXPECTED with the system's text of the status;
// the caller's output is not cleared on failure.
//
// Stored forms: binary REG_BINARY; long REG_DWORD (4 bytes); bool REG_DWORD
// 1 or 0, read as true when not 0; float REG_SZ as "%f" text, read as atof
// reads it; string REG_SZ with its terminator.
#pragma once

#include <cstdint>

#include "faultry/qx_errors.h"
#include "memvane/qx_dynamic_buffers.h"
#include "win32/registry.h"

// A value larger than the buffer fails (more data); a value of another type
// gives UTILON_ERR_INVALID_PARAM (message 8632) with its bytes in the buffer.
error_class* read_registry_binary_value(HKEY root, const char* subkey, const char* value_name, unsigned char* buffer,
                                        uint32_t buffer_size, uint32_t* bytes_read);
error_class* write_registry_binary_value(HKEY root, const char* subkey, const char* value_name,
                                         const unsigned char* data, uint32_t size);
// Sized to the value; a value that changes type or size between the two
// reads is UTILON_ERR_ASSERTION_FAILURE.
error_class* read_registry_binary_value_dynbuf(HKEY root, const char* subkey, const char* value_name,
                                               dynamic_buffer_class& out);
error_class* write_registry_binary_value_dynbuf(HKEY root, const char* subkey, const char* value_name,
                                                const dynamic_buffer_class& data);
// Another type gives message 8633 with the raw bytes (at most 4) in `out`.
error_class* read_registry_long_value(HKEY root, const char* subkey, const char* value_name, uint32_t* out);
error_class* write_registry_long_value(HKEY root, const char* subkey, const char* value_name, uint32_t value);
error_class* read_registry_bool_value(HKEY root, const char* subkey, const char* value_name, bool* out);
error_class* write_registry_bool_value(HKEY root, const char* subkey, const char* value_name, bool value);
// A text that is no number reads as 0.0.
error_class* read_registry_float_value(HKEY root, const char* subkey, const char* value_name, float* out);
error_class* write_registry_float_value(HKEY root, const char* subkey, const char* value_name, float value);
// Only REG_SZ (message 8635 otherwise); a value stored without its
// terminator still ends. `out` is the text up to its first zero byte.
error_class* read_registry_string_value(HKEY root, const char* subkey, const char* value_name,
                                        dynamic_buffer_char_class& out);
error_class* write_registry_string_value(HKEY root, const char* subkey, const char* value_name, const char* text);

// With a file name: the profile string (the default when missing) and the
// count of characters copied, 1 for an empty text. With an empty file name
// nothing is read: the default and its length when it fits `size` with its
// terminator, else the empty text (when `size` leaves room for it) and 0.
long read_profile_string(const char* section, const char* key, const char* default_text, char* out, int size,
                         const char* file_name);
// With an empty file name nothing is written and the result is 1; else
// non-zero on success.
long write_profile_string(const char* section, const char* key, const char* text, const char* file_name);
