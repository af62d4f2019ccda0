// Fax pages: MH, Group 3 and Group 4 TIFF pages decoded packed and as view
// DIBs against libtiff's pixels, with PhotometricInterpretation, FillOrder,
// strips, Orientation and doubling; damaged data; CodrelDecompDsData.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "../src/ccitt_decode.h"
#include "../src/fax_page.h"
#include "../src/image_file.h"
#include "../src/tiff_directory.h"
#include "tiff_fixtures.h"

using namespace codrel_test;
using image = std::vector<std::vector<bool>>;

namespace {

// The row table of a 1-bit view DIB follows the header and the two palette entries.
constexpr int32_t kViewTable = 48;

// Decodes page `page` of a TIFF file: packed DIB, or view DIB turned back
// into a packed one. `hint` receives the view's rotation hint.
HGLOBAL decode_tiff_page(const std::string& path, int page, bool view, int doubling = 0, int16_t* result = nullptr,
                         int32_t* hint = nullptr) {
  // Page numbers start at 1 here, so page 1 is libtiff's directory 0. The two early returns leave
  // *result as the caller set it; only the outcome of assemble_fax_page is stored there.
  codrel::unique_file f = codrel::open_image_file(path.c_str(), "rb");
  if (!f) return nullptr;
  codrel::tiff_field_presence p;
  codrel::tiff_directory d;
  if (codrel::read_tiff_directory(f.get(), p, d, page, 0) != 0) return nullptr;
  // The target is made at its final size before decoding: doubling 1 needs twice the rows,
  // doubling 2 twice the columns. A 100 x 50 page with doubling 2 gets a 200 x 50 DIB.
  const int32_t w = static_cast<int32_t>(d.ImageWidth) * (doubling == 2 ? 2 : 1);
  const int32_t h = static_cast<int32_t>(d.ImageLength) * (doubling == 1 ? 2 : 1);
  codrel::fax_page_output out;
  out.dib = CodrelMakeDib(w, h, 1, 300, 300);
  out.doubling = doubling;
  out.view_request = view ? 1 : 0;
  const int16_t rc = codrel::assemble_fax_page(f.get(), d, out);
  if (result) *result = rc;
  // A failed decode leaves the block to this function, which frees it before returning null.
  if (rc != 0) {
    GlobalFree(out.dib);
    return nullptr;
  }
  if (hint) *hint = out.rotation_hint;
  // The packed result is taken from out.dib after the call, since a page with a quarter turn ends
  // up with width and height swapped against the DIB made above.
  if (!view) return out.dib;
  // A view DIB stores its rows as run lengths behind a row table, so it is expanded into a packed
  // DIB that the same pixel comparison can read. The view is then freed and the packed block goes
  // to the caller.
  HGLOBAL packed = QxMakeDibFromViewDib(out.dib);
  GlobalFree(out.dib);
  return packed;
}

// Takes over the handle: the pixels are copied out and the DIB is freed, so a fresh result can be
// passed straight in but must not be used again.
image decoded(HGLOBAL dib) {
  image img = dib_black(dib);
  GlobalFree(dib);
  return img;
}

// The model keeps one bool per pixel, so a mirror is a plain reversal with no padding bits to
// shift out.
image mirrored(const image& a) {
  image r = a;
  for (auto& row : r) std::reverse(row.begin(), row.end());
  return r;
}

// Rotation as CodrelRotateDib does it (1 = 90 degrees clockwise).
image rotated(const image& a, int rotation) {
  // Guards the read of a[0] on the next line.
  if (a.empty()) return a;
  const size_t h = a.size(), w = a[0].size();
  // A half turn is a left-right mirror plus a reversed row order, and the size stays.
  if (rotation == 2) {
    image r = mirrored(a);
    std::reverse(r.begin(), r.end());
    return r;
  }
  // Quarter turns swap the sides, giving w rows of h pixels.
  image r(w, std::vector<bool>(h));
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      // Clockwise, source column x becomes row x and the top row becomes the rightmost column:
      // with h = 3, the pixel at (0, 0) lands in row 0, column 2. The other branch turns the
      // opposite way and would also take a rotation of 0, which oriented filters out first.
      if (rotation == 1) r[x][h - 1 - y] = a[y][x];
      else r[w - 1 - x][y] = a[y][x];
    }
  return r;
}

// Mirrors first and turns second, because the other order gives a different picture for quarter
// turns. With rotate false only the mirror is applied, which is what a view shows while the turn
// is left to its hint. The split into mirror and turn comes from the codec's own helpers, so a
// test using this checks that the decoder follows them, not the mapping itself.
image oriented(const image& a, int orientation, bool rotate) {
  image r = codrel::orientation_mirrors(static_cast<uint16_t>(orientation)) ? mirrored(a) : a;
  const int rot = codrel::orientation_rotation(static_cast<uint16_t>(orientation));
  return rotate && rot ? rotated(r, rot) : r;
}

// What a page shows: libtiff's samples, black where the photometric says.
image expected_of(const std::string& path, int page_index = 0) {
  bilevel_page p;
  EXPECT_TRUE(read_libtiff_page(path, page_index, p));
  // The file is opened again just for the photometric value, because a set sample means black only
  // under MINISWHITE and page_black has to be told which way to read it. The page index counts
  // from 0 here.
  TIFF* t = TIFFOpen(path.c_str(), "r");
  uint16_t photometric = 0;
  TIFFSetDirectory(t, static_cast<tdir_t>(page_index));
  TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFClose(t);
  return page_black(p, photometric == PHOTOMETRIC_MINISWHITE);
}

// Compares the packed decode and the expanded view of the first page with one model, where
// first_difference gives -1 for equal images. Both are run because the packed rows and the view's
// run words are separate outputs of the same codes.
void expect_both_forms(const std::string& path, const image& expected) {
  EXPECT_EQ(first_difference(decoded(decode_tiff_page(path, 1, false)), expected), -1) << "packed";
  EXPECT_EQ(first_difference(decoded(decode_tiff_page(path, 1, true)), expected), -1) << "view";
}

// One case of the table below. The fields between name and width go unchanged into
// libtiff_options, while width and height shape the generated page.
struct page_case {
  const char* name;
  uint16_t compression;
  uint32_t group3_options;
  uint16_t fill_order;
  uint16_t photometric;
  uint32_t rows_per_strip;
  bool big_endian;
  uint32_t width;
  uint32_t height;
};

// Writes each page with libtiff and compares the decoder with libtiff's own reading of the same
// file. The widths end rows at different places in a byte: 64 fills whole bytes, 1001 and 9 leave
// one pixel in the last byte, 99 leaves three. Strips of 7 rows on a 90-row page leave a short
// last strip of 6.
TEST(FaxPageDecode, LibtiffWrittenPagesMatchLibtiff) {
  temp_folder tmp;
  const page_case cases[] = {
      {"g4", COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE, 0, false, 1728, 120},
      {"g4 strips lsb", COMPRESSION_CCITTFAX4, 0, FILLORDER_LSB2MSB, PHOTOMETRIC_MINISWHITE, 7, false, 1001, 90},
      {"g4 min-is-black big-endian", COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISBLACK, 16, true, 333, 70},
      {"g3 1d", COMPRESSION_CCITTFAX3, 0, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE, 0, false, 1728, 80},
      {"g3 1d fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE, 9, false, 517, 60},
      {"g3 2d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE, 0, false, 2550, 70},
      {"g3 2d fill lsb", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, FILLORDER_LSB2MSB,
       PHOTOMETRIC_MINISWHITE, 11, false, 99, 50},
      {"mh", COMPRESSION_CCITTRLE, 0, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE, 0, false, 1001, 60},
      {"mh strips", COMPRESSION_CCITTRLE, 0, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISBLACK, 13, false, 64, 40},
      {"g4 one pixel wide", COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE, 0, false, 1, 9},
      {"g3 2d nine wide", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FILLORDER_MSB2LSB, PHOTOMETRIC_MINISWHITE, 0, false, 9, 9},
  };
  // The seed follows the position in the table, so each case gets its own seed, and a case
  // inserted in the middle changes the seeds of those after it.
  int seed = 1;
  for (const page_case& c : cases) {
    SCOPED_TRACE(c.name);
    libtiff_options o;
    o.compression = c.compression;
    o.group3_options = c.group3_options;
    o.fill_order = c.fill_order;
    o.photometric = c.photometric;
    o.rows_per_strip = c.rows_per_strip;
    o.big_endian = c.big_endian;
    const std::string path = tmp.file("page.tif");
    ASSERT_TRUE(write_libtiff_file(path, {make_test_page(c.width, c.height, static_cast<uint32_t>(seed++))}, o));
    expect_both_forms(path, expected_of(path));
  }
}

// Pages made by the command-line tools: ImageMagick's Group 4 and Fax, and
// tiffcp's recompressions, fill orders and strips; tiffset's Orientation and
// PhotometricInterpretation.
TEST(FaxPageDecode, ToolMadePagesMatchLibtiff) {
  temp_folder tmp;
  const std::string g4 = tmp.file("g4.tif"), fax = tmp.file("fax.tif");
  ASSERT_TRUE(run("convert -size 620x300 xc:white -font DejaVu-Sans -pointsize 22 -fill black "
                  "-annotate +20+40 \"The quick brown fox jumps over the lazy dog\" "
                  "-annotate +20+120 \"0123456789 fax page Group 3 and Group 4\" "
                  "-draw \"rectangle 30,200 590,260\" -monochrome -density 300 -units PixelsPerInch "
                  "-compress Group4 -write " + g4 + " -compress Fax " + fax));
  // One convert run wrote both files from the same bilevel image. The check on fax.tif confirms
  // that the pixels agree before g4.tif becomes the reference for the cases below.
  const image reference = expected_of(g4);
  EXPECT_EQ(first_difference(expected_of(fax), reference), -1);
  struct tool_case {
    const char* name;
    std::string command;  // makes "out.tif" from g4; empty: out.tif is a copy of `copied`
    std::string copied = {};
  };
  const std::string out = tmp.file("out.tif");
  // A copy of a file made in this process, not by a program started for it.
  auto copy = [&](const std::string& from) {
    // The same out.tif serves one case after another, so an existing file has to be overwritten.
    return std::filesystem::copy_file(from, out, std::filesystem::copy_options::overwrite_existing);
  };
  const tool_case cases[] = {
      {"convert group4", "", g4},
      {"convert fax", "", fax},
      {"g3 2d", "tiffcp -c g3:2d " + g4 + " " + out},
      {"g3 1d fill", "tiffcp -c g3:1d:fill " + g4 + " " + out},
      {"g3 2d fill lsb2msb", "tiffcp -c g3:2d:fill -f lsb2msb " + g4 + " " + out},
      {"g4 lsb2msb", "tiffcp -c g4 -f lsb2msb " + g4 + " " + out},
      {"g4 strips", "tiffcp -c g4 -r 17 " + g4 + " " + out},
      {"g3 2d strips", "tiffcp -c g3:2d -r 5 " + g4 + " " + out},
      {"g3 1d strips lsb2msb", "tiffcp -c g3:1d -r 32 -f lsb2msb " + g4 + " " + out},
  };
  for (const tool_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.command.empty() ? copy(c.copied) : run(c.command));
    expect_both_forms(out, reference);
  }
  // PhotometricInterpretation 1 shows the inverse of the same data.
  ASSERT_TRUE(copy(g4) && run("tiffset -s 262 1 " + out));
  // Tag 262 changes how the samples are read, not the strip data, so the expected picture is the
  // reference with its pixels flipped.
  image inverse = reference;
  for (auto& row : inverse) row.flip();
  expect_both_forms(out, inverse);
  // Every Orientation: packed applies it, the view mirrors and hints.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    // tiffset edits the file in place, so each value starts again from a fresh copy of g4.tif.
    SCOPED_TRACE(orientation);
    ASSERT_TRUE(copy(g4) && run("tiffset -s 274 " + std::to_string(orientation) + " " + out));
    // With mirror and turn both applied, a quarter turn of the 620 x 300 page comes out as 300 x
    // 620.
    EXPECT_EQ(first_difference(decoded(decode_tiff_page(out, 1, false)), oriented(reference, orientation, true)), -1);
    // The view keeps its unturned size and reports the turn separately. Starting at -1 tells a
    // hint that was not stored from 0, which means no turn.
    int32_t hint = -1;
    EXPECT_EQ(first_difference(decoded(decode_tiff_page(out, 1, true, 0, nullptr, &hint)),
                               oriented(reference, orientation, false)), -1);
    EXPECT_EQ(hint, codrel::orientation_rotation(static_cast<uint16_t>(orientation)));
  }
}

// Model for doubling 1: each row is followed by its copy, so 30 rows become 60.
image doubled_rows(const image& a) {
  image r;
  for (const auto& row : a) {
    r.push_back(row);
    r.push_back(row);
  }
  return r;
}

// Model for doubling 2: each pixel is repeated beside itself, so a row 1 0 becomes 1 1 0 0.
image doubled_columns(const image& a) {
  image r;
  for (const auto& row : a) {
    std::vector<bool> d;
    for (bool b : row) {
      d.push_back(b);
      d.push_back(b);
    }
    r.push_back(d);
  }
  return r;
}

// Orientation 2 is a left-right mirror without a turn. The widths vary the unused bits that a
// mirrored packed row has to shift out: 37 leaves 3 in the last byte, 203 leaves 5 and 64 none.
// Mirroring before or after doubling gives the same picture, so the model does not depend on the
// decoder's order.
TEST(FaxPageDecode, DoublingAndMirroring) {
  temp_folder tmp;
  for (uint32_t width : {37u, 64u, 203u}) {
    SCOPED_TRACE(width);
    libtiff_options o;
    o.orientation = 2;
    const std::string path = tmp.file("m.tif");
    ASSERT_TRUE(write_libtiff_file(path, {make_test_page(width, 30, width)}, o));
    const image plain = expected_of(path);  // libtiff ignores Orientation
    const image m = mirrored(plain);
    EXPECT_EQ(first_difference(decoded(decode_tiff_page(path, 1, false)), m), -1);
    EXPECT_EQ(first_difference(decoded(decode_tiff_page(path, 1, false, 1)), doubled_rows(m)), -1);
    EXPECT_EQ(first_difference(decoded(decode_tiff_page(path, 1, false, 2)), doubled_columns(m)), -1);
    EXPECT_EQ(first_difference(decoded(decode_tiff_page(path, 1, true, 1)), doubled_rows(m)), -1);
    EXPECT_EQ(first_difference(decoded(decode_tiff_page(path, 1, true, 2)), doubled_columns(m)), -1);
  }
  // Both copies of a doubled mirrored row carry the same words.
  libtiff_options o;
  o.orientation = 2;
  const std::string path = tmp.file("d.tif");
  ASSERT_TRUE(write_libtiff_file(path, {make_test_page(77, 12, 5)}, o));
  codrel::unique_file f = codrel::open_image_file(path.c_str(), "rb");
  codrel::tiff_field_presence p;
  codrel::tiff_directory d;
  ASSERT_EQ(codrel::read_tiff_directory(f.get(), p, d, 1, 0), 0);
  codrel::fax_page_output out;
  // The DIB gets 24 rows for a 12-row page because providing the doubled height is the caller's
  // part.
  out.dib = CodrelMakeDib(77, 24, 1, 200, 200);
  out.doubling = 1;
  out.view_request = 1;
  ASSERT_EQ(codrel::assemble_fax_page(f.get(), d, out), 0);
  auto* base = static_cast<const uint8_t*>(GlobalLock(out.dib));
  const auto* table = reinterpret_cast<const int32_t*>(base + kViewTable);
  for (int y = 0; y < 24; y += 2) {
    // Table entries are byte offsets from the start of the block. The two copies lie one after the
    // other, so b - a is the length of the first record, and as many bytes at b have to match it.
    // Two rows sharing one record would fail the check that b is greater.
    const int32_t a = table[y], b = table[y + 1];
    ASSERT_GT(b, a);
    EXPECT_EQ(std::memcmp(base + a, base + b, static_cast<size_t>(b - a)), 0) << y;
  }
  GlobalUnlock(out.dib);
  GlobalFree(out.dib);
}

// A run of 70000 pixels does not fit a 16-bit word, so it has to be split in the view's run words.
// Row 0 is all white, row 1 all black, row 2 changes colour once, and row 3 has only pixels 32003
// and 32004 black, from the byte 0x18 at position 4000.
TEST(FaxPageDecode, SeventyThousandPixelRuns) {
  temp_folder tmp;
  bilevel_page page;
  page.width = 70000;
  page.height = 4;
  page.rows.assign(4, std::vector<uint8_t>(70000 / 8, 0));
  std::fill(page.rows[1].begin(), page.rows[1].end(), 0xFF);       // all black
  std::fill(page.rows[2].begin() + 100, page.rows[2].end(), 0xFF);  // white 800, black 69200
  page.rows[3][4000] = 0x18;
  for (uint16_t c : {uint16_t{COMPRESSION_CCITTFAX4}, uint16_t{COMPRESSION_CCITTFAX3}, uint16_t{COMPRESSION_CCITTRLE}}) {
    SCOPED_TRACE(c);
    libtiff_options o;
    o.compression = c;
    // The 2-D option is set for all three compressions but bears only on Group 3.
    o.group3_options = GROUP3OPT_2DENCODING;
    const std::string path = tmp.file("wide.tif");
    ASSERT_TRUE(write_libtiff_file(path, {page}, o));
    const image expected = expected_of(path);
    expect_both_forms(path, expected);
  }
  // The view's blank row and white row: 0x8000, 0x8000, 4464.
  libtiff_options o;
  // The loop left the MH version in wide.tif, so the page is written again with default options
  // before the view's words are read.
  const std::string path = tmp.file("wide.tif");
  ASSERT_TRUE(write_libtiff_file(path, {page}, o));
  codrel::unique_file f = codrel::open_image_file(path.c_str(), "rb");
  codrel::tiff_field_presence p;
  codrel::tiff_directory d;
  ASSERT_EQ(codrel::read_tiff_directory(f.get(), p, d, 1, 0), 0);
  codrel::fax_page_output out;
  out.dib = CodrelMakeDib(70000, 4, 1, 200, 200);
  out.view_request = 1;
  ASSERT_EQ(codrel::assemble_fax_page(f.get(), d, out), 0);
  auto* base = static_cast<const uint8_t*>(GlobalLock(out.dib));
  const auto* table = reinterpret_cast<const int32_t*>(base + kViewTable);
  uint16_t words[3];
  // Four table entries of 4 bytes come first, so this record starts 16 bytes after the table does.
  // Its pieces add up to the width: 32768 + 32768 + 4464 = 70000.
  std::memcpy(words, base + kViewTable + 16, 6);  // the blank row record
  EXPECT_EQ(words[0], 0x8000);
  EXPECT_EQ(words[1], 0x8000);
  EXPECT_EQ(words[2], 4464);
  // Row 0 is white, so its record ends in the same remainder whether the table points at the blank
  // record or at a separate one.
  std::memcpy(words, base + table[0], 6);
  EXPECT_EQ(words[2], 4464);
  std::memcpy(words, base + table[1], 6);  // all black: white 0, then 70000
  // Runs start with white, so a row that begins black opens with a white run of 0, and the 0x8000
  // after it is the first piece of the black run.
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[1], 0x8000);
  GlobalUnlock(out.dib);
  GlobalFree(out.dib);
}

// The raw bytes of strip 0 and the directory entries of a libtiff-written page.
std::vector<uint8_t> raw_strip(const std::string& path, uint32_t strip = 0) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  // TIFFReadRawStrip returns the strip still encoded, which lets the tests cut or alter the codes
  // themselves. The strip number must exist in the file.
  std::vector<uint8_t> v(static_cast<size_t>(TIFFRawStripSize(t, strip)));
  TIFFReadRawStrip(t, strip, v.data(), static_cast<tmsize_t>(v.size()));
  TIFFClose(t);
  return v;
}

// A page whose strips are the given data, written by hand.
std::vector<uint8_t> page_from_strips(uint32_t width, uint32_t height, uint32_t rows_per_strip, uint16_t compression,
                                      uint32_t g3_options, const std::vector<std::vector<uint8_t>>& strips) {
  std::vector<uint8_t> pixels;
  std::vector<uint32_t> offsets, counts;
  for (const auto& s : strips) {
    // The strip data starts right after the 8-byte file header, so two strips of 30 and 20 bytes
    // get the offsets 8 and 38.
    offsets.push_back(static_cast<uint32_t>(8 + pixels.size()));
    counts.push_back(static_cast<uint32_t>(s.size()));
    pixels.insert(pixels.end(), s.begin(), s.end());
  }
  // Tags are listed in ascending order, as TIFF requires, and 262 is 0, white is zero. Tags 273
  // and 279 get one value per strip, so the number of strips has to fit height and rows_per_strip.
  std::vector<tag_spec> e = {{256, 4, {width}},    {257, 4, {height}}, {259, 3, {compression}}, {262, 3, {0}},
                             {273, 4, offsets},    {278, 4, {rows_per_strip}}, {279, 4, counts},
                             {292, 4, {g3_options}}};
  return build_tiff(false, {e}, -1, nullptr, pixels);
}

// Missing data is tolerated in the strip that ends the page, where the lost rows turn white, but
// it fails the whole page when it occurs in an earlier strip.
TEST(FaxPageDecode, TruncatedDataSingleStripVersusFirstStrip) {
  temp_folder tmp;
  const bilevel_page page = make_test_page(400, 100, 9);
  libtiff_options o;
  const std::string src = tmp.file("src.tif");
  ASSERT_TRUE(write_libtiff_file(src, {page}, o));
  const image expected = expected_of(src);
  std::vector<uint8_t> data = raw_strip(src);
  // Only the codes are halved. The new directory still states 100 rows and gives the shortened
  // byte count, so the decoder runs out of codes in the middle of the page, not out of file.
  data.resize(data.size() / 2);
  const std::string cut = tmp.file("cut.tif");
  write_bytes(cut, page_from_strips(400, 100, 100, 4, 0, {data}));
  for (bool view : {false, true}) {
    SCOPED_TRACE(view);
    int16_t rc = -1;
    const image got = decoded(decode_tiff_page(cut, 1, view, 0, &rc));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(got.size(), 100u);
    // The rows before the end are intact, everything after the cut row is white.
    int intact = 0;
    while (intact < 100 && got[intact] == expected[intact]) ++intact;
    // The two bounds show that a useful part survived and that the cut took effect. The first row
    // that differs is left out of the white check below, since it may be partly drawn.
    EXPECT_GT(intact, 10);
    EXPECT_LT(intact, 100);
    for (int y = intact + 1; y < 100; ++y) EXPECT_EQ(std::count(got[y].begin(), got[y].end(), true), 0) << y;
  }
  // The same data split into strips with the first one truncated fails.
  libtiff_options strips = o;
  // 50 rows a strip split the page in two, so the halved first strip is followed by a whole one.
  strips.rows_per_strip = 50;
  const std::string two = tmp.file("two.tif");
  ASSERT_TRUE(write_libtiff_file(two, {page}, strips));
  std::vector<uint8_t> s0 = raw_strip(two, 0), s1 = raw_strip(two, 1);
  s0.resize(s0.size() / 2);
  write_bytes(cut, page_from_strips(400, 100, 50, 4, 0, {s0, s1}));
  for (bool view : {false, true}) {
    int16_t rc = 0;
    // The code starts at 0, so the nonzero check passes only if assemble_fax_page itself reported
    // a failure and not one of the earlier steps.
    EXPECT_EQ(decode_tiff_page(cut, 1, view, 0, &rc), nullptr);
    EXPECT_NE(rc, 0);
  }
  // A truncated last strip keeps the rows before it.
  s0 = raw_strip(two, 0);
  s1.resize(s1.size() / 3);
  write_bytes(cut, page_from_strips(400, 100, 50, 4, 0, {s0, s1}));
  const image got = decoded(decode_tiff_page(cut, 1, false));
  ASSERT_EQ(got.size(), 100u);
  // Only the rows of the undamaged first strip are compared; what the shortened second one still
  // yields is left open.
  for (int y = 0; y < 50; ++y) EXPECT_EQ(got[y], expected[y]) << y;
}

TEST(FaxPageDecode, CorruptCodeMidRowResynchronises) {
  temp_folder tmp;
  bilevel_page page = make_test_page(300, 40, 3);
  libtiff_options o;
  o.compression = COMPRESSION_CCITTFAX3;
  o.group3_options = GROUP3OPT_FILLBITS;
  const std::string src = tmp.file("g3.tif");
  ASSERT_TRUE(write_libtiff_file(src, {page}, o));
  const image expected = expected_of(src);
  std::vector<uint8_t> data = raw_strip(src);
  // With fill bits every row's EOL ends on a byte boundary: find row 20's start.
  std::vector<size_t> row_starts;
  // (Eleven zeros then a one occur in the data only as an EOL.)
  for (size_t i = 1; i < data.size(); ++i)
    if (data[i] == 0x01 && (data[i - 1] & 0x0F) == 0) row_starts.push_back(i + 1);
  // The test in the loop spells out the EOL: four zero bits, then 0x01 with seven more zeros and
  // the one. An EOL comes before each row, so row_starts[n] is the first data byte of row n.
  ASSERT_GE(row_starts.size(), 40u);
  // Picks the middle of row 20: if it started at byte 500 and row 21 at 540, bytes 519 and 520
  // would be overwritten. The length does not change, so the later EOLs keep their places.
  const size_t at = row_starts[20] + (row_starts[21] - row_starts[20]) / 2 - 1;
  data[at] = 0x00;  // zeros mid-row: no valid code
  data[at + 1] = 0x08;
  const std::string bad = tmp.file("bad.tif");
  write_bytes(bad, page_from_strips(300, 40, 40, 3, GROUP3OPT_FILLBITS, {data}));
  for (bool view : {false, true}) {
    SCOPED_TRACE(view);
    const image got = decoded(decode_tiff_page(bad, 1, view));
    ASSERT_EQ(got.size(), 40u);
    for (int y = 0; y < 20; ++y) EXPECT_EQ(got[y], expected[y]) << y;
    // If row 20 still matched, the overwritten bytes would have had no effect and the rest would
    // prove nothing.
    EXPECT_NE(got[20], expected[20]);
    // Right of the error the row is white.
    const auto last_black = std::find(got[20].rbegin(), got[20].rend(), true);
    const size_t end_black = got[20].rend() - last_black;
    for (size_t x = end_black; x < 300; ++x) EXPECT_FALSE(got[20][x]);
    // The next rows decode normally once an EOL is found again.
    int ok_from = 21;
    while (ok_from < 40 && got[ok_from] != expected[ok_from]) ++ok_from;
    // Up to three rows after the damaged one may be wrong before decoding is in step again. From
    // there on rows are compared by number, so a lost row must not shift the rest of the page.
    EXPECT_LE(ok_from, 24);
    for (int y = ok_from; y < 40; ++y) EXPECT_EQ(got[y], expected[y]) << y;
  }
}

TEST(FaxDecoder, RowCompletionAndBitFill) {
  // The 0xAA background shows both that white runs clear bits and that bits outside the width are
  // left alone.
  uint8_t row[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // Runs alternate starting with white, and the second pointer marks their end. 3 + 5 + 2 leaves
  // 10 of the 20 pixels, so the run of 100 is cut to 10.
  const codrel::fax_run runs[] = {3, 5, 2, 100};
  codrel::fill_runs(row, runs, runs + 4, 20);
  // 000 11111 00 then black to the width (20), bits past the width kept.
  EXPECT_EQ(row[0], 0x1F);
  EXPECT_EQ(row[1], 0x3F);
  EXPECT_EQ(row[2], 0xFA);
  EXPECT_EQ(row[3], 0xAA);
  uint8_t rev[3] = {0x01, 0x80, 0xF0};
  // Bits are reversed within each byte, while the order of the bytes stays.
  codrel::reverse_bits(rev, 3);
  EXPECT_EQ(rev[0], 0x80);
  EXPECT_EQ(rev[1], 0x01);
  EXPECT_EQ(rev[2], 0x0F);
  // The generated tables: every code found at its index.
  const codrel::fax_code* white = codrel::fax_white_table();
  EXPECT_EQ(white[0b1110].state, codrel::fax_white_term);  // "0111" read first bit first
  EXPECT_EQ(white[0b1110].param, 2);
  EXPECT_EQ(white[0b1110].bits, 4);
  // No run code consists of zeros alone, so this index leads to the EOL state.
  EXPECT_EQ(white[0].state, codrel::fax_eol);
  // The code 11 reads the same in both directions, so its index needs no reversal.
  EXPECT_EQ(codrel::fax_black_table()[0b11].param, 2);
  EXPECT_EQ(codrel::fax_mode_table()[1].state, codrel::fax_v0);
  EXPECT_EQ(codrel::fax_mode_table()[0].state, codrel::fax_eol);
}

// Group 4 data of an ImageMagick page, bit-reversed by the caller.
TEST(CodrelDecompDsData, ImageMagickGroup4Data) {
  temp_folder tmp;
  // 1728 fills whole bytes, while 2550 and 13 end inside one.
  for (int width : {2550, 1728, 13}) {
    SCOPED_TRACE(width);
    const std::string g4 = tmp.file("g4.tif");
    if (width == 2550) {
      ASSERT_TRUE(run("convert -size 2550x120 xc:white -font DejaVu-Sans -pointsize 30 -fill black "
                      "-annotate +5+50 \"Bare Group 4 buffer 2550\" -monochrome -compress Group4 " + g4));
    } else {
      ASSERT_TRUE(write_libtiff_file(g4, {make_test_page(static_cast<uint32_t>(width), 120, 4)}, libtiff_options{}));
    }
    const image expected = expected_of(g4);
    // Only strip 0 is read, so the whole page has to lie in a single strip.
    std::vector<uint8_t> data = raw_strip(g4);
    std::vector<uint8_t> reversed = data;
    codrel::reverse_bits(reversed.data(), reversed.size());
    // The call reverses the buffer in place, so the memory must be writable, and a second call on
    // the same buffer would see the other bit order.
    std::vector<uint8_t> buffer = reversed;
    HGLOBAL dib = CodrelDecompDsData(buffer.data(), static_cast<int32_t>(buffer.size()), width, 120, 300);
    ASSERT_NE(dib, nullptr);
    DibInfoRecord info;
    ASSERT_EQ(CodrelDibInfo(dib, &info), 0);
    EXPECT_EQ(info.DPIX, 300);
    // The helper frees the DIB, so its info has to be read before this.
    EXPECT_EQ(first_difference(decoded(dib), expected), -1);
    EXPECT_EQ(buffer, data);  // the caller's buffer is left bit-reversed
  }
  // Data that ends before the last row gives null; so do bad sizes.
  std::vector<uint8_t> few = {0xFF, 0xFF};
  // Unlike the last strip of a TIFF page, a bare buffer that ends early gives no DIB at all.
  EXPECT_EQ(CodrelDecompDsData(few.data(), 0, 100, 100, 200), nullptr);
  uint8_t one = 0x80;  // V0 codes only: a few white rows, then the data ends
  EXPECT_EQ(CodrelDecompDsData(&one, 1, 100, 100, 200), nullptr);
  EXPECT_EQ(CodrelDecompDsData(few.data(), 2, 0, 100, 200), nullptr);
}

}  // namespace
