// Test support for the format readers: a temporary folder per test, fixtures
// made there with ImageMagick and the OpenJPEG tools, the reference pixels that
// ImageMagick reads from a file, and a DIB's pixels as top-down RGB.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "codec/codrel.h"
#include "tvxtest/files.h"

namespace {

namespace fs = std::filesystem;

// Pixels as ImageMagick and the tests compare them: rows from the top, three
// bytes (red, green, blue) per pixel.
struct rgb_image {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 0;  // the DIB's bits per pixel; 0 for a reference image
  std::vector<uint8_t> rgb;
};

class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("codrel_fmt_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string p = path(name);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  static std::string read(const std::string& p) { return tvxtest::ReadBytes(p); }

  // Runs a shell command in the test folder; fails the test when it fails.
  void sh(const std::string& command) const {
    const std::string full = "cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << command;
  }

  // One ImageMagick run that reads or makes `source` and writes each output
  // (options, file) from a copy of it, in the test folder: the files are
  // byte for byte those that "convert <source> <options> <file>" writes, one
  // run each, at the cost of one program start.
  void convert_each(const std::string& source, const std::vector<std::pair<std::string, std::string>>& outputs) const {
    std::string command = "convert " + source + " -respect-parentheses";
    for (const auto& [options, file] : outputs) command += " \\( +clone " + options + " -write " + file + " +delete \\)";
    sh(command + " null:");
  }

  // One ImageMagick run in place of several "convert <options> <file>"
  // commands: each in parentheses of its own, which keep its settings to it,
  // writes the file its own run writes, byte for byte.
  void convert_all(const std::vector<std::string>& commands) const {
    std::string batch = "convert -respect-parentheses";
    for (const std::string& c : commands) {
      const size_t options = c.find(' ') + 1, file = c.rfind(' ');
      batch += " \\( " + c.substr(options, file - options) + " -write" + c.substr(file) + " +delete \\)";
    }
    // The list must hold a picture for the last output, which writes nothing.
    sh(batch + " xc:white null:");
  }

  // The pixels ImageMagick reads from a file, as 8-bit RGB, with the size it
  // reads (one run of it).
  rgb_image reference(const std::string& file) const {
    rgb_image r;
    const std::string raw = path("reference.rgb");
    const std::string cmd = "convert '" + file + "[0]' -format '%w %h' -write info:'" + path("size.txt") +
                            "' -depth 8 rgb:'" + raw + "'";
    if (std::system(cmd.c_str()) != 0) return r;
    std::ifstream(path("size.txt")) >> r.width >> r.height;
    const std::string bytes = read(raw);
    r.rgb.assign(bytes.begin(), bytes.end());
    return r;
  }

  fs::path dir_;
};

// A DIB's pixels through its colour table, as top-down RGB. Frees the DIB.
rgb_image take_dib(HGLOBAL dib) {
  rgb_image r;
  DibInfoRecord info;
  if (!dib || CodrelDibInfo(dib, &info) != 0) {
    if (dib) GlobalFree(dib);
    return r;
  }
  r.width = info.Width;
  r.height = info.Height;
  r.bits = info.BitsPerPixel;
  const auto* base = static_cast<const uint8_t*>(GlobalLock(dib));
  const uint8_t* table = base + *reinterpret_cast<const uint32_t*>(base);
  r.rgb.resize(static_cast<size_t>(info.Width) * info.Height * 3);
  for (int32_t y = 0; y < info.Height; ++y) {
    const uint8_t* row = base + info.BitsOffset + static_cast<int64_t>(info.Height - 1 - y) * info.BytesPerRow;
    for (int32_t x = 0; x < info.Width; ++x) {
      uint8_t* out = &r.rgb[(static_cast<size_t>(y) * info.Width + x) * 3];
      if (info.BitsPerPixel == 24) {
        out[0] = row[x * 3 + 2];
        out[1] = row[x * 3 + 1];
        out[2] = row[x * 3 + 0];
        continue;
      }
      int index = 0;
      if (info.BitsPerPixel == 8) index = row[x];
      if (info.BitsPerPixel == 4) index = (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
      if (info.BitsPerPixel == 1) index = (row[x / 8] >> (7 - x % 8)) & 1;
      out[0] = table[index * 4 + 2];
      out[1] = table[index * 4 + 1];
      out[2] = table[index * 4 + 0];
    }
  }
  GlobalUnlock(dib);
  GlobalFree(dib);
  return r;
}

// The largest difference of one sample between two images of the same size;
// 256 when sizes differ.
int max_difference(const rgb_image& a, const rgb_image& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) most = std::max(most, std::abs(int{a.rgb[i]} - int{b.rgb[i]}));
  return most;
}

}  // namespace
