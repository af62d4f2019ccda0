// Run by the start-up tests in a child process on a prepared machine: reports
// what Codrel bound when it was loaded and what a JPEG decode and write give.
//   startup_probe <jpeg file> <output jpeg>
// prints: ijl=<0|1> tifjar=<0|1> cwd=<folder> decode=<w>x<h>x<bits>|null colours=<n> write=<code> info=<0|1>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "../../src/jpeg_codec.h"
#include "../../src/outside_bindings.h"
#include "codec/codrel.h"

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
  std::printf(" info=%d\n", codrel::jpeg_image_info(argv[1], &info) ? 1 : 0);
  return 0;
}
