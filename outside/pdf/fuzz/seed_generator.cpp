// Seeds of the image reader fuzzer: TIFF pages (Group 4, Group 3, LZW,
// PackBits, grey, palette, colour, several pages), JPEG files (grey,
// colour) and GIF files (plain and interlaced), each behind the selector
// byte that picks its reader.
#include <cstdint>
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Both the seeds and the builders' temporary files go into this directory, so main sets it before
// it calls any builder.
std::string dir;
// Numbers the seeds in the order of the emit calls: moving a call in main renames the seeds around
// it.
int counter = 0;

// The selector goes in front as one byte, matching the fuzzer's split into data[0] and the file
// behind it. The stream is a temporary, so the seed is closed when the statement ends.
void emit(uint8_t selector, const std::string& bytes) {
  std::ofstream(dir + "/seed_" + std::to_string(counter++) + ".bin", std::ios::binary)
      << static_cast<char>(selector) << bytes;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return s;
}

// The braced lists in main rely on this member order. A page has 12 rows, so rows_per_strip 12
// gives one strip and 5 gives strips of 5, 5 and 2 rows.
struct page {
  uint16_t bits, samples, photometric, compression;
  uint32_t rows_per_strip;
};

std::string tiff_file(const std::vector<page>& pages) {
  const std::string path = dir + "/tmp.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  for (const page& p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 40u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 12u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rows_per_strip);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 150.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 75.0f);
    if (p.photometric == PHOTOMETRIC_PALETTE) {
      // One entry for each sample value, 16 at 4 bits. The three channels share the array, so the
      // palette holds greys only.
      std::vector<uint16_t> map(size_t{1} << p.bits);
      for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i * 257);
      TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    // The size follows from the tags, so they must be set first: 40 pixels take 5 bytes at 1 bit,
    // 20 at 4 bits and 120 as 8-bit RGB.
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < 12; ++y) {
      for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(y * 31 + i * 7);
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    // Ends this page. The next one starts with an empty directory, which is why the loop sets
    // every tag again.
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return slurp(path);
}

std::string jpeg_file(int components) {
  const std::string path = dir + "/tmp.jpg";
  FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = 24;
  c.image_height = 16;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  // jpeg_set_defaults resets the density, so these lines must follow it. Unit 1 means dots per
  // inch, which the reader passes on as 200 by 100.
  c.density_unit = 1;
  c.X_density = 200;
  c.Y_density = 100;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(24 * static_cast<size_t>(components));
  for (int y = 0; y < 16; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(y * 16 + i);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  return slurp(path);
}

std::string gif_file(bool interlace) {
  const std::string path = dir + "/tmp.gif";
  int error = 0;
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &error);
  GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifPutScreenDesc(g, 20, 10, 2, 0, map);
  EGifPutImageDesc(g, 0, 0, 20, 10, interlace, nullptr);
  std::vector<GifPixelType> row(20);
  if (interlace) {
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    // giflib writes lines in the order it gets them, so the rows are sent in interlaced order: 0,
    // 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    for (int pass = 0; pass < 4; ++pass)
      for (int y = start[pass]; y < 10; y += step[pass]) {
        for (int x = 0; x < 20; ++x) row[x] = static_cast<GifPixelType>((x + y) % 4);
        EGifPutLine(g, row.data(), 20);
      }
  } else {
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 20; ++x) row[x] = static_cast<GifPixelType>((x + y) % 4);
      EGifPutLine(g, row.data(), 20);
    }
  }
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return slurp(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  dir = argv[1];
  // Selector: % 3 picks the reader (0 TIFF, 1 JPEG, 2 GIF); / 3 % 4 + 1 the TIFF page.
  emit(0, tiff_file({{1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 12}}));
  emit(0, tiff_file({{1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX3, 4}}));
  emit(0, tiff_file({{8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 5}}));
  emit(0, tiff_file({{8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 12}}));
  emit(0, tiff_file({{4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 12}}));
  const std::string several = tiff_file({{1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 12},
                                    {8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_ADOBE_DEFLATE, 3}});
  emit(0, several);
  // Selector 3 still picks the TIFF reader (3 % 3 = 0) but asks for page 3 / 3 % 4 + 1 = 2, the
  // 8-bit page in strips of 3 rows.
  emit(3, several);
  emit(1, jpeg_file(1));
  emit(1, jpeg_file(3));
  emit(2, gif_file(false));
  emit(2, gif_file(true));
  return 0;
}
