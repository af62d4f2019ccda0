// Codrel's TIFF editors over hostile files. One program per mode:
//   CODREL_FUZZ_APPEND_SOURCE  page append from a hostile source into a sound target
//   CODREL_FUZZ_APPEND_TARGET  page append from a sound source into a hostile target
//   CODREL_FUZZ_TAGS           tag reading, adding (short and long values) and deleting
//   CODREL_FUZZ_REPLACE        page replacement in a hostile file
//   CODREL_FUZZ_TAG_OFFSET     the in-memory directory decoder
// The last byte of the input chooses page numbers and positions (trailing
// bytes leave a TIFF file valid, so seeds stay whole files).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../src/tiff_directory.h"
#include "../src/tiff_writer.h"
#include "codec/codrel.h"

namespace {

// The folder the run gives for temporary files (TMPDIR), /tmp without one.
std::string temp_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

std::string scratch(const char* name) {
  return temp_folder() + "/codrel_edit_fuzz_" + std::to_string(::getpid()) + "_" + name;
}

[[maybe_unused]] void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// A sound two-page file, made once.
const std::vector<uint8_t>& sound_file() {
  static const std::vector<uint8_t> bytes = [] {
    const std::string path = scratch("sound.tif");
    HGLOBAL a = CodrelMakeDib(40, 30, 1, 100, 100);
    HGLOBAL b = CodrelMakeDib(20, 10, 8, 100, 100);
    codrel::write_tiff_g4(a, path.c_str());
    const std::string second = scratch("second.tif");
    codrel::write_tiff_lzw(b, second.c_str());
    codrel::append_tiff_page(second.c_str(), 1, path.c_str(), 0);
    GlobalFree(a);
    GlobalFree(b);
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      uint8_t block[4096];
      size_t n;
      while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.insert(out.end(), block, block + n);
      std::fclose(f);
    }
    std::remove(second.c_str());
    return out;
  }();
  return bytes;
}

// Decodes a page of the edited file. Pages of up to the DIB limit are valid but take
// seconds and gigabytes each under the sanitizers: the harness keeps to pages of at most
// 64 million pixels, as the decoding fuzzers do.
[[maybe_unused]] void decode_page(const std::string& path, int32_t page) {
  ImageInfo info{};
  if (codrel::get_tiff_image_info(path.c_str(), page, 0, &info) == 0 &&
      int64_t{info.Width} * info.Height > (int64_t{64} << 20))
    return;
  if (HGLOBAL dib = QxDecompImage(path.c_str(), page, 0)) GlobalFree(dib);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Temporary files of the replacement go to the machine the run gives, or to one
  // of the fuzzer's own in the temporary folder.
  if (!std::getenv("TARVEX_MACHINE"))
    ::setenv("TARVEX_MACHINE", (temp_folder() + "/codrel_edit_fuzz_machine_" + std::to_string(::getpid())).c_str(), 1);
  sound_file();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[size - 1];
  const std::string hostile = scratch("hostile.tif");
#if defined(CODREL_FUZZ_TAG_OFFSET)
  // The directory's entry count always matches the bytes given.
  if (size < 6) return 0;
  std::vector<uint8_t> dir(data, data + size);
  const bool big = choice & 1;
  const auto count = static_cast<uint16_t>((size - 6) / 12);
  dir[0] = static_cast<uint8_t>(big ? count >> 8 : count);
  dir[1] = static_cast<uint8_t>(big ? count : count >> 8);
  int32_t kind, type, bytes, value;
  for (int32_t n = -1; n <= count + 1; ++n) QxGetTiffTagOffset(dir.data(), big ? 2 : 1, n, &kind, &type, &bytes, &value);
  int32_t order, first;
  if (size >= 8) QxGetTiffInitialData(data, &order, &first);
#else
  write_file(hostile, data, size);
#endif

#if defined(CODREL_FUZZ_APPEND_SOURCE)
  const std::string target = scratch("target.tif");
  write_file(target, sound_file().data(), sound_file().size());
  codrel::append_tiff_page(hostile.c_str(), 1 + choice % 3, target.c_str(), (choice >> 2) % 4);
  codrel::append_tiff_page(hostile.c_str(), 1, scratch("new.tif").c_str(), 0);
  std::remove(scratch("new.tif").c_str());
  decode_page(target, 3);
#elif defined(CODREL_FUZZ_APPEND_TARGET)
  const std::string source = scratch("source.tif");
  write_file(source, sound_file().data(), sound_file().size());
  codrel::append_tiff_page(source.c_str(), 1 + choice % 2, hostile.c_str(), (choice >> 1) % 4);
#elif defined(CODREL_FUZZ_TAGS)
  const int32_t page = 1 + choice % 3;
  for (int32_t tag : {256, 269, 273, 282, 32932}) {
    int32_t order, type, count;
    void* value = nullptr;
    if (CodrelGetTiffTagValue(hostile.c_str(), page, 0, tag, &order, &type, &count, &value) == 0) std::free(value);
  }
  int32_t moved = 0;
  CodrelAddTagValue(hostile.c_str(), page, 269, 0, 0, 3, "abc", &moved);
  CodrelAddTagValue(hostile.c_str(), page, 269, moved, 0, 12, "abcdefghijkl", &moved);
  CodrelAddAnnos(hostile.c_str(), page, 0, 0, 9, "annotated", &moved);
  CodrelAddTagValue(hostile.c_str(), page, 269, 0, 0, 0, nullptr, &moved);
  CodrelAddTagValue(hostile.c_str(), page, 2000 + choice, 0, 0, 0, nullptr, &moved);
  int32_t order, type, count;
  void* value = nullptr;
  if (CodrelGetTiffTagValue(hostile.c_str(), page, 0, 32932, &order, &type, &count, &value) == 0) std::free(value);
#elif defined(CODREL_FUZZ_REPLACE)
  HGLOBAL dib = CodrelMakeDib(24, 12, (choice & 1) ? 1 : 8, 100, 100);
  int32_t offset = 0;
  CodrelReplacePage(dib, hostile.c_str(), 1 + (choice >> 1) % 3, 0, 0, (choice & 1) ? 4 : 6, 75, &offset);
  CodrelReplacePage(dib, hostile.c_str(), 2, static_cast<int32_t>(choice) * 8, 8, 6, 75, &offset);
  GlobalFree(dib);
  decode_page(hostile, 1);
#endif
  return 0;
}
