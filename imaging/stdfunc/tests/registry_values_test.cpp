/*
 * Checks the typed registry readers and writers and the profile-file string functions. The
 * registry tests compare the library with the plain registry calls: Stored shows the exact type
 * and bytes a writer left, and Raw plants values for the readers, including forms the writers do
 * not produce. Failures are checked by error number and text, and also by what happened to the
 * output variables, since that differs between readers. The profile tests look at return values,
 * which follow their own rule for empty text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "machine/testing.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"

namespace {

std::unique_ptr<error_class> own(error_class* e) { return std::unique_ptr<error_class>(e); }

// A null pointer is recorded as a test failure and a default entry is returned, so callers can go
// on to read its fields without a crash.
error_information_class only_error(const error_class* e) {
  error_information_class info;
  EXPECT_NE(e, nullptr);
  if (!e) return info;
  EXPECT_EQ(e->num_errors(), 1);
  e->get_error_info(0, info);
  return info;
}

// Two levels below Software, so creating it also creates the level in between.
constexpr const char* kKey = "Software\\Tarvex Test\\Values";

class UtilonRegistry : public machine::test::MachineTest {
 protected:
  // The expected messages are looked up through utilon_message, which needs the resource libraries
  // loaded.
  void SetUp() override { utilon_ensure_resource_dlls_loaded(); }
  // Sets a raw value, creating the key.
  void Raw(const char* name, DWORD type, const void* data, DWORD size) {
    // Plain registry calls let a test store exactly the bytes it names, such as a string without
    // its null. A failed ASSERT leaves only this helper, so the test itself runs on.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), 0);
    RegCloseKey(key);
  }
  // The type and bytes of a stored value.
  std::pair<DWORD, std::string> Stored(const char* subkey, const char* name) {
    HKEY key = nullptr;
    // The two bracketed markers tell a missing key from a missing value when a comparison fails.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, KEY_READ, &key) != 0) return {REG_NONE, "<no key>"};
    DWORD type = REG_NONE;
    char data[256];
    DWORD size = sizeof data;
    const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (status != 0) return {REG_NONE, "<no value>"};
    // Built from the size and not up to a null, so terminators and zero bytes take part in the
    // comparison. A value over 256 bytes does not fit and would show as missing.
    return {type, std::string(data, size)};
  }
};

TEST_F(UtilonRegistry, WritersStoreTheirTypedForms) {
  // The zero in the middle shows that the given length decides how much is stored, not the first
  // null.
  const unsigned char bytes[] = {1, 2, 0, 255};
  dynamic_buffer_class buffer;
  buffer.copy_to_dynamic_buffer("xyz", 3);
  EXPECT_EQ(own(write_registry_binary_value(HKEY_CURRENT_USER, kKey, "bin", bytes, sizeof bytes)), nullptr);
  EXPECT_EQ(own(write_registry_binary_value_dynbuf(HKEY_CURRENT_USER, kKey, "dyn", buffer)), nullptr);
  EXPECT_EQ(own(write_registry_long_value(HKEY_CURRENT_USER, kKey, "long", 0x01020304u)), nullptr);
  EXPECT_EQ(own(write_registry_bool_value(HKEY_CURRENT_USER, kKey, "yes", true)), nullptr);
  EXPECT_EQ(own(write_registry_bool_value(HKEY_CURRENT_USER, kKey, "no", false)), nullptr);
  EXPECT_EQ(own(write_registry_float_value(HKEY_CURRENT_USER, kKey, "float", 2.5f)), nullptr);
  EXPECT_EQ(own(write_registry_float_value(HKEY_CURRENT_USER, kKey, "negative", -0.125f)), nullptr);
  EXPECT_EQ(own(write_registry_string_value(HKEY_CURRENT_USER, kKey, "text", "hello")), nullptr);
  // Numbers are stored with the lowest byte first, so 0x01020304 becomes 04 03 02 01, and flags
  // are numbers of 1 or 0. Reals are stored as text with six decimals. Text includes its null in
  // the stored size: "2.500000" has eight characters and takes 9 bytes, and "hello" takes 6.
  struct Row {
    const char* name;
    DWORD type;
    std::string bytes;
  } rows[] = {
      {"bin", REG_BINARY, std::string("\x01\x02\x00\xFF", 4)},
      {"dyn", REG_BINARY, "xyz"},
      {"long", REG_DWORD, std::string("\x04\x03\x02\x01", 4)},
      {"yes", REG_DWORD, std::string("\x01\x00\x00\x00", 4)},
      {"no", REG_DWORD, std::string(4, '\0')},
      {"float", REG_SZ, std::string("2.500000", 9)},
      {"negative", REG_SZ, std::string("-0.125000", 10)},
      {"text", REG_SZ, std::string("hello", 6)},
  };
  for (const Row& r : rows) EXPECT_EQ(Stored(kKey, r.name), std::make_pair(r.type, r.bytes)) << r.name;
}

TEST_F(UtilonRegistry, WritingCreatesEveryMissingKey) {
  EXPECT_EQ(own(write_registry_long_value(HKEY_CURRENT_USER, "Software\\One\\Two\\Three", "n", 7)), nullptr);
  // Each level is opened by itself, to show that the intermediate keys exist as well as the last
  // one.
  for (const char* level : {"Software\\One", "Software\\One\\Two", "Software\\One\\Two\\Three"}) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, level, 0, KEY_READ, &key), 0) << level;
    if (key) RegCloseKey(key);
  }
  uint32_t value = 0;
  EXPECT_EQ(own(read_registry_long_value(HKEY_CURRENT_USER, "Software\\One\\Two\\Three", "n", &value)), nullptr);
  EXPECT_EQ(value, 7u);
}

TEST_F(UtilonRegistry, ReadersTable) {
  const uint32_t seven = 7;
  const char binary[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The sizes matter here: "abc" is stored with its null as 4 bytes, "unterminated" has 4 bytes
  // and no null, and "embedded" has 6 bytes with a null after the second.
  Raw("seven", REG_DWORD, &seven, sizeof seven);
  Raw("abc", REG_SZ, "abc", 4);
  Raw("two-and-a-half", REG_SZ, "2.500000", 9);
  Raw("unterminated", REG_SZ, "open", 4);
  Raw("embedded", REG_SZ, "ab\0cd", 6);
  Raw("empty", REG_SZ, "", 0);
  Raw("expand", REG_EXPAND_SZ, "%x%", 4);
  Raw("multi", REG_MULTI_SZ, "a\0b\0", 5);
  Raw("ten", REG_BINARY, binary, sizeof binary);

  // Strings.
  struct StringRow {
    const char* name;
    const char* text;  // null: refused with message 8635
  } strings[] = {
      {"abc", "abc"}, {"unterminated", "open"}, {"embedded", "ab"}, {"empty", ""},
      {"seven", nullptr}, {"expand", nullptr}, {"multi", nullptr}, {"ten", nullptr},
  };
  for (const StringRow& r : strings) {
    // Set anew for each row, so that a refused read can be seen to leave the buffer as it was.
    dynamic_buffer_char_class out = "unchanged";
    auto e = own(read_registry_string_value(HKEY_CURRENT_USER, kKey, r.name, out));
    if (r.text) {
      EXPECT_EQ(e, nullptr) << r.name;
      EXPECT_STREQ(out, r.text) << r.name;
      continue;
    }
    const error_information_class info = only_error(e.get());
    EXPECT_EQ(info.error_number, UTILON_ERR_INVALID_PARAM) << r.name;
    EXPECT_STREQ(info.extra_info, utilon_message(UTILON_MSG_REG_VALUE_NOT_STRING)) << r.name;
    EXPECT_STREQ(out, "unchanged");
  }

  // Numbers, flags and reals.
  uint32_t number = 0;
  bool flag = false;
  float real = -1;
  EXPECT_EQ(own(read_registry_long_value(HKEY_CURRENT_USER, kKey, "seven", &number)), nullptr);
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(own(read_registry_bool_value(HKEY_CURRENT_USER, kKey, "seven", &flag)), nullptr);
  EXPECT_TRUE(flag);
  EXPECT_EQ(own(read_registry_float_value(HKEY_CURRENT_USER, kKey, "two-and-a-half", &real)), nullptr);
  EXPECT_EQ(real, 2.5f);
  // Text that does not start with a number reads as 0 and is not an error.
  EXPECT_EQ(own(read_registry_float_value(HKEY_CURRENT_USER, kKey, "abc", &real)), nullptr);
  EXPECT_EQ(real, 0.0f);
  number = 0;
  // The four bytes fit the number, so they are copied although the type is then refused. 61 62 63
  // 00 with the lowest byte first is 0x00636261, so a caller must not take an unchanged output for
  // granted after this error.
  auto e = own(read_registry_long_value(HKEY_CURRENT_USER, kKey, "abc", &number));
  EXPECT_EQ(only_error(e.get()).error_number, UTILON_ERR_INVALID_PARAM);
  EXPECT_STREQ(only_error(e.get()).extra_info, utilon_message(UTILON_MSG_REG_VALUE_NOT_DWORD));
  EXPECT_EQ(number, 0x00636261u);  // the raw bytes "abc\0"
  // This value is both too long and of the wrong type. The size failure is the one reported, with
  // the system's text and not the type message.
  e = own(read_registry_long_value(HKEY_CURRENT_USER, kKey, "ten", &number));  // longer than 4 bytes
  EXPECT_EQ(only_error(e.get()).error_number, UTILON_ERR_UNEXPECTED);
  EXPECT_STREQ(only_error(e.get()).extra_info, format_os_last_error_string(ERROR_MORE_DATA));
  e = own(read_registry_bool_value(HKEY_CURRENT_USER, kKey, "abc", &flag));
  EXPECT_STREQ(only_error(e.get()).extra_info, utilon_message(UTILON_MSG_REG_VALUE_NOT_DWORD));
  e = own(read_registry_float_value(HKEY_CURRENT_USER, kKey, "seven", &real));
  EXPECT_STREQ(only_error(e.get()).extra_info, utilon_message(UTILON_MSG_REG_VALUE_NOT_STRING));

  // Binary values.
  unsigned char small[4] = {};
  unsigned char big[16] = {};
  // The count is written on success only: it stays 99 after the value that does not fit, becomes
  // 10 after the good read, and is still 10 after the refused type below.
  uint32_t read = 99;
  e = own(read_registry_binary_value(HKEY_CURRENT_USER, kKey, "ten", small, sizeof small, &read));
  EXPECT_EQ(only_error(e.get()).error_number, UTILON_ERR_UNEXPECTED);
  EXPECT_STREQ(only_error(e.get()).extra_info, format_os_last_error_string(ERROR_MORE_DATA));
  EXPECT_EQ(read, 99u);
  EXPECT_EQ(own(read_registry_binary_value(HKEY_CURRENT_USER, kKey, "ten", big, sizeof big, &read)), nullptr);
  EXPECT_EQ(read, 10u);
  EXPECT_EQ(std::memcmp(big, binary, 10), 0);
  // As with numbers, the bytes arrive before the type is refused; just the count stays untouched.
  e = own(read_registry_binary_value(HKEY_CURRENT_USER, kKey, "abc", big, sizeof big, &read));
  EXPECT_STREQ(only_error(e.get()).extra_info, utilon_message(UTILON_MSG_REG_VALUE_NOT_BINARY));
  EXPECT_EQ(std::memcmp(big, "abc", 4), 0);  // the value's bytes are in the buffer
  EXPECT_EQ(read, 10u);
  // This form sizes the buffer to the value, so no length has to be guessed. A refused read leaves
  // the earlier size of 10, unlike the fixed-buffer form, which has already overwritten its bytes.
  dynamic_buffer_class dyn;
  EXPECT_EQ(own(read_registry_binary_value_dynbuf(HKEY_CURRENT_USER, kKey, "ten", dyn)), nullptr);
  ASSERT_EQ(dyn.get_buffer_size(), 10u);
  EXPECT_EQ(std::memcmp(static_cast<void*>(dyn), binary, 10), 0);
  e = own(read_registry_binary_value_dynbuf(HKEY_CURRENT_USER, kKey, "seven", dyn));
  EXPECT_STREQ(only_error(e.get()).extra_info, utilon_message(UTILON_MSG_REG_VALUE_NOT_BINARY));
  EXPECT_EQ(dyn.get_buffer_size(), 10u);
}

TEST_F(UtilonRegistry, MissingValuesAndKeysCarryTheSystemText) {
  // Creates the key, so the first pass of the loop lacks only the value and the second lacks the
  // key as well. Both must give the same file-not-found text.
  Raw("present", REG_SZ, "x", 2);
  dynamic_buffer_char_class out = "unchanged";
  uint32_t number = 5;
  dynamic_buffer_class dyn;
  for (const char* subkey : {kKey, "Software\\Nowhere"}) {
    auto e = own(read_registry_string_value(HKEY_CURRENT_USER, subkey, "missing", out));
    EXPECT_EQ(only_error(e.get()).error_number, UTILON_ERR_UNEXPECTED);
    EXPECT_STREQ(only_error(e.get()).extra_info, format_os_last_error_string(ERROR_FILE_NOT_FOUND));
    e = own(read_registry_long_value(HKEY_CURRENT_USER, subkey, "missing", &number));
    EXPECT_STREQ(only_error(e.get()).extra_info, format_os_last_error_string(ERROR_FILE_NOT_FOUND));
    e = own(read_registry_binary_value_dynbuf(HKEY_CURRENT_USER, subkey, "missing", dyn));
    EXPECT_STREQ(only_error(e.get()).extra_info, format_os_last_error_string(ERROR_FILE_NOT_FOUND));
  }
  // Six failed reads have passed by now, and the outputs still hold their starting values.
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(number, 5u);
}

class UtilonProfile : public machine::test::MachineTest {};

TEST_F(UtilonProfile, ProfileStringsTable) {
  const std::string file = "C:\\settings.ini";
  ASSERT_NE(write_profile_string("s", "key", "value", file.c_str()), 0);
  ASSERT_NE(write_profile_string("s", "blank", "", file.c_str()), 0);
  // With an empty or null file name the call still returns 1, its success value. The rows for
  // "other" below confirm that nothing reached the file, because they get the default.
  EXPECT_EQ(write_profile_string("s", "other", "x", ""), 1);  // nothing written
  EXPECT_EQ(write_profile_string("s", "other", "x", nullptr), 1);
  // With a file, the result is the length of the text, except that empty text gives 1. Without a
  // file name the default is used if it fits with its null: "abc" needs a size of 4 and gives 3,
  // while a size of 3 gives empty text and 0. Empty text gives 0 in this case, not 1.
  struct Row {
    const char* key;
    const char* default_text;
    int size;
    const char* file;
    const char* text;
    long result;
  } rows[] = {
      {"key", "d", 64, file.c_str(), "value", 5},
      {"blank", "d", 64, file.c_str(), "", 1},  // an empty value gives 1
      {"other", "dflt", 64, file.c_str(), "dflt", 4},
      {"other", "", 64, file.c_str(), "", 1},
      {"key", "abc", 3, "", "", 0},
      {"key", "abc", 4, "", "abc", 3},
      {"key", "", 1, "", "", 0},
      {"key", "abc", 4, nullptr, "abc", 3},
  };
  for (const Row& r : rows) {
    char out[64];
    // A preset text shows that each call writes the buffer, even when the result is empty.
    std::strcpy(out, "unchanged");
    EXPECT_EQ(read_profile_string("s", r.key, r.default_text, out, r.size, r.file), r.result) << r.key << r.size;
    EXPECT_STREQ(out, r.text) << r.key << " " << r.size;
  }
}

}  // namespace
