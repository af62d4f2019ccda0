// Page counts, image information and the decoding entry points over every
// format, with files made by ImageMagick, opj_compress and tiffcp.
#include <cstdio>
#include <regex>

#include "codec/codrel.h"
#include "format_fixtures.h"

namespace {

using PageCountTest = FormatTest;

// tiffinfo's directory offsets, in file order.
std::vector<int32_t> tiffinfo_offsets(const std::string& listing) {
  std::vector<int32_t> offsets;
  const std::regex line("TIFF Directory at offset 0x([0-9a-fA-F]+)");
  for (std::sregex_iterator it(listing.begin(), listing.end(), line), end; it != end; ++it)
    offsets.push_back(static_cast<int32_t>(std::stoul((*it)[1].str(), nullptr, 16)));
  return offsets;
}

TEST_F(PageCountTest, CountsAndOffsets) {
  sh("convert -size 20x10 xc:white -compress none BMP3:one.bmp");
  sh("convert -size 20x10 xc:white a.tif && convert -size 30x10 xc:gray b.tif && convert -size 40x10 xc:black c.tif");
  sh("tiffcp a.tif b.tif c.tif three.tif");
  sh("(tiffinfo three.tif > listing.txt)");
  const std::vector<int32_t> dirs = tiffinfo_offsets(read(path("listing.txt")));
  ASSERT_EQ(dirs.size(), 3u);

  int32_t* offsets = reinterpret_cast<int32_t*>(1);
  EXPECT_EQ(CodrelGetNumPages(path("one.bmp").c_str(), &offsets), 1);
  EXPECT_EQ(offsets, nullptr);
  EXPECT_EQ(CodrelGetNumPages(path("missing.bmp").c_str(), &offsets), 0);
  EXPECT_EQ(CodrelGetNumPages(path("one.bmp").c_str(), nullptr), 1);

  ASSERT_EQ(CodrelGetNumPages(path("three.tif").c_str(), &offsets), 3);
  ASSERT_NE(offsets, nullptr);
  EXPECT_EQ(offsets[0], 0);
  EXPECT_EQ(offsets[1], dirs[1]);
  EXPECT_EQ(offsets[2], dirs[2]);
  EXPECT_EQ(offsets[3], 0);
  std::free(offsets);

  // A partial walk stops after two pages and resumes from its own array.
  offsets = nullptr;
  int32_t complete = -1;
  EXPECT_EQ(CodrelGetPartialNumPages(path("three.tif").c_str(), 0, 2, &offsets, &complete), 2);
  EXPECT_EQ(complete, 0);
  ASSERT_NE(offsets, nullptr);
  EXPECT_EQ(offsets[1], dirs[1]);
  EXPECT_EQ(CodrelGetPartialNumPages(path("three.tif").c_str(), 2, 10, &offsets, &complete), 3);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(offsets[2], dirs[2]);
  std::free(offsets);

  // A resumed walk whose page number the file cannot hold (a directory takes
  // at least 18 bytes), or whose kept offsets lie outside the file, does not
  // trust the caller's array: it walks again from page 1.
  const int32_t file_pages_bound = static_cast<int32_t>(fs::file_size(path("three.tif")) / 18);
  for (int32_t start : {file_pages_bound + 1, INT32_MAX - 1}) {
    int32_t two[3] = {0, dirs[1], 0};
    auto* held = static_cast<int32_t*>(std::malloc(sizeof two));
    std::memcpy(held, two, sizeof two);
    EXPECT_EQ(CodrelGetPartialNumPages(path("three.tif").c_str(), start, 10, &held, &complete), 3) << start;
    EXPECT_EQ(held[2], dirs[2]);
    std::free(held);
  }
  for (int32_t wrong : {1 << 30, 3, 0}) {
    auto* held = static_cast<int32_t*>(std::malloc(4 * sizeof(int32_t)));
    const int32_t values[4] = {0, wrong, dirs[2], 0};
    std::memcpy(held, values, sizeof values);
    EXPECT_EQ(CodrelGetPartialNumPages(path("three.tif").c_str(), 2, 10, &held, &complete), 3) << wrong;
    EXPECT_EQ(held[1], dirs[1]);
    EXPECT_EQ(held[3], 0);
    std::free(held);
  }

  // Other types: one page, the caller's array left alone, complete.
  int32_t mine[2] = {7, 7};
  offsets = mine;
  complete = 0;
  EXPECT_EQ(CodrelGetPartialNumPages(path("one.bmp").c_str(), 0, 10, &offsets, &complete), 1);
  EXPECT_EQ(offsets, mine);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(CodrelGetPartialNumPages(path("missing.bmp").c_str(), 0, 10, &offsets, &complete), 0);
}

using ImageInfoTest = FormatTest;

// Every format through CodrelGetImageInfo, with the fields of its reader.
TEST_F(ImageInfoTest, EveryFormat) {
  sh("convert -size 31x17 gradient:red-blue -swirl 90 -depth 8 c.ppm");
  convert_each("c.ppm", {{"-compress none -density 300 -units PixelsPerInch", "BMP3:c.bmp"},
                         {"-density 150 -units PixelsPerInch", "c.pcx"},
                         {"-colorspace gray -depth 8", "g.pgm"},
                         {"-dither None -colors 50", "c.gif"},
                         {"-sampling-factor 2x2 -density 200 -units PixelsPerInch", "j420.jpg"},
                         {"-sampling-factor 1x1 -density 200 -units PixelsPerInch", "j444.jpg"},
                         {"-compress lzw -density 300x200 -units PixelsPerInch", "c.tif"},
                         {"-monochrome -density 200 -units PixelsPerInch", "cals:c.cal"}});
  sh("opj_compress -i c.ppm -o c.jp2 -n 3");
  struct Case { const char* name; int32_t type; int32_t color; int32_t dpi_x; int32_t dpi_y; int32_t compression; };
  const Case cases[] = {
      {"c.bmp", QX_FILE_BMP, 5, 300, 300, 0},  {"c.pcx", QX_FILE_PCX, 5, 150, 150, 0},
      {"g.pgm", QX_FILE_PNM, 3, 0, 0, 0},      {"c.ppm", QX_FILE_PNM, 5, 0, 0, 0},
      {"c.gif", QX_FILE_GIF, 5, 100, 100, 0},  {"c.jp2", QX_FILE_JP2, 5, 100, 100, 0},
      {"j420.jpg", QX_FILE_JPEG, 5, 200, 200, 0}, {"j444.jpg", QX_FILE_JPEG, 4, 200, 200, 0},
      {"c.tif", QX_FILE_TIFF, 5, 300, 200, codrel::compression::kLzw},
      {"c.cal", QX_FILE_CALS, 1, 200, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageInfo info;
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(CodrelGetImageInfo(path(c.name).c_str(), 1, 0, &info), 0);
    EXPECT_EQ(info.ImageType, c.type);
    EXPECT_EQ(info.Width, 31);
    EXPECT_EQ(info.Height, 17);
    EXPECT_EQ(info.Compression, c.compression);
    EXPECT_EQ(info.iColor, c.color);
    EXPECT_EQ(info.DPIX, c.dpi_x);
    EXPECT_EQ(info.DPIY, c.dpi_y);
  }
}

TEST_F(ImageInfoTest, Failures) {
  ImageInfo info{};
  EXPECT_EQ(CodrelGetImageInfo(path("x").c_str(), 1, 0, nullptr), 22012);
  EXPECT_EQ(CodrelGetImageInfo(write("text.txt", "just some words, no picture").c_str(), 1, 0, &info), 22010);
  EXPECT_EQ(CodrelGetImageInfo(path("missing.gif").c_str(), 1, 0, &info), 22010);
  // A GIF cut after its header: the reader fails.
  const std::string gif = write("cut.gif", std::string("GIF89a\x04\x00\x01\x00\x00\x00\x00", 13) + "xxx");
  std::memset(&info, 0x5A, sizeof info);
  EXPECT_EQ(CodrelGetImageInfo(gif.c_str(), 1, 0, &info), 22011);
  EXPECT_EQ(info.ImageType, QX_FILE_GIF);
  EXPECT_EQ(info.Width, 0);
  EXPECT_EQ(QxDecompImage(gif.c_str(), 1, 0), nullptr);
  // A BMP whose headers cannot be read reports no failure, only zeros.
  const std::string bmp = write("short.bmp", "BM" + std::string(20, '\0'));
  EXPECT_EQ(CodrelGetImageInfo(bmp.c_str(), 1, 0, &info), 0);
  EXPECT_EQ(info.ImageType, QX_FILE_BMP);
  EXPECT_EQ(info.Width, 0);
}

using DecodeEntryTest = FormatTest;

// Every format through QxDecompImage gives ImageMagick's pixels; only page 1
// of a file other than TIFF exists.
TEST_F(DecodeEntryTest, EveryFormatThroughTheEntryPoint) {
  sh("convert -size 23x11 gradient:red-blue -swirl 90 -depth 8 c.ppm");
  convert_each("c.ppm", {{"-compress none", "BMP3:c.bmp"}, {"", "c.pcx"}, {"-dither None -colors 30", "c.gif"}});
  sh("opj_compress -i c.ppm -o c.jp2 -n 3");
  for (const char* name : {"c.ppm", "c.bmp", "c.pcx", "c.gif", "c.jp2"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(max_difference(take_dib(QxDecompImage(path(name).c_str(), 1, 0)), reference(path(name))), 0);
    EXPECT_EQ(QxDecompImage(path(name).c_str(), 2, 0), nullptr);
    EXPECT_EQ(QxDecompImage(path(name).c_str(), 0, 0), nullptr);
    int32_t rotation = 9;
    HGLOBAL view = QxDecompViewImage(path(name).c_str(), 1, 0, &rotation);
    EXPECT_EQ(rotation, 0);
    EXPECT_EQ(take_dib(view).bits, 24);
  }

  // A 1-bit BMP comes back from the view entry point as a view DIB, which
  // converts back to the plain DIB's pixels.
  sh("convert -size 37x9 pattern:gray25 -dither None -colors 2 -compress none BMP3:b1.bmp");
  int32_t rotation = 9;
  HGLOBAL view = QxDecompViewImage(path("b1.bmp").c_str(), 1, 0, &rotation);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(rotation, 0);
  HGLOBAL plain = QxMakeDibFromViewDib(view);
  GlobalFree(view);
  EXPECT_EQ(max_difference(take_dib(plain), take_dib(QxDecompImage(path("b1.bmp").c_str(), 1, 0))), 0);
}

}  // namespace
