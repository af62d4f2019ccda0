// The TIFF directory reader: entries, defaults, pages, the IFD chain walk,
// image information and the page-offset check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "../src/image_file.h"
#include "../src/tiff_directory.h"
#include "tiff_fixtures.h"

using namespace codrel_test;
using codrel::tiff_directory;
using codrel::tiff_field;
using codrel::tiff_field_presence;

namespace {

constexpr uint16_t kShort = 3, kLong = 4, kRational = 5, kAscii = 2;

// The entries of a minimal bilevel page.
std::vector<tag_spec> basic_page(uint16_t strip_type = kLong, uint32_t width = 64, uint32_t length = 32) {
  return {{256, kShort, {width}}, {257, kLong, {length}}, {259, kShort, {4}}, {262, kShort, {0}},
          {273, strip_type, {8, 20}}, {278, kShort, {16}}, {279, kLong, {12, 12}}};
}

struct read_result {
  int16_t status;
  tiff_field_presence presence;
  tiff_directory dir;
};

read_result read_dir(const std::string& path, int32_t page, uint32_t ifd = 0) {
  read_result r{};
  codrel::unique_file f = codrel::open_image_file(path.c_str(), "rb");
  if (!f) {
    r.status = -1;
    return r;
  }
  r.status = codrel::read_tiff_directory(f.get(), r.presence, r.dir, page, ifd);
  return r;
}

TEST(TiffTagTable, RowsAndLookup) {
  EXPECT_EQ(std::size(codrel::tiff_tag_table), 51u);
  EXPECT_STREQ(codrel::tiff_tag_lookup(297).name, "PageNumber");
  EXPECT_EQ(codrel::tiff_tag_lookup(297).count, 2u);
  EXPECT_EQ(codrel::tiff_tag_lookup(34377).tag, 34377u);
  EXPECT_EQ(codrel::tiff_tag_lookup(322).tag, 0u);  // TileWidth: not in the table
  EXPECT_STREQ(codrel::tiff_tag_lookup(322).name, "Null");
}

TEST(TiffRational, GcdReduction) {
  EXPECT_EQ(codrel::tiff_gcd(0, 0), 1u);
  EXPECT_EQ(codrel::tiff_gcd(0, 7), 7u);
  EXPECT_EQ(codrel::tiff_gcd(9, 0), 9u);
  EXPECT_EQ(codrel::tiff_gcd(600, 4), 4u);
  auto r = codrel::tiff_reduce(3000, 4);
  EXPECT_EQ(r.numerator, 750u);
  EXPECT_EQ(r.denominator, 1u);
  r = codrel::tiff_reduce(0, 0);
  EXPECT_EQ(r.numerator, 0u);
  EXPECT_EQ(r.denominator, 0u);
}

TEST(TiffDirectoryRead, BigEndianTwinReadsTheSame) {
  temp_folder tmp;
  auto page = basic_page();
  page.push_back({282, kRational, {600, 2}});
  page.push_back({283, kRational, {200, 1}});
  page.push_back({269, kAscii, {'s', 'c', 'a', 'n', '-', '1', 0}});
  page.push_back({297, kShort, {1, 3}});
  write_bytes(tmp.file("le.tif"), build_tiff(false, {page}));
  write_bytes(tmp.file("be.tif"), build_tiff(true, {page}));
  for (const char* name : {"le.tif", "be.tif"}) {
    SCOPED_TRACE(name);
    read_result r = read_dir(tmp.file(name), 1);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.dir.ImageWidth, 64u);
    EXPECT_EQ(r.dir.ImageLength, 32u);
    EXPECT_EQ(r.dir.Compression, 4);
    EXPECT_EQ(r.dir.StripOffsets, (std::vector<uint32_t>{8, 20}));
    EXPECT_EQ(r.dir.StripByteCounts, (std::vector<uint32_t>{12, 12}));
    EXPECT_EQ(r.dir.StripsPerImage, 2u);
    EXPECT_EQ(r.dir.RowsPerStrip, 16u);
    EXPECT_EQ(r.dir.XResolution.numerator, 300u);
    EXPECT_EQ(r.dir.XResolution.denominator, 1u);
    EXPECT_EQ(r.dir.YResolution.numerator, 200u);
    EXPECT_EQ(r.dir.DocumentName, "scan-1");
    EXPECT_EQ(r.dir.PageNumber, (std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(r.presence[tiff_field::ImageWidth], 2);
    EXPECT_EQ(r.presence[tiff_field::FillOrder], 1);
  }
  EXPECT_EQ(read_dir(tmp.file("be.tif"), 1).dir.byte_order, 0x4D4D);
  EXPECT_EQ(read_dir(tmp.file("le.tif"), 1).dir.byte_order, 0x4949);
}

TEST(TiffDirectoryRead, EntryDecodingRules) {
  temp_folder tmp;
  // ImageWidth written with count 2 reads with the table's count 1; SHORT
  // strip offsets read as the same 32-bit array as LONG ones; TileWidth (not
  // in the table) and CellWidth (no field) are skipped.
  auto page = basic_page(kShort);
  page[0].file_count = 2;
  page.push_back({264, kShort, {5}});
  page.push_back({322, kShort, {256}});
  page.push_back({338, kShort, {0, 0, 0}});
  // SamplesPerPixel after ExtraSamples: the count is checked once every entry is read.
  page.push_back({277, kShort, {4}});
  write_bytes(tmp.file("a.tif"), build_tiff(false, {page}));
  read_result r = read_dir(tmp.file("a.tif"), 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.dir.ImageWidth, 64u);
  EXPECT_EQ(r.dir.StripOffsets, (std::vector<uint32_t>{8, 20}));
  EXPECT_EQ(r.dir.ExtraSamples, 3);
}

// ExtraSamples names samples within SamplesPerPixel: as many values as there
// are samples, or more, is not believed and reads as no extra samples.
TEST(TiffDirectoryRead, ExtraSamplesBeyondSamplesPerPixel) {
  temp_folder tmp;
  struct Case {
    uint32_t samples;  // 0: no SamplesPerPixel entry (1)
    uint32_t values;
    uint16_t expected;
  };
  for (const Case& c : {Case{0, 1, 0}, Case{0, 65535, 0}, Case{2, 1, 1}, Case{2, 2, 0}, Case{4, 3, 3}, Case{3, 4, 0}}) {
    auto page = basic_page();
    if (c.samples) page.push_back({277, kShort, {c.samples}});
    page.push_back({338, kShort, std::vector<uint32_t>(c.values, 0)});
    write_bytes(tmp.file("x.tif"), build_tiff(false, {page}));
    read_result r = read_dir(tmp.file("x.tif"), 1);
    ASSERT_EQ(r.status, 0) << c.samples << " " << c.values;
    EXPECT_EQ(r.dir.ExtraSamples, c.expected) << c.samples << " " << c.values;
    EXPECT_EQ(r.presence[tiff_field::ExtraSamples] != 0, c.expected != 0) << c.samples << " " << c.values;
  }
}

TEST(TiffDirectoryRead, StatusTable) {
  temp_folder tmp;
  struct Case {
    const char* name;
    std::vector<tag_spec> entries;
    int16_t status;
  };
  auto without = [](uint16_t tag) {
    auto p = basic_page();
    std::erase_if(p, [&](const tag_spec& e) { return e.tag == tag; });
    return p;
  };
  auto with_compression = [](uint32_t c) {
    auto p = basic_page();
    p[2].values = {c};
    return p;
  };
  auto huge_strings = basic_page();
  huge_strings.push_back({270, kAscii, {'x', 'y', 'z', 'w', 'v'}, 0x7FFFFFFF});
  auto huge_array = basic_page();
  huge_array[4].file_count = 0x40000000;
  const Case cases[] = {
      {"no strip offsets", without(273), 3},
      {"no width", without(256), 4},
      {"no length", without(257), 4},
      {"compression 8", with_compression(8), 13},
      {"compression 32946", with_compression(32946), 0},
      {"compression 34677", with_compression(34677), 0},
      {"no entries", {}, 9},
      {"string count beyond the file", huge_strings, 6},
      {"array count beyond the file", huge_array, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(tmp.file("c.tif"), build_tiff(false, {c.entries}));
    EXPECT_EQ(read_dir(tmp.file("c.tif"), 1).status, c.status);
  }
  write_bytes(tmp.file("bad.tif"), {'X', 'X', 42, 0, 8, 0, 0, 0});
  EXPECT_EQ(read_dir(tmp.file("bad.tif"), 1).status, 2);
  write_bytes(tmp.file("short.tif"), {'I', 'I', 42, 0, 8});
  EXPECT_EQ(read_dir(tmp.file("short.tif"), 1).status, 6);
}

// The directory of page `page` read through a stream over `bytes` in memory
// (no descriptor: the reader goes through the stream itself).
read_result read_dir_in_memory(std::vector<uint8_t> bytes, int32_t page) {
  read_result r{};
  FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
  if (!f) {
    r.status = -1;
    return r;
  }
  r.status = codrel::read_tiff_directory(f, r.presence, r.dir, page, 0);
  std::fclose(f);
  return r;
}

// Entries and values read the same wherever they lie: across the edges of
// the reader's window of 4096 bytes, and in arrays and strings longer than
// it; from a file and from a stream in memory.
TEST(TiffDirectoryRead, ValuesAcrossWindowEdgesAndLongerThanIt) {
  temp_folder tmp;
  std::vector<uint32_t> offsets, counts;
  for (uint32_t i = 0; i < 1100; ++i) {
    offsets.push_back(8 + i);
    counts.push_back(1 + i % 7);
  }
  std::vector<uint32_t> text(5000, 'd');
  text[4999] = 0;
  auto page = basic_page();
  page[1].values = {1100};
  page[4].values = offsets;
  page[5].values = {1};
  page[6].values = counts;
  page.push_back({270, kAscii, text});
  page.push_back({282, kRational, {1200, 4}});
  page.push_back({283, kRational, {0x12345678, 2}});
  // Padding before the IFD puts its count, an entry or a value on the
  // first window's edge; a second page follows the long values.
  for (const size_t padding : {size_t{0}, size_t{4080}, size_t{4082}, size_t{4086}, size_t{4094}, size_t{4100}}) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(::testing::Message() << padding << (big ? " MM" : " II"));
      const std::vector<uint8_t> bytes =
          build_tiff(big, {page, basic_page(kLong, 77)}, -1, nullptr, std::vector<uint8_t>(padding, 0xA5));
      write_bytes(tmp.file("w.tif"), bytes);
      for (const bool in_memory : {false, true}) {
        SCOPED_TRACE(in_memory ? "in memory" : "file");
        read_result r = in_memory ? read_dir_in_memory(bytes, 1) : read_dir(tmp.file("w.tif"), 1);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.dir.ImageLength, 1100u);
        EXPECT_EQ(r.dir.StripOffsets, offsets);
        EXPECT_EQ(r.dir.StripByteCounts, counts);
        EXPECT_EQ(r.dir.ImageDescription, std::string(4999, 'd'));
        EXPECT_EQ(r.dir.XResolution.numerator, 300u);
        EXPECT_EQ(r.dir.YResolution.numerator, 0x12345678u / 2);
        EXPECT_EQ((in_memory ? read_dir_in_memory(bytes, 2) : read_dir(tmp.file("w.tif"), 2)).dir.ImageWidth, 77u);
        EXPECT_EQ((in_memory ? read_dir_in_memory(bytes, 3) : read_dir(tmp.file("w.tif"), 3)).status, 5);
      }
    }
  }
}

TEST(TiffDirectoryDefaults, ResolutionAndFields) {
  temp_folder tmp;
  // No resolution at all: the longer side is 4 inches.
  write_bytes(tmp.file("a.tif"), build_tiff(false, {basic_page(kLong, 2000, 3000)}));
  read_result r = read_dir(tmp.file("a.tif"), 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.dir.XResolution.numerator, 750u);
  EXPECT_EQ(r.dir.XResolution.denominator, 1u);
  EXPECT_EQ(r.dir.YResolution.numerator, 750u);
  EXPECT_EQ(r.dir.ResolutionUnit, 2);
  EXPECT_EQ(r.dir.SamplesPerPixel, 1);
  EXPECT_EQ(r.dir.BitsPerSample, (std::vector<uint16_t>{1}));
  EXPECT_EQ(r.dir.MaxSampleValue, (std::vector<uint16_t>{1}));
  EXPECT_EQ(r.dir.FillOrder, 1);
  EXPECT_EQ(r.dir.Orientation, 1);
  EXPECT_EQ(r.dir.PlanarConfiguration, 1);
  EXPECT_EQ(r.dir.WhitePoint.size(), 2u);
  EXPECT_EQ(r.dir.PrimaryChromaticities.size(), 6u);
  EXPECT_EQ(r.dir.PhotometricInterpretation, 0);
  ImageInfo info{};
  ASSERT_EQ(codrel::get_tiff_image_info(tmp.file("a.tif").c_str(), 1, 0, &info), 0);
  EXPECT_EQ(info.DPIX, 750);
  EXPECT_EQ(info.DPIY, 750);
  EXPECT_EQ(info.Width, 2000);
  EXPECT_EQ(info.Compression, codrel::compression::kCcittT6);
  EXPECT_EQ(info.iColor, codrel::color::kBilevel);

  // ResolutionUnit 1 clears both resolutions.
  auto p = basic_page();
  p.push_back({282, kRational, {300, 1}});
  p.push_back({283, kRational, {300, 1}});
  p.push_back({296, kShort, {1}});
  write_bytes(tmp.file("b.tif"), build_tiff(false, {p}));
  r = read_dir(tmp.file("b.tif"), 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.dir.XResolution.numerator, 0u);
  EXPECT_EQ(r.dir.YResolution.numerator, 0u);
  EXPECT_EQ(r.dir.ResolutionUnit, 2);

  // A zero denominator reads as 0 dots per inch; 8 samples of 16 bits with
  // one BitsPerSample value; RowsPerStrip above ImageLength is capped.
  p = basic_page();
  p.push_back({282, kRational, {300, 0}});
  p.push_back({283, kRational, {0, 0}});
  p.push_back({277, kShort, {3}});
  p.push_back({258, kShort, {16}});
  p[5].values = {1000};
  write_bytes(tmp.file("c.tif"), build_tiff(false, {p}));
  r = read_dir(tmp.file("c.tif"), 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.dir.MaxSampleValue, (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(r.dir.RowsPerStrip, 32u);
  ASSERT_EQ(codrel::get_tiff_image_info(tmp.file("c.tif").c_str(), 1, 0, &info), 0);
  EXPECT_EQ(info.DPIX, 0);
  EXPECT_EQ(info.DPIY, 0);
  EXPECT_EQ(info.iColor, codrel::color::kColor24);
}

TEST(TiffDirectoryPages, ByNumberByOffsetAndLoops) {
  temp_folder tmp;
  std::vector<uint32_t> ifds;
  auto p1 = basic_page(kLong, 10), p2 = basic_page(kLong, 20), p3 = basic_page(kLong, 30);
  write_bytes(tmp.file("three.tif"), build_tiff(false, {p1, p2, p3}, -1, &ifds));
  EXPECT_EQ(read_dir(tmp.file("three.tif"), 2).dir.ImageWidth, 20u);
  EXPECT_EQ(read_dir(tmp.file("three.tif"), 3).dir.ImageWidth, 30u);
  EXPECT_EQ(read_dir(tmp.file("three.tif"), 4).status, 5);
  EXPECT_EQ(read_dir(tmp.file("three.tif"), 0).status, 5);
  EXPECT_EQ(read_dir(tmp.file("three.tif"), 7, ifds[1]).dir.ImageWidth, 20u);

  // A chain that loops back ends like a chain that ends.
  write_bytes(tmp.file("loop.tif"), build_tiff(false, {p1, p2}, 0, &ifds));
  EXPECT_EQ(read_dir(tmp.file("loop.tif"), 0).status, 5);
  EXPECT_EQ(read_dir(tmp.file("loop.tif"), 3).status, 5);
  EXPECT_EQ(read_dir(tmp.file("loop.tif"), 2).dir.ImageWidth, 20u);
  int32_t* offsets = nullptr;
  int32_t complete = -1;
  EXPECT_EQ(codrel::walk_ifd_chain(tmp.file("loop.tif").c_str(), &offsets, 0, INT32_MAX, &complete), 2);
  EXPECT_EQ(complete, 1);
  ASSERT_NE(offsets, nullptr);
  EXPECT_EQ(offsets[1], static_cast<int32_t>(ifds[1]));
  EXPECT_EQ(offsets[2], 0);
  std::free(offsets);
  // A page that points to itself.
  write_bytes(tmp.file("self.tif"), build_tiff(false, {p1}, 0));
  EXPECT_EQ(codrel::walk_ifd_chain(tmp.file("self.tif").c_str(), nullptr, 0, INT32_MAX, &complete), 1);
}

// Later walks of one file resume at the deepest page found before; what they find must be
// what a walk from the first page finds, also for a chain that loops back behind that page
// and for a file written again under the same name.
TEST(TiffDirectoryPages, KeptChainsAnswerAsAFullWalk) {
  temp_folder tmp;
  std::vector<std::vector<tag_spec>> pages;
  for (uint32_t w = 1; w <= 6; ++w) pages.push_back(basic_page(kLong, 10 * w));
  const std::string path = tmp.file("six.tif");
  write_bytes(path, build_tiff(false, pages));
  for (int32_t page : {3, 2, 6, 5, 1, 6, 4}) EXPECT_EQ(read_dir(path, page).dir.ImageWidth, 10u * page) << page;
  EXPECT_EQ(read_dir(path, 7).status, 5);

  // Pages 1 to 4, the last leading back to page 2: page 5 does not exist, whichever page
  // a walk resumes at.
  const std::string loop = tmp.file("loop4.tif");
  write_bytes(loop, build_tiff(false, {pages[0], pages[1], pages[2], pages[3]}, 1));
  EXPECT_EQ(read_dir(loop, 4).dir.ImageWidth, 40u);
  EXPECT_EQ(read_dir(loop, 5).status, 5);
  EXPECT_EQ(read_dir(loop, 3).dir.ImageWidth, 30u);
  EXPECT_EQ(read_dir(loop, 5).status, 5);

  // The same name written again with other pages (and another size): walked anew.
  std::vector<std::vector<tag_spec>> other;
  for (uint32_t w = 1; w <= 8; ++w) other.push_back(basic_page(kLong, 7 * w));
  write_bytes(path, build_tiff(true, other));
  for (int32_t page : {8, 3, 6}) EXPECT_EQ(read_dir(path, page).dir.ImageWidth, 7u * page) << page;
  write_bytes(path, build_tiff(false, {pages[0], pages[1]}));
  EXPECT_EQ(read_dir(path, 2).dir.ImageWidth, 20u);
  EXPECT_EQ(read_dir(path, 3).status, 5);
}

TEST(TiffIfdChain, WalkLimitsAndResume) {
  temp_folder tmp;
  std::vector<uint32_t> ifds;
  write_bytes(tmp.file("three.tif"), build_tiff(true, {basic_page(), basic_page(), basic_page()}, -1, &ifds));
  const std::string path = tmp.file("three.tif");

  int32_t* offsets = nullptr;
  int32_t complete = -1;
  ASSERT_EQ(codrel::walk_ifd_chain(path.c_str(), &offsets, 0, INT32_MAX, &complete), 3);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(std::vector<int32_t>(offsets, offsets + 4),
            (std::vector<int32_t>{0, int32_t(ifds[1]), int32_t(ifds[2]), 0}));

  int32_t* part = nullptr;
  ASSERT_EQ(codrel::walk_ifd_chain(path.c_str(), &part, 0, 2, &complete), 2);
  EXPECT_EQ(complete, 0);
  EXPECT_EQ(part[1], int32_t(ifds[1]));
  // Resume from page 2 with the earlier array.
  ASSERT_EQ(codrel::walk_ifd_chain(path.c_str(), &part, 2, INT32_MAX, &complete), 3);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(std::vector<int32_t>(part, part + 4), std::vector<int32_t>(offsets, offsets + 4));
  std::free(part);
  std::free(offsets);

  EXPECT_EQ(codrel::walk_ifd_chain(path.c_str(), nullptr, 0, INT32_MAX, &complete), 3);
  EXPECT_EQ(codrel::walk_ifd_chain(path.c_str(), nullptr, 2, INT32_MAX, &complete), 0);
  int32_t* none = nullptr;
  EXPECT_EQ(codrel::walk_ifd_chain(tmp.file("missing.tif").c_str(), &none, 0, INT32_MAX, &complete), 0);
  EXPECT_EQ(none, nullptr);
  // More pages than the first capacity: the array grows.
  std::vector<std::vector<tag_spec>> many(40, basic_page());
  write_bytes(tmp.file("many.tif"), build_tiff(false, many, -1, &ifds));
  ASSERT_EQ(codrel::walk_ifd_chain(tmp.file("many.tif").c_str(), &none, 0, 3, &complete), 3);
  ASSERT_EQ(codrel::walk_ifd_chain(tmp.file("many.tif").c_str(), &none, 3, 1000, &complete), 40);
  for (int k = 1; k < 40; ++k) EXPECT_EQ(none[k], int32_t(ifds[static_cast<size_t>(k)]));
  EXPECT_EQ(none[40], 0);
  std::free(none);
}

// A multi-page file made by tiffcp: the walk and the page-offset check agree
// with tiffinfo's directory offsets.
TEST(TiffIfdChain, AgreesWithTiffinfo) {
  temp_folder tmp;
  std::vector<std::string> parts;
  for (int k = 0; k < 3; ++k) {
    parts.push_back(tmp.file("p" + std::to_string(k) + ".tif"));
    libtiff_options o;
    o.rows_per_strip = 7;
    ASSERT_TRUE(write_libtiff_file(parts.back(), {make_test_page(100 + 30 * k, 40, k)}, o));
  }
  const std::string multi = tmp.file("multi.tif");
  ASSERT_TRUE(run("tiffcp " + parts[0] + " " + parts[1] + " " + parts[2] + " " + multi));
  ASSERT_EQ(std::system(("tiffinfo " + multi + " > " + tmp.file("info.txt") + " 2>/dev/null").c_str()), 0);
  std::vector<int32_t> expected;
  std::istringstream info(std::string(reinterpret_cast<const char*>(read_bytes(tmp.file("info.txt")).data()),
                                      read_bytes(tmp.file("info.txt")).size()));
  for (std::string line; std::getline(info, line);) {
    // "=== TIFF directory 0 ===" then "TIFF Directory at offset 0x... (nnn)"
    const auto at = line.find("TIFF Directory at offset ");
    if (at == std::string::npos) continue;
    expected.push_back(static_cast<int32_t>(std::stoul(line.substr(at + 25), nullptr, 16)));
  }
  ASSERT_EQ(expected.size(), 3u);

  int32_t* offsets = nullptr;
  int32_t complete = 0;
  ASSERT_EQ(codrel::walk_ifd_chain(multi.c_str(), &offsets, 0, INT32_MAX, &complete), 3);
  EXPECT_EQ(offsets[0], 0);
  EXPECT_EQ(offsets[1], expected[1]);
  EXPECT_EQ(offsets[2], expected[2]);
  EXPECT_EQ(offsets[3], 0);
  std::free(offsets);
  for (int32_t off : expected) EXPECT_EQ(CodrelCheckPageOffset(multi.c_str(), off), 0) << off;
  EXPECT_EQ(CodrelCheckPageOffset(multi.c_str(), 0), 0);
  EXPECT_EQ(CodrelCheckPageOffset(multi.c_str(), 8), 22016);  // pixel data of page 1
  EXPECT_EQ(CodrelCheckPageOffset(multi.c_str(), 0x7FFFFFF0), 22016);
  EXPECT_EQ(CodrelCheckPageOffset(tmp.file("missing.tif").c_str(), 0), 22015);
  for (int k = 0; k < 3; ++k) {
    read_result r = read_dir(multi, k + 1);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.dir.ImageWidth, uint32_t(100 + 30 * k));
    EXPECT_EQ(r.dir.RowsPerStrip, 7u);
    EXPECT_EQ(r.dir.StripsPerImage, 6u);
  }
}

}  // namespace
