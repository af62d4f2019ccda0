// Helpers of Codrel's tests: a temporary folder per test, running the tools
// that make fixtures, reading PNM output of djpeg and ImageMagick, and a
// DIB owner with row access from the top.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/codrel.h"
#include "tvxtest/files.h"

namespace codrel_jpeg_test {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string t = (fs::temp_directory_path() / "codrel-test-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    dir_ = t;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// Runs a shell command quietly; its exit status.
inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline std::vector<uint8_t> read_bytes(const std::string& file) { return tvxtest::ReadByteVector(file); }

inline void write_bytes(const std::string& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A binary PGM or PPM (maxval 255): width, height, channels and the samples, top row first.
struct Pnm {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
};

inline Pnm read_pnm(const std::string& file) {
  Pnm p;
  const auto bytes = read_bytes(file);
  size_t pos = 0;
  auto token = [&]() {
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(bytes[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    std::string t;
    while (pos < bytes.size() && !std::isspace(bytes[pos])) t += static_cast<char>(bytes[pos++]);
    return t;
  };
  const std::string magic = token();
  p.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  p.width = std::stoi(token());
  p.height = std::stoi(token());
  token();  // maxval
  ++pos;
  p.samples.assign(bytes.begin() + static_cast<long>(pos), bytes.end());
  p.samples.resize(size_t(p.width) * p.height * p.channels);
  return p;
}

class Dib {
 public:
  explicit Dib(HGLOBAL h = nullptr) : h_(h) {}
  ~Dib() {
    if (h_) GlobalFree(h_);
  }
  Dib(const Dib&) = delete;
  Dib& operator=(const Dib&) = delete;
  HGLOBAL get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  DibInfoRecord info() const {
    DibInfoRecord i{};
    EXPECT_EQ(CodrelDibInfo(h_, &i), 0);
    return i;
  }
  // A copy of row y counted from the top (BytesPerRow bytes).
  std::vector<uint8_t> row(int y) const {
    const DibInfoRecord i = info();
    auto* p = static_cast<const uint8_t*>(GlobalLock(h_));
    const uint8_t* r = p + i.BitsOffset + size_t(i.Height - 1 - y) * i.BytesPerRow;
    std::vector<uint8_t> out(r, r + i.BytesPerRow);
    GlobalUnlock(h_);
    return out;
  }
  // Pixel (x, y from the top) as a gray level or packed 0xRRGGBB; 1-bit gives 0 or 1.
  uint32_t pixel(int x, int y) const {
    const auto r = row(y);
    switch (info().BitsPerPixel) {
      case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
      case 4: return x % 2 ? r[x / 2] & 0x0F : r[x / 2] >> 4;
      case 8: return r[x];
      default: return uint32_t{r[3 * x + 2]} << 16 | uint32_t{r[3 * x + 1]} << 8 | r[3 * x];
    }
  }

 private:
  HGLOBAL h_;
};

// Mean per-sample difference between a DIB (8 or 24 bits) and a PNM of the same size.
inline double mean_difference(const Dib& dib, const Pnm& pnm) {
  const DibInfoRecord i = dib.info();
  const int channels = i.BitsPerPixel / 8;
  if (i.Width != pnm.width || i.Height != pnm.height || channels != pnm.channels) return 1000;
  double sum = 0;
  for (int y = 0; y < i.Height; ++y) {
    const auto r = dib.row(y);
    for (int x = 0; x < i.Width; ++x)
      for (int c = 0; c < channels; ++c)
        sum += std::abs(r[channels * x + (channels == 3 ? 2 - c : 0)] -
                        pnm.samples[(size_t(y) * pnm.width + x) * channels + c]);
  }
  return sum / (double(i.Width) * i.Height * channels);
}

// Largest per-sample difference between a DIB (8 or 24 bits) and a PNM of the same size.
inline int worst_difference(const Dib& dib, const Pnm& pnm) {
  const DibInfoRecord i = dib.info();
  if (i.Width != pnm.width || i.Height != pnm.height) return 1000;
  int worst = 0;
  for (int y = 0; y < i.Height; ++y) {
    const auto r = dib.row(y);
    for (int x = 0; x < i.Width; ++x) {
      if (i.BitsPerPixel == 8 && pnm.channels == 1) {
        worst = std::max(worst, std::abs(r[x] - pnm.samples[size_t(y) * pnm.width + x]));
      } else if (i.BitsPerPixel == 24 && pnm.channels == 3) {
        const uint8_t* s = &pnm.samples[(size_t(y) * pnm.width + x) * 3];
        worst = std::max({worst, std::abs(r[3 * x + 2] - s[0]), std::abs(r[3 * x + 1] - s[1]),
                          std::abs(r[3 * x] - s[2])});
      } else {
        return 1000;
      }
    }
  }
  return worst;
}

}  // namespace codrel_jpeg_test
