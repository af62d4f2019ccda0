// CALS and "!Co" files over arbitrary bytes: the information readers and the
// decoders (pages above 16 million pixels are only read, not decoded).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../src/cals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // In the folder the run gives for temporary files (TMPDIR), /tmp without one.
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/codrel_g4_fuzz_" + std::to_string(::getpid());
  }();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  int32_t w = 0, h = 0, dpi = 0;
  if (codrel::read_cals_info(path.c_str(), &w, &h, &dpi) == 0 && int64_t{w} * h <= (1 << 24)) {
    if (HGLOBAL dib = codrel::decode_cals_file(path.c_str())) GlobalFree(dib);
  }
  if (codrel::read_co_info(path.c_str(), &w, &h, &dpi) == 0 && int64_t{w} * h <= (1 << 24)) {
    if (HGLOBAL dib = codrel::decode_co_file(path.c_str())) GlobalFree(dib);
  }
  return 0;
}
