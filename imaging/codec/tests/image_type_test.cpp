/*
 * Checks how a file's leading bytes become an image type, and how TIFF tag values become a
 * compression code. Most tests write bytes into a folder of their own, pass the path to
 * CodrelImageType and compare the number returned, where 0 covers both unrecognised content and a
 * path that cannot be read. The Windows path test goes through a machine object's drive map
 * instead of that folder. The compression test is a plain table that touches no files.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "codec/codrel.h"
#include "machine/testing.h"

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so the folder lives for one test body and
// goes with everything written into it.
class ImageTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and the test name keeps apart the tests of one
    // process.
    dir_ = fs::temp_directory_path() / ("codrel_type_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller can open the returned path.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  fs::path dir_;
};

// The first bytes decide; 16 bytes are needed whatever the signature.
TEST_F(ImageTypeTest, Signatures) {
  // A signature followed by enough bytes to make 16.
  auto sig = [](const std::string& head) {
    // The padding is added to the head's own length: "BM" gives 18 bytes, so a padded case cannot
    // fail for being short.
    std::string s(head.size() + 16, '\0');
    s.replace(0, head.size(), head);
    return s;
  };
  struct Case { const char* what; std::string head; int32_t type; };
  // Heads that contain a NUL need an explicit length, since a plain literal ends at the first one;
  // "II but short" is thus a file of just three bytes. The cases with two signatures fix an order
  // of JPEG, BMP, JP2, then PNM, and show that the JP2 test does not look at the first two bytes.
  const Case cases[] = {
      {"little-endian TIFF", sig("II*"), QX_FILE_TIFF},
      {"big-endian TIFF", sig("MM"), QX_FILE_TIFF},
      {"GI whatever follows", sig("GIxx"), QX_FILE_GIF},
      {"JF at byte 6 without SOI", sig(std::string("\0\0\0\0\0\0JFIF", 10)), QX_FILE_JPEG},
      {"SOI marker", sig("\xFF\xD8\xFF\xE1"), QX_FILE_JPEG},
      {"BMP", sig("BM"), QX_FILE_BMP},
      {"JP2", sig(std::string("\0\0\0\x0CjP  \x0D\x0A\x87\x0A", 12)), QX_FILE_JP2},
      {"PCX", sig(std::string("\x0A\x05\x01\x08", 4)), QX_FILE_PCX},
      {"P4", sig("P4\n"), QX_FILE_PNM},
      {"P5", sig("P5\n"), QX_FILE_PNM},
      {"P6", sig("P6\n"), QX_FILE_PNM},
      {"lower-case p5", sig("p5\n"), QX_FILE_PNM},
      {"plain PPM", sig("P3\n"), 0},
      {"CALS", sig("srcdocid: NONE\r\n"), QX_FILE_CALS},
      {"!Co", sig(std::string("\0\0!Co", 5)), QX_FILE_CO_G4},
      // Where two signatures meet, the earlier test decides.
      {"BM with JF at byte 6", sig("BMxxxxJF"), QX_FILE_JPEG},
      {"BM with the JP2 box", sig(std::string("BM\0\x0CjP  \x0D\x0A\x87\x0A", 12)), QX_FILE_BMP},
      {"P5 with the JP2 box", sig(std::string("P5\0\x0CjP  \x0D\x0A\x87\x0A", 12)), QX_FILE_JP2},
      {"unknown", sig("hello, world"), 0},
      {"II but short", "II*\0abc", 0},
      {"15 bytes", std::string(15, 'B'), 0},
  };
  // Numbers the files 0.bin, 1.bin and so on, so no case reads what another wrote.
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(CodrelImageType(write(std::to_string(n++) + ".bin", c.head).c_str()), c.type) << c.what;
  }
  EXPECT_EQ(CodrelImageType((dir_ / "missing").string().c_str()), 0);
  EXPECT_EQ(CodrelImageType(dir_.string().c_str()), 0);  // a folder cannot be read
  EXPECT_EQ(CodrelImageType(nullptr), 0);
}

TEST(ImageInfoCompression, FromTiffTags) {
  namespace cc = codrel::compression;
  struct Case { uint32_t compression, g3, samples, photometric; int32_t code; };
  // Compression 7 needs the other tags too: one sample decides first, even with photometric 2, and
  // only then does photometric 2 separate RGB from the rest.
  const Case cases[] = {
      {1, 0, 1, 1, cc::kNone},          {32771, 0, 1, 0, cc::kNone},
      {3, 1, 1, 0, cc::kCcittT4},       {3, 0, 1, 0, cc::kCcittT4},  // bit 0 only counts for 2
      {2, 1, 1, 0, cc::kCcittMh2d},     {2, 4, 1, 0, cc::kCcittMh},
      {4, 0, 1, 0, cc::kCcittT6},       {5, 0, 3, 2, cc::kLzw},
      {32773, 0, 1, 1, cc::kPackBits},  {6, 0, 3, 6, cc::kOldJpeg},
      {7, 0, 1, 2, cc::kJpegOneSample}, {7, 0, 3, 2, cc::kJpegRgb},
      {7, 0, 3, 6, cc::kJpegOther},     {34676, 0, 1, 32844, cc::kSgiLog},
      {34677, 0, 3, 32845, cc::kSgiLog}, {32809, 0, 1, 1, cc::kThunderScan},
      {32946, 0, 1, 1, cc::kDeflate},   {8, 0, 1, 1, cc::kUnknown},
      {0, 0, 1, 1, cc::kUnknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cc::from_tiff_tags(c.compression, c.g3, c.samples, c.photometric), c.code)
        << c.compression << " g3 " << c.g3 << " spp " << c.samples << " pi " << c.photometric;
}

// Callers name files by Windows paths, which resolve through the machine's
// drive map without regard to case.
TEST(ImageTypeOnMachine, WindowsPaths) {
  machine::test::ScopedMachine m;
  const fs::path host = m.Host("C:\\Scans\\Page.tif");
  // An output stream creates a file but not its folders, so these must exist first.
  fs::create_directories(host.parent_path());
  // Four signature bytes and twelve zeros make exactly 16, the shortest file that is still
  // recognised.
  std::ofstream(host, std::ios::binary) << std::string("II*\0", 4) << std::string(12, '\0');
  struct Case { const char* path; int32_t type; };
  const Case cases[] = {{"C:\\Scans\\Page.tif", QX_FILE_TIFF},
                        {"c:\\SCANS\\page.TIF", QX_FILE_TIFF},
                        {"C:/Scans/Page.tif", QX_FILE_TIFF},
                        {"Scans\\Page.tif", QX_FILE_TIFF},  // from the current folder (C:\ at start)
                        {"C:\\Scans\\Other.tif", 0},
                        {"Q:\\Page.tif", 0},
                        {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(CodrelImageType(c.path), c.type) << c.path;
}

// A CALS raster header and a "!Co" Group 4 header, as such files begin.
TEST_F(ImageTypeTest, CalsAndCoHeaders) {
  std::string cals;
  for (const char* rec : {"srcdocid: NONE", "dstdocid: NONE", "rtype: 1", "rorient: 000,270",
                          "rpelcnt: 000100,000050", "rdensty: 0300"}) {
    // Records are padded with spaces to 128 bytes each and have no line ends, so the six fill 768
    // of the header's 2048 bytes.
    std::string r = rec;
    r.resize(128, ' ');
    cals += r;
  }
  cals.resize(2048, ' ');
  EXPECT_EQ(CodrelImageType(write("page.cal", cals).c_str()), QX_FILE_CALS);

  // The marker sits at byte 2, after two zero bytes.
  std::string co(96, '\0');
  co.replace(2, 3, "!Co");
  co += std::string(32, '\x55');
  EXPECT_EQ(CodrelImageType(write("page.g4", co).c_str()), QX_FILE_CO_G4);
}

// Files written by the convert tool, one per format it can write here.
TEST_F(ImageTypeTest, FilesWrittenByConvert) {
  // The skip returns from the test body, so a machine without the tool reports no failure.
  if (std::system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "convert is not installed";
  struct Case { const char* name; const char* options; int32_t type; };
  const Case cases[] = {
      {"a.tif", "", QX_FILE_TIFF},           {"b.tif", "-endian MSB", QX_FILE_TIFF},
      {"a.jpg", "", QX_FILE_JPEG},           {"a.bmp", "", QX_FILE_BMP},
      {"a.gif", "", QX_FILE_GIF},            {"a.pcx", "", QX_FILE_PCX},
      {"a.pbm", "-monochrome", QX_FILE_PNM}, {"a.pgm", "-colorspace gray", QX_FILE_PNM},
      {"a.ppm", "", QX_FILE_PNM},            {"a.jp2", "", QX_FILE_JP2},
  };
  // One run writes every file from a copy of the same picture, each as its
  // own "convert -size 24x16 gradient:white-black <options> <file>" would.
  std::string cmd = "convert -size 24x16 gradient:white-black -respect-parentheses";
  // Each group works on a clone and deletes it after writing, so the next one starts from the
  // untouched gradient; -monochrome for a.pbm does not reach a.pgm. The file extension selects the
  // format.
  for (const Case& c : cases)
    cmd += " \\( +clone " + std::string(c.options) + " -write '" + (dir_ / c.name).string() + "' +delete \\)";
  cmd += " null: >/dev/null 2>&1";
  // Stops here if the run failed, as absent files would otherwise show up below as wrong types of
  // 0.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const Case& c : cases) {
    const fs::path out = dir_ / c.name;
    EXPECT_EQ(CodrelImageType(out.string().c_str()), c.type) << c.name;
  }
}

}  // namespace
