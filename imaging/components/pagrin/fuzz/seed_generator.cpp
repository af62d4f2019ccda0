// Writes the seed corpus of the Pagrin fuzzer into the folder given: small
// images of every kind the component prepares (the codec library writes the
// TIFF, JPEG and BMP files, giflib the GIF, the PBM is spelled here), each
// behind a road byte for both conversion paths, and list files.
#include <gif_lib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "codec/codrel.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void seed(const std::string& folder, const std::string& name, char road, const std::string& bytes) {
  std::ofstream(folder + "/" + name, std::ios::binary) << road << bytes;
}

std::string gif_bytes(const std::string& scratch) {
  int error = 0;
  GifFileType* g = EGifOpenFileName(scratch.c_str(), false, &error);
  if (!g) return {};
  const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 128, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(g, 12, 6, 2, 0, map);
  EGifPutImageDesc(g, 0, 0, 12, 6, false, nullptr);
  GifPixelType row[12];
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 12; ++x) row[x] = static_cast<GifPixelType>((x + y) % 4);
    EGifPutLine(g, row, 12);
  }
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return read_all(scratch);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  // Scratch files in the folder the build gives for temporary files (TMPDIR, /tmp
  // without one), on the machine it gives.
  const char* temp = std::getenv("TMPDIR");
  const std::string scratch = std::string(temp && *temp ? temp : "/tmp") + "/pagrin_seed_" + std::to_string(::getpid());
  if (!std::getenv("TARVEX_MACHINE")) {
    std::fprintf(stderr, "%s: TARVEX_MACHINE names no machine\n", argv[0]);
    return 2;
  }

  HGLOBAL bilevel = CodrelMakeDib(40, 20, 1, 300, 300);
  HGLOBAL fax = CodrelMakeDib(40, 20, 1, 204, 98);
  HGLOBAL gray = CodrelMakeDib(16, 8, 8, 100, 100);
  HGLOBAL colour = CodrelMakeDib(16, 8, 24, 100, 100);
  const struct {
    HGLOBAL dib;
    int32_t type;
    const char* name;
  } images[] = {
      {bilevel, 4, "g4_tiff"}, {fax, 4, "fax_tiff"},    {bilevel, 5, "raw_tiff"}, {bilevel, 6, "lzw_tiff"},
      {gray, 5, "gray_tiff"},  {colour, 6, "rgb_tiff"}, {colour, 1, "jpeg"},      {bilevel, 3, "bmp"},
  };
  for (const auto& image : images) {
    const std::string file = scratch + "_" + image.name;
    if (QxCompressDib(image.dib, file.c_str(), image.type, 0, 0) != 0) continue;
    const std::string bytes = read_all(file);
    std::remove(file.c_str());
    seed(folder, std::string(image.name) + "_1", 0, bytes);
    seed(folder, std::string(image.name) + "_2", 2, bytes);
  }
  for (HGLOBAL dib : {bilevel, fax, gray, colour}) GlobalFree(dib);
  seed(folder, "gif_2", 2, gif_bytes(scratch + ".gif"));
  std::remove((scratch + ".gif").c_str());
  seed(folder, "pbm_1", 0, std::string("P4\n8 2\n") + '\x0F' + '\xF0');

  seed(folder, "list", 1, "C:\\F\\a.tif\nC:\\F\\b.jpg\n");
  seed(folder, "list_crlf", 3, "C:\\F\\b.jpg\r\nC:\\F\\a.tif\r\n");
  seed(folder, "list_no_feed", 1, "C:\\F\\a.tif\nC:\\F\\b.jpg");
  seed(folder, "list_empty_line", 1, "C:\\F\\a.tif\n\nC:\\F\\b.jpg\n");
  return 0;
}
