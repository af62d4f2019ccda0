// Run by the start-up tests in a child process on a prepared machine: reports
// what Codrel bound (it binds on first need, which this asks for first) and what
// a JPEG decode and write give.
//   startup_probe <jpeg file> <output jpeg> [existing TIFF file]
// prints: ijl=<0|1> tifjar=<0|1> cwd=<folder> decode=<w>x<h>x<bits>|null colours=<n> write=<code> info=<0|1>
// and, given an existing TIFF file, what writing over it gives:
//   c<type>=<code>:<file left byte for byte by that call 0|1> for QxCompressDib types 7 to 10,
//   r8=<code>:<kept> for CodrelReplacePage type 8,
//   c0=<code>:<compression> and r0=<code>:<compression> for type 0 on an 8-bit DIB.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../../src/jpeg_codec.h"
#include "../../src/outside_bindings.h"
#include "codec/codrel.h"

namespace {

std::vector<char> bytes_of(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int32_t compression_of(const char* path) {
  ImageInfo info{};
  return CodrelGetImageInfo(path, 1, 0, &info) == 0 ? info.Compression : -1;
}

void over_existing_file(const char* tiff) {
  std::vector<char> before = bytes_of(tiff);
  HGLOBAL colour = CodrelMakeDib(16, 8, 24, 200, 200);
  HGLOBAL gray = CodrelMakeDib(16, 8, 8, 200, 200);
  for (int32_t type : {7, 8, 9, 10}) {
    const int32_t rc = QxCompressDib(type == 8 ? gray : colour, tiff, type, 75, 0);
    std::printf(" c%d=%d:%d", type, rc, bytes_of(tiff) == before ? 1 : 0);
    before = bytes_of(tiff);
  }
  int32_t offset = 0;
  const int32_t replaced = CodrelReplacePage(gray, tiff, 1, 0, 0, 8, 75, &offset);
  std::printf(" r8=%d:%d", replaced, bytes_of(tiff) == before ? 1 : 0);
  const int32_t chosen = QxCompressDib(gray, tiff, 0, 75, 0);
  std::printf(" c0=%d:%d", chosen, compression_of(tiff));
  QxCompressDib(colour, tiff, 5, 75, 0);
  const int32_t rebuilt = CodrelReplacePage(gray, tiff, 1, 0, 0, 0, 75, &offset);
  std::printf(" r0=%d:%d", rebuilt, compression_of(tiff));
  GlobalFree(colour);
  GlobalFree(gray);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  char cwd[4096] = "";
  if (!getcwd(cwd, sizeof cwd)) return 2;
  std::printf("ijl=%d tifjar=%d cwd=%s", codrel::jpeg_library() ? 1 : 0, codrel::is_tifjar_loaded() ? 1 : 0, cwd);
  HGLOBAL dib = QxDecompImage(argv[1], 1, 0);
  if (dib) {
    DibInfoRecord i{};
    CodrelDibInfo(dib, &i);
    std::set<uint32_t> colours;
    auto* p = static_cast<uint8_t*>(GlobalLock(dib)) + i.BitsOffset;
    for (int32_t y = 0; y < i.Height; ++y)
      for (int32_t x = 0; x < i.Width; ++x) {
        const uint8_t* px = p + size_t(y) * i.BytesPerRow + x * (i.BitsPerPixel / 8);
        colours.insert(i.BitsPerPixel == 24 ? (px[0] | px[1] << 8 | px[2] << 16) : px[0]);
      }
    std::printf(" decode=%dx%dx%d colours=%zu", i.Width, i.Height, i.BitsPerPixel, colours.size());
    std::printf(" write=%d", codrel::write_jpeg_file(dib, argv[2], 75));
    GlobalUnlock(dib);
    GlobalFree(dib);
  } else {
    HGLOBAL white = CodrelMakeDib(8, 8, 24, 300, 300);
    std::printf(" decode=null colours=0 write=%d", codrel::write_jpeg_file(white, argv[2], 75));
    GlobalFree(white);
  }
  ImageInfo info{};
  std::printf(" info=%d", codrel::jpeg_image_info(argv[1], &info) ? 1 : 0);
  if (argc > 3) over_existing_file(argv[3]);
  std::printf("\n");
  return 0;
}
