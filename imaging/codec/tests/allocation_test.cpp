// Allocations inside the exports of Codrel and Tifjar, seen through the global
// operator new of this test program: it fails its n-th allocation on request,
// and every export gives its own failure result instead of letting the
// exception out to its C callers; it records the largest request, and a
// hostile file whose image would pass the DIB limit is refused before any
// large allocation; the page-offset cache keeps a bounded number of offsets
// and grows without copying what it keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../src/tiff_directory.h"
#include "codec/codrel.h"
#include "codec_test_files.h"
#include "tiff_fixtures.h"

namespace {
// Allocations left before one fails on this thread; -1 fails none.
thread_local long g_allocations_before_failure = -1;
thread_local bool g_failure_given = false;
thread_local std::size_t g_largest_request = 0;
thread_local std::size_t g_requested_bytes = 0;
}  // namespace

void* operator new(std::size_t n) {
  if (g_allocations_before_failure == 0) {
    g_allocations_before_failure = -1;
    g_failure_given = true;
    throw std::bad_alloc();
  }
  if (g_allocations_before_failure > 0) --g_allocations_before_failure;
  if (n > g_largest_request) g_largest_request = n;
  g_requested_bytes += n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
// The nothrow forms go through the same counting new, so that every block this
// program frees with free() came from malloc() (the memory handles use them).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return ::operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace codrel_jpeg_test;

struct ExportCase {
  const char* name;
  int32_t failure;                 // what the export gives when an allocation fails
  std::function<int32_t()> call;   // the export's result; a DIB counts 1 and is freed, null 0
};

int32_t dib_result(HGLOBAL dib) {
  if (!dib) return 0;
  GlobalFree(dib);
  return 1;
}

TEST(ExportGuard, FailedAllocationLeavesNoException) {
  TempFolder tmp;
  const std::string gif = tmp.path("one.gif"), lzw = tmp.path("lzw.tif"), g4 = tmp.path("g4.tif"),
                    jpeg = tmp.path("gray.tif");
  write_bytes(gif, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, ',', 0, 0, 0, 0,
                    1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'});
  HGLOBAL colour = CodrelMakeDib(64, 48, 24, 200, 200), gray = CodrelMakeDib(64, 48, 8, 200, 200),
          bilevel = CodrelMakeDib(64, 48, 1, 200, 200);
  ASSERT_EQ(QxCompressDib(colour, lzw.c_str(), 6, 75, 0), 0);
  ASSERT_EQ(QxCompressDib(bilevel, g4.c_str(), 4, 75, 0), 0);
  ASSERT_EQ(QxCompressDib(gray, jpeg.c_str(), 8, 75, 0), 0);

  // Exports that make temporary files are left out: the platform layer's
  // temporary-name function does not let an exception through.
  const std::vector<ExportCase> cases = {
      {"QxDecompImage GIF", 0, [&] { return dib_result(QxDecompImage(gif.c_str(), 1, 0)); }},
      {"QxDecompImage LZW", 0, [&] { return dib_result(QxDecompImage(lzw.c_str(), 1, 0)); }},
      {"QxDecompImage Group 4", 0, [&] { return dib_result(QxDecompImage(g4.c_str(), 1, 0)); }},
      {"QxDecompImage through Tifjar", 0, [&] { return dib_result(QxDecompImage(jpeg.c_str(), 1, 0)); }},
      {"QxDecompViewImage", 0, [&] { return dib_result(QxDecompViewImage(g4.c_str(), 1, 0, nullptr)); }},
      {"CodrelGetNumPages", 0, [&] {
         int32_t* offsets = nullptr;
         const int32_t pages = CodrelGetNumPages(lzw.c_str(), &offsets);
         std::free(offsets);
         return pages;
       }},
      {"CodrelGetImageInfo", 22002, [&] {
         ImageInfo info{};
         return CodrelGetImageInfo(g4.c_str(), 1, 0, &info);
       }},
      {"CodrelGetTiffTagValue", 22002, [&] {
         int32_t order = 0, type = 0, count = 0;
         void* value = nullptr;
         const int32_t rc = CodrelGetTiffTagValue(lzw.c_str(), 1, 0, 256, &order, &type, &count, &value);
         std::free(value);
         return rc;
       }},
      {"CodrelRotateDib", 0, [&] { return dib_result(CodrelRotateDib(colour, 1)); }},
      {"CodrelScaleDib", 0, [&] { return dib_result(CodrelScaleDib(colour, 0.5F)); }},
      {"QxMakeViewDib", 0, [&] { return dib_result(QxMakeViewDib(bilevel)); }},
  };
  for (const ExportCase& c : cases) {
    // Fail the first allocation, then the second, ... until the call needs no more.
    for (long n = 0; n < 100000; ++n) {
      g_failure_given = false;
      g_allocations_before_failure = n;
      EXPECT_NO_THROW(c.call()) << c.name << ", allocation " << n;
      const bool failed = g_failure_given;
      g_allocations_before_failure = -1;
      if (!failed) break;
    }
  }
  GlobalFree(colour);
  GlobalFree(gray);
  GlobalFree(bilevel);
}

// The largest single request of operator new while `call` runs.
template <class F>
std::size_t largest_request(F&& call) {
  g_largest_request = 0;
  call();
  return g_largest_request;
}

std::vector<uint8_t> gif_header(uint16_t width, uint16_t height) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, ','};
  for (uint16_t v : {uint16_t{0}, uint16_t{0}, width, height}) {
    g.push_back(static_cast<uint8_t>(v));
    g.push_back(static_cast<uint8_t>(v >> 8));
  }
  g.push_back(0);
  g.push_back(2);  // LZW minimum code size
  return g;
}

// A GIF whose image passes the DIB limit is refused before its pixels are allocated,
// however many data bytes follow; the information reader reads the header only.
TEST(AllocationBounds, GifAboveTheDibLimit) {
  TempFolder tmp;
  for (const auto& [w, h] : {std::pair<uint16_t, uint16_t>{20000, 20000}, {65535, 65535}}) {
    std::vector<uint8_t> g = gif_header(w, h);
    // Enough sub-blocks of data for the pixel count check to pass.
    const size_t blocks = static_cast<size_t>(int64_t{w} * h / (4096 * 8 / 3) / 255 + 2);
    for (size_t b = 0; b < blocks; ++b) {
      g.push_back(255);
      g.insert(g.end(), 255, 0);
    }
    g.push_back(0);
    g.push_back(';');
    const std::string file = tmp.path("big.gif");
    write_bytes(file, g);
    HGLOBAL dib = reinterpret_cast<HGLOBAL>(1);
    EXPECT_LT(largest_request([&] { dib = QxDecompImage(file.c_str(), 1, 0); }), std::size_t{1} << 20) << w;
    EXPECT_EQ(dib, nullptr);
    ImageInfo info{};
    EXPECT_LT(largest_request([&] { EXPECT_EQ(CodrelGetImageInfo(file.c_str(), 1, 0, &info), 0); }),
              std::size_t{1} << 20);
    EXPECT_EQ(info.Width, w);
    EXPECT_EQ(info.Height, h);
  }
}

// A bilevel page's DIB block: header, two-entry palette and rows padded to 4 bytes.
std::size_t bilevel_dib_bytes(int64_t width, int64_t height) {
  return static_cast<std::size_t>(48 + (width + 31) / 32 * 4 * height);
}

// A one-strip Group 4 TIFF page of `width` x `height` whose data is a few
// bytes: one V0 code (an all-white row), then zeros.
std::vector<uint8_t> wide_g4_page(uint32_t width, uint32_t height) {
  const std::vector<uint8_t> data = {0x80, 0, 0, 0, 0, 0, 0, 0};
  return codrel_test::build_tiff(false,
                                 {{{256, 4, {width}}, {257, 4, {height}}, {258, 3, {1}}, {259, 3, {4}}, {262, 3, {0}},
                                   {273, 4, {8}}, {278, 4, {height}}, {279, 4, {uint32_t(data.size())}}}},
                                 -1, nullptr, data);
}

// A fax page's memory follows its image and its data, not a width the data
// cannot fill; a page whose DIB (or view DIB) would pass the limit is refused
// before anything large is allocated. The same for CALS files and for bare
// Group 4 data. The widest page a width can name decodes once, through the
// plain call, and is refused at eight rows on both calls; every other road
// decodes a page of a narrower width that its data cannot fill either: any
// buffer that followed the width (a run table, a byte per pixel) would still
// pass its one-row DIB many times over, and each page decoded costs its DIB
// (256 MB at the widest width).
TEST(AllocationBounds, FaxPagesWiderThanTheirData) {
  TempFolder tmp;
  constexpr uint32_t kWidest = 2147483647;
  // Wide enough that the view DIB of one row still grows in steps of 5,000,000 bytes.
  constexpr uint32_t kWide = 134217727;
  const std::size_t widest_row = bilevel_dib_bytes(kWidest, 1), one_row = bilevel_dib_bytes(kWide, 1);
  const std::string g4 = tmp.path("wide.tif");
  write_bytes(g4, wide_g4_page(kWidest, 1));
  HGLOBAL dib = nullptr;
  EXPECT_LE(largest_request([&] { dib = QxDecompImage(g4.c_str(), 1, 0); }), widest_row + 64);
  ASSERT_NE(dib, nullptr);
  DibInfoRecord info{};
  ASSERT_EQ(CodrelDibInfo(dib, &info), 0);
  EXPECT_EQ(info.Width, int32_t(kWidest));
  GlobalFree(dib);
  // The view DIB is built in steps of at most 5,000,000 bytes.
  write_bytes(g4, wide_g4_page(kWide, 1));
  dib = nullptr;
  EXPECT_LE(largest_request([&] { dib = QxDecompViewImage(g4.c_str(), 1, 0, nullptr); }), one_row + 64);
  ASSERT_NE(dib, nullptr);
  GlobalFree(dib);
  // Eight rows of the widest width pass the DIB limit.
  // Both calls refuse the page of `file` before anything large is allocated.
  const auto refused_both_ways = [&](const std::string& file) {
    for (const bool view : {false, true}) {
      dib = reinterpret_cast<HGLOBAL>(1);
      const char* name = file.c_str();
      EXPECT_LT(largest_request([&] { dib = view ? QxDecompViewImage(name, 1, 0, nullptr) : QxDecompImage(name, 1, 0); }),
                std::size_t{1} << 20)
          << file << " " << view;
      EXPECT_EQ(dib, nullptr) << file << " " << view;
    }
  };
  write_bytes(g4, wide_g4_page(kWidest, 8));
  refused_both_ways(g4);

  // A CALS file of the narrower width: the view call reads it as the plain
  // decode does, at the cost of the decoded DIB, and gives its view.
  auto cals_file_of = [](const char* size) {
    std::string header = std::string("srcdocid: wide\nrpelcnt: ") + size + " \nrdensty: 0200\n";
    header.resize(2048, ' ');
    std::vector<uint8_t> cals(header.begin(), header.end());
    cals.insert(cals.end(), {0x80, 0, 0, 0});
    return cals;
  };
  const std::string cals_file = tmp.path("wide.cal");
  write_bytes(cals_file, cals_file_of("134217727,1"));
  dib = nullptr;
  EXPECT_LE(largest_request([&] { dib = QxDecompImage(cals_file.c_str(), 1, 0); }), one_row + 64);
  ASSERT_NE(dib, nullptr);
  ASSERT_EQ(CodrelDibInfo(dib, &info), 0);
  EXPECT_EQ(info.Width, int32_t(kWide));
  GlobalFree(dib);
  dib = nullptr;
  EXPECT_LE(largest_request([&] { dib = QxDecompViewImage(cals_file.c_str(), 1, 0, nullptr); }), one_row + 64);
  EXPECT_NE(dib, nullptr);
  GlobalFree(dib);
  // Eight rows of the widest width pass the DIB limit: both calls refuse the
  // page before anything large is allocated.
  write_bytes(cals_file, cals_file_of("2147483647,8"));
  refused_both_ways(cals_file);

  // Bare Group 4 data decodes into its DIB with no page-sized work buffer.
  std::vector<uint8_t> data = {0x01, 0, 0, 0};  // V0, least significant bit first
  dib = nullptr;
  EXPECT_LE(largest_request([&] { dib = CodrelDecompDsData(data.data(), int32_t(data.size()), int32_t(kWide), 1, 200); }),
            one_row + 64);
  ASSERT_NE(dib, nullptr);
  GlobalFree(dib);
}

// A bilevel LZW page whose ExtraSamples entry holds 65535 values decodes as
// the page it is, at the cost of its DIB.
TEST(AllocationBounds, BilevelLzwWithEveryExtraSample) {
  TempFolder tmp;
  const codrel_test::bilevel_page page = codrel_test::make_test_page(4096, 64, 9);
  const std::string plain = tmp.path("plain.tif");
  codrel_test::libtiff_options o;
  o.compression = COMPRESSION_LZW;
  ASSERT_TRUE(codrel_test::write_libtiff_file(plain, {page}, o));
  // The strip as libtiff wrote it, in a hand-built page with ExtraSamples.
  std::vector<uint8_t> strip;
  {
    TIFF* t = TIFFOpen(plain.c_str(), "r");
    ASSERT_TRUE(t);
    ASSERT_EQ(TIFFNumberOfStrips(t), 1u);
    const tmsize_t n = TIFFRawStripSize(t, 0);
    strip.resize(static_cast<std::size_t>(n));
    ASSERT_EQ(TIFFReadRawStrip(t, 0, strip.data(), n), n);
    TIFFClose(t);
  }
  const std::string hostile = tmp.path("extra.tif");
  write_bytes(hostile, codrel_test::build_tiff(
                           false,
                           {{{256, 4, {4096}}, {257, 4, {64}}, {258, 3, {1}}, {259, 3, {5}}, {262, 3, {0}},
                             {273, 4, {8}}, {277, 3, {1}}, {278, 4, {64}}, {279, 4, {uint32_t(strip.size())}},
                             {338, 3, std::vector<uint32_t>(65535, 0)}}},
                           -1, nullptr, strip));
  HGLOBAL dib = nullptr;
  EXPECT_LT(largest_request([&] { dib = QxDecompImage(hostile.c_str(), 1, 0); }), std::size_t{1} << 20);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(codrel_test::first_difference(codrel_test::dib_black(dib), codrel_test::page_black(page, true)), -1);
  GlobalFree(dib);
}

// The most memory a child process gains over its start while it runs `call`.
template <class F>
long child_peak_growth_kb(F&& call) {
  auto peak_of = [](auto&& work) -> long {
    const pid_t child = fork();
    if (child == 0) {
      work();
      _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return -1;
    return usage.ru_maxrss;
  };
  const long idle = peak_of([] {});
  const long busy = peak_of(call);
  return idle < 0 || busy < 0 ? -1 : busy - idle;
}

// A bilevel PackBits or uncompressed page costs its DIB and a little more,
// not four bytes a pixel.
TEST(AllocationBounds, BilevelPagesCostAboutTheirDib) {
  TempFolder tmp;
  constexpr uint32_t kSide = 16384;
  const long dib_kb = static_cast<long>(bilevel_dib_bytes(kSide, kSide) / 1024);
  for (uint16_t compression : {COMPRESSION_PACKBITS, COMPRESSION_NONE}) {
    SCOPED_TRACE(compression);
    const std::string file = tmp.path("square.tif");
    {
      // Written row by row, never held whole.
      codrel_test::libtiff_options o;
      o.compression = compression;
      TIFF* t = TIFFOpen(file.c_str(), "wl");
      ASSERT_TRUE(t);
      const bool written = codrel_test::write_libtiff_rows(
          t, kSide, kSide,
          [](uint32_t y, std::vector<uint8_t>& row) {
            std::fill(row.begin(), row.end(), 0);
            row[y / 8 % (kSide / 8)] = 0xFF;  // a diagonal of short runs
          },
          o);
      TIFFClose(t);
      ASSERT_TRUE(written);
    }
    const long growth = child_peak_growth_kb([&] {
      HGLOBAL dib = QxDecompImage(file.c_str(), 1, 0);
      if (!dib) _exit(3);
      GlobalFree(dib);
    });
    ASSERT_GE(growth, 0);
    EXPECT_LT(growth, 3 * dib_kb) << "grew " << growth << " KB for a DIB of " << dib_kb << " KB";
  }
}

// Grey and colour pages handed to Tifjar cost their DIB and a little more
// (the sanitized build's own bookkeeping included), not a raster of four
// bytes a pixel beside it.
TEST(AllocationBounds, TifjarPagesCostAboutTheirDib) {
  TempFolder tmp;
  struct Case {
    const char* name;
    uint32_t side;
    uint16_t samples, photometric;
  };
  const Case cases[] = {{"grey", 8000, 1, PHOTOMETRIC_MINISBLACK}, {"rgb", 4096, 3, PHOTOMETRIC_RGB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = tmp.path("page.tif");
    {
      TIFF* t = TIFFOpen(file.c_str(), "w");
      ASSERT_TRUE(t);
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.side);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, c.side);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.side);  // one strip: the whole page
      std::vector<uint8_t> row(size_t{c.side} * c.samples);
      for (uint32_t y = 0; y < c.side; ++y) {
        // Squares of 64 x 64 samples: a row is made anew where a band of them starts.
        if (y % 64 == 0)
          for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<uint8_t>((x / 64 + y / 64) * 37);
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
      }
      TIFFClose(t);
    }
    const long dib_kb = static_cast<long>((size_t{c.side} * c.samples + 3) / 4 * 4 * c.side / 1024);
    const long growth = child_peak_growth_kb([&] {
      HGLOBAL dib = QxDecompImage(file.c_str(), 1, 0);
      if (!dib) _exit(3);
      DibInfoRecord info{};
      if (CodrelDibInfo(dib, &info) != 0 || info.BitsPerPixel != 8 * c.samples) _exit(4);
      GlobalFree(dib);
    });
    ASSERT_GE(growth, 0);
    // Well under half of the raster that reading through one would add.
    const long raster_kb = static_cast<long>(size_t{c.side} * c.side * 4 / 1024);
    EXPECT_LT(growth, dib_kb + raster_kb / 2) << "grew " << growth << " KB for a DIB of " << dib_kb << " KB";
  }
}

// A GIF of `width` x `height` pixels of colour 0, coded with strings that
// grow by one index per code until the code table is full, then the longest
// string over and over: a few bytes for many pixels.
std::vector<uint8_t> gif_of_zeros(uint16_t width, uint16_t height) {
  std::vector<uint8_t> g = gif_header(width, height);
  std::vector<uint8_t> data;
  uint32_t bits = 0;
  int held = 0, code_bits = 3, next = 6;
  auto put = [&](int code) {
    bits |= uint32_t(code) << held;
    held += code_bits;
    while (held >= 8) {
      data.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      held -= 8;
    }
  };
  const int64_t pixels = int64_t{width} * height;
  put(0);
  int64_t written = 1;
  int64_t length = 1;
  while (written < pixels) {
    if (next < 4096) {
      put(next);  // the previous string and its own first index
      ++length;
      ++next;
      if (next >= (1 << code_bits) && code_bits < 12) ++code_bits;
    } else {
      put(4095);
    }
    written += length;
  }
  if (held > 0) data.push_back(static_cast<uint8_t>(bits));
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    g.push_back(static_cast<uint8_t>(n));
    const auto from = data.begin() + static_cast<std::ptrdiff_t>(at);
    g.insert(g.end(), from, from + static_cast<std::ptrdiff_t>(n));
  }
  g.push_back(0);
  g.push_back(';');
  return g;
}

// A GIF decodes into its DIB with one row of colour indices beside it, not
// the whole image's.
TEST(AllocationBounds, GifCostsAboutItsDib) {
  TempFolder tmp;
  constexpr uint16_t kSide = 6000;
  const std::string file = tmp.path("zeros.gif");
  write_bytes(file, gif_of_zeros(kSide, kSide));
  const long dib_kb = static_cast<long>(size_t{kSide} * 3 * kSide / 1024);
  const long growth = child_peak_growth_kb([&] {
    HGLOBAL dib = QxDecompImage(file.c_str(), 1, 0);
    if (!dib) _exit(3);
    DibInfoRecord info{};
    if (CodrelDibInfo(dib, &info) != 0 || info.Width != kSide || info.Height != kSide) _exit(4);
    GlobalFree(dib);
  });
  ASSERT_GE(growth, 0);
  EXPECT_LT(growth, dib_kb * 6 / 5) << "grew " << growth << " KB for a DIB of " << dib_kb << " KB";
}

// A TIFF file of `pages` empty directories, each a count of 0 and the next offset.
std::vector<uint8_t> empty_chain(uint32_t pages) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  f.reserve(8 + size_t{pages} * 6);
  for (uint32_t k = 0; k < pages; ++k) {
    const uint32_t next = k + 1 < pages ? 8 + 6 * (k + 1) : 0;
    f.insert(f.end(), {0, 0, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),
                       static_cast<uint8_t>(next >> 16), static_cast<uint8_t>(next >> 24)});
  }
  return f;
}

// Walks to `page` of the file as the page decoders do.
void walk_to(const std::string& file, int32_t page) {
  FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  codrel::tiff_field_presence presence{};
  codrel::tiff_directory directory;
  codrel::read_tiff_directory(f, presence, directory, page, 0);
  std::fclose(f);
}

// A TIFF chain of directories in file order: 'P' a directory of one entry,
// 'E' one without entries; `empties` more empty directories follow.
std::vector<uint8_t> mixed_chain(const std::string& kinds, uint32_t empties = 0) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const size_t total = kinds.size() + empties;
  for (size_t k = 0; k < total; ++k) {
    const bool page = k < kinds.size() && kinds[k] == 'P';
    const uint32_t next_at = static_cast<uint32_t>(f.size() + (page ? 18 : 6));
    if (page) {
      f.insert(f.end(), {1, 0, 0, 1, 4, 0, 1, 0, 0, 0});  // ImageWidth, LONG, 1 value
      put32(8);
    } else {
      f.insert(f.end(), {0, 0});
    }
    put32(k + 1 < total ? next_at : 0);
  }
  return f;
}

// Directories without entries are no pages: the chain ends at the first one,
// and the count of a long chain of them costs no memory for their offsets.
TEST(AllocationBounds, EmptyDirectoriesEndTheChain) {
  TempFolder tmp;
  struct Case {
    const char* kinds;
    uint32_t empties;
    int32_t pages;
  };
  const Case cases[] = {
      {"PEEP", 0, 1}, {"E", 0, 0}, {"EP", 0, 0}, {"PP", 0, 2}, {"PPE", 0, 2}, {"P", 1000000, 1}, {"", 1000000, 0},
  };
  const std::string file = tmp.path("chain.tif");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kinds) + " + " + std::to_string(c.empties));
    write_bytes(file, mixed_chain(c.kinds, c.empties));
    int32_t pages = -1;
    EXPECT_LT(largest_request([&] { pages = CodrelGetNumPages(file.c_str(), nullptr); }), std::size_t{1} << 20);
    EXPECT_EQ(pages, c.pages);
    int32_t* offsets = nullptr;
    EXPECT_EQ(CodrelGetNumPages(file.c_str(), &offsets), c.pages);
    if (c.pages > 0) {
      ASSERT_NE(offsets, nullptr);
      EXPECT_EQ(offsets[c.pages], 0) << "the last page's next offset";
    }
    std::free(offsets);
  }
}

// What the page walks keep stays under its cap, however long the chains of the
// files walked; walking on page by page grows the kept chain in place, so the
// bytes allocated follow the pages walked, not the pages kept.
TEST(AllocationBounds, PageOffsetCache) {
  TempFolder tmp;
  constexpr uint32_t kLong = codrel::kKeptIfdOffsets + 40000;
  for (const char* name : {"a.tif", "b.tif"}) {
    const std::string file = tmp.path(name);
    write_bytes(file, empty_chain(kLong));
    walk_to(file, kLong);
    EXPECT_LE(codrel::kept_ifd_offsets(), codrel::kKeptIfdOffsets) << name;
    EXPECT_GE(codrel::kept_ifd_offsets(), codrel::kKeptIfdOffsets / 2) << name;
  }

  constexpr int32_t kKept = 100000, kSteps = 200;
  const std::string file = tmp.path("steps.tif");
  write_bytes(file, empty_chain(kKept + kSteps));
  walk_to(file, kKept);
  ASSERT_GE(codrel::kept_ifd_offsets(), std::size_t{kKept});
  g_requested_bytes = 0;
  for (int32_t page = kKept + 1; page <= kKept + kSteps; ++page) walk_to(file, page);
  // One growth of the kept offsets and of their lookup table costs a few
  // megabytes; a copy per walk would cost that on every step.
  EXPECT_LT(g_requested_bytes, std::size_t{16} << 20);
  EXPECT_GE(codrel::kept_ifd_offsets(), std::size_t{kKept + kSteps});
}

}  // namespace
