// Registry values and profile strings.
#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cstring>

#include "stdfunc/registry_values.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"
#include "win32/inifile.h"

namespace {

// The registry functions return their error code instead of leaving it for the last-error call, so
// the status itself is turned into text here.
error_class* registry_error(LSTATUS status, int32_t line) {
  return utilon_new_error(UTILON_ERR_UNEXPECTED, format_os_last_error_string(static_cast<uint32_t>(status)), line);
}

error_class* invalid(int32_t message, int32_t line) {
  return utilon_new_error(UTILON_ERR_INVALID_PARAM, utilon_message(message), line);
}

// An open key, closed on every road out; the result of closing is not looked at.
class open_key {
 public:
  // Each object may open one key only: a second successful open would overwrite `key_`, and the
  // first handle would never be closed.
  open_key() = default;
  ~open_key() {
    if (key_) RegCloseKey(key_);
  }
  // A copy would hold the same handle and close it a second time.
  open_key(const open_key&) = delete;
  open_key& operator=(const open_key&) = delete;

  LSTATUS open_for_reading(HKEY root, const char* subkey) {
    return RegOpenKeyExA(root, subkey, 0, KEY_READ, &key_);
  }
  LSTATUS create_for_writing(HKEY root, const char* subkey) {
    // The class parameter is a pointer to non-const characters, so a writable local array is
    // passed instead of a literal.
    char no_class[] = "";
    // Creating also opens a key that already exists, so writers need no separate path for the
    // first write.
    return RegCreateKeyExA(root, subkey, 0, no_class, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key_, nullptr);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Common end of the binary, DWORD and string writers. `line` is the caller's `__LINE__`, so an
// error names the writer that was called and not this helper. `size` counts bytes, including the
// terminator for strings.
error_class* write_value(HKEY root, const char* subkey, const char* value_name, DWORD type, const void* data,
                         uint32_t size, int32_t line) {
  open_key key;
  if (LSTATUS status = key.create_for_writing(root, subkey)) return registry_error(status, line);
  if (LSTATUS status = RegSetValueExA(key.get(), value_name, 0, type, static_cast<const BYTE*>(data), size))
    return registry_error(status, line);
  return nullptr;
}

// Made once on first use and kept for the life of the process. It is null when `newlocale` fails,
// so a caller has to test it before use.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

// Reads into a buffer of fixed size owned by the caller. A value larger than `buffer_size` makes
// the query fail, and that becomes an error with `bytes_read` untouched.
error_class* read_registry_binary_value(HKEY root, const char* subkey, const char* value_name, unsigned char* buffer,
                                        uint32_t buffer_size, uint32_t* bytes_read) {
  open_key key;
  if (LSTATUS status = key.open_for_reading(root, subkey)) return registry_error(status, __LINE__);
  DWORD type = REG_NONE;
  // In and out: the room in `buffer` before the query, the length of the value after it.
  DWORD size = buffer_size;
  if (LSTATUS status = RegQueryValueExA(key.get(), value_name, nullptr, &type, buffer, &size))
    return registry_error(status, __LINE__);
  // The type is known only after the query has copied the data, so `buffer` may already hold the
  // bytes of, say, a string value when this error is returned.
  if (type != REG_BINARY) return invalid(UTILON_MSG_REG_VALUE_NOT_BINARY, __LINE__);
  *bytes_read = size;
  return nullptr;
}

error_class* write_registry_binary_value(HKEY root, const char* subkey, const char* value_name,
                                         const unsigned char* data, uint32_t size) {
  return write_value(root, subkey, value_name, REG_BINARY, data, size, __LINE__);
}

// Asks for the size first, then reads into a buffer of exactly that size. The value can change
// between the two queries, so type and size are checked again after the second.
error_class* read_registry_binary_value_dynbuf(HKEY root, const char* subkey, const char* value_name,
                                               dynamic_buffer_class& out) {
  open_key key;
  if (LSTATUS status = key.open_for_reading(root, subkey)) return registry_error(status, __LINE__);
  DWORD type = REG_NONE;
  DWORD required_buffer_size = 0;
  if (LSTATUS status = RegQueryValueExA(key.get(), value_name, nullptr, &type, nullptr, &required_buffer_size))
    return registry_error(status, __LINE__);
  if (type != REG_BINARY) return invalid(UTILON_MSG_REG_VALUE_NOT_BINARY, __LINE__);
  // Filled apart from `out`, so the caller's buffer keeps its content on every error.
  dynamic_buffer_class data;
  data.set_size(required_buffer_size);
  DWORD buffer_size = required_buffer_size;
  if (LSTATUS status =
          RegQueryValueExA(key.get(), value_name, nullptr, &type, static_cast<BYTE*>(static_cast<void*>(data)),
                           &buffer_size))
    return registry_error(status, __LINE__);
  if (type != REG_BINARY) return utilon_new_error(UTILON_ERR_ASSERTION_FAILURE, "data_type == REG_BINARY", __LINE__);
  // A value that grew since the first query already fails in the second one for lack of room; this
  // catches one that shrank, for example 16 bytes announced and 12 read.
  if (buffer_size != required_buffer_size)
    return utilon_new_error(UTILON_ERR_ASSERTION_FAILURE, "buffer_size == required_buffer_size", __LINE__);
  out = data;
  return nullptr;
}

error_class* write_registry_binary_value_dynbuf(HKEY root, const char* subkey, const char* value_name,
                                                const dynamic_buffer_class& data) {
  return write_value(root, subkey, value_name, REG_BINARY, static_cast<const void*>(data), data.get_buffer_size(),
                     __LINE__);
}

// The four bytes go straight into `out`, before the type is checked. On an error the caller must
// not rely on `out` still having its earlier value.
error_class* read_registry_long_value(HKEY root, const char* subkey, const char* value_name, uint32_t* out) {
  open_key key;
  if (LSTATUS status = key.open_for_reading(root, subkey)) return registry_error(status, __LINE__);
  DWORD type = REG_NONE;
  DWORD size = sizeof(uint32_t);
  if (LSTATUS status =
          RegQueryValueExA(key.get(), value_name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size))
    return registry_error(status, __LINE__);
  if (type != REG_DWORD) return invalid(UTILON_MSG_REG_VALUE_NOT_DWORD, __LINE__);
  return nullptr;
}

error_class* write_registry_long_value(HKEY root, const char* subkey, const char* value_name, uint32_t value) {
  return write_value(root, subkey, value_name, REG_DWORD, &value, sizeof value, __LINE__);
}

// Any DWORD other than 0 reads as true, so a stored 2 is true as well. The local `value` keeps
// `out` unchanged when the read fails.
error_class* read_registry_bool_value(HKEY root, const char* subkey, const char* value_name, bool* out) {
  uint32_t value = 0;
  if (error_class* error = read_registry_long_value(root, subkey, value_name, &value)) return error;
  *out = value != 0;
  return nullptr;
}

error_class* write_registry_bool_value(HKEY root, const char* subkey, const char* value_name, bool value) {
  return write_registry_long_value(root, subkey, value_name, value ? 1 : 0);
}

// Floats are stored as REG_SZ text, so a DWORD or binary value is refused by the string reader.
// Text that does not start with a number gives 0 and still succeeds.
error_class* read_registry_float_value(HKEY root, const char* subkey, const char* value_name, float* out) {
  dynamic_buffer_char_class text;
  if (error_class* error = read_registry_string_value(root, subkey, value_name, text)) return error;
  // atof as the C locale reads it, whatever the process's locale.
  const locale_t locale = c_locale();
  *out = static_cast<float>(locale ? strtod_l(text, nullptr, locale) : std::atof(text));
  return nullptr;
}

// Stores the rounded decimal text, not the bits: 0.1f becomes "0.100000", and 0.0000001f becomes
// "0.000000" and reads back as 0.
error_class* write_registry_float_value(HKEY root, const char* subkey, const char* value_name, float value) {
  // "%f" in the C locale: six decimals, a point whatever the process's locale.
  char text[64];
  // The longest finite float takes a sign, 39 digits, a point and 6 decimals, 47 characters, so
  // the 63 offered are enough. `to_chars` writes no terminator; the last byte is held back for it.
  const auto result =
      std::to_chars(text, text + sizeof text - 1, static_cast<double>(value), std::chars_format::fixed, 6);
  *result.ptr = '\0';
  return write_registry_string_value(root, subkey, value_name, text);
}

// Two queries, as in the dynamic binary reader, but a value that shrank in between is accepted,
// since the terminators go where the second read ended. Only REG_SZ passes; the expandable string
// type is refused.
error_class* read_registry_string_value(HKEY root, const char* subkey, const char* value_name,
                                        dynamic_buffer_char_class& out) {
  open_key key;
  if (LSTATUS status = key.open_for_reading(root, subkey)) return registry_error(status, __LINE__);
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (LSTATUS status = RegQueryValueExA(key.get(), value_name, nullptr, &type, nullptr, &size))
    return registry_error(status, __LINE__);
  if (type != REG_SZ) return invalid(UTILON_MSG_REG_VALUE_NOT_STRING, __LINE__);
  // Two bytes more than the value, zeroed after the data, so that a value
  // stored without its terminator still ends.
  dynamic_buffer_class scratch;
  // For "abc" stored without a terminator `size` is 3 and the buffer 5 bytes, so the zeros land at
  // indexes 3 and 4, the last two.
  scratch.set_size(size + 2);
  auto* bytes = static_cast<char*>(static_cast<void*>(scratch));
  DWORD read = size;
  if (LSTATUS status =
          RegQueryValueExA(key.get(), value_name, nullptr, &type, reinterpret_cast<BYTE*>(bytes), &read))
    return registry_error(status, __LINE__);
  bytes[read] = '\0';
  bytes[read + 1] = '\0';
  if (type != REG_SZ) return utilon_new_error(UTILON_ERR_ASSERTION_FAILURE, "data_type == REG_SZ", __LINE__);
  out = bytes;
  return nullptr;
}

error_class* write_registry_string_value(HKEY root, const char* subkey, const char* value_name, const char* text) {
  if (!text) text = "";
  // The terminator is counted, so "abc" is stored as 4 bytes and an empty or null text as 1.
  return write_value(root, subkey, value_name, REG_SZ, text, static_cast<uint32_t>(std::strlen(text) + 1),
                     __LINE__);
}

// Without a file name the default text is the answer, copied whole or not at all: "abc" needs a
// `size` of 4, and with 3 `out` becomes empty and the result is 0.
long read_profile_string(const char* section, const char* key, const char* default_text, char* out, int size,
                         const char* file_name) {
  if (!default_text) default_text = "";
  if (!file_name || !*file_name) {
    const size_t length = std::strlen(default_text);
    if (size <= 0 || length + 1 > static_cast<size_t>(size)) {
      if (size > 0) out[0] = '\0';
      return 0;
    }
    std::memcpy(out, default_text, length + 1);
    return static_cast<long>(length);
  }
  // The negative sizes must be gone before the cast to DWORD, which would turn them into huge
  // ones.
  if (size <= 0) return 0;
  const DWORD count =
      GetPrivateProfileStringA(section, key, default_text, out, static_cast<DWORD>(size), file_name);
  // An empty text found through the file is reported as 1, not as its length, so callers cannot
  // take the result for a character count in that case.
  return count == 0 ? 1 : static_cast<long>(count);
}

// Without a file name nothing is written, yet the result is 1, the nonzero value that means
// success in the profile call as well.
long write_profile_string(const char* section, const char* key, const char* text, const char* file_name) {
  if (!file_name || !*file_name) return 1;
  return WritePrivateProfileStringA(section, key, text, file_name);
}
