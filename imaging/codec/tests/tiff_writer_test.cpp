// The TIFF writers and QxCompressDib: strip plans, the file layout, every
// compression type over DIBs decoded from ImageMagick files, read back by
// libtiff's tools, ImageMagick and Codrel, and the outside converter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../src/simple_formats.h"
#include "../src/tiff_edit.h"
#include "../src/tiff_writer.h"
#include "codec/codrel.h"
#include "format_fixtures.h"
#include "machine/testing.h"
#include "tvxtest/files.h"
#include "tvxtest/write_targets.h"
#include "machine/machine.h"
#include "win32/files.h"

namespace {

// A directory of a little-endian file as stored, for layout checks.
struct stored_directory {
  uint32_t offset = 0;
  codrel::tiff_raw_directory dir;
  int64_t file_size = 0;
};

stored_directory read_first_directory(const std::string& path, int page = 1) {
  stored_directory s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  codrel::tiff_file t(f);
  uint32_t first = 0;
  if (t.read_header(&first) && codrel::read_page_directory(t, page, s.dir)) s.offset = s.dir.offset;
  s.file_size = t.size();
  std::fclose(f);
  return s;
}

uint32_t entry_value(const codrel::tiff_raw_directory& d, uint16_t tag) {
  const auto* e = d.find(tag);
  if (!e) return 0xFFFFFFFF;
  uint32_t v = 0;
  std::memcpy(&v, e->value, 4);
  return e->type == 3 ? (v & 0xFFFF) : v;
}

std::string stored_text(const std::string& path, const codrel::tiff_raw_directory& d, uint16_t tag) {
  const auto* e = d.find(tag);
  if (!e) return {};
  uint32_t at = 0;
  std::memcpy(&at, e->value, 4);
  std::ifstream in(path, std::ios::binary);
  in.seekg(at);
  std::string s(e->count, '\0');
  in.read(s.data(), e->count);
  return s;
}

class TiffWriterFiles : public FormatTest {
 protected:
  machine::test::ScopedMachine machine_;

  // Sources decoded by Codrel from files ImageMagick made, one per depth (all
  // four made by one run, on the first call).
  HGLOBAL source(int bits) {
    const char* file = bits == 1 ? "src1.pbm" : bits == 4 ? "src4.tif" : bits == 8 ? "src8.pgm" : "src24.ppm";
    if (!fs::exists(path(file)))
      convert_each("-size 84x41 -seed 5 plasma:fractal", {{"-colorspace Gray -threshold 50%", "src1.pbm"},
                                                          {"-colorspace Gray -depth 4 -compress none", "src4.tif"},
                                                          {"-colorspace Gray -depth 8", "src8.pgm"},
                                                          {"-depth 8", "src24.ppm"}});
    return QxDecompImage(path(file).c_str(), 1, 0);
  }

  // ImageMagick's pixels of files whose size is known, read by one run of it
  // (each file read as "convert '<file>[0]' -depth 8 rgb:-" reads it alone).
  std::vector<rgb_image> magick(const std::vector<std::string>& files, int32_t width, int32_t height) const {
    std::vector<rgb_image> images(files.size());
    std::string command = "convert -respect-parentheses";
    for (size_t i = 0; i < files.size(); ++i)
      command += " \\( '" + files[i] + "[0]' -depth 8 -write rgb:'" + path("magick" + std::to_string(i) + ".rgb") +
                 "' +delete \\)";
    // The list must hold a picture for the last output, which writes nothing.
    command += " xc:white null: 2>/dev/null";
    if (std::system(command.c_str()) != 0) return images;
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string raw = path("magick" + std::to_string(i) + ".rgb");
      if (!fs::exists(raw)) continue;
      const std::string bytes = read(raw);
      images[i].width = width;
      images[i].height = height;
      images[i].rgb.assign(bytes.begin(), bytes.end());
    }
    return images;
  }

  // The "qx_" files left in the machine's temporary folder.
  int leftover_temp_files() const {
    char folder[MAX_PATH + 1] = {};
    GetTempPathA(sizeof folder, folder);
    int n = 0;
    for (const auto& e : fs::directory_iterator(machine_.Host(folder)))
      if (e.path().filename().string().rfind("qx_", 0) == 0) ++n;
    return n;
  }
};

std::vector<uint8_t> read_bytes(const std::string& p) { return tvxtest::ReadByteVector(p); }

rgb_image copy_of(HGLOBAL dib) { return take_dib(CodrelCopyDib(dib)); }

// libtiff's RGBA reading of page 1, as top-down RGB.
rgb_image libtiff_pixels(const std::string& file) {
  rgb_image r;
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(file.c_str(), "r");
  if (!t) return r;
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> rgba(size_t{w} * h);
  if (TIFFReadRGBAImageOriented(t, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
    r.width = static_cast<int32_t>(w);
    r.height = static_cast<int32_t>(h);
    for (uint32_t p : rgba) {
      r.rgb.push_back(static_cast<uint8_t>(TIFFGetR(p)));
      r.rgb.push_back(static_cast<uint8_t>(TIFFGetG(p)));
      r.rgb.push_back(static_cast<uint8_t>(TIFFGetB(p)));
    }
  }
  TIFFClose(t);
  return r;
}

TEST(TiffStripPlan, RowsPerStripRules) {
  struct Case {
    int32_t dpi, height;
    uint32_t rows, strips;
  };
  const Case cases[] = {{300, 1000, 300, 4}, {50, 1000, 64, 16},   {100, 200000, 195, 1026}, {300, 100, 300, 1},
                        {0, 100, 10, 10},    {0, 5, 5, 1},          {-5, 100, 64, 2},         {64, 64, 64, 1}};
  for (const Case& c : cases) {
    const auto p = codrel::plan_strips(c.dpi, c.height);
    EXPECT_EQ(p.rows_per_strip, c.rows) << c.dpi << " " << c.height;
    EXPECT_EQ(p.strips, c.strips) << c.dpi << " " << c.height;
  }
}

// Every type on every depth it takes: libtiff lists and copies each TIFF,
// ImageMagick and Codrel decode each file to the source pixels.
TEST_F(TiffWriterFiles, EveryTypeReadsBack) {
  struct Case {
    int bits;
    int type;
    int tolerance;  // largest sample difference allowed
  };
  const Case cases[] = {{1, 4, 0},   {1, 5, 0},   {1, 6, 0},  {4, 5, 0},  {4, 6, 0},   {8, 6, 0},
                        {8, 7, 24},  {8, 8, 24},  {24, 5, 0}, {24, 6, 0}, {24, 7, 64}, {24, 9, 64},
                        {24, 10, 64}, {24, 1, 64}, {8, 2, 64}, {4, 3, 0}};
  // The files ImageMagick judges, read by one run of it after the loop.
  struct judged {
    std::string trace, file;
    rgb_image want;
    int tolerance;
  };
  std::vector<judged> for_magick;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, type " << c.type);
    HGLOBAL dib = source(c.bits);
    ASSERT_NE(dib, nullptr);
    const rgb_image want = copy_of(dib);
    ASSERT_EQ(want.bits, c.bits);
    const std::string ext = c.type == 1 ? ".jpg" : c.type == 2 ? ".jp2" : c.type == 3 ? ".bmp" : ".tif";
    const std::string out = path("out" + std::to_string(c.type) + "_" + std::to_string(c.bits) + ext);
    ASSERT_EQ(QxCompressDib(dib, out.c_str(), c.type, 90, 0), 0);
    EXPECT_EQ(copy_of(dib).rgb, want.rgb) << "the source DIB changed";
    GlobalFree(dib);
    if (c.type >= 4) {
      // libtiff reads every directory and every strip without a warning.
      // libtiff warns about every old-style JPEG page, and does not write
      // that compression: such a page is copied uncompressed.
      const std::string expected_warning = c.type == 7 ? " | grep -v 'Deprecated and troublesome old-style JPEG'" : "";
      sh("test -z \"$(tiffinfo -D '" + out + "' 2>&1 >/dev/null" + expected_warning + ")\" && tiffcp " +
         (c.type == 7 ? "-c none '" : "'") + out + "' copy.tif");
      EXPECT_LE(max_difference(libtiff_pixels(path("copy.tif")), want), c.tolerance) << "tiffcp copy";
    }
    // ImageMagick reads an old-style JPEG colour page through libtiff's RGBA
    // reader yet labels the pixels YCbCr, converting them twice, whatever
    // the file says: it judges the gray pages of that kind only.
    if (c.type != 7 || c.bits == 8) {
      for_magick.push_back({testing::PrintToString(c.bits) + " bits, type " + testing::PrintToString(c.type), out,
                            want, c.tolerance});
    }
    EXPECT_LE(max_difference(take_dib(QxDecompImage(out.c_str(), 1, 0)), want), c.tolerance) << "Codrel";
  }
  std::vector<std::string> files;
  for (const judged& j : for_magick) files.push_back(j.file);
  const std::vector<rgb_image> read_back = magick(files, for_magick[0].want.width, for_magick[0].want.height);
  for (size_t i = 0; i < for_magick.size(); ++i) {
    SCOPED_TRACE(for_magick[i].trace);
    EXPECT_LE(max_difference(read_back[i], for_magick[i].want), for_magick[i].tolerance) << "ImageMagick";
  }
  EXPECT_EQ(leftover_temp_files(), 0);
}

TEST_F(TiffWriterFiles, LayoutOfWrittenFiles) {
  HGLOBAL dib = CodrelMakeDib(100, 1000, 1, 300, 200);
  struct Case {
    int type;
    uint16_t entries, compression, photometric;
    const char* software;
  };
  const Case cases[] = {{4, 20, 4, 0, codrel::kWriterSoftware},
                        {5, 19, 1, 1, codrel::kWriterSoftware},
                        {6, 19, 5, 1, codrel::kWriterSoftware}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string out = path("layout" + std::to_string(c.type) + ".tif");
    ASSERT_EQ(QxCompressDib(dib, out.c_str(), c.type, 0, 0), 0);
    const stored_directory s = read_first_directory(out);
    ASSERT_NE(s.offset, 0u);
    EXPECT_EQ(s.dir.entries.size(), c.entries);
    EXPECT_EQ(int64_t{s.offset} + 2 + 12 * int64_t(c.entries) + 4, s.file_size) << "directory last";
    EXPECT_EQ(s.dir.next, 0u);
    for (size_t i = 1; i < s.dir.entries.size(); ++i) EXPECT_LT(s.dir.entries[i - 1].tag, s.dir.entries[i].tag);
    EXPECT_EQ(entry_value(s.dir, 259), c.compression);
    EXPECT_EQ(entry_value(s.dir, 262), c.photometric);
    EXPECT_EQ(entry_value(s.dir, 278), 300u);
    EXPECT_EQ(s.dir.find(273)->count, 4u);
    EXPECT_EQ(s.dir.find(293) != nullptr, c.type == 4);  // Group 4 options as T6Options
    EXPECT_EQ(s.dir.find(292), nullptr);
    // DateTime in TIFF's "YYYY:MM:DD HH:MM:SS" form; the directory on a word boundary.
    const std::string date = stored_text(out, s.dir, 306);
    EXPECT_EQ(date.size(), 20u);
    EXPECT_TRUE(date[4] == ':' && date[7] == ':' && date[10] == ' ' && date[13] == ':' && date[16] == ':') << date;
    EXPECT_EQ(s.offset % 2, 0u);
    EXPECT_EQ(stored_text(out, s.dir, 305), std::string(c.software) + '\0');
    // The first strip starts right after the header.
    const auto bytes = read_bytes(out);
    uint32_t first_strip = 0, xres_at = 0;
    std::memcpy(&first_strip, bytes.data() + entry_value(s.dir, 273), 4);
    EXPECT_EQ(first_strip, 8u);
    xres_at = entry_value(s.dir, 282);
    uint32_t xres[2];
    std::memcpy(xres, bytes.data() + xres_at, 8);
    EXPECT_EQ(xres[0], 300u);
    EXPECT_EQ(xres[1], 1u);
  }
  // An all-white Group 4 strip of 300 rows: one V0 bit per row, then EOFB.
  const auto bytes = read_bytes(path("layout4.tif"));
  const stored_directory s = read_first_directory(path("layout4.tif"));
  uint32_t counts[4];
  std::memcpy(counts, bytes.data() + entry_value(s.dir, 279), 16);
  EXPECT_EQ(counts[0], (300u + 24 + 7) / 8);
  EXPECT_EQ(counts[3], (100u + 24 + 7) / 8);
  EXPECT_EQ(bytes[8], 0xFF);
  // 24-bit uncompressed: red, green, blue; one BitsPerSample value, 3 samples.
  HGLOBAL colour = CodrelMakeDib(2, 1, 24, 72, 72);
  {
    auto* p = static_cast<uint8_t*>(GlobalLock(colour));
    uint8_t* px = p + 40;
    px[0] = 1, px[1] = 2, px[2] = 3;  // blue, green, red
    GlobalUnlock(colour);
  }
  ASSERT_EQ(codrel::write_tiff_raw(colour, path("rgb.tif").c_str()), 0);
  const auto rgb = read_bytes(path("rgb.tif"));
  EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 8, rgb.begin() + 11), (std::vector<uint8_t>{3, 2, 1}));
  const stored_directory c = read_first_directory(path("rgb.tif"));
  // One BitsPerSample value per sample.
  ASSERT_EQ(c.dir.find(258)->count, 3u);
  const uint32_t bits_at = entry_value(c.dir, 258);
  EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + bits_at, rgb.begin() + bits_at + 6),
            (std::vector<uint8_t>{8, 0, 8, 0, 8, 0}));
  EXPECT_EQ(entry_value(c.dir, 277), 3u);
  EXPECT_EQ(entry_value(c.dir, 262), 2u);
  GlobalFree(colour);
  GlobalFree(dib);

  EXPECT_EQ(codrel::write_tiff_g4(nullptr, path("x.tif").c_str()), 22001);
  HGLOBAL one = CodrelMakeDib(8, 8, 1, 72, 72);
  EXPECT_EQ(codrel::write_tiff_g4(one, path("no/such/x.tif").c_str()), 22003);
  EXPECT_EQ(codrel::write_tiff_lzw(one, path("no/such/x.tif").c_str()), 22003);
  EXPECT_EQ(codrel::write_tiff_old_jpeg(one, path("missing.jpg").c_str(), path("oj.tif").c_str()), 22006);
  EXPECT_FALSE(fs::exists(path("oj.tif")));
  GlobalFree(one);
}

// Group 4 and LZW against libtiff on pages that need every code: runs over
// 2624 pixels, make-up codes, pass modes, strips of many rows, and LZW strips
// long enough for the full-table and ratio Clears.
TEST_F(TiffWriterFiles, CodersAgainstLibtiff) {
  HGLOBAL page = CodrelMakeDib(5300, 200, 1, 100, 100);
  uint32_t state = 99;
  {
    DibInfoRecord info;
    CodrelDibInfo(page, &info);
    auto* p = static_cast<uint8_t*>(GlobalLock(page));
    for (int y = 0; y < 200; ++y) {
      uint8_t* row = p + info.BitsOffset + int64_t(y) * info.BytesPerRow;
      for (int k = 0; k < 30; ++k) {
        state = state * 1103515245 + 12345;
        const int x0 = (state >> 8) % 5300, w = 1 + (state >> 20) % (y % 7 == 0 ? 3000 : 40);
        for (int x = x0; x < std::min(5300, x0 + w); ++x) row[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
      }
    }
    GlobalUnlock(page);
  }
  const rgb_image want = copy_of(page);
  for (const char* name : {"g4.tif", "lzw1.tif"}) {
    const std::string out = path(name);
    ASSERT_EQ(name[0] == 'g' ? codrel::write_tiff_g4(page, out.c_str()) : codrel::write_tiff_lzw(page, out.c_str()), 0);
    EXPECT_EQ(copy_of(page).rgb, want.rgb);
    EXPECT_EQ(max_difference(libtiff_pixels(out), want), 0) << name;
    EXPECT_EQ(max_difference(take_dib(QxDecompImage(out.c_str(), 1, 0)), want), 0) << name;
  }
  GlobalFree(page);

  sh("convert -size 700x300 -seed 11 plasma:fractal -depth 8 big.ppm");
  HGLOBAL colour = QxDecompImage(path("big.ppm").c_str(), 1, 0);
  ASSERT_NE(colour, nullptr);
  const rgb_image cw = copy_of(colour);
  ASSERT_EQ(codrel::write_tiff_lzw(colour, path("lzw24.tif").c_str()), 0);
  EXPECT_EQ(max_difference(libtiff_pixels(path("lzw24.tif")), cw), 0);
  EXPECT_EQ(max_difference(take_dib(QxDecompImage(path("lzw24.tif").c_str(), 1, 0)), cw), 0);
  GlobalFree(colour);
}

TEST_F(TiffWriterFiles, CompressDibTypesAndErrors) {
  HGLOBAL one = CodrelMakeDib(30, 20, 1, 200, 200);
  HGLOBAL four = CodrelMakeDib(30, 20, 4, 200, 200);
  HGLOBAL eight = CodrelMakeDib(30, 20, 8, 200, 200);
  const std::string out = path("t.tif");
  EXPECT_EQ(QxCompressDib(eight, out.c_str(), 4, 75, 0), 22005);
  EXPECT_EQ(QxCompressDib(eight, out.c_str(), 11, 75, 0), 22005);
  EXPECT_EQ(QxCompressDib(eight, out.c_str(), -1, 75, 0), 22005);
  EXPECT_EQ(QxCompressDib(four, out.c_str(), 1, 75, 0), 22005);
  EXPECT_EQ(QxCompressDib(four, out.c_str(), 9, 75, 0), 22005);
  EXPECT_EQ(QxCompressDib(nullptr, out.c_str(), 5, 75, 0), 22001);

  struct Chosen {
    HGLOBAL dib;
    uint32_t compression;
  };
  for (const Chosen& c : {Chosen{one, 4}, Chosen{four, 5}, Chosen{eight, 7}}) {
    ASSERT_EQ(QxCompressDib(c.dib, out.c_str(), 0, 75, 0), 0);
    EXPECT_EQ(entry_value(read_first_directory(out).dir, 259), c.compression);
  }
  // Quality outside 1-100 writes as 75.
  for (int q : {0, 101, 75}) ASSERT_EQ(QxCompressDib(eight, path("q" + std::to_string(q) + ".jpg").c_str(), 1, q, 0), 0);
  EXPECT_EQ(read_bytes(path("q0.jpg")), read_bytes(path("q75.jpg")));
  EXPECT_EQ(read_bytes(path("q101.jpg")), read_bytes(path("q75.jpg")));
  // Type 3 ignores append and writes a BMP over the path.
  std::ofstream(path("over.bmp")) << "old";
  ASSERT_EQ(QxCompressDib(one, path("over.bmp").c_str(), 3, 75, 1), 0);
  EXPECT_EQ(CodrelImageType(path("over.bmp").c_str()), QX_FILE_BMP);

  // Appending: a missing path becomes a one-page TIFF; three pages become four.
  const std::string multi = path("multi.tif");
  ASSERT_EQ(QxCompressDib(one, multi.c_str(), 6, 75, 1), 0);
  EXPECT_EQ(CodrelGetNumPages(multi.c_str(), nullptr), 1);
  ASSERT_EQ(QxCompressDib(four, multi.c_str(), 5, 75, 1), 0);
  ASSERT_EQ(QxCompressDib(eight, multi.c_str(), 8, 75, 1), 0);
  EXPECT_EQ(CodrelGetNumPages(multi.c_str(), nullptr), 3);
  ASSERT_EQ(QxCompressDib(one, multi.c_str(), 4, 75, 1), 0);
  EXPECT_EQ(CodrelGetNumPages(multi.c_str(), nullptr), 4);
  EXPECT_EQ(entry_value(read_first_directory(multi, 4).dir, 259), 4u);
  EXPECT_EQ(entry_value(read_first_directory(multi, 3).dir, 259), 7u);
  sh("tiffinfo multi.tif | grep -c 'TIFF Directory' | grep -qx 4");
  // Types 1-3 take no append: a TIFF file asked to take one stays as it was,
  // every page kept, instead of being written over.
  const auto four_pages = read_bytes(multi);
  for (int type : {1, 2, 3}) {
    EXPECT_EQ(QxCompressDib(eight, multi.c_str(), type, 75, 1), 22005) << "type " << type;
    EXPECT_EQ(read_bytes(multi), four_pages) << "type " << type;
  }
  // A path that is no TIFF cannot take a page.
  std::ofstream(path("text.tif")) << "not a tiff at all";
  EXPECT_EQ(QxCompressDib(one, path("text.tif").c_str(), 4, 75, 1), 22007);
  GlobalFree(one);
  GlobalFree(four);
  GlobalFree(eight);
  EXPECT_EQ(leftover_temp_files(), 0);
}

// Type 7: Codrel's own wrapper without the converter, the converter's output
// when it writes one, the wrapper again when it writes nothing.
TEST_F(TiffWriterFiles, OldStyleJpegAndConverter) {
  HGLOBAL dib = source(24);
  ASSERT_NE(dib, nullptr);
  const std::string out = path("oj.tif");
  ASSERT_EQ(QxCompressDib(dib, out.c_str(), 7, 80, 0), 0);
  const stored_directory s = read_first_directory(out);
  EXPECT_EQ(s.dir.entries.size(), 22u);
  EXPECT_EQ(stored_text(out, s.dir, 305), std::string(codrel::kOldJpegSoftware) + '\0');
  EXPECT_EQ(entry_value(s.dir, 262), 6u);  // YCbCr, as the stream holds
  EXPECT_EQ(entry_value(s.dir, 512), 1u);  // baseline process
  EXPECT_EQ(entry_value(s.dir, 513), 8u);
  // The stream's chroma subsampling, as its frame header gives it: none.
  const codrel::tiff_raw_entry* subsampling = s.dir.find(530);
  ASSERT_NE(subsampling, nullptr);
  EXPECT_EQ(subsampling->count, 2u);
  EXPECT_EQ(std::vector<uint8_t>(subsampling->value, subsampling->value + 4), (std::vector<uint8_t>{1, 0, 1, 0}));
  EXPECT_EQ(entry_value(s.dir, 273), 8u);
  EXPECT_EQ(entry_value(s.dir, 278), 41u);
  const auto bytes = read_bytes(out);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 10), "\xFF\xD8");
  EXPECT_EQ(std::string(bytes.begin() + 14, bytes.begin() + 18), "JFIF");

  // Files written before said PhotometricInterpretation 0 and had neither
  // the process nor the subsampling entry: Codrel reads them as it did.
  {
    const rgb_image now = take_dib(QxDecompImage(out.c_str(), 1, 0));
    auto old_layout = bytes;
    std::vector<codrel::tiff_raw_entry> kept;
    for (const auto& e : s.dir.entries)
      if (e.tag != 512 && e.tag != 530) kept.push_back(e);
    const size_t at = s.offset;
    old_layout[at] = static_cast<uint8_t>(kept.size());
    old_layout[at + 1] = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (kept[i].tag == 262) std::memset(kept[i].value, 0, 4);
      uint8_t* entry = old_layout.data() + at + 2 + 12 * i;
      std::memcpy(entry, &kept[i].tag, 2);
      std::memcpy(entry + 2, &kept[i].type, 2);
      std::memcpy(entry + 4, &kept[i].count, 4);
      std::memcpy(entry + 8, kept[i].value, 4);
    }
    std::memset(old_layout.data() + at + 2 + 12 * kept.size(), 0, 4);
    const std::string before = path("before.tif");
    std::ofstream(before, std::ios::binary).write(reinterpret_cast<const char*>(old_layout.data()),
                                                  static_cast<std::streamsize>(old_layout.size()));
    ASSERT_EQ(read_first_directory(before).dir.entries.size(), 20u);
    EXPECT_EQ(max_difference(take_dib(QxDecompImage(before.c_str(), 1, 0)), now), 0);
  }

  // A fake converter: it records its command line and writes the expected
  // output (the JPEG's name without extension) into the temporary folder.
  char folder[MAX_PATH + 1] = {};
  GetTempPathA(sizeof folder, folder);
  const fs::path temp_host = machine_.Host(folder);
  const fs::path exe = machine_.Host("C:\\Program Files\\2tiff\\2tiff.exe");
  fs::create_directories(exe.parent_path());
  const std::string canned = path("canned.tif");
  ASSERT_EQ(codrel::write_tiff_raw(dib, canned.c_str()), 0);
  auto install = [&](bool writes) {
    std::ofstream script(exe);
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"$@\" > '" << path("args.txt") << "'\n"
           << "for a in \"$@\"; do case \"$a\" in -s=*) src=$(echo \"$a\" | sed -e 's/^-s=//' -e 's/.*\\\\//');; esac; done\n"
           << (writes ? "cp '" + canned + "' '" + temp_host.string() + "'/\"${src%.*}\"\n" : "")
           << "exit 0\n";
    script.close();
    fs::permissions(exe, fs::perms::owner_all);
  };
  install(true);
  ASSERT_EQ(QxCompressDib(dib, out.c_str(), 7, 80, 0), 0);
  EXPECT_EQ(read_bytes(out), read_bytes(canned)) << read(path("args.txt"));
  // Every argument arrives whole, the temporary folder with its closing backslash.
  std::vector<std::string> args;
  {
    std::ifstream listed(path("args.txt"));
    for (std::string line; std::getline(listed, line);) args.push_back(line);
  }
  ASSERT_EQ(args.size(), 5u) << read(path("args.txt"));
  EXPECT_EQ(args[0].rfind("-s=", 0), 0u) << args[0];
  EXPECT_GT(args[0].size(), 3u);
  EXPECT_EQ(args[1], "-ct5");
  EXPECT_EQ(args[2], std::string("-d=") + folder);
  EXPECT_EQ(folder[std::strlen(folder) - 1], '\\');
  EXPECT_EQ(args[3], "-namegen=[name]");
  EXPECT_EQ(args[4], "-nodlg");
  install(false);
  ASSERT_EQ(QxCompressDib(dib, out.c_str(), 7, 80, 0), 0);
  EXPECT_EQ(stored_text(out, read_first_directory(out).dir, 305), std::string(codrel::kOldJpegSoftware) + '\0');
  GlobalFree(dib);
  EXPECT_EQ(leftover_temp_files(), 0);
}

// Every form a name takes, at a host path and a path of the machine, written by QxCompressDib
// as a TIFF, a BMP and a JPEG file, and with a page appended: a read-only file is refused and
// kept byte for byte; a link, also a dangling one, is followed and stays a link; the mode of
// a replaced file is kept, and another name of it keeps the old bytes.
TEST(CompressDibTargets, EveryFormOfTheName) {
  namespace fs = std::filesystem;
  machine::test::ScopedMachine machine;
  const fs::path machine_folder = machine.Host("C:\\Out");
  const fs::path host_folder = machine.root().parent_path() / "host-out";
  HGLOBAL dib = CodrelMakeDib(24, 12, 1, 300, 300);
  ASSERT_NE(dib, nullptr);
  const struct {
    const char* what;
    int32_t type, append;
  } writers[] = {{"g4", 4, 0}, {"bmp", 3, 0}, {"appended", 6, 1}};
  const auto written_by = [](int32_t type) {
    return [type](const std::string& bytes) {
      return type == 3 ? bytes.rfind("BM", 0) == 0 : bytes.rfind("II*", 0) == 0;
    };
  };
  for (const bool on_machine : {false, true})
    for (const auto& w : writers)
      for (const tvxtest::TargetCase& form : tvxtest::TargetForms()) {
        if (w.type == 3 && w.append) continue;
        SCOPED_TRACE(std::string(on_machine ? "machine, " : "host, ") + w.what + ", " + form.what);
        const fs::path folder = on_machine ? machine_folder : host_folder;
        fs::remove_all(folder);
        fs::create_directories(folder);
        tvxtest::MakeTarget(folder, "out.img", form.form, "an earlier file");
        const auto before = tvxtest::Snapshot(folder);
        const std::string name = on_machine ? "C:\\Out\\out.img" : (folder / "out.img").string();
        // Appending reads the earlier file as a TIFF: an earlier file that is none is refused.
        const int32_t result = QxCompressDib(dib, name.c_str(), w.type, 0, w.append);
        const bool takes = form.form != tvxtest::TargetForm::kReadOnly &&
                           (!w.append || form.form == tvxtest::TargetForm::kNew || form.form == tvxtest::TargetForm::kDangling);
        if (takes) {
          EXPECT_EQ(result, 0);
          EXPECT_EQ(tvxtest::CheckWritten(folder, "out.img", form.form, "an earlier file", written_by(w.type)), "");
        } else {
          EXPECT_NE(result, 0);
          EXPECT_TRUE(tvxtest::Snapshot(folder) == before);
        }
      }
  GlobalFree(dib);
}

// A host name beyond ASCII names the file its text spells in the ANSI code page, for writing
// and for reading; a name the code page could not spell (its characters given as "?") fails.
TEST(CompressDibTargets, HostNamesBeyondAscii) {
  namespace fs = std::filesystem;
  machine::test::ScopedMachine machine;
  const fs::path folder = machine.root().parent_path() / "names";
  fs::create_directories(folder);
  HGLOBAL dib = CodrelMakeDib(24, 12, 1, 300, 300);
  ASSERT_NE(dib, nullptr);
  machine::UpdateProfile([](machine::Profile& p) { p.ansi_code_page = 1252; });
  EXPECT_EQ(QxCompressDib(dib, (folder / "caf\xe9.tif").c_str(), 4, 0, 0), 0);
  EXPECT_TRUE(fs::exists(folder / "caf\xc3\xa9.tif"));
  EXPECT_NE(QxCompressDib(dib, (folder / "??.tif").c_str(), 4, 0, 0), 0);
  EXPECT_FALSE(fs::exists(folder / "??.tif"));
  fs::copy_file(folder / "caf\xc3\xa9.tif", folder / "les\xc3\xa9.tif");
  HGLOBAL read = QxDecompImage((folder / "les\xe9.tif").c_str(), 1, 0);
  EXPECT_NE(read, nullptr);
  if (read) GlobalFree(read);
  EXPECT_EQ(QxCompressDib(dib, (folder / "les\xe9.tif").c_str(), 6, 0, 1), 0);
  machine::UpdateProfile([](machine::Profile& p) { p.ansi_code_page = 65001; });
  EXPECT_EQ(QxCompressDib(dib, (folder / "\xe6\x9b\xb8\xe9\xa1\x9e.tif").c_str(), 4, 0, 0), 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xc3\xa9.tif", "les\xc3\xa9.tif", "\xe6\x9b\xb8\xe9\xa1\x9e.tif"}));
  machine::UpdateProfile([](machine::Profile& p) { p.ansi_code_page = 1252; });
  GlobalFree(dib);
}

}  // namespace
