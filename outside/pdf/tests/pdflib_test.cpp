// The PDF library as a PDF-writing component calls it, checked with the
// command-line PDF tools (qpdf, pdfinfo, pdfimages, pdftoppm, pdftotext) on
// image files that libtiff, libjpeg and giflib write here.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/mount.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/testing.h"
#include "pdf/pdflib.h"
#include "pdf_tools.h"
#include "tvxtest/write_targets.h"

namespace fs = std::filesystem;

namespace {

using namespace pdf_test;

class temp_folder {
 public:
  temp_folder() {
    std::string t = (fs::temp_directory_path() / "pdflib-test-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path_ = t;
  }
  ~temp_folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// ---- fixtures ----

struct tiff_page {
  uint32_t width = 40, height = 12;
  uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, compression = COMPRESSION_NONE;
  uint32_t rows_per_strip = 0;  // 0: one strip
  uint16_t fill_order = FILLORDER_MSB2LSB;
  float dpi = 300;
};

bool write_tiff(const std::string& path, const std::vector<tiff_page>& pages) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  for (const tiff_page& p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(t, TIFFTAG_FILLORDER, p.fill_order);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rows_per_strip ? p.rows_per_strip : p.height);
    if (p.dpi > 0) {
      TIFFSetField(t, TIFFTAG_XRESOLUTION, p.dpi);
      TIFFSetField(t, TIFFTAG_YRESOLUTION, p.dpi / 2);
      TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (p.photometric == PHOTOMETRIC_PALETTE) {
      const size_t n = size_t{1} << p.bits;
      std::vector<uint16_t> r(n), g(n), b(n);
      for (size_t i = 0; i < n; ++i) {
        r[i] = static_cast<uint16_t>((i * 97 % 256) * 257);
        g[i] = static_cast<uint16_t>((i * 53 % 256) * 257);
        b[i] = static_cast<uint16_t>((255 - i % 256) * 257);
      }
      TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < p.height; ++y) {
      for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>((y * 37 + i * 11) ^ (i << 3));
      if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
        TIFFClose(t);
        return false;
      }
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return true;
}

// RGB of every pixel of a TIFF page, top row first, as libtiff decodes it.
std::vector<uint8_t> tiff_rgb(const std::string& path, int page, uint32_t* w = nullptr, uint32_t* h = nullptr) {
  std::vector<uint8_t> out;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return out;
  TIFFSetDirectory(t, static_cast<tdir_t>(page - 1));
  uint32_t width = 0, height = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> raster(size_t{width} * height);
  if (TIFFReadRGBAImageOriented(t, width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
    for (uint32_t px : raster) {
      out.push_back(static_cast<uint8_t>(TIFFGetR(px)));
      out.push_back(static_cast<uint8_t>(TIFFGetG(px)));
      out.push_back(static_cast<uint8_t>(TIFFGetB(px)));
    }
  TIFFClose(t);
  if (w) *w = width;
  if (h) *h = height;
  return out;
}

std::string raw_strip(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  std::string v(static_cast<size_t>(TIFFRawStripSize(t, 0)), '\0');
  TIFFReadRawStrip(t, 0, v.data(), static_cast<tmsize_t>(v.size()));
  TIFFClose(t);
  return v;
}

bool write_jpeg(const std::string& path, int components, int width = 24, int height = 16, bool with_frame = true) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  c.density_unit = 1;
  c.X_density = 200;
  c.Y_density = 100;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width * components));
  for (int y = 0; y < height; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(y * 9 + i * 3);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  if (!with_frame) {
    // Keep the start of image and the JFIF segment only.
    std::string bytes = bytes_of(path);
    write_file(path, bytes.substr(0, 20));
  }
  return true;
}

const GifColorType kGifColors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 128, 255}, {255, 255, 255}};
int gif_index(int x, int y) { return (x / 3 + y) % 4; }

bool write_gif(const std::string& path, bool interlace, int width = 20, int height = 10) {
  int error = 0;
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &error);
  if (!g) return false;
  ColorMapObject* map = GifMakeMapObject(4, kGifColors);
  EGifPutScreenDesc(g, width, height, 2, 0, map);
  EGifPutImageDesc(g, 0, 0, width, height, interlace, nullptr);
  std::vector<GifPixelType> row(static_cast<size_t>(width));
  auto put = [&](int y) {
    for (int x = 0; x < width; ++x) row[static_cast<size_t>(x)] = static_cast<GifPixelType>(gif_index(x, y));
    EGifPutLine(g, row.data(), width);
  };
  if (interlace) {
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = start[pass]; y < height; y += step[pass]) put(y);
  } else {
    for (int y = 0; y < height; ++y) put(y);
  }
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return true;
}

// ---- the library object ----

struct handler_log {
  std::vector<int> types;
  std::vector<std::string> messages;
  bool throw_on_fatal = false;
};
handler_log* g_log = nullptr;

struct fatal_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void handler(PDF*, int type, const char* message) {
  if (g_log) {
    g_log->types.push_back(type);
    g_log->messages.push_back(message ? message : "");
    if (g_log->throw_on_fatal && type != PDF_NonfatalError) throw fatal_error(message ? message : "");
  }
}

class PdfLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log_;
    p_ = PDF_new2(handler, nullptr, nullptr, nullptr, this);
    ASSERT_NE(p_, nullptr);
  }
  void TearDown() override {
    if (p_) PDF_delete(p_);
    PDF_record_stop();
    g_log = nullptr;
  }
  // A document of one page per image, each page the image's pixel size in
  // points with the image placed at 1:1.
  std::string one_image_document(const char* kind, const std::string& file, int page = 1, int* handle = nullptr) {
    const std::string pdf = tmp_.file("out.pdf");
    EXPECT_EQ(PDF_begin_document(p_, pdf.c_str(), 0, ""), 1);
    const int image = PDF_open_image_file(p_, kind, file.c_str(), "page", page);
    EXPECT_GE(image, 1) << file;
    if (handle) *handle = image;
    if (image < 1) return pdf;
    const double w = PDF_get_value(p_, "imagewidth", image), h = PDF_get_value(p_, "imageheight", image);
    PDF_begin_page_ext(p_, w, h, "");
    PDF_place_image(p_, image, 0, 0, 1.0);
    PDF_end_page_ext(p_, "");
    PDF_end_document(p_, "");
    return pdf;
  }
  // A Group 4 TIFF of 4000 x 1000 pixels, its strip larger than the file's buffer of 1 MiB;
  // empty when it cannot be written.
  std::string big_g4_tiff() {
    tiff_page big;
    big.width = 4000;
    big.height = 1000;
    big.compression = COMPRESSION_CCITTFAX4;
    const std::string tif = tmp_.file("big.tif");
    return write_tiff(tif, {big}) ? tif : std::string();
  }
  // The first page as RGB at one pixel per point, top row first.
  std::vector<uint8_t> render(const std::string& pdf, int* w = nullptr, int* h = nullptr) {
    return render_cells(pdf, 1, 72, tmp_.file("render"), w, h);
  }
  // The data of the document's only image as pdfimages extracts it
  // unchanged: "-ccitt" for Group 4 data, "-j" for JPEG data.
  std::string raw_image_stream(const std::string& pdf, const char* option, const char* extension) {
    const std::string prefix = tmp_.file("extracted");
    output_of(std::string("pdfimages ") + option + " '" + pdf + "' '" + prefix + "'");
    const std::string file = prefix + "-000." + extension;
    std::string bytes = bytes_of(file);
    fs::remove(file);
    return bytes;
  }

  temp_folder tmp_;
  handler_log log_;
  PDF* p_ = nullptr;
};

TEST_F(PdfLibrary, DocumentInformationAndFileCreation) {
  const std::string pdf = tmp_.file("one.pdf");
  write_file(pdf, "old contents that must go");
  ASSERT_EQ(PDF_begin_document(p_, pdf.c_str(), 0, "linearize=false inmemory=false tempdirname={C:\\Temp\\\\}"), 1);
  EXPECT_EQ(bytes_of(pdf), "old contents that must go");  // kept until the document is written
  PDF_set_info(p_, "Title", "A title");
  PDF_set_info(p_, "Any Key", "any value");
  PDF_set_parameter(p_, "fontwarning", "false");
  PDF_begin_page_ext(p_, 100, 100, "");
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
  EXPECT_TRUE(log_.types.empty());
  EXPECT_TRUE(qpdf_check(pdf));
  EXPECT_EQ(output_of("qpdf --show-npages '" + pdf + "'"), "1\n");
  const std::string file = bytes_of(pdf);  // the information dictionary is not compressed
  EXPECT_NE(file.find("/Title (A title)"), std::string::npos);
  EXPECT_NE(file.find("/Any_Key (any value)"), std::string::npos);

  // An unwritable file: -1 and no handler call; the object goes on.
  EXPECT_EQ(PDF_begin_document(p_, tmp_.file("no/such/folder/x.pdf").c_str(), 0, ""), -1);
  EXPECT_TRUE(log_.types.empty());
  ASSERT_EQ(PDF_begin_document(p_, pdf.c_str(), 0, ""), 1);
  PDF_begin_page_ext(p_, 50, 50, "");
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
  EXPECT_TRUE(qpdf_check(pdf));
}

// A document without pages is no PDF file: ending it is a fatal error. A document that is
// never written leaves no new file behind and an existing file as it was.
TEST_F(PdfLibrary, DocumentsWithoutPagesAndUnwrittenDocuments) {
  const struct {
    const char* what;
    bool existing;
    bool end_without_pages;  // else deleted before its end
  } cases[] = {
      {"new file, ended without pages", false, true},
      {"existing file, ended without pages", true, true},
      {"new file, deleted unwritten", false, false},
      {"existing file, deleted unwritten", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    handler_log local;
    g_log = &local;
    const std::string pdf = tmp_.file("unwritten.pdf");
    fs::remove(pdf);
    if (c.existing) write_file(pdf, "an earlier document");
    PDF* p = PDF_new2(handler, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(PDF_begin_document(p, pdf.c_str(), 0, ""), 1);
    EXPECT_EQ(fs::exists(pdf), c.existing);  // nothing is made at the name before the document is written
    if (c.end_without_pages) {
      PDF_end_document(p, "");
      ASSERT_EQ(local.types.size(), 1u);
      EXPECT_NE(local.types[0], PDF_NonfatalError);
    }
    PDF_delete(p);
    g_log = &log_;
    if (c.existing)
      EXPECT_EQ(bytes_of(pdf), "an earlier document");
    else
      EXPECT_FALSE(fs::exists(pdf));
  }
}

// Windows paths go through the machine's drive map, for the document and
// for the image files.
TEST_F(PdfLibrary, WindowsPathsResolveThroughTheDriveMap) {
  machine::test::ScopedMachine machine;
  fs::create_directories(machine.Host("C:\\Scans"));
  ASSERT_TRUE(write_tiff(machine.Host("C:\\Scans\\page.tif").string(), {tiff_page{}}));
  ASSERT_EQ(PDF_begin_document(p_, "C:\\Scans\\out.pdf", 0, ""), 1);
  const int image = PDF_open_image_file(p_, "tiff", "c:\\scans\\PAGE.TIF", "", 0);
  ASSERT_GE(image, 1);
  PDF_begin_page_ext(p_, 40, 12, "");
  PDF_place_image(p_, image, 0, 0, 1.0);
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
  EXPECT_TRUE(log_.types.empty());
  EXPECT_TRUE(qpdf_check(machine.Host("C:\\Scans\\out.pdf").string()));
}

TEST_F(PdfLibrary, GroupFourAndJpegDataAreCarriedUntouched) {
  const struct {
    uint16_t photometric, fill_order;
  } g4_cases[] = {{PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB}, {PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB},
                  {PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB}};
  for (const auto& c : g4_cases) {
    tiff_page page;
    page.width = 64;
    page.height = 20;
    page.compression = COMPRESSION_CCITTFAX4;
    page.photometric = c.photometric;
    page.fill_order = c.fill_order;
    const std::string tif = tmp_.file("g4.tif");
    ASSERT_TRUE(write_tiff(tif, {page}));
    int image = 0;
    const std::string pdf = one_image_document("tiff", tif, 1, &image);
    ASSERT_TRUE(qpdf_check(pdf));
    const std::vector<std::string> rows = image_list(pdf);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find("ccitt"), std::string::npos) << rows[0];
    std::string strip = raw_strip(tif);
    if (c.fill_order == FILLORDER_LSB2MSB)
      for (char& b : strip) {
        uint8_t v = static_cast<uint8_t>(b), r = 0;
        for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | ((v >> i) & 1) << (7 - i));
        b = static_cast<char>(r);
      }
    EXPECT_EQ(raw_image_stream(pdf, "-ccitt", "ccitt"), strip);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(render(pdf), tiff_rgb(tif, 1, &w, &h)) << c.photometric << " " << c.fill_order;
  }

  for (int components : {1, 3}) {
    const std::string jpg = tmp_.file("photo.jpg");
    ASSERT_TRUE(write_jpeg(jpg, components));
    int image = 0;
    const std::string pdf = tmp_.file("jpeg.pdf");
    ASSERT_EQ(PDF_begin_document(p_, pdf.c_str(), 0, ""), 1);
    image = PDF_open_image_file(p_, "jpeg", jpg.c_str(), "", 0);
    ASSERT_GE(image, 1);
    EXPECT_EQ(PDF_get_value(p_, "imagewidth", image), 24);
    EXPECT_EQ(PDF_get_value(p_, "imageheight", image), 16);
    EXPECT_EQ(PDF_get_value(p_, "resx", image), 200);
    EXPECT_EQ(PDF_get_value(p_, "resy", image), 100);
    PDF_begin_page_ext(p_, 24, 16, "");
    PDF_place_image(p_, image, 0, 0, 1.0);
    PDF_end_page_ext(p_, "");
    PDF_close_image(p_, image);
    PDF_end_document(p_, "");
    ASSERT_TRUE(qpdf_check(pdf));
    const std::vector<std::string> rows = image_list(pdf);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find("jpeg"), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find(components == 1 ? "gray" : "rgb"), std::string::npos) << rows[0];
    EXPECT_EQ(raw_image_stream(pdf, "-j", "jpg"), bytes_of(jpg));
  }
  EXPECT_TRUE(log_.types.empty());
}

// Every other page is decoded and written without loss: the rendering at
// one pixel per point equals libtiff's (or giflib's) decoding.
TEST_F(PdfLibrary, DecodedPagesRenderExactly) {
  const struct {
    const char* what;
    tiff_page page;
  } cases[] = {
      {"group 3", {40, 12, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3}},
      {"group 4 in strips", {40, 12, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 4}},
      {"uncompressed bilevel", {43, 12, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}},
      {"lzw grey", {40, 12, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 5}},
      {"packbits grey min-is-white", {40, 12, 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS}},
      {"4-bit grey", {40, 12, 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}},
      {"palette", {40, 12, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW}},
      {"colour", {40, 12, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 3}},
  };
  for (const auto& c : cases) {
    const std::string tif = tmp_.file("page.tif");
    ASSERT_TRUE(write_tiff(tif, {tiff_page{}, c.page}));  // the page is page 2
    const std::string pdf = one_image_document("tiff", tif, 2);
    ASSERT_TRUE(qpdf_check(pdf)) << c.what;
    const std::vector<std::string> rows = image_list(pdf);
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(rows[0].find("ccitt"), std::string::npos) << c.what;
    int w = 0, h = 0;
    const std::vector<uint8_t> got = render(pdf, &w, &h);
    EXPECT_EQ(w, static_cast<int>(c.page.width)) << c.what;
    EXPECT_TRUE(got == tiff_rgb(tif, 2)) << c.what;
  }
  for (bool interlace : {false, true}) {
    const std::string gif = tmp_.file("picture.gif");
    ASSERT_TRUE(write_gif(gif, interlace));
    const std::string pdf = one_image_document("gif", gif);
    ASSERT_TRUE(qpdf_check(pdf));
    std::vector<uint8_t> expected;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) {
        const GifColorType& col = kGifColors[gif_index(x, y)];
        expected.insert(expected.end(), {col.Red, col.Green, col.Blue});
      }
    EXPECT_TRUE(render(pdf) == expected) << interlace;
  }
  EXPECT_TRUE(log_.types.empty());
}

TEST_F(PdfLibrary, ResolutionAndPagesOfATiffFile) {
  tiff_page nodpi;
  nodpi.dpi = 0;
  const std::string tif = tmp_.file("two.tif");
  ASSERT_TRUE(write_tiff(tif, {tiff_page{}, nodpi}));
  ASSERT_EQ(PDF_begin_document(p_, tmp_.file("r.pdf").c_str(), 0, ""), 1);
  const int first = PDF_open_image_file(p_, "tiff", tif.c_str(), "page", 1);
  const int second = PDF_open_image_file(p_, "tiff", tif.c_str(), "page", 2);
  ASSERT_GE(first, 1);
  ASSERT_GE(second, 1);
  EXPECT_EQ(PDF_get_value(p_, "resx", first), 300);
  EXPECT_EQ(PDF_get_value(p_, "resy", first), 150);
  EXPECT_EQ(PDF_get_value(p_, "resx", second), 0);
  EXPECT_EQ(PDF_open_image_file(p_, "tiff", tif.c_str(), "page", 3), -1);
  EXPECT_EQ(PDF_open_image_file(p_, "tiff", tif.c_str(), "page", 0), -1);
  EXPECT_TRUE(log_.types.empty());
  PDF_begin_page_ext(p_, 10, 10, "");  // a document needs a page
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
}

// The pages of one file opened in any order, and the file rewritten under
// the same name between opens: each open reads the page it names from the
// file as it is then.
TEST_F(PdfLibrary, PagesOfOneFileInAnyOrder) {
  const std::string tif = tmp_.file("pages.tif");
  auto pages_of_width = [&](std::vector<uint32_t> widths) {
    std::vector<tiff_page> pages;
    for (uint32_t w : widths) {
      tiff_page p;
      p.width = w;
      pages.push_back(p);
    }
    return write_tiff(tif, pages);
  };
  ASSERT_TRUE(pages_of_width({11, 12, 13, 14, 15}));
  ASSERT_EQ(PDF_begin_document(p_, tmp_.file("o.pdf").c_str(), 0, ""), 1);
  const struct {
    int page;
    double width;  // -1: no such page
  } opens[] = {{4, 14}, {5, 15}, {2, 12}, {3, 13}, {3, 13}, {5, 15}, {6, -1},
               {1, 11}, {2, 12}, {3, 13}, {6, -1}, {4, 14}};
  for (const auto& o : opens) {
    const int image = PDF_open_image_file(p_, "tiff", tif.c_str(), "page", o.page);
    if (o.width < 0) {
      EXPECT_EQ(image, -1) << o.page;
      continue;
    }
    ASSERT_GE(image, 1) << o.page;
    EXPECT_EQ(PDF_get_value(p_, "imagewidth", image), o.width) << o.page;
  }
  // Rewritten with other pages (the modification time may not change).
  ASSERT_TRUE(pages_of_width({21, 22, 23}));
  const int third = PDF_open_image_file(p_, "tiff", tif.c_str(), "page", 3);
  ASSERT_GE(third, 1);
  EXPECT_EQ(PDF_get_value(p_, "imagewidth", third), 23);
  EXPECT_EQ(PDF_open_image_file(p_, "tiff", tif.c_str(), "page", 4), -1);
  PDF_begin_page_ext(p_, 10, 10, "");  // a document needs a page
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
}

// Streams larger than the buffers on their way into the file (the image's
// data goes out in pieces, the file in several writes) arrive whole; a file
// that cannot be written at the end is a fatal error.
TEST_F(PdfLibrary, LargeStreamsArriveWholeAndAFailedWriteIsFatal) {
  const std::string tif = big_g4_tiff();
  ASSERT_FALSE(tif.empty());
  const std::string strip = raw_strip(tif);
  ASSERT_GT(strip.size(), size_t{1} << 20);  // beyond the file's buffer of 1 MiB
  const std::string pdf = one_image_document("tiff", tif);
  ASSERT_TRUE(qpdf_check(pdf));
  EXPECT_EQ(raw_image_stream(pdf, "-ccitt", "ccitt"), strip);
  EXPECT_TRUE(log_.types.empty());

  const std::string gone = tmp_.file("gone");
  fs::create_directories(gone);
  ASSERT_EQ(PDF_begin_document(p_, (gone + "/x.pdf").c_str(), 0, ""), 1);
  fs::remove_all(gone);
  PDF_begin_page_ext(p_, 10, 10, "");  // a document needs a page
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
  ASSERT_EQ(log_.types, std::vector<int>{PDF_RuntimeError});
  EXPECT_NE(log_.messages[0].find("writing the document"), std::string::npos) << log_.messages[0];
  EXPECT_FALSE(fs::exists(gone));
}

// A document that cannot be written whole (its disk fills up) leaves the file that was at its
// name byte for byte, and nothing beside it.
TEST_F(PdfLibrary, ADocumentThatCannotBeWrittenLeavesTheFileThatWasThere) {
  const std::string tif = big_g4_tiff();
  ASSERT_FALSE(tif.empty());
  const fs::path disk = tmp_.file("disk");
  fs::create_directories(disk);
  if (::mount("tvxpdf", disk.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
  struct Unmount {
    fs::path disk;
    ~Unmount() { ::umount2(disk.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string old(200 * 1024, 'u');
  std::ofstream(disk / "user.pdf", std::ios::binary) << old;
  ASSERT_EQ(PDF_begin_document(p_, (disk / "user.pdf").c_str(), 0, ""), 1);
  const int image = PDF_open_image_file(p_, "tiff", tif.c_str(), "page", 1);
  ASSERT_GE(image, 1);
  PDF_begin_page_ext(p_, 4000, 1000, "");
  PDF_place_image(p_, image, 0, 0, 1.0);
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
  ASSERT_EQ(log_.types, std::vector<int>{PDF_RuntimeError});
  EXPECT_NE(log_.messages[0].find("writing the document"), std::string::npos) << log_.messages[0];
  EXPECT_EQ(bytes_of((disk / "user.pdf").string()), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(disk), fs::directory_iterator()), 1);
}

// A written document takes the name whether a file was there or not, keeps the permissions of
// the one that was, leaves another name of the old file its old bytes, and nothing beside it.
TEST_F(PdfLibrary, AWrittenDocumentTakesTheNameAndLeavesNothingBeside) {
  const fs::path folder = tmp_.file("written");
  fs::create_directories(folder);
  const fs::path pdf = folder / "out.pdf", other = folder / "other-name.pdf";
  for (const bool existing : {false, true, true}) {
    SCOPED_TRACE(existing);
    if (existing && !fs::exists(other)) {
      write_file(pdf.string(), "an earlier document");
      fs::permissions(pdf, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      fs::create_hard_link(pdf, other);
    }
    ASSERT_EQ(PDF_begin_document(p_, pdf.c_str(), 0, ""), 1);
    PDF_begin_page_ext(p_, 100, 100, "");
    PDF_end_page_ext(p_, "");
    PDF_end_document(p_, "");
    EXPECT_TRUE(log_.types.empty());
    EXPECT_TRUE(qpdf_check(pdf.string()));
    if (existing) {
      EXPECT_EQ(bytes_of(other.string()), "an earlier document");
      EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), existing ? 2 : 1);
  }
}

// Every form a name takes, at a host path and at a path of the machine, with a document written
// whole and one that fails (ended without pages, then deleted): a read-only file is refused at
// the beginning and kept; a link, also a dangling one, is followed to the file it names and
// stays a link; the mode of a replaced file is kept; another name of the old file keeps its
// bytes; a failed document leaves the folder exactly as it was.
TEST_F(PdfLibrary, EveryFormOfTheNameKeepsWhatItHadUnlessTheDocumentIsWritten) {
  machine::test::ScopedMachine machine;
  const fs::path machine_folder = machine.Host("C:\\Out");
  const fs::path host_folder = tmp_.file("forms");
  const auto is_pdf = [](const std::string& bytes) { return bytes.rfind("%PDF-", 0) == 0; };
  const std::string old = "an earlier document";
  for (const bool on_machine : {false, true})
    for (const tvxtest::TargetCase& form : tvxtest::TargetForms())
      for (const bool written : {true, false}) {
        SCOPED_TRACE(std::string(on_machine ? "machine, " : "host, ") + form.what + (written ? ", written" : ", failed"));
        const fs::path folder = on_machine ? machine_folder : host_folder;
        fs::remove_all(folder);
        fs::create_directories(folder);
        tvxtest::MakeTarget(folder, "out.pdf", form.form, old);
        const auto before = tvxtest::Snapshot(folder);
        const std::string name = on_machine ? "C:\\Out\\out.pdf" : (folder / "out.pdf").string();
        handler_log local;
        g_log = &local;
        PDF* p = PDF_new2(handler, nullptr, nullptr, nullptr, nullptr);
        const int begun = PDF_begin_document(p, name.c_str(), 0, "");
        if (form.form == tvxtest::TargetForm::kReadOnly) {
          EXPECT_EQ(begun, -1);
        } else {
          EXPECT_EQ(begun, 1);
          if (written) {
            PDF_begin_page_ext(p, 100, 100, "");
            PDF_end_page_ext(p, "");
          }
          PDF_end_document(p, "");
          EXPECT_EQ(local.types.empty(), written);
        }
        PDF_delete(p);
        g_log = &log_;
        if (written && begun == 1)
          EXPECT_EQ(tvxtest::CheckWritten(folder, "out.pdf", form.form, old, is_pdf), "");
        else
          EXPECT_TRUE(tvxtest::Snapshot(folder) == before);
      }
}

// A host name beyond ASCII names the file its text spells in the ANSI code page: "café" in
// code page 1252 and in UTF-8 under 65001 writes "café"; a name the code page could not spell
// (its characters given as "?") fails and writes nothing.
TEST_F(PdfLibrary, HostNamesBeyondAsciiNameTheFileTheirTextSpells) {
  machine::test::ScopedMachine machine;
  const fs::path folder = tmp_.file("names");
  fs::create_directories(folder);
  const struct {
    unsigned code_page;
    std::string ansi_name;  // as the caller's code page spells it
    std::string host_name;  // the file it names ("": none)
  } cases[] = {
      {1252, "caf\xe9.pdf", "caf\xc3\xa9.pdf"},
      {1252, "??.pdf", ""},
      {65001, "caf\xc3\xa9-utf8.pdf", "caf\xc3\xa9-utf8.pdf"},
      {65001, "\xe5\xa0\xb1\xe5\x91\x8a.pdf", "\xe5\xa0\xb1\xe5\x91\x8a.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ansi_name + " in code page " + std::to_string(c.code_page));
    machine::UpdateProfile([&](machine::Profile& profile) { profile.ansi_code_page = c.code_page; });
    const std::string name = (folder / c.ansi_name).string();
    const int begun = PDF_begin_document(p_, name.c_str(), 0, "");
    if (c.host_name.empty()) {
      EXPECT_EQ(begun, -1);
    } else {
      ASSERT_EQ(begun, 1);
      PDF_begin_page_ext(p_, 100, 100, "");
      PDF_end_page_ext(p_, "");
      PDF_end_document(p_, "");
      EXPECT_TRUE(qpdf_check((folder / c.host_name).string()));
    }
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xc3\xa9-utf8.pdf", "caf\xc3\xa9.pdf",
                                            "\xe5\xa0\xb1\xe5\x91\x8a.pdf"}));
}

// Short page contents are written uncompressed, longer ones compressed.
TEST_F(PdfLibrary, ShortPageContentsStayUncompressed) {
  const std::string pdf = tmp_.file("contents.pdf");
  ASSERT_EQ(PDF_begin_document(p_, pdf.c_str(), 0, ""), 1);
  const int helvetica = PDF_load_font(p_, "Helvetica", 0, "winansi", "embedding=false");
  ASSERT_GE(helvetica, 0);
  PDF_begin_page_ext(p_, 200, 200, "");
  PDF_setfont(p_, helvetica, 10);
  PDF_set_text_pos(p_, 10, 150);
  PDF_show(p_, "Short");
  PDF_end_page_ext(p_, "");
  PDF_begin_page_ext(p_, 200, 200, "");
  PDF_setfont(p_, helvetica, 10);
  PDF_set_text_pos(p_, 10, 190);
  for (int i = 0; i < 15; ++i) PDF_continue_text(p_, "Longer");
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
  ASSERT_TRUE(qpdf_check(pdf));
  const std::string file = bytes_of(pdf);
  EXPECT_NE(file.find("(Short) Tj"), std::string::npos);
  EXPECT_EQ(file.find("(Longer) Tj"), std::string::npos);
  EXPECT_NE(file.find("/FlateDecode"), std::string::npos);
  EXPECT_EQ(output_of("pdftotext -f 2 -l 2 '" + pdf + "' - | grep -c Longer"), "15\n");
  EXPECT_TRUE(log_.types.empty());
}

// Input that cannot be read gives -1, without the error handler and
// without reading outside the file (the sanitizer build watches).
TEST_F(PdfLibrary, DamagedImageFilesGiveMinusOne) {
  tiff_page g4;
  g4.width = 200;
  g4.height = 100;
  g4.compression = COMPRESSION_CCITTFAX4;
  const std::string tif = tmp_.file("g4.tif");
  ASSERT_TRUE(write_tiff(tif, {g4}));
  const std::string whole = bytes_of(tif);
  // libtiff writes the strip right after the 8-byte header.
  const size_t strip = raw_strip(tif).size();
  std::string cut = whole;
  cut.erase(8 + strip / 2, strip - strip / 2);  // the directory moves: fix its offset
  {
    uint32_t offset;
    std::memcpy(&offset, cut.data() + 4, 4);
    offset -= static_cast<uint32_t>(strip - strip / 2);
    std::memcpy(cut.data() + 4, &offset, 4);
  }
  std::string past_end = whole;
  {
    // Point the strip past the end of the file.
    TIFF* t = TIFFOpen(tif.c_str(), "r+");
    ASSERT_NE(t, nullptr);
    uint64_t* offsets = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFClose(t);
    const std::string needle(reinterpret_cast<const char*>("\x11\x01\x04\x00\x01\x00\x00\x00"), 8);
    const size_t at = past_end.find(needle);
    ASSERT_NE(at, std::string::npos);
    const uint32_t beyond = 1u << 30;
    std::memcpy(past_end.data() + at + 8, &beyond, 4);
  }
  const std::string jpg = tmp_.file("noframe.jpg");
  ASSERT_TRUE(write_jpeg(jpg, 3, 24, 16, false));
  const std::string gif = tmp_.file("ok.gif");
  ASSERT_TRUE(write_gif(gif, false));
  const std::string gif_bytes = bytes_of(gif);

  const struct {
    const char* what;
    const char* kind;
    std::string bytes;
  } cases[] = {
      {"cut strip", "tiff", cut},
      {"strip offset past the end", "tiff", past_end},
      {"tiff header only", "tiff", whole.substr(0, 8)},
      {"jpeg without a frame header", "jpeg", bytes_of(jpg)},
      {"jpeg of two bytes", "jpeg", std::string("\xFF\xD8", 2)},
      {"gif cut in its image", "gif", gif_bytes.substr(0, gif_bytes.size() / 2)},
      {"gif without a colour table", "gif", [&] {
         std::string g = gif_bytes;
         g[10] = static_cast<char>(g[10] & 0x7F);  // no global table; the bytes after are image data
         return g;
       }()},
      {"text", "tiff", "not an image"},
      {"empty", "gif", ""},
  };
  ASSERT_EQ(PDF_begin_document(p_, tmp_.file("bad.pdf").c_str(), 0, ""), 1);
  for (const auto& c : cases) {
    const std::string file = tmp_.file("bad.bin");
    write_file(file, c.bytes);
    EXPECT_EQ(PDF_open_image_file(p_, c.kind, file.c_str(), "", 0), -1) << c.what;
  }
  EXPECT_EQ(PDF_open_image_file(p_, "tiff", tmp_.file("missing.tif").c_str(), "", 0), -1);
  EXPECT_EQ(PDF_open_image_file(p_, "png", tif.c_str(), "", 0), -1);
  EXPECT_TRUE(log_.types.empty());
  PDF_begin_page_ext(p_, 10, 10, "");  // a document needs a page
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
}

// The peak of the process's mapped memory, in KiB: memory asked for counts even when it is
// never touched.
long peak_mapped_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmPeak:", 0) == 0) return std::stol(line.substr(7));
  return -1;
}

// A strip byte count far beyond what the file holds (690 MB in a file of a few hundred bytes)
// is refused before any memory is asked for it: the process's peak of mapped memory barely moves.
TEST_F(PdfLibrary, StripCountsBeyondTheFileAskForNoMemory) {
  tiff_page g4;
  g4.width = 64;
  g4.height = 20;
  g4.compression = COMPRESSION_CCITTFAX4;
  const std::string tif = tmp_.file("g4.tif");
  ASSERT_TRUE(write_tiff(tif, {g4}));
  std::string bytes = bytes_of(tif);
  // The StripByteCounts entry (tag 279, one value), rewritten as a LONG of 690,000,000.
  size_t at = std::string::npos;
  for (const char type : {'\x04', '\x03'}) {
    const std::string needle = std::string("\x17\x01", 2) + type + std::string("\x00\x01\x00\x00\x00", 5);
    if ((at = bytes.find(needle)) != std::string::npos) break;
  }
  ASSERT_NE(at, std::string::npos);
  const uint16_t long_type = 4;
  const uint32_t huge = 690000000u;
  std::memcpy(bytes.data() + at + 2, &long_type, 2);
  std::memcpy(bytes.data() + at + 8, &huge, 4);
  const std::string file = tmp_.file("huge_count.tif");
  write_file(file, bytes);

  ASSERT_EQ(PDF_begin_document(p_, tmp_.file("bad.pdf").c_str(), 0, ""), 1);
  const long before = peak_mapped_kib();
  ASSERT_GT(before, 0);
  EXPECT_EQ(PDF_open_image_file(p_, "tiff", file.c_str(), "", 0), -1);
  EXPECT_LT(peak_mapped_kib() - before, 256L * 1024) << "KiB of mapped memory";
  PDF_begin_page_ext(p_, 10, 10, "");
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
}

// A page whose directory claims 65,535 samples per pixel (a strip of 3 GB to decode through, which
// the system would grant) is refused without libtiff asking for that memory.
TEST_F(PdfLibrary, SamplesPerPixelBeyondReasonAskForNoMemory) {
  // Little-endian TIFF, one directory at offset 8: 40 x 1,200 pixels of 8 bits, LZW, grey, one
  // strip at offset 200 with no byte count, 65,535 samples per pixel.
  std::string bytes("II*\x00\x08\x00\x00\x00", 8);
  const uint16_t count = 8;
  bytes.append(reinterpret_cast<const char*>(&count), 2);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    const uint32_t one = 1;
    bytes.append(reinterpret_cast<const char*>(&tag), 2);
    bytes.append(reinterpret_cast<const char*>(&type), 2);
    bytes.append(reinterpret_cast<const char*>(&one), 4);
    bytes.append(reinterpret_cast<const char*>(&value), 4);
  };
  entry(256, 3, 40);      // ImageWidth
  entry(257, 4, 1200);    // ImageLength
  entry(258, 3, 8);       // BitsPerSample
  entry(259, 3, 5);       // Compression: LZW
  entry(262, 3, 1);       // Photometric: min-is-black
  entry(273, 4, 200);     // StripOffsets
  entry(277, 3, 65535);   // SamplesPerPixel
  entry(278, 4, 1200);    // RowsPerStrip
  bytes.append(4, '\0');  // no next directory
  bytes.resize(300, '\x80');
  const std::string file = tmp_.file("samples.tif");
  write_file(file, bytes);

  ASSERT_EQ(PDF_begin_document(p_, tmp_.file("bad.pdf").c_str(), 0, ""), 1);
  const long before = peak_mapped_kib();
  ASSERT_GT(before, 0);
  EXPECT_EQ(PDF_open_image_file(p_, "tiff", file.c_str(), "", 0), -1);
  EXPECT_LT(peak_mapped_kib() - before, 2L * 1024 * 1024) << "KiB of mapped memory";
  PDF_begin_page_ext(p_, 10, 10, "");
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
}

// Words written through the text calls, found where pdftotext -bbox puts them.
TEST_F(PdfLibrary, TextLandsWhereItWasWritten) {
  const std::string pdf = tmp_.file("text.pdf");
  ASSERT_EQ(PDF_begin_document(p_, pdf.c_str(), 0, ""), 1);
  PDF_begin_page_ext(p_, 612, 792, "");
  const int helvetica = PDF_load_font(p_, "Helvetica", 0, "winansi", "embedding=false");
  ASSERT_GE(helvetica, 0);
  EXPECT_EQ(PDF_load_font(p_, "Helvetica", 0, "winansi", "embedding=true"), -1);
  EXPECT_EQ(PDF_load_font(p_, "Helvetica", 0, "unicode", ""), -1);
  EXPECT_EQ(PDF_load_font(p_, "NoSuchFont", 0, "winansi", ""), -1);
  const int dejavu = PDF_load_font(p_, "DejaVuSans", 0, "unicode", "embedding=true");
  ASSERT_GE(dejavu, 0);
  PDF_setfont(p_, helvetica, 20);
  PDF_set_text_pos(p_, 100, 700);
  PDF_show(p_, "First");
  PDF_continue_text(p_, "Second");  // 20 points lower
  EXPECT_NEAR(PDF_stringwidth(p_, "First", helvetica, 20), 38.88, 1e-9);  // 1944 units of 1/1000
  PDF_setfont(p_, dejavu, 12);
  const std::u16string wide = u"Gr\u00FC\u00DFe";
  PDF_set_text_pos(p_, 300, 400);
  PDF_show2(p_, reinterpret_cast<const char*>(wide.data()), static_cast<int>(wide.size() * 2));
  PDF_save(p_);
  PDF_translate(p_, 200, 200);
  PDF_rotate(p_, 90);
  PDF_setfont(p_, helvetica, 10);
  PDF_set_text_pos(p_, 0, 0);
  PDF_show(p_, "Turned");
  PDF_restore(p_);
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
  EXPECT_TRUE(log_.types.empty());
  ASSERT_TRUE(qpdf_check(pdf));

  const std::string html = output_of("pdftotext -bbox '" + pdf + "' -");
  auto box = [&](const std::string& word, double* x = nullptr, double* y_max = nullptr) {
    const std::regex re("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">" + word +
                        "</word>");
    std::smatch m;
    if (!std::regex_search(html, m, re)) return false;
    if (x) *x = std::stod(m[1]);
    if (y_max) *y_max = std::stod(m[4]);
    return true;
  };
  double x = 0, y = 0;
  ASSERT_TRUE(box("First", &x, &y)) << html;
  EXPECT_NEAR(x, 100, 1.5);
  EXPECT_NEAR(792 - y, 700, 6);  // the baseline, within the descender
  double x2 = 0, y2 = 0;
  ASSERT_TRUE(box("Second", &x2, &y2)) << html;
  EXPECT_NEAR(x2, 100, 1.5);
  EXPECT_NEAR(y2 - y, 20, 0.5);
  ASSERT_TRUE(box("Grüße", &x, &y)) << html;
  EXPECT_NEAR(x, 300, 1.5);
  ASSERT_TRUE(box("Turned", &x, &y)) << html;
  EXPECT_NEAR(x, 190, 12);  // rotated a quarter turn about (200, 200)
}

TEST_F(PdfLibrary, InvisibleTextLeavesTheRenderingUnchanged) {
  const std::string pdf = tmp_.file("invisible.pdf");
  ASSERT_EQ(PDF_begin_document(p_, pdf.c_str(), 0, ""), 1);
  PDF_begin_page_ext(p_, 200, 100, "");
  const int font = PDF_load_font(p_, "Times-Roman", 0, "winansi", "");
  PDF_setfont(p_, font, 30);
  PDF_set_value(p_, "textrendering", 3);
  PDF_set_text_pos(p_, 10, 40);
  PDF_show(p_, "Hidden");
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
  const std::vector<uint8_t> pixels = render(pdf);
  ASSERT_EQ(pixels.size(), 200u * 100u * 3u);
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v == 255; }));
  EXPECT_NE(output_of("pdftotext '" + pdf + "' -").find("Hidden"), std::string::npos);
}

TEST_F(PdfLibrary, BookmarksNestAndOpen) {
  const std::string pdf = tmp_.file("marks.pdf");
  ASSERT_EQ(PDF_begin_document(p_, pdf.c_str(), 0, ""), 1);
  PDF_begin_page_ext(p_, 100, 100, "");
  const int parent = PDF_add_bookmark(p_, "Parent", 0, 1);
  const int child = PDF_add_bookmark(p_, "Child", parent, 0);
  EXPECT_EQ(PDF_add_bookmark(p_, "Grandchild", child, 1), 3);
  PDF_end_page_ext(p_, "");
  EXPECT_EQ(parent, 1);
  EXPECT_EQ(child, 2);
  PDF_end_document(p_, "");
  ASSERT_TRUE(qpdf_check(pdf));
  const std::string json = output_of("qpdf --json --json-key=outlines '" + pdf + "'");
  // Grandchild inside Child inside Parent; Child closed, Parent open.
  std::string compact;
  for (char ch : json)
    if (ch != ' ' && ch != '\n') compact += ch;
  const size_t grandchild = compact.find("\"title\":\"Grandchild\"");
  const size_t child_at = compact.find("\"open\":false,\"title\":\"Child\"");
  const size_t parent_at = compact.find("\"open\":true,\"title\":\"Parent\"");
  ASSERT_NE(grandchild, std::string::npos) << json;
  ASSERT_NE(child_at, std::string::npos) << json;
  ASSERT_NE(parent_at, std::string::npos) << json;
  EXPECT_LT(grandchild, child_at);
  EXPECT_LT(child_at, parent_at);
  int opened_kids = 0;
  for (size_t at = compact.find("\"kids\":[{"); at < grandchild; at = compact.find("\"kids\":[{", at + 1)) ++opened_kids;
  EXPECT_EQ(opened_kids, 2);
}

// Limits become clamps; misuse and non-finite numbers become fatal errors
// raised to the handler after libharu has returned, and a handler may throw.
TEST_F(PdfLibrary, ClampsAndFatalErrors) {
  const std::string pdf = tmp_.file("limits.pdf");
  ASSERT_EQ(PDF_begin_document(p_, pdf.c_str(), 0, ""), 1);
  PDF_begin_page_ext(p_, 1e9, 1, "");
  const int font = PDF_load_font(p_, "Courier", 0, "winansi", "");
  PDF_setfont(p_, font, 5000);
  PDF_set_value(p_, "charspacing", 1e6);
  EXPECT_EQ(PDF_get_value(p_, "charspacing", 0), 300);
  PDF_set_text_pos(p_, 10, 10);
  PDF_show(p_, "x");
  PDF_end_page_ext(p_, "");
  PDF_end_document(p_, "");
  EXPECT_TRUE(log_.types.empty());
  ASSERT_TRUE(qpdf_check(pdf));
  EXPECT_TRUE(std::regex_search(output_of("pdfinfo '" + pdf + "'"), std::regex("Page size: +14400 x 3 pts")));

  // A file to begin documents at (a device is no file a document can be written to).
  static std::string scratch;
  scratch = tmp_.file("scratch.pdf");
  const struct {
    const char* what;
    void (*misuse)(PDF*);
  } fatal_cases[] = {
      {"page without document", [](PDF* p) { PDF_begin_page_ext(p, 10, 10, ""); }},
      {"infinite page", [](PDF* p) {
         PDF_begin_document(p, scratch.c_str(), 0, "");
         PDF_begin_page_ext(p, INFINITY, 10, "");
       }},
      {"NaN position", [](PDF* p) {
         PDF_begin_document(p, scratch.c_str(), 0, "");
         PDF_begin_page_ext(p, 10, 10, "");
         PDF_set_text_pos(p, NAN, 0);
       }},
      {"font size 0", [](PDF* p) {
         PDF_begin_document(p, scratch.c_str(), 0, "");
         PDF_begin_page_ext(p, 10, 10, "");
         PDF_setfont(p, PDF_load_font(p, "Courier", 0, "winansi", ""), 0);
       }},
      {"restore without save", [](PDF* p) {
         PDF_begin_document(p, scratch.c_str(), 0, "");
         PDF_begin_page_ext(p, 10, 10, "");
         PDF_restore(p);
       }},
      {"save too deep", [](PDF* p) {
         PDF_begin_document(p, scratch.c_str(), 0, "");
         PDF_begin_page_ext(p, 10, 10, "");
         for (int i = 0; i < 28; ++i) PDF_save(p);
       }},
      {"unknown image", [](PDF* p) {
         PDF_begin_document(p, scratch.c_str(), 0, "");
         PDF_begin_page_ext(p, 10, 10, "");
         PDF_place_image(p, 7, 0, 0, 1);
       }},
      {"malformed option list", [](PDF* p) { PDF_begin_document(p, scratch.c_str(), 0, "tempdirname={x"); }},
      {"end with a page open", [](PDF* p) {
         PDF_begin_document(p, scratch.c_str(), 0, "");
         PDF_begin_page_ext(p, 10, 10, "");
         PDF_end_document(p, "");
       }},
      {"bookmarks too deep", [](PDF* p) {
         PDF_begin_document(p, scratch.c_str(), 0, "");
         int parent = 0;
         for (int i = 0; i < 33; ++i) parent = PDF_add_bookmark(p, "b", parent, 0);
       }},
  };
  for (const auto& c : fatal_cases) {
    handler_log local;
    g_log = &local;
    PDF* p = PDF_new2(handler, nullptr, nullptr, nullptr, nullptr);
    c.misuse(p);
    ASSERT_EQ(local.types.size(), 1u) << c.what;
    EXPECT_NE(local.types[0], PDF_NonfatalError) << c.what;
    // The object refuses everything afterwards, with the fatal error again.
    PDF_set_value(p, "charspacing", 1);
    EXPECT_EQ(local.types.size(), 2u) << c.what;
    PDF_delete(p);
    g_log = &log_;
  }

  // A throwing handler: the exception leaves the call; the object can only
  // be deleted; a new object works.
  log_.throw_on_fatal = true;
  PDF* p = PDF_new2(handler, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(PDF_begin_document(p, tmp_.file("thrown.pdf").c_str(), 0, ""), 1);
  PDF_begin_page_ext(p, 100, 100, "");
  EXPECT_THROW(PDF_scale(p, 0, 1), fatal_error);
  PDF_delete(p);
  p = PDF_new2(handler, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(PDF_begin_document(p, tmp_.file("thrown.pdf").c_str(), 0, ""), 1);
  PDF_begin_page_ext(p, 100, 100, "");
  PDF_end_page_ext(p, "");
  PDF_end_document(p, "");
  PDF_delete(p);
  EXPECT_TRUE(qpdf_check(tmp_.file("thrown.pdf")));
}

TEST_F(PdfLibrary, RecordingLogsCallsAndInjectsFailures) {
  const std::string tif = tmp_.file("r.tif");
  ASSERT_TRUE(write_tiff(tif, {tiff_page{}}));
  PDF_record_start();
  const std::string recorded = tmp_.file("recorded.pdf");
  ASSERT_EQ(PDF_begin_document(p_, recorded.c_str(), 0, "a=b"), 1);
  PDF_begin_page_ext(p_, 595.2, 841.92, "");
  const int image = PDF_open_image_file(p_, "tiff", tif.c_str(), "page", 1);
  PDF_get_value(p_, "resx", image);
  PDF_end_page_ext(p_, "");
  const std::string log = PDF_record_log();
  EXPECT_NE(log.find("PDF_begin_document(\"" + recorded + "\", 0, \"a=b\") = 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("PDF_begin_page_ext(595.2, 841.92, \"\")\n"), std::string::npos) << log;
  EXPECT_NE(log.find("PDF_open_image_file(\"tiff\", \"" + tif + "\", \"page\", 1) = 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("PDF_get_value(\"resx\", 1) = 300\n"), std::string::npos) << log;

  // The second image opening fails; a warning lets the call work.
  PDF_record_inject("PDF_open_image_file", 2, PDF_RECORD_FAIL);
  EXPECT_GE(PDF_open_image_file(p_, "tiff", tif.c_str(), "", 0), 1);
  EXPECT_EQ(PDF_open_image_file(p_, "tiff", tif.c_str(), "", 0), -1);
  EXPECT_GE(PDF_open_image_file(p_, "tiff", tif.c_str(), "", 0), 1);
  EXPECT_TRUE(log_.types.empty());
  PDF_record_inject("PDF_begin_page_ext", 1, PDF_RECORD_WARN);
  PDF_begin_page_ext(p_, 100, 100, "");
  ASSERT_EQ(log_.types, std::vector<int>{PDF_NonfatalError});
  PDF_end_page_ext(p_, "");  // the page was begun
  EXPECT_EQ(log_.types.size(), 1u);
  PDF_record_inject("PDF_end_document", 1, PDF_RECORD_FATAL);
  PDF_end_document(p_, "");
  ASSERT_EQ(log_.types.size(), 2u);
  EXPECT_EQ(log_.types[1], PDF_RuntimeError);
  EXPECT_NE(std::string(PDF_record_log()).find("PDF_end_document(\"\") = injected fatal error"), std::string::npos);
}

}  // namespace
