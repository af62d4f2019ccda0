// Field strings and hexadecimal text.
#include <locale.h>
#include <stdlib.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stdfunc/field_strings.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"
#include "win32/mbstring.h"

namespace {

// The longest length prefix a counted field may have.
constexpr size_t kMaxCountDigits = 255;

error_class* field_error(int32_t message, int32_t line) {
  return utilon_new_error(UTILON_ERR_INVALID_PARAM, utilon_message(message), line);
}

const char* find_tilde(const char* text) {
  return reinterpret_cast<const char*>(_mbschr(reinterpret_cast<const unsigned char*>(text), '~'));
}

// The length of a counted field: the decimal text [begin, end), at most
// kMaxCountDigits characters, not negative and within an int. Leading blanks
// and a sign are read as atoi reads them; text after the digits is ignored.
bool parse_count(const char* begin, const char* end, size_t* count) {
  if (static_cast<size_t>(end - begin) > kMaxCountDigits) return false;
  const std::string digits(begin, end);
  errno = 0;
  char* stop = nullptr;
  const long long value = std::strtoll(digits.c_str(), &stop, 10);
  if (errno == ERANGE || value < 0 || value > INT_MAX) return false;
  *count = static_cast<size_t>(value);
  return true;
}

void assign(dynamic_buffer_char_class& out, const char* text, size_t length) {
  const std::string copy(text, length);
  out = copy.c_str();
}

void set_field(dynamic_buffer_char_class& out, const std::string& value, bool counted) {
  std::string field;
  if (counted) field = std::to_string(value.size()) + "~";
  field += value;
  field += '~';
  out = field.c_str();
}

// The 16 digits and the table that maps every byte back to its value (0xCC
// for anything but 0-9 and A-F), built once; two threads building them at
// once write the same values.
constexpr char kHexDigits[] = "0123456789ABCDEF";

const std::array<unsigned char, 256>& decoding_table() {
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t;
    t.fill(0xCC);
    for (int i = 0; i < 16; ++i) t[static_cast<unsigned char>(kHexDigits[i])] = static_cast<unsigned char>(i);
    return t;
  }();
  return table;
}

}  // namespace

error_class* write_field_to_string(const char* text, bool counted, dynamic_buffer_char_class& out) {
  set_field(out, text ? text : "", counted);
  return nullptr;
}

error_class* write_int_field_to_string(int value, dynamic_buffer_char_class& out) {
  char text[32];
  std::snprintf(text, sizeof text, "%d", value);
  return write_field_to_string(text, false, out);
}

error_class* write_float_field_to_string(float value, dynamic_buffer_char_class& out) {
  // The "%e" form of the C locale ("1.500000e+00") whatever the process's
  // locale, so that records read back on any machine.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text - 1, static_cast<double>(value),
                                    std::chars_format::scientific, 6);
  *result.ptr = '\0';
  return write_field_to_string(text, false, out);
}

error_class* write_string_field_to_string(const char* text, dynamic_buffer_char_class& out) {
  return write_field_to_string(text, true, out);
}

error_class* write_char_field_to_string(char value, dynamic_buffer_char_class& out) {
  // "%c" text: a zero byte ends it at once, giving the empty field, which
  // reads back as the terminator.
  const char text[2] = {value, '\0'};
  return write_field_to_string(text, true, out);
}

error_class* read_field_from_string(const char** cursor, bool counted, dynamic_buffer_char_class& out) {
  const char* start = *cursor;
  const char* tilde = find_tilde(start);
  if (!counted) {
    if (!tilde) return field_error(UTILON_MSG_FIELD_NOT_CLOSED, __LINE__);
    assign(out, start, static_cast<size_t>(tilde - start));
    *cursor = tilde + 1;
    return nullptr;
  }
  if (!tilde) return field_error(UTILON_MSG_FIELD_NO_TILDE, __LINE__);
  size_t count = 0;
  if (!parse_count(start, tilde, &count)) return field_error(UTILON_MSG_FIELD_TOO_SHORT, __LINE__);
  const char* text = tilde + 1;
  // The text and the closing character must lie before the terminator.
  if (strnlen(text, count + 1) < count + 1) return field_error(UTILON_MSG_FIELD_TOO_SHORT, __LINE__);
  assign(out, text, count);
  *cursor = text + count + 1;
  return nullptr;
}

error_class* read_int_field_from_string(const char** cursor, int* out) {
  const char* position = *cursor;
  dynamic_buffer_char_class field;
  if (error_class* error = read_field_from_string(&position, false, field)) return error;
  int value = 0;
  if (std::sscanf(field, "%d", &value) == 1) *out = value;
  *cursor = position;
  return nullptr;
}

error_class* read_float_field_from_string(const char** cursor, float* out) {
  const char* position = *cursor;
  dynamic_buffer_char_class field;
  if (error_class* error = read_field_from_string(&position, false, field)) return error;
  // "%e" as scanf reads it (blanks, sign, inf and nan, hexadecimal), in the
  // C locale.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const char* text = field;
  char* stop = nullptr;
  const float value = c_locale ? strtof_l(text, &stop, c_locale) : std::strtof(text, &stop);
  if (stop != text) *out = value;
  *cursor = position;
  return nullptr;
}

error_class* read_string_field_from_string(const char** cursor, dynamic_buffer_char_class& out) {
  return read_field_from_string(cursor, true, out);
}

error_class* read_char_field_from_string(const char** cursor, char* out) {
  const char* position = *cursor;
  dynamic_buffer_char_class field;
  if (error_class* error = read_field_from_string(&position, true, field)) return error;
  *out = static_cast<const char*>(field)[0];
  *cursor = position;
  return nullptr;
}

void encode_data_to_characters(const char* bytes, uint32_t count, char* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    *out++ = kHexDigits[byte >> 4];
    *out++ = kHexDigits[byte & 0x0F];
  }
  *out = '\0';
}

void decode_data_from_characters(const char* text, char* out) {
  const auto& table = decoding_table();
  // Whole pairs only: a last lone character has no partner before the
  // terminator and is left over.
  for (; text[0] != '\0' && text[1] != '\0'; text += 2) {
    const unsigned high = table[static_cast<unsigned char>(text[0])];
    const unsigned low = table[static_cast<unsigned char>(text[1])];
    *out++ = static_cast<char>(((high << 4) | low) & 0xFF);
  }
}
