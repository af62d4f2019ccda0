// Test support for what writes PDF files: shell commands and their output,
// file bytes, and the command-line PDF tools (qpdf, poppler's pdfimages and
// pdftoppm) that check and read the documents.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "tvxtest/files.h"

namespace pdf_test {

// What a shell command writes, standard error included; its exit status goes
// to `status`.
inline std::string output_of(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

inline std::string bytes_of(const std::string& path) {
  return tvxtest::ReadBytes(path);
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Whether qpdf finds the document sound (what it found is the failure's text).
inline bool qpdf_check(const std::string& pdf) {
  int status = -1;
  const std::string out = output_of("qpdf --check '" + pdf + "'", &status);
  EXPECT_EQ(status, 0) << out;
  return status == 0;
}

// The rows of `pdfimages -list` after its two header lines.
inline std::vector<std::string> image_list(const std::string& pdf) {
  std::vector<std::string> rows;
  const std::string out = output_of("pdfimages -list '" + pdf + "'");
  size_t start = 0;
  int line = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (line++ >= 2) rows.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return rows;
}

// Page `page` as RGB cells of a `dpi` grid, top row first: rendered at four
// device pixels per cell (where the renderer scales images without
// smoothing) and sampled at each cell's centre. The rendering passes through
// `prefix`.ppm; `w` and `h` get the size in cells. Nothing when it fails.
inline std::vector<uint8_t> render_cells(const std::string& pdf, int page, int dpi, const std::string& prefix,
                                         int* w = nullptr, int* h = nullptr) {
  const int scale = 4;
  output_of("pdftoppm -r " + std::to_string(dpi * scale) + " -aa no -aaVector no -f " + std::to_string(page) +
            " -l " + std::to_string(page) + " -singlefile '" + pdf + "' '" + prefix + "'");
  const std::string ppm = bytes_of(prefix + ".ppm");
  std::remove((prefix + ".ppm").c_str());
  int width = 0, height = 0, max = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &used) != 3) return {};
  const auto* data = reinterpret_cast<const uint8_t*>(ppm.data()) + used + 1;
  if (ppm.size() < static_cast<size_t>(used + 1) + size_t(width) * height * 3) return {};
  std::vector<uint8_t> out;
  for (int y = 0; y < height / scale; ++y)
    for (int x = 0; x < width / scale; ++x)
      for (int k = 0; k < 3; ++k)
        out.push_back(data[(size_t(scale * y + scale / 2) * width + scale * x + scale / 2) * 3 + k]);
  if (w) *w = width / scale;
  if (h) *h = height / scale;
  return out;
}

}  // namespace pdf_test
