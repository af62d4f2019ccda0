// A grey page as the OCR tests draw them (ImageMagick writes it as a binary PGM file), read back
// for the pixels a test compares with what the engine reports.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace ocr_testing {

struct grey_page {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // top-down, one byte per pixel
  uint8_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  bool dark(int32_t x, int32_t y) const { return at(x, y) < 128; }
};

// The page of a binary PGM file (P5, one byte per pixel); an empty page when the file is not one.
inline grey_page read_pgm(const std::string& file) {
  grey_page page;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> page.width >> page.height >> maxval;
  in.get();
  if (magic != "P5" || !in || page.width <= 0 || page.height <= 0) return grey_page{};
  page.pixels.resize(size_t(page.width) * size_t(page.height));
  in.read(reinterpret_cast<char*>(page.pixels.data()), std::streamsize(page.pixels.size()));
  if (!in) return grey_page{};
  return page;
}

}  // namespace ocr_testing
