// Page append: positions, byte orders, result codes, long strips, old-style
// JPEG pages with their interchange and tables, and offset tags left out.
#include <gtest/gtest.h>

#include <cstring>

#include "../src/tiff_edit.h"
#include "../src/tiff_writer.h"
#include "codec/codrel.h"
#include "tiff_fixtures.h"

namespace {

using codrel_test::build_tiff;
using codrel_test::read_bytes;
using codrel_test::run;
using codrel_test::tag_spec;
using codrel_test::write_bytes;

// A one-page raw 8-bit TIFF of `width` x `height` whose every pixel is `level`.
std::string raw_page(const codrel_test::temp_folder& dir, const std::string& name, uint32_t width, uint32_t height,
                     uint8_t level, int dpi = 300) {
  HGLOBAL dib = CodrelMakeDib(static_cast<int32_t>(width), static_cast<int32_t>(height), 8, dpi, dpi);
  DibInfoRecord info;
  CodrelDibInfo(dib, &info);
  auto* p = static_cast<uint8_t*>(GlobalLock(dib));
  // The fill covers whole rows of BytesPerRow, padding included, so no byte of the image is left
  // unset. The size_t cast keeps the product of row size and height out of 32-bit arithmetic.
  std::memset(p + info.BitsOffset, level, size_t(info.BytesPerRow) * height);
  GlobalUnlock(dib);
  const std::string file = dir.file(name);
  // This is an EXPECT because gtest's ASSERT macros work only in functions returning void. A
  // failed write is reported, but the path is still returned and the calling test goes on.
  EXPECT_EQ(codrel::write_tiff_raw(dib, file.c_str()), 0);
  GlobalFree(dib);
  return file;
}

// The first pixel of each page, as Codrel decodes them.
std::vector<int> first_pixels(const std::string& file) {
  std::vector<int> out;
  // Page numbers passed to the decoder start at 1, so the loop runs from 1 up to and including the
  // page count.
  const int32_t pages = CodrelGetNumPages(file.c_str(), nullptr);
  for (int32_t p = 1; p <= pages; ++p) {
    HGLOBAL dib = QxDecompImage(file.c_str(), p, 0);
    if (!dib) {
      // A page that does not decode still takes its slot, as -1, so the later values keep their
      // page positions in the comparison.
      out.push_back(-1);
      continue;
    }
    DibInfoRecord info;
    CodrelDibInfo(dib, &info);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(dib));
    // The DIB stores its rows bottom-up, so the top row is the last one in memory. For a 20 x 10
    // page with 20-byte rows, the first pixel lies 9 * 20 = 180 bytes past BitsOffset.
    out.push_back(bytes[info.BitsOffset + int64_t(info.Height - 1) * info.BytesPerRow]);
    GlobalUnlock(dib);
    GlobalFree(dib);
  }
  return out;
}

// `page` counts from 1. If the file does not open or its header is not accepted, the directory
// comes back as constructed, so callers find no tags in it.
codrel::tiff_raw_directory page_directory(const std::string& file, int page) {
  codrel::tiff_raw_directory d;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return d;
  codrel::tiff_file t(f);
  if (t.read_header(nullptr)) codrel::read_page_directory(t, page, d);
  std::fclose(f);
  return d;
}

// Returns the raw four bytes of an entry's value field: the value itself for a single LONG, but
// the offset of the array when the values need more than four bytes. An absent tag gives
// 0xFFFFFFFF.
uint32_t value_field(const codrel::tiff_raw_directory& d, uint16_t tag) {
  const auto* e = d.find(tag);
  uint32_t v = 0xFFFFFFFF;
  if (e) std::memcpy(&v, e->value, 4);
  return v;
}

TEST(TiffAppend, PositionsAndResults) {
  codrel_test::temp_folder dir;
  std::vector<std::string> pages;
  // Each page gets its own grey level, 10 to 50, so a list of first pixels shows the page order
  // directly.
  for (int i = 0; i < 5; ++i) pages.push_back(raw_page(dir, "p" + std::to_string(i) + ".tif", 20, 10, uint8_t(10 * i + 10)));
  const std::string target = dir.file("target.tif");
  // Position 0 means after the last page. The target does not exist on the first round, so that
  // call also has to create it.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(codrel::append_tiff_page(pages[i].c_str(), 1, target.c_str(), 0), 0);
  EXPECT_EQ(first_pixels(target), (std::vector<int>{10, 20, 30, 40, 50}));
  const std::string extra = raw_page(dir, "x.tif", 20, 10, 99);
  // Position 7 is refused for a file of five pages. The list checked after the next insert also
  // shows that the refused call added nothing.
  EXPECT_EQ(codrel::append_tiff_page(extra.c_str(), 1, target.c_str(), 7), 11006);
  ASSERT_EQ(codrel::append_tiff_page(extra.c_str(), 1, target.c_str(), 1), 0);
  EXPECT_EQ(first_pixels(target), (std::vector<int>{99, 10, 20, 30, 40, 50}));
  // A position above 0 is the number the new page will have: at 3, the page lands after 99 and 10
  // and pushes 20 to fourth place.
  ASSERT_EQ(codrel::append_tiff_page(extra.c_str(), 1, target.c_str(), 3), 0);
  EXPECT_EQ(first_pixels(target), (std::vector<int>{99, 10, 99, 20, 30, 40, 50}));
  ASSERT_EQ(codrel::append_tiff_page(target.c_str(), 2, target.c_str(), 0), 0);  // a file into itself
  EXPECT_EQ(first_pixels(target), (std::vector<int>{99, 10, 99, 20, 30, 40, 50, 10}));
  EXPECT_TRUE(run("tiffinfo '" + target + "'"));
  // tiffsplit names its outputs aaa, aab and so on, so part_aah.tif is the eighth page and exists
  // only if libtiff can follow the chain through all eight. The cd is needed because the prefix is
  // relative.
  EXPECT_TRUE(run("cd '" + dir.file("") + "' && tiffsplit target.tif part_ && test -f part_aah.tif"));

  // The codes tell the failures apart: 11005 for source page 0, 11001 for a source that is absent
  // or not a TIFF, 11002 for a page past the source's end, and 11006 for a target that is not a
  // TIFF or cannot be created.
  EXPECT_EQ(codrel::append_tiff_page(extra.c_str(), 0, target.c_str(), 0), 11005);
  EXPECT_EQ(codrel::append_tiff_page(dir.file("missing.tif").c_str(), 1, target.c_str(), 0), 11001);
  write_bytes(dir.file("text.tif"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  EXPECT_EQ(codrel::append_tiff_page(dir.file("text.tif").c_str(), 1, target.c_str(), 0), 11001);
  EXPECT_EQ(codrel::append_tiff_page(extra.c_str(), 2, target.c_str(), 0), 11002);
  EXPECT_EQ(codrel::append_tiff_page(extra.c_str(), 1, dir.file("text.tif").c_str(), 0), 11006);
  EXPECT_EQ(codrel::append_tiff_page(extra.c_str(), 1, dir.file("no/such/folder.tif").c_str(), 0), 11006);

  // Byte orders: a big-endian source makes a big-endian new target and cannot
  // go into a little-endian one.
  codrel_test::libtiff_options big;
  big.big_endian = true;
  big.compression = COMPRESSION_NONE;
  ASSERT_TRUE(codrel_test::write_libtiff_file(dir.file("mm.tif"), {codrel_test::make_test_page(40, 30, 1)}, big));
  EXPECT_EQ(codrel::append_tiff_page(dir.file("mm.tif").c_str(), 1, target.c_str(), 0), 11007);
  ASSERT_EQ(codrel::append_tiff_page(dir.file("mm.tif").c_str(), 1, dir.file("new_mm.tif").c_str(), 0), 0);
  EXPECT_EQ(read_bytes(dir.file("new_mm.tif"))[0], 'M');
  codrel_test::bilevel_page a, b;
  // Both files are read back through libtiff, so the comparison does not rest on Codrel's own
  // decoder. This reader counts pages from 0, unlike append_tiff_page.
  ASSERT_TRUE(codrel_test::read_libtiff_page(dir.file("mm.tif"), 0, a));
  ASSERT_TRUE(codrel_test::read_libtiff_page(dir.file("new_mm.tif"), 0, b));
  EXPECT_EQ(a.rows, b.rows);
}

TEST(TiffAppend, LongStripsAndSeveralStrips) {
  codrel_test::temp_folder dir;
  // One strip of 200 x 300 = 60,000 bytes, and a page of 4 strips.
  const std::string one = raw_page(dir, "one.tif", 200, 300, 77, 300);
  const std::string four = raw_page(dir, "four.tif", 30, 1000, 88, 300);
  const std::string target = dir.file("t.tif");
  ASSERT_EQ(codrel::append_tiff_page(one.c_str(), 1, target.c_str(), 0), 0);
  ASSERT_EQ(codrel::append_tiff_page(four.c_str(), 1, target.c_str(), 0), 0);
  EXPECT_EQ(first_pixels(target), (std::vector<int>{77, 88}));
  // Tag 273 is StripOffsets; its count shows that the strips stay separate in the copy and are not
  // merged into one.
  EXPECT_EQ(page_directory(target, 2).find(273)->count, 4u);
  codrel_test::bilevel_page a, b;
  for (int p = 0; p < 2; ++p) {
    ASSERT_TRUE(codrel_test::read_libtiff_page(p == 0 ? one : four, 0, a));
    ASSERT_TRUE(codrel_test::read_libtiff_page(target, p, b));
    EXPECT_EQ(a.rows, b.rows) << p;
  }
  // A strip that runs past the end of the source fails the copy.
  auto bytes = read_bytes(one);
  const auto d = page_directory(one, 1);
  // The directory starts with a 2-byte entry count, followed by entries of 12 bytes each. The loop
  // stops with count_at on the StripByteCounts entry, tag 279.
  uint32_t count_at = d.offset + 2;
  for (const auto& e : d.entries) {
    if (e.tag == 279) break;
    count_at += 12;
  }
  const uint32_t huge = 0x7FFFFFF0;
  // The value field begins 8 bytes into an entry, after tag, type and count. With a single strip
  // the byte count sits there directly, so overwriting it makes the strip claim far more than the
  // file holds.
  std::memcpy(bytes.data() + count_at + 8, &huge, 4);
  write_bytes(dir.file("broken.tif"), bytes);
  EXPECT_EQ(codrel::append_tiff_page(dir.file("broken.tif").c_str(), 1, target.c_str(), 0), 11008);
  // The failed copy must not have linked a page into the target, which still has its two.
  EXPECT_EQ(CodrelGetNumPages(target.c_str(), nullptr), 2);
}

// Old-style JPEG pages: Codrel's own keeps JpegIFOffset on its strip; another
// writer's interchange block and its several tables are copied with the page.
TEST(TiffAppend, OldStyleJpegPages) {
  codrel_test::temp_folder dir;
  HGLOBAL dib = CodrelMakeDib(16, 16, 8, 100, 100);
  const std::string jpeg = dir.file("p.jpg");
  ASSERT_EQ(QxCompressDib(dib, jpeg.c_str(), 1, 75, 0), 0);
  ASSERT_EQ(codrel::write_tiff_old_jpeg(dib, jpeg.c_str(), dir.file("own.tif").c_str()), 0);
  GlobalFree(dib);
  const std::string target = dir.file("t.tif");
  // The target gets a page first, so the JPEG page becomes page 2 and its data has to move to a
  // new offset.
  raw_page(dir, "t.tif", 8, 8, 5);
  ASSERT_EQ(codrel::append_tiff_page(dir.file("own.tif").c_str(), 1, target.c_str(), 0), 0);
  const auto d = page_directory(target, 2);
  EXPECT_EQ(value_field(d, 513), value_field(d, 273));
  // Offset 8 directly follows the TIFF header, which cannot be the place of a page added to a file
  // that already has one.
  EXPECT_NE(value_field(d, 273), 8u);
  // Nothing was painted into the DIB, so the expected 255 relies on CodrelMakeDib returning a
  // white image.
  EXPECT_EQ(first_pixels(target)[1], 255);

  // Another writer: interchange bytes apart from the strip, two Q tables and
  // two DC tables listed by offset, an Exif offset tag.
  std::vector<uint8_t> pixels(206 - 8 + 19);
  // Multiples of 7 modulo 256 do not repeat within these 208 bytes, so a block copied from the
  // wrong offset cannot match by chance.
  for (size_t i = 0; i < 8 + 200; ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  // at 8: strip (40 bytes); 48: interchange (30); 78, 142: Q tables (64 each); 206: DC table
  pixels[206 - 8 + 0] = 2;  // DC table of 16 counts: 2 + 1 values
  // No tag gives the length of the table; it follows from the counts: 16 count bytes plus 2 + 1
  // values make the 19 bytes compared below.
  for (int i = 1; i < 16; ++i) pixels[206 - 8 + i] = i == 3 ? 1 : 0;
  const std::vector<std::vector<tag_spec>> page = {{{256, 4, {8}},
                                                    {257, 4, {8}},
                                                    {259, 3, {6}},
                                                    {262, 3, {1}},
                                                    {273, 4, {8}},
                                                    {279, 4, {40}},
                                                    {513, 4, {48}},
                                                    {514, 4, {30}},
                                                    {519, 4, {78, 142}},
                                                    {520, 4, {206, 206}},
                                                    {34665, 4, {8}}}};
  write_bytes(dir.file("other.tif"), build_tiff(false, page, -1, nullptr, pixels));
  const auto source = read_bytes(dir.file("other.tif"));
  ASSERT_EQ(codrel::append_tiff_page(dir.file("other.tif").c_str(), 1, target.c_str(), 0), 0);
  const auto out = read_bytes(target);
  const auto c = page_directory(target, 3);
  // The Exif tag holds an offset into the source file, which would point at unrelated bytes in the
  // target, so the entry is dropped.
  EXPECT_EQ(c.find(34665), nullptr);
  auto same = [&](uint32_t new_at, uint32_t old_at, size_t n) {
    // The range is checked first, so a wrong offset, or the 0xFFFFFFFF of an absent tag, fails the
    // expectation before any byte is read.
    return new_at + n <= out.size() && std::equal(out.begin() + new_at, out.begin() + new_at + n, source.begin() + old_at);
  };
  EXPECT_TRUE(same(value_field(c, 273), 8, 40));
  EXPECT_TRUE(same(value_field(c, 513), 48, 30));
  uint32_t q[2], dc[2];
  // Two LONG offsets take 8 bytes and do not fit the value field, so the field leads to an array,
  // whose elements must be relocated as well.
  std::memcpy(q, out.data() + value_field(c, 519), 8);
  std::memcpy(dc, out.data() + value_field(c, 520), 8);
  EXPECT_TRUE(same(q[0], 78, 64));
  EXPECT_TRUE(same(q[1], 142, 64));
  EXPECT_TRUE(same(dc[0], 206, 19));
  EXPECT_TRUE(same(dc[1], 206, 19));

  // A stream that is its page's first strip, without a length, its strip counted 100
  // bytes where it runs over a kilobyte: the page's decoders read the whole stream, so
  // the copy takes it whole and the appended page decodes as the source page does.
  HGLOBAL noisy = CodrelMakeDib(64, 64, 8, 100, 100);
  DibInfoRecord info{};
  ASSERT_EQ(CodrelDibInfo(noisy, &info), 0);
  auto* bits = static_cast<uint8_t*>(GlobalLock(noisy)) + info.BitsOffset;
  uint32_t state = 99;
  for (int64_t i = 0; i < int64_t{info.BytesPerRow} * info.Height; ++i) {
    // Noise from a fixed seed is the same on every run and compresses badly, which makes the
    // stream long. The byte is taken from bit 16 upwards because the low bits of such a generator
    // repeat quickly.
    state = state * 1103515245u + 12345u;
    bits[i] = static_cast<uint8_t>(state >> 16);
  }
  GlobalUnlock(noisy);
  const std::string noisy_jpeg = dir.file("noisy.jpg");
  ASSERT_EQ(QxCompressDib(noisy, noisy_jpeg.c_str(), 1, 90, 0), 0);
  GlobalFree(noisy);
  const auto stream = read_bytes(noisy_jpeg);
  // The case depends on a stream much longer than the 100 bytes its strip declares, so the test
  // stops here if that does not hold.
  ASSERT_GT(stream.size(), 1000u);
  const std::vector<std::vector<tag_spec>> long_page = {{{256, 3, {64}},
                                                         {257, 3, {64}},
                                                         {258, 3, {8}},
                                                         {259, 3, {6}},
                                                         {262, 3, {1}},
                                                         {273, 4, {8}},
                                                         {277, 3, {1}},
                                                         {278, 3, {64}},
                                                         {279, 4, {100}},
                                                         {513, 4, {8}}}};
  write_bytes(dir.file("long.tif"), build_tiff(false, long_page, -1, nullptr, stream));
  const auto pixels_of = [](const std::string& file, int page) {
    HGLOBAL dib = QxDecompImage(file.c_str(), page, 0);
    std::vector<uint8_t> out;
    DibInfoRecord i{};
    if (!dib || CodrelDibInfo(dib, &i) != 0) return out;
    const auto* p = static_cast<uint8_t*>(GlobalLock(dib)) + i.BitsOffset;
    out.assign(p, p + int64_t{i.BytesPerRow} * i.Height);
    GlobalUnlock(dib);
    GlobalFree(dib);
    return out;
  };
  const std::vector<uint8_t> source_pixels = pixels_of(dir.file("long.tif"), 1);
  // pixels_of returns an empty vector on failure, and two failures would compare equal; the source
  // page must therefore have decoded before the copy is compared with it.
  ASSERT_FALSE(source_pixels.empty());
  const std::string long_target = raw_page(dir, "t2.tif", 8, 8, 5);
  ASSERT_EQ(codrel::append_tiff_page(dir.file("long.tif").c_str(), 1, long_target.c_str(), 0), 0);
  EXPECT_EQ(pixels_of(long_target, 2), source_pixels);
  const auto copied = page_directory(long_target, 2);
  EXPECT_EQ(value_field(copied, 513), value_field(copied, 273));
  const auto target_bytes = read_bytes(long_target);
  const uint32_t at = value_field(copied, 273);
  // The sum is made in 64 bits so it cannot wrap, and the ASSERT ends the test before std::equal
  // could read past the target's end.
  ASSERT_LE(uint64_t{at} + stream.size(), target_bytes.size());
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), target_bytes.begin() + at)) << "the whole stream is copied";
}

}  // namespace
