// Reading ranges of an open file: sequential ranges served from one read
// ahead, others read as asked, ranges cut at the file's end, and streams
// without a file descriptor.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "../src/image_file.h"

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

TEST(FileRanges, SequentialScatteredAndCutRanges) {
  const std::vector<uint8_t> bytes = pattern(300000);
  std::FILE* files[2] = {std::tmpfile(), fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb")};
  ASSERT_NE(files[0], nullptr);
  ASSERT_NE(files[1], nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), files[0]), bytes.size());
  std::fflush(files[0]);
  for (std::FILE* f : files) {
    codrel::file_ranges ranges(f, 4096);
    struct range {
      int64_t offset;
      size_t n, expected;
    };
    // In order, then back, then across and past the end, then nothing.
    const range asked[] = {{100, 1000, 1000}, {1100, 1000, 1000}, {2100, 5000, 5000}, {7100, 10, 10},
                           {50, 20, 20},      {299990, 100, 10},  {400000, 8, 0},     {5, 0, 0}};
    for (const range& r : asked) {
      SCOPED_TRACE(r.offset);
      size_t got = 99;
      const uint8_t* p = ranges.bytes(r.offset, r.n, got);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(got, r.expected);
      for (size_t i = 0; i < got; ++i) ASSERT_EQ(p[i], bytes[static_cast<size_t>(r.offset) + i]) << i;
    }
    std::vector<uint8_t> out(16);
    EXPECT_EQ(codrel::read_file_at(f, 299995, out.data(), out.size()), 5u);
    EXPECT_EQ(out[4], bytes[299999]);
    std::fclose(f);
  }
}

}  // namespace
