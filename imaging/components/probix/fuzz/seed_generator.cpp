// Seeds of the Probix member fuzzer: small TIFF files of one and several
// pages in the compressions and colours Probix reports. The fuzzer's first
// byte picks the page and measurement system, so each seed starts with one.
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One TIFF page to write; the four values go unchanged into the tags of the same meaning.
struct page {
  uint16_t bits, samples, photometric, compression;
};

// Writes each entry as a directory of its own in a single file, 24 by 8 pixels. Returns false when
// the file cannot be opened for writing.
bool write(const std::string& path, const std::vector<page>& pages) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  for (const page& p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 24u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    // Eight rows in strips of four give two strips a page.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The line size follows from the tags, so they must be set first: 24 pixels take 3 bytes at 1
    // bit, 12 at 4 bits and 72 as 8-bit RGB.
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)), 0x5A);
    for (uint32_t y = 0; y < 8; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    // Ends this page; the tags set in the next round belong to a new directory.
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string dir = argv[1];
  const std::vector<std::vector<page>> files = {
      {{1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4}},
      {{1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3}, {8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW}},
      {{8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS},
       {4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
       {1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTRLE}},
  };
  int n = 0;
  for (const auto& f : files) {
    const std::string tmp = dir + "/tmp.tif";
    if (!write(tmp, f)) return 1;
    std::ifstream in(tmp, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(tmp.c_str());
    // The fuzzer reads these as page 1 with system 0, page 2 with system 1 and page 3 with system
    // 2. Three files times three selectors give seed_0 to seed_8.
    for (char selector : {'\x00', '\x11', '\x22'}) {
      std::ofstream(dir + "/seed_" + std::to_string(n++) + ".bin", std::ios::binary) << selector << bytes;
    }
  }
  return 0;
}
