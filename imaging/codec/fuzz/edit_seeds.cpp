// Seeds of the TIFF editors' fuzz targets, written by Codrel itself: Group 4,
// LZW (several strips), uncompressed and old-style JPEG pages, a three-page
// file carrying a document name and annotations, and a two-page file cut off
// before its last next offset.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "codec/codrel.h"

namespace {

HGLOBAL pattern(int32_t width, int32_t height, int32_t bits, int32_t dpi) {
  HGLOBAL dib = CodrelMakeDib(width, height, bits, dpi, dpi);
  DibInfoRecord info;
  if (!dib || CodrelDibInfo(dib, &info) != 0) return dib;
  auto* p = static_cast<uint8_t*>(GlobalLock(dib));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < info.BytesPerRow; ++x)
      p[info.BitsOffset + int64_t(y) * info.BytesPerRow + x] = static_cast<uint8_t>((x * 7 + y * 13) % 251);
  GlobalUnlock(dib);
  return dib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string out = argv[1];
  // Appending makes temporary files on the machine the build gives this program.
  if (!std::getenv("TARVEX_MACHINE")) {
    std::fprintf(stderr, "%s: TARVEX_MACHINE names no machine\n", argv[0]);
    return 1;
  }
  HGLOBAL one = pattern(64, 40, 1, 100);
  HGLOBAL gray = pattern(30, 150, 8, 50);
  HGLOBAL colour = pattern(12, 8, 24, 300);
  QxCompressDib(one, (out + "/edit_g4.tif").c_str(), 4, 75, 0);
  QxCompressDib(gray, (out + "/edit_lzw.tif").c_str(), 6, 75, 0);
  QxCompressDib(colour, (out + "/edit_raw.tif").c_str(), 5, 75, 0);
  QxCompressDib(colour, (out + "/edit_ojpeg.tif").c_str(), 7, 75, 0);
  const std::string multi = out + "/edit_three.tif";
  QxCompressDib(one, multi.c_str(), 4, 75, 1);
  QxCompressDib(gray, multi.c_str(), 6, 75, 1);
  QxCompressDib(colour, multi.c_str(), 5, 75, 1);
  int32_t offset = 0;
  CodrelAddTagValue(multi.c_str(), 2, 269, 0, 0, 10, "name=value", &offset);
  CodrelAddAnnos(multi.c_str(), 3, 0, 0, 3, "abc", &offset);
  // Two pages, the file cut before the last directory's next offset.
  const std::string cut = out + "/edit_cut.tif";
  QxCompressDib(one, cut.c_str(), 4, 75, 1);
  QxCompressDib(one, cut.c_str(), 4, 75, 1);
  std::error_code ec;
  const auto size = std::filesystem::file_size(cut, ec);
  if (!ec && size > 4) std::filesystem::resize_file(cut, size - 4, ec);
  GlobalFree(one);
  GlobalFree(gray);
  GlobalFree(colour);
  return 0;
}
