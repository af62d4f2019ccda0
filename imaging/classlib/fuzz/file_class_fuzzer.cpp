// Reads a file of outside bytes through file_class: typed values, wide-string
// records, lines and the end-of-file test, in an order the input chooses.
// Input: one byte N, then N operation bytes, then the file's contents.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "classlib/file_class.h"

namespace {

std::string scratch_file;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In the folder the run gives for temporary files (TMPDIR, /tmp without one), and on
  // the machine it gives, or one of its own there: the error texts' language lookup
  // never touches the user's default machine.
  const char* temp = std::getenv("TMPDIR");
  std::string folder = std::string(temp && *temp ? temp : "/tmp") + "/file-class-fuzz-XXXXXX";
  if (!::mkdtemp(folder.data())) std::abort();
  if (!std::getenv("TARVEX_MACHINE")) ::setenv("TARVEX_MACHINE", (folder + "/machine").c_str(), 1);
  scratch_file = folder + "/input.bin";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t ops = std::min<size_t>(data[0], size - 1);
  const uint8_t* program = data + 1;
  FILE* out = std::fopen(scratch_file.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data + 1 + ops, 1, size - 1 - ops, out);
  std::fclose(out);

  file_class f;
  std::unique_ptr<error_class> error(f.open_for_reading(scratch_file.c_str(), true));
  if (error) return 0;
  for (size_t i = 0; i < ops; ++i) {
    switch (program[i] % 8) {
      case 0: {
        char v;
        error.reset(f.read(&v));
        break;
      }
      case 1: {
        int16_t v;
        error.reset(f.read(&v));
        break;
      }
      case 2: {
        int32_t v;
        error.reset(f.read(&v));
        break;
      }
      case 3: {
        bool v;
        error.reset(f.read(&v));
        break;
      }
      case 4: {
        dynamic_buffer_wchar_class v(u"kept");
        error.reset(f.read(v));
        const char16_t* text = v;
        if (error) check(std::u16string(text) == u"kept");  // a failed read leaves the string alone
        v.verify_integrity();
        break;
      }
      case 5:
      case 6: {
        dynamic_buffer_char_class line;
        error.reset(f.read_line(program[i] % 8 == 5, line));
        if (!error) {
          const char* text = line;
          const size_t n = std::strlen(text);
          check(n == 0 || text[n - 1] != '\n');
          if (program[i] % 8 == 5) check(n > 0);
        }
        break;
      }
      case 7: {
        const long before = std::ftell(f.file_handle);
        const bool at_end = f.end_of_file();
        check(std::ftell(f.file_handle) == before);
        if (at_end) {
          char v;
          error.reset(f.read(&v));
          check(error != nullptr);
          std::fseek(f.file_handle, before, SEEK_SET);
        }
        break;
      }
    }
    f.verify_integrity();
  }
  error.reset(f.close());
  check(!error);
  return 0;
}
