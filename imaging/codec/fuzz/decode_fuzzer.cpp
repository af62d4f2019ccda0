// Image files through the decoding entry points: the input is written to a
// file of this process and decoded as page 1 (and page 2 for TIFF), plain and
// as a view. Built twice: with the outside JPEG library as found, and with the
// machine's profile marking it missing (CODREL_FUZZ_JPEG_ABSENT): the process
// then prepares such a machine and runs itself again on it, since Codrel binds
// its outside libraries once, when it is loaded.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../src/jpeg_codec.h"
#include "../src/outside_bindings.h"
#include "../src/tiff_directory.h"
#include "codec/codrel.h"
#include "machine/machine.h"

namespace {

std::string input_path() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("codrel-fuzz-" + std::to_string(::getpid()) + ".img")).string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
#ifdef CODREL_FUZZ_JPEG_ABSENT
  if (!std::getenv("CODREL_FUZZ_PREPARED")) {
    const auto root = std::filesystem::temp_directory_path() / ("codrel-fuzz-machine-" + std::to_string(::getpid()));
    ::setenv("TARVEX_MACHINE", root.c_str(), 1);
    machine::Reopen();
    machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"ijl15!*"}; });
    machine::Reopen();
    ::setenv("CODREL_FUZZ_PREPARED", "1", 1);
    ::execv("/proc/self/exe", *argv);
    std::perror("execv");
    std::abort();
  }
  if (codrel::jpeg_library()) {
    std::fprintf(stderr, "the outside JPEG library is bound although the machine lacks it\n");
    std::abort();
  }
#endif
  (void)argc;
  (void)argv;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16 || size > 4 * 1024 * 1024) return 0;
  const std::string& path = input_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  const int32_t type = CodrelImageType(path.c_str());
  if (type == QX_FILE_TIFF) {
    // Pages of up to the DIB limit are valid but take seconds each under the
    // sanitizers; the harness keeps to pages of at most 64 million pixels.
    ImageInfo info{};
    if (codrel::get_tiff_image_info(path.c_str(), 1, 0, &info) == 0 &&
        int64_t{info.Width} * info.Height > (int64_t{64} << 20))
      return 0;
  }
  if (HGLOBAL dib = QxDecompImage(path.c_str(), 1, 0)) GlobalFree(dib);
  int32_t rotation = 0;
  if (HGLOBAL view = QxDecompViewImage(path.c_str(), 1, 0, &rotation)) GlobalFree(view);
  if (type == QX_FILE_TIFF) {
    if (HGLOBAL dib = QxDecompImage(path.c_str(), 2, 0)) GlobalFree(dib);
  } else {
    ImageInfo info{};
    codrel::jpeg_image_info(path.c_str(), &info);
    codrel::scan_jpeg_resolution(data, size);
  }
  return 0;
}
