// Walks a record of outside text with the field-string readers, in an order
// the input chooses, and decodes hexadecimal text.
// Input: one byte N, then N operation bytes, then the record.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stdfunc/utilon.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The machine the run gives, or one of its own in the folder the run gives for
  // temporary files (TMPDIR, /tmp without one): the readers consult the machine's
  // code page, never the user's default machine.
  if (!std::getenv("TARVEX_MACHINE")) {
    const char* temp = std::getenv("TMPDIR");
    std::string folder = std::string(temp && *temp ? temp : "/tmp") + "/field-strings-fuzz-XXXXXX";
    if (!::mkdtemp(folder.data())) std::abort();
    ::setenv("TARVEX_MACHINE", (folder + "/machine").c_str(), 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t ops = std::min<size_t>(data[0], size - 1);
  const uint8_t* program = data + 1;
  const std::string record(reinterpret_cast<const char*>(data + 1 + ops), size - 1 - ops);
  const char* begin = record.c_str();
  const char* end = begin + std::strlen(begin);
  const char* cursor = begin;

  for (size_t i = 0; i < ops; ++i) {
    const char* before = cursor;
    std::unique_ptr<error_class> error;
    dynamic_buffer_char_class text = "unchanged";
    switch (program[i] % 7) {
      case 0:
      case 1: {
        const bool counted = program[i] % 7 == 1;
        error.reset(read_field_from_string(&cursor, counted, text));
        if (!error) {
          // Written again and read back, the text comes back whole (a plain
          // field never holds a tilde).
          dynamic_buffer_char_class field;
          delete write_field_to_string(text, counted, field);
          const char* again = field;
          dynamic_buffer_char_class back;
          std::unique_ptr<error_class> e(read_field_from_string(&again, counted, back));
          check(!e && std::strcmp(back, text) == 0 && *again == '\0');
        }
        break;
      }
      case 2: {
        int value = 0;
        error.reset(read_int_field_from_string(&cursor, &value));
        break;
      }
      case 3: {
        float value = 0;
        error.reset(read_float_field_from_string(&cursor, &value));
        break;
      }
      case 4: error.reset(read_string_field_from_string(&cursor, text)); break;
      case 5: {
        char value = 0;
        error.reset(read_char_field_from_string(&cursor, &value));
        break;
      }
      case 6: {
        const size_t length = std::strlen(cursor);
        std::vector<char> out(length / 2);
        decode_data_from_characters(cursor, out.data());
        std::vector<char> hex(2 * out.size() + 1);
        encode_data_to_characters(out.data(), static_cast<uint32_t>(out.size()), hex.data());
        check(std::strlen(hex.data()) == 2 * out.size());
        break;
      }
    }
    if (error) {
      check(cursor == before);
      check(std::strcmp(text, "unchanged") == 0);
    } else {
      check(cursor >= before && cursor <= end);
    }
  }
  return 0;
}
