// Rastora's file, transform and composition members as a script client uses
// them (late-bound, by name), on files that ImageMagick and libtiff's tools
// make and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "codec/codrel.h"
#include "com/runtime.h"
#include "machine/profile.h"
#include "machine/testing.h"
#include "rastora/rastora.h"
#include "rastora_test_support.h"
#include "tvxtest/write_targets.h"
#include "win32/bitmap.h"
#include "win32/clipboard.h"
#include "win32/globalmem.h"

namespace fs = std::filesystem;

namespace {

using namespace rastora_test;

// Runs a shell command and returns its standard output without trailing newlines and spaces. Error
// output is dropped and the exit status ignored, so a command that fails shows up as text that
// does not match the expectation. If the pipe cannot be opened the result is empty.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The grey level (the green byte of the colour) of every pixel of a DIB, top row first.
std::vector<uint8_t> grey_of(HGLOBAL dib, int32_t* width = nullptr, int32_t* height = nullptr) {
  DibInfoRecord info{};
  EXPECT_EQ(CodrelDibInfo(dib, &info), 0);
  const auto* p = static_cast<const uint8_t*>(GlobalLock(dib));
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < info.Height; ++y) {
    // DIB rows are stored bottom row first, so row y from the top is stored row Height - 1 - y: in
    // a 20-row image, y = 0 reads stored row 19. The product is taken in 64 bits.
    const uint8_t* r = p + info.BitsOffset + int64_t(info.Height - 1 - y) * info.BytesPerRow;
    for (int32_t x = 0; x < info.Width; ++x) {
      uint32_t v;
      switch (info.BitsPerPixel) {
        // The leftmost pixel is the highest bit of its byte. For x = 10 this reads byte 1 and
        // shifts by 7 - 2 = 5.
        case 1: v = (r[x / 8] >> (7 - x % 8)) & 1; break;
        // Two pixels share a byte, the even x in the high half and the odd x in the low half.
        case 4: v = (x & 1) ? r[x / 2] & 15 : r[x / 2] >> 4; break;
        case 8: v = r[x]; break;
        // At 24 bits the bytes are blue, green, red, so the green one is at offset 1. There is no
        // colour table, and the continue moves on to the next x past the table lookup below.
        default: out.push_back(r[3 * x + 1]); continue;
      }
      // v is an index into the colour table, which starts after the 40-byte header with four bytes
      // per entry; byte 1 of an entry is green. Going through the table makes images of different
      // depths comparable, whichever index stands for black.
      out.push_back(p[40 + 4 * v + 1]);
    }
  }
  GlobalUnlock(dib);
  if (width) *width = info.Width;
  if (height) *height = info.Height;
  return out;
}

// The mean absolute difference of two equally long pixel lists (lossy codings).
double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  // Lists of different length, and empty ones, give a value far above the callers' limit of 12.
  // Two empty lists pass the size check above, so without this a decoding that produced nothing
  // would be divided by zero instead of failing the comparison.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

// Gives each test its own initialised object and a C:\work folder, and checks afterwards that no
// memory block and no temporary file stayed behind. The helpers drive the object by member name
// and let ImageMagick act as the independent reader of what it writes.
class RastoraMembers : public RastoraHolder {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // The clipboard outlives a single test, so it is emptied before and after each one.
    clipboard::reset();
    // A fatal assertion inside make_object returns from that function alone; the wrapper carries
    // the failure up, so that set-up stops here too.
    ASSERT_NO_FATAL_FAILURE(make_object());
    ASSERT_TRUE(call("InitializeComponent", {})) << extra();
    fs::create_directories(machine_.Host("C:\\work"));
  }
  void TearDown() override {
    release_object();
    CoUninitialize();
    // A block handed to the clipboard belongs to it, so the clipboard must be emptied, and the
    // object released, before the live handles are counted; otherwise a region copied by a test
    // would be counted as a leak.
    clipboard::reset();
    EXPECT_EQ(globalmem::live_handles(), handles_) << "a DIB was leaked";
    // No temporary file is left behind.
    const fs::path temp = machine_.Host("C:\\Users");
    // rfind with position 0 is a prefix test: it returns 0 just for names that begin with "qx_".
    // Folders that cannot be read are skipped instead of ending the walk with an exception.
    for (auto it = fs::recursive_directory_iterator(temp, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it)
      EXPECT_NE(it->path().filename().string().rfind("qx_", 0), 0u) << it->path();
  }

  // Page 2 of three pages written by ImageMagick: 50 x 20, 8-bit grey at 200
  // dpi, black top left, a grey block, white elsewhere.
  void make_three_pages(const std::string& win) {
    // The rectangle corners are inclusive, so page 2 has black in columns 0 to 9 and rows 0 to 4,
    // a 10 x 5 block, and grey in columns 20 to 29 and rows 10 to 14. The expected pixels of the
    // transforms below are worked out from this layout. The three pages differ in size, so a wrong
    // page is noticed by its width and height alone.
    make(win, "-units PixelsPerInch -density 200 -depth 8 -type Grayscale -compress lzw "
              "\\( -size 40x30 gradient:white-black \\) "
              "\\( -size 50x20 xc:white -fill black -draw 'rectangle 0,0 9,4' -fill gray50 -draw 'rectangle 20,10 29,14' \\) "
              "\\( -size 60x10 xc:gray80 \\)");
  }
  // Grey levels of a page as ImageMagick decodes it.
  std::vector<uint8_t> decoded(const std::string& win, int page = 0) {
    // ImageMagick counts pages from 0 while the component counts from 1: decoded(file, 1) is what
    // opening page 2 must show. The raw output has no header, one byte per pixel and the top row
    // first, the same layout that grey_of returns.
    const std::string raw = host("C:\\work\\decoded.raw");
    EXPECT_EQ(run("convert '" + host(win) + "[" + std::to_string(page) + "]' -colorspace gray -depth 8 gray:'" + raw + "'"),
              0);
    auto bytes = file_bytes(raw);
    // Removed so that a later conversion that fails cannot pass off these bytes as its own.
    fs::remove(raw);
    return bytes;
  }
  std::string identify(const std::string& win, const std::string& format) {
    // The single quotes keep the shell from acting on the | and % characters of a format.
    return output_of("identify -format '" + format + "' '" + host(win) + "'");
  }

  // Reads a property late-bound. Callers take lVal or fltVal straight from the result, so they
  // must know the property's type; the values read this way are numbers and need no clearing.
  VARIANT get(const char* name) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(com::invoke_by_name(r_.get(), name, DISPATCH_PROPERTYGET, {}, &r), S_OK) << name;
    return r;
  }
  // The property accepts values outside 1 to 3 without complaint. The members that convert lengths
  // refuse them later, which the table of refusals depends on when it sets 0, 4, 7 or 9.
  void set_measurement(int32_t system) {
    ASSERT_EQ(com::invoke_by_name(r_.get(), "MeasurementSystem", DISPATCH_PROPERTYPUT, {L(system)}, nullptr), S_OK);
  }
  // The handle still belongs to the object: callers read through it and must not free it. After a
  // transform it has to be fetched again, because the object may then hold another block.
  HGLOBAL held() { return handle_of(get("DIBHandle").lVal); }
  std::pair<float, float> size_in_pixels() {
    // Switches the object to pixels and leaves it so. A test that needs inches or millimetres has
    // to set them again after calling this.
    set_measurement(3);
    return {get("Width").fltVal, get("Height").fltVal};
  }
};

TEST_F(RastoraMembers, OpensAPageByNumberAndByOffset) {
  const std::string file = "C:\\work\\three.tif";
  make_three_pages(file);
  const std::vector<uint8_t> page2 = decoded(file, 1);
  // 50 x 20 pixels at one byte each; this catches a wrong page before it is used as the reference.
  ASSERT_EQ(page2.size(), 1000u);

  ASSERT_TRUE(call("OpenImageFromFile", {S(file), L(2)})) << extra();
  EXPECT_EQ(size_in_pixels(), std::make_pair(50.0f, 20.0f));
  EXPECT_EQ(get("DPIX").lVal, 200);
  // The depth codes are those of ChangeColorDepth, not bit counts: 4 stands for 8 bits per pixel,
  // 2 for 1 bit and 6 for 24 bits.
  EXPECT_EQ(get("ImageColor").lVal, 4);
  EXPECT_EQ(grey_of(held()), page2);
  ASSERT_TRUE(call("CloseImage", {}));

  int32_t* offsets = nullptr;
  // The codec library returns the page count and allocates the list of directory offsets, which
  // the caller frees. The list counts from 0, so the second page is offsets[1], copied out before
  // the list goes.
  ASSERT_EQ(CodrelGetNumPages(host(file).c_str(), &offsets), 3);
  const int32_t second = offsets[1];
  std::free(offsets);
  ASSERT_TRUE(call("OpenImageFromFileEx", {S(file), L(second)})) << extra();
  EXPECT_EQ(grey_of(held()), page2);
  ASSERT_TRUE(call("CloseImage", {}));
  // Offset 0 is accepted as the first page, recognised by its size of 40 x 30, although no
  // directory of a TIFF file can start there.
  ASSERT_TRUE(call("OpenImageFromFileEx", {S(file), L(0)})) << extra();
  EXPECT_EQ(size_in_pixels(), std::make_pair(40.0f, 30.0f));
  ASSERT_TRUE(call("CloseImage", {}));

  // A non-TIFF file counts one page and cannot be addressed by offset.
  make("C:\\work\\one.jpg", "-size 16x8 xc:gray40");
  ASSERT_TRUE(call("OpenImageFromFile", {S("C:\\work\\one.jpg"), L(1)})) << extra();
  ASSERT_TRUE(call("CloseImage", {}));
}

TEST_F(RastoraMembers, SavesInEveryWritableFormat) {
  const std::string file = "C:\\work\\three.tif";
  make_three_pages(file);
  ASSERT_TRUE(call("OpenImageFromFile", {S(file), L(2)})) << extra();
  // Both the grey levels and the raw block are taken before the first save: the levels are what
  // the files must show, the block proves that saving leaves the held image alone.
  const std::vector<uint8_t> pixels = grey_of(held());
  const std::vector<uint8_t> before = block_bytes(held());
  struct Row {
    int32_t format, compression;
    const char* name;
    const char* identified;  // identify's "%w %h %z %C"
    bool lossless;
  };
  // An empty `identified` leaves the identify line unchecked; the rows with format or compression
  // 0 leave the choice of coding to the component, so they are held to the tolerance for lossy
  // coding. For format 2 the second number is the JPEG quality, with 0 giving 75, which the %Q
  // checks further down confirm.
  const std::vector<Row> rows = {
      {1, 2, "none.tif", "50 20 8 None", true},
      {1, 9, "lzw.tif", "50 20 8 LZW", true},
      {1, 10, "jpeg_grey.tif", "50 20 8 JPEG", false},
      {1, 7, "ojpeg.tif", "", false},
      {1, 0, "auto.tif", "", false},
      {0, 0, "default.tif", "", false},
      {2, 40, "q40.jpg", "50 20 8 JPEG", false},
      {2, 0, "q75.jpg", "50 20 8 JPEG", false},
      {3, 0, "image.bmp", "50 20 8 None", true},
      {7, 0, "image.jp2", "50 20 8 JPEG2000", false},
  };
  // The saves come first and the reading afterwards, so that one ImageMagick process can read the
  // whole batch.
  for (const Row& row : rows) {
    const std::string target = std::string("C:\\work\\") + row.name;
    ASSERT_TRUE(call("SaveImage", {S(target), L(row.format), L(row.compression)})) << row.name << ": " << extra();
  }
  // What ImageMagick reads of every file saved, in one run of it: the file's
  // identify line ("%w %h %z %C" as read) and its grey levels, as identify()
  // and decoded() give them one run each; and libtiff's reading of every
  // TIFF, its exit status each, in one shell.
  auto text_of = [](const std::string& file) {
    const std::vector<uint8_t> bytes = file_bytes(file);
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string statuses = host("C:\\work\\tiffinfo.txt");
  // -respect-parentheses keeps the settings made inside one group, such as the colour space, from
  // reaching the next. The shell text starts with the harmless command "true" so that every
  // addition can begin with a semicolon.
  std::string magick = "convert -respect-parentheses", tiffs = "true";
  for (const Row& row : rows) {
    const std::string file = host(std::string("C:\\work\\") + row.name);
    // Leaves out just the row with compression 7, which has no expected identify line. ImageMagick
    // is not asked to read that file; tiffinfo alone judges it. The +delete at the end of a group
    // drops its image before the next group begins.
    if (*row.identified || row.compression != 7)
      magick += " \\( '" + file + "[0]' -format '%w %h %z %C' -write info:'" + file + ".id'" +
                " -colorspace gray -depth 8 -write gray:'" + file + ".raw' +delete \\)";
    // $? must be echoed directly after tiffinfo, because the next command overwrites it. The file
    // name goes on the same line, so each status can be found again by name.
    if (std::string(row.name).find(".tif") != std::string::npos)
      tiffs += "; tiffinfo '" + file + "' >/dev/null 2>&1; echo \"" + row.name + " $?\" >> '" + statuses + "'";
  }
  // Every group has deleted its own image, so convert still needs an image and an output to
  // finish: a white one that null: throws away.
  ASSERT_EQ(run(magick + " xc:white null:"), 0);
  ASSERT_EQ(run(tiffs + "; true"), 0);  // run()'s own redirection lands on the last command
  // The newline in front lets the first line be matched like the others, as "\nnone.tif 0\n".
  // Searching with both newlines also keeps jpeg.tif, for example, from being found inside
  // ojpeg.tif.
  const std::string status_lines = "\n" + text_of(statuses);
  for (const Row& row : rows) {
    const std::string file = host(std::string("C:\\work\\") + row.name);
    if (*row.identified) {
      EXPECT_EQ(text_of(file + ".id"), row.identified) << row.name;
    }
    if (std::string(row.name).find(".tif") != std::string::npos) {
      EXPECT_NE(status_lines.find("\n" + std::string(row.name) + " 0\n"), std::string::npos)
          << row.name << ": tiffinfo failed: " << status_lines;
    }
    // Lossless files must give back exactly the held levels. The lossy ones may differ by less
    // than 12 levels on average, and the row with compression 7 has no raw file to compare.
    if (row.lossless) {
      EXPECT_EQ(file_bytes(file + ".raw"), pixels) << row.name;
    } else if (row.compression != 7) {
      EXPECT_LT(mean_difference(file_bytes(file + ".raw"), pixels), 12.0) << row.name;
    }
    fs::remove(file + ".id");
    // Removing a file that does not exist is no error, so the row that was left out needs no
    // special case.
    fs::remove(file + ".raw");
  }
  fs::remove(statuses);
  EXPECT_EQ(identify("C:\\work\\q40.jpg", "%Q"), "40");
  EXPECT_EQ(identify("C:\\work\\q75.jpg", "%Q"), "75");
  EXPECT_NE(output_of("tiffinfo '" + host("C:\\work\\ojpeg.tif") + "'").find("Compression Scheme"), std::string::npos);
  EXPECT_EQ(block_bytes(held()), before) << "saving changes nothing held";

  // Group 4 needs a bilevel image: refused at 8 bits, written at 1 bit.
  EXPECT_FALSE(call("SaveImage", {S("C:\\work\\g4.tif"), L(1), L(6)}));
  EXPECT_EQ(number(), 5615);
  // This replaces the held image by a 1-bit one. From here on results are compared with
  // grey_of(held()) and no longer with `pixels`, which describes the 8-bit page.
  ASSERT_TRUE(call("ChangeColorDepth", {L(2)})) << extra();
  ASSERT_TRUE(call("SaveImage", {S("C:\\work\\g4.tif"), L(1), L(6)})) << extra();
  EXPECT_EQ(identify("C:\\work\\g4.tif", "%w %h %z %C"), "50 20 1 Group4");
  EXPECT_EQ(decoded("C:\\work\\g4.tif"), grey_of(held()));

  // The colour JPEG compressions need 24 bits.
  ASSERT_TRUE(call("ChangeColorDepth", {L(6)})) << extra();
  // At this point the held image has 24 bits but still the black and white content of the 1-bit
  // step, because converting up does not bring the greys back. The files are therefore measured
  // against the held image.
  for (int32_t compression : {11, 12}) {
    const std::string target = "C:\\work\\colour" + std::to_string(compression) + ".tif";
    ASSERT_TRUE(call("SaveImage", {S(target), L(1), L(compression)})) << extra();
    EXPECT_EQ(identify(target, "%w %h %C"), "50 20 JPEG");
    EXPECT_EQ(run("tiffinfo '" + host(target) + "'"), 0);
    EXPECT_LT(mean_difference(decoded(target), grey_of(held())), 12.0);
  }

  // Under the UTF-8 code page a long name of characters that take three bytes each is saved
  // under that very name; a name the code page cannot take whole is never replaced by a
  // text of the layer's own.
  machine::UpdateProfile([](machine::Profile& p) { p.ansi_code_page = 65001; });
  // The 21 characters of the name take 63 bytes in UTF-8; with the folder and the extension the
  // path is 33 UTF-16 units but 75 bytes. A buffer sized by the number of units would cut it
  // short.
  const std::u16string long_name = u"C:\\work\\第三四半期営業報告書の原本スキャン画像です.tif";
  ASSERT_TRUE(call("SaveImage", {component_test::W(long_name), L(1), L(9)})) << extra();
  EXPECT_TRUE(std::filesystem::exists(machine_.root() / "drive_c" / "work" /
                                      "第三四半期営業報告書の原本スキャン画像です.tif"));
  // A lone surrogate has no UTF-8 form. The result of the call is deliberately not checked, as
  // saving may succeed or fail; what counts is that the folder then has no file whose name
  // contains "FAILED".
  call("SaveImage", {component_test::W(u"C:\\work\\lone\xD800.tif"), L(1), L(9)});
  for (const auto& entry : std::filesystem::directory_iterator(machine_.root() / "drive_c" / "work"))
    EXPECT_EQ(entry.path().filename().string().find("FAILED"), std::string::npos) << entry.path();
}

TEST_F(RastoraMembers, AppendsAndReplacesPages) {
  const std::string file = "C:\\work\\three.tif";
  make_three_pages(file);
  const std::vector<uint8_t> page1 = decoded(file, 0), page3 = decoded(file, 2);
  ASSERT_TRUE(call("OpenImageFromFile", {S(file), L(2)})) << extra();
  // The target is the very file the held page came from. The held image is independent of it, so
  // the page can be written back to the end, as page 4, without closing the image first.
  ASSERT_TRUE(call("AppendImageToTIFFFile", {S(file), L(9)})) << extra();
  EXPECT_EQ(identify(file, "%w %h|"), "40 30|50 20|60 10|50 20|");
  EXPECT_EQ(decoded(file, 3), grey_of(held()));
  // Appending to a file that does not exist creates it with this single page.
  ASSERT_TRUE(call("AppendImageToTIFFFile", {S("C:\\work\\new.tif"), L(0)})) << extra();
  EXPECT_EQ(identify("C:\\work\\new.tif", "%w %h|"), "50 20|");

  // The quarter turn changes 50 x 20 into 20 x 50, so the size alone tells the replaced page from
  // the old one.
  ASSERT_TRUE(call("RotateImage", {L(2)})) << extra();
  ASSERT_TRUE(call("ReplaceImageInTIFFFile", {S(file), L(2)})) << extra();
  // Page 2 changes in its place: the pages around it keep their order, and the page appended
  // earlier is still last. The checks below compare the pixels of pages 1 and 3 as well, since
  // replacing one page must not disturb its neighbours.
  EXPECT_EQ(identify(file, "%w %h|"), "40 30|20 50|60 10|50 20|");
  EXPECT_EQ(run("tiffinfo '" + host(file) + "'"), 0);
  EXPECT_EQ(decoded(file, 0), page1);
  EXPECT_LT(mean_difference(decoded(file, 1), grey_of(held())), 12.0);  // written by depth: JPEG at 8 bits
  EXPECT_EQ(decoded(file, 2), page3);
  ASSERT_TRUE(call("ReplaceImageInTIFFFile", {S("C:\\work\\new.tif"), L(1)})) << extra();
  EXPECT_EQ(identify("C:\\work\\new.tif", "%w %h|"), "20 50|");
}

// Every member that writes a file leaves a read-only one (the READONLY attribute, mode 0444)
// byte for byte and fails, at a Windows path and at a host path, whoever the process is; and
// a host name beyond ASCII under code page 1252 writes the file its text spells or fails.
TEST_F(RastoraMembers, OutputsKeepAReadOnlyFileAndSpellHostNames) {
  const std::string three = "C:\\work\\three.tif";
  make_three_pages(three);
  ASSERT_TRUE(call("OpenImageFromFile", {S(three), L(2)})) << extra();
  // Lies beside the emulated machine's root and not under one of its drives, so the component
  // receives these names as host paths that begin with a slash.
  const fs::path host_folder = machine_.root().parent_path() / "host-out";
  fs::create_directories(host_folder);
  struct Row {
    const char* what;
    std::function<bool(const std::string&)> act;
  };
  // One row per way of writing a file, each tried on the same prepared target. The Windows name
  // and the host name go through different path handling, so both are run for every row.
  const std::vector<Row> rows = {
      {"SaveImage TIFF", [&](const std::string& n) { return call("SaveImage", {S(n), L(1), L(9)}); }},
      {"SaveImage JPEG", [&](const std::string& n) { return call("SaveImage", {S(n), L(2), L(0)}); }},
      {"SaveImage BMP", [&](const std::string& n) { return call("SaveImage", {S(n), L(3), L(0)}); }},
      {"AppendImageToTIFFFile", [&](const std::string& n) { return call("AppendImageToTIFFFile", {S(n), L(9)}); }},
      {"ReplaceImageInTIFFFile", [&](const std::string& n) { return call("ReplaceImageInTIFFFile", {S(n), L(1)}); }},
  };
  for (const Row& row : rows)
    for (const std::string& name : {std::string("C:\\work\\kept.tif"), (host_folder / "kept.tif").string()}) {
      SCOPED_TRACE(std::string(row.what) + " " + name);
      const fs::path at = name[0] == '/' ? fs::path(name) : machine_.Host(name);
      // copy_file throws when its target exists, so the copy from the previous row has to go
      // first.
      fs::remove(at);
      // The target is a complete TIFF file, so appending and replacing page 1 have nothing to
      // object to in its content, and the refusal can be put down to the file mode.
      fs::copy_file(host(three), at);
      fs::permissions(at, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      const std::string before = tvxtest::ReadAll(at);
      EXPECT_FALSE(row.act(name));
      EXPECT_EQ(tvxtest::ReadAll(at), before);
      EXPECT_EQ(tvxtest::ModeOf(at), 0444u);
      // Gives back write permission, so that the copy is an ordinary file again for the next row.
      fs::permissions(at, fs::perms::owner_write, fs::perm_options::add);
    }
  // Code page 1252: "café" is written as the host spells it; a name of characters the code
  // page has not (each given as "?") fails and writes nothing.
  machine::UpdateProfile([](machine::Profile& p) { p.ansi_code_page = 1252; });
  // The character é is the single byte E9 in code page 1252 but the two bytes C3 A9 in the host's
  // UTF-8 name. The check below looks for the second spelling.
  ASSERT_TRUE(call("SaveImage", {component_test::W(u"" + com::widen((host_folder).string()) + u"/caf\u00e9.tif"), L(1), L(9)}))
      << extra();
  EXPECT_TRUE(fs::exists(host_folder / "caf\xc3\xa9.tif"));
  EXPECT_FALSE(call("SaveImage", {component_test::W(com::widen(host_folder.string()) + u"/\u5831\u544a.tif"), L(1), L(9)}));
  EXPECT_FALSE(call("SaveImage", {component_test::W(com::widen(host_folder.string()) + u"/\u66f8\u985e.tif"), L(1), L(9)}));
  EXPECT_FALSE(fs::exists(host_folder / "??.tif"));
  ASSERT_TRUE(call("CloseImage", {}));
  // Opening by the same text shows that reading and writing spell the name alike. The image has to
  // be closed before, because opening is refused with 5613 while one is held.
  ASSERT_TRUE(call("OpenImageFromFile", {component_test::W(com::widen(host_folder.string()) + u"/caf\u00e9.tif"), L(1)}))
      << extra();
}

TEST_F(RastoraMembers, TransformsInEachUnit) {
  const std::string file = "C:\\work\\three.tif";
  make_three_pages(file);
  auto open = [&] {
    // The assertion ends this lambda only, not the test that called it.
    ASSERT_TRUE(call("OpenImageFromFile", {S(file), L(2)})) << extra();
  };
  auto pixel = [&](int x, int y) {
    int32_t w = 0;
    const auto g = grey_of(held(), &w);
    return g[size_t(y) * size_t(w) + size_t(x)];
  };
  // `width` and `height` are the expected size in pixels, whatever unit the step itself used.
  struct Step {
    const char* what;
    std::function<bool()> act;
    float width, height;
    int black_x, black_y;  // a pixel that must be black afterwards
    int white_x, white_y;
  };
  // The black corner pixel (0, 0) of the 50 x 20 page goes to (19, 0) at 90 degrees, (49, 19) at
  // 180 and (0, 49) at 270. At 200 dpi, 0.025 inch is 5 pixels and 1.27 mm is 10. The crop in
  // inches starts at column 5, so black remains in columns 0 to 4. The margins run left, right,
  // top, bottom: 50 + 1 + 2 = 53 wide and 20 + 3 + 4 = 27 high, with the corner moved to (1, 3).
  const std::vector<Step> steps = {
      {"rotate 90", [&] { return call("RotateImage", {L(2)}); }, 20, 50, 19, 0, 0, 0},
      {"rotate 180", [&] { return call("RotateImage", {L(3)}); }, 50, 20, 49, 19, 0, 0},
      {"rotate 270", [&] { return call("RotateImage", {L(4)}); }, 20, 50, 0, 49, 19, 0},
      {"flip", [&] { return call("FlipImage", {}); }, 50, 20, 0, 19, 0, 0},
      {"crop in pixels", [&] { set_measurement(3); return call("CropImage", {F(0), F(0), F(10), F(5)}); }, 10, 5, 9, 4, -1, -1},
      {"crop in inches", [&] { set_measurement(1); return call("CropImage", {F(0.025f), F(0), F(0.05f), F(0.025f)}); }, 10, 5, 4, 4, 5, 0},
      {"crop in millimetres", [&] { set_measurement(2); return call("CropImage", {F(0), F(0), F(1.27f), F(0.635f)}); }, 10, 5, 9, 4, -1, -1},
      {"scale", [&] { return call("ScaleImage", {F(2)}); }, 100, 40, 19, 9, 20, 10},
      {"margins", [&] { set_measurement(3); return call("AddWhiteSpace", {F(1), F(2), F(3), F(4)}); }, 53, 27, 1, 3, 0, 0},
      {"one bit and inverted",
       [&] { return call("ChangeColorDepth", {L(2)}) && call("InvertImage", {}); }, 50, 20, 49, 19, 0, 0},
  };
  for (const Step& step : steps) {
    open();
    ASSERT_TRUE(step.act()) << step.what << ": " << extra();
    EXPECT_EQ(size_in_pixels(), std::make_pair(step.width, step.height)) << step.what;
    EXPECT_EQ(get("DPIX").lVal, 200) << step.what;
    EXPECT_EQ(get("DPIY").lVal, 200) << step.what;
    EXPECT_EQ(pixel(step.black_x, step.black_y), 0) << step.what;
    // A negative white_x means there is nothing white to look for: those crops keep exactly the 10
    // x 5 black block.
    if (step.white_x >= 0) {
      EXPECT_EQ(pixel(step.white_x, step.white_y), 255) << step.what;
    }
    ASSERT_TRUE(call("CloseImage", {}));
  }
  // The same depth still makes a new DIB.
  open();
  const int32_t first = get("DIBHandle").lVal;
  const auto same = grey_of(held());
  ASSERT_TRUE(call("ChangeColorDepth", {L(4)}));
  // Even a conversion to the depth the image already has replaces the block. A client must
  // therefore read DIBHandle again after any ChangeColorDepth and not keep the earlier value.
  EXPECT_NE(get("DIBHandle").lVal, first);
  EXPECT_EQ(grey_of(held()), same);
  ASSERT_TRUE(call("CloseImage", {}));
  // Inverting twice gives the first bits back.
  open();
  ASSERT_TRUE(call("ChangeColorDepth", {L(2)}));
  const auto once = grey_of(held());
  ASSERT_TRUE(call("InvertImage", {}));
  ASSERT_TRUE(call("InvertImage", {}));
  // Compared with the 1-bit image and not with the page as opened, because the reduction to one
  // bit has already lost the greys.
  EXPECT_EQ(grey_of(held()), once);
  EXPECT_EQ(get("DPIY").lVal, 200);
  ASSERT_TRUE(call("CloseImage", {}));

  // Blank images in inches and millimetres; 0.999 inch at 300 dpi is 299 pixels.
  set_measurement(1);
  // 8.5 x 300 = 2550 and 11 x 300 = 3300. The new image starts white, as the first pixel shows.
  ASSERT_TRUE(call("CreateBlankImage", {F(8.5f), F(11), L(2), L(300), L(300)})) << extra();
  EXPECT_EQ(size_in_pixels(), std::make_pair(2550.0f, 3300.0f));
  EXPECT_EQ(grey_of(held())[0], 255);
  ASSERT_TRUE(call("CloseImage", {}));
  set_measurement(2);
  // 25.4 mm is one inch, so 300 pixels across; 2.54 mm is a tenth of an inch, so 20 pixels down at
  // 200 dpi. Different resolutions show that each direction uses its own.
  ASSERT_TRUE(call("CreateBlankImage", {F(25.4f), F(2.54f), L(6), L(300), L(200)})) << extra();
  EXPECT_EQ(size_in_pixels(), std::make_pair(300.0f, 20.0f));
  EXPECT_EQ(get("ImageColor").lVal, 6);
  ASSERT_TRUE(call("CloseImage", {}));
  set_measurement(1);
  ASSERT_TRUE(call("CreateBlankImage", {F(0.999f), F(1), L(4), L(300), L(300)})) << extra();
  // 0.999 x 300 is 299.7: the fraction is dropped, not rounded.
  EXPECT_EQ(size_in_pixels().first, 299.0f);
  ASSERT_TRUE(call("CloseImage", {}));
}

// Combining: the held image on top; other depths and resolutions brought to
// the held image's only with auto-convert, on a copy.
TEST_F(RastoraMembers, CombineWithAndWithoutAutoConvert) {
  struct Case {
    const char* what;
    int held_depth, held_dpi_x, held_dpi_y, held_w, held_h;
    int other_bits, other_dpi_x, other_dpi_y, other_w, other_h;
    int refusal;          // message without auto-convert (0: accepted)
    float width, height;  // after combining with auto-convert
    int black_x, black_y; // where the other image's black pixel (2, 3) lands
  };
  // The heights add up and the wider image sets the width. In the second case 40 x 10 at 200 dpi
  // becomes 60 x 15 at 300 dpi, so the total is 10 + 15 = 25 rows. The black pixel (2, 3) scales
  // to column 3 and rows 4.5 to 6, hence row 10 + 5 = 15. In the third, only the vertical
  // resolution doubles: 40 + 2 x 20 = 80 rows, and the pixel is at 40 + 6 = 46.
  const std::vector<Case> cases = {
      {"1 bit under 8 bits", 4, 200, 200, 50, 20, 1, 200, 200, 30, 10, 5653, 50, 30, 2, 23},
      {"200 under 300 dpi", 2, 300, 300, 60, 10, 1, 200, 200, 40, 10, 5654, 60, 25, 3, 15},
      {"204 x 98 under 204 x 196", 2, 204, 196, 100, 40, 1, 204, 98, 100, 20, 5655, 100, 80, 2, 46},
      {"same depth and resolution", 2, 200, 200, 30, 10, 1, 200, 200, 20, 5, 0, 30, 15, 2, 13},
  };
  // In the order of the message numbers, so that refusal - 5653 picks the text: 5654 gives index
  // 1, the horizontal resolution.
  const char* texts[] = {"The two images differ in colour depth.", "The two images differ in horizontal resolution.",
                         "The two images differ in vertical resolution."};
  for (const Case& c : cases) {
    // Made once and used for both runs. The comparison at the end of the case therefore covers the
    // refused, the plain and the converting call together.
    HGLOBAL other = bilevel(c.other_w, c.other_h, c.other_dpi_x, c.other_dpi_y, {{2, 3}});
    const auto other_before = block_bytes(other);
    for (bool convert : {false, true}) {
      set_measurement(3);
      ASSERT_TRUE(call("CreateBlankImage", {F(float(c.held_w)), F(float(c.held_h)), L(c.held_depth), L(c.held_dpi_x),
                                            L(c.held_dpi_y)}))
          << extra();
      const bool ok = call("CombineWithDIB", {L(long_of(other)), L(1), B(convert)});
      // A case with refusal 0 must succeed with and without auto-convert, so it takes the branch
      // below both times.
      if (!convert && c.refusal) {
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(number(), 5602);
        EXPECT_EQ(extra(), texts[c.refusal - 5653]) << c.what;
        EXPECT_EQ(size_in_pixels(), std::make_pair(float(c.held_w), float(c.held_h)));
      } else {
        ASSERT_TRUE(ok) << c.what << ": " << extra();
        EXPECT_EQ(size_in_pixels(), std::make_pair(c.width, c.height)) << c.what;
        EXPECT_EQ(get("DPIX").lVal, c.held_dpi_x) << c.what;
        EXPECT_EQ(get("DPIY").lVal, c.held_dpi_y) << c.what;
        int32_t w = 0;
        const auto g = grey_of(held(), &w);
        EXPECT_EQ(g[size_t(c.black_y) * size_t(w) + size_t(c.black_x)], 0) << c.what;
        EXPECT_EQ(g[0], 255) << c.what;
      }
      // Needed in every round, because CreateBlankImage refuses to work while an image is held.
      ASSERT_TRUE(call("CloseImage", {}));
    }
    EXPECT_EQ(block_bytes(other), other_before) << c.what << ": the client's DIB is not changed";
    // The DIB stays the client's property throughout; combining neither frees nor keeps it.
    GlobalFree(other);
  }
  // From a file page, and the method checks.
  make_three_pages("C:\\work\\three.tif");
  set_measurement(3);
  // Created with the depth and resolution of page 2, 8 bits at 200 dpi, so combining is accepted
  // with auto-convert off. The result has 5 + 20 = 25 rows.
  ASSERT_TRUE(call("CreateBlankImage", {F(50), F(5), L(4), L(200), L(200)}));
  ASSERT_TRUE(call("CombineWithImage", {S("C:\\work\\three.tif"), L(2), L(1), B(false)})) << extra();
  EXPECT_EQ(size_in_pixels(), std::make_pair(50.0f, 25.0f));
  ASSERT_TRUE(call("CloseImage", {}));
}

TEST_F(RastoraMembers, OverlayInCopyAndAndMode) {
  set_measurement(3);
  // A black 5 x 5 overlay with one white pixel at its top left.
  HGLOBAL black = bilevel(5, 5, 100, 100);
  {
    std::vector<std::pair<int, int>> all;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x)
        if (x || y) all.push_back({x, y});
    // The block made above is completely white. It is freed before the variable is reused, since
    // the fixture counts live handles at the end.
    GlobalFree(black);
    black = bilevel(5, 5, 100, 100, all);
  }
  HGLOBAL white = bilevel(5, 5, 100, 100);
  ASSERT_TRUE(call("CreateBlankImage", {F(20), F(10), L(4), L(300), L(300)}));
  // The shift by -2 puts the overlay's pixel (2, 2) at the image's (0, 0), so just 3 x 3 black
  // pixels fall inside and the white corner is cut off: (2, 2) is black and (3, 3) still white.
  // The overlay has 100 dpi and 1 bit, the image 300 dpi and 8 bits, yet it is drawn pixel for
  // pixel without scaling.
  ASSERT_TRUE(call("OverlayWithDIB", {L(long_of(black)), F(-2), F(-2), L(1)})) << extra();
  int32_t w = 0;
  auto g = grey_of(held(), &w);
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[2 * w + 2], 0);
  EXPECT_EQ(g[3 * w + 3], 255);
  const auto drawn = block_bytes(held());
  ASSERT_TRUE(call("OverlayWithDIB", {L(long_of(white)), F(0), F(0), L(2)})) << extra();
  EXPECT_EQ(block_bytes(held()), drawn) << "AND with white changes nothing";
  // The same white overlay in copy mode does replace what lies under it: it covers columns and
  // rows 0 to 4, and with them the whole black 3 x 3 block.
  ASSERT_TRUE(call("OverlayWithDIB", {L(long_of(white)), F(0), F(0), L(1)})) << extra();
  g = grey_of(held(), &w);
  EXPECT_EQ(g[0], 255);
  EXPECT_EQ(g[2 * w + 2], 255);
  ASSERT_TRUE(call("CloseImage", {}));
  GlobalFree(black);
  GlobalFree(white);
}

TEST_F(RastoraMembers, ClipboardHoldsTheRegionAndIsClosedAfterEveryFailure) {
  make_three_pages("C:\\work\\three.tif");
  ASSERT_TRUE(call("OpenImageFromFile", {S("C:\\work\\three.tif"), L(2)}));
  set_measurement(3);
  const auto before = block_bytes(held());
  // The four steps of handing data to the clipboard, each made to fail in turn. After any of them
  // the copy must report the same number, leave the clipboard closed and the held image unchanged;
  // the fixture's handle count would show a region block that was not freed.
  for (const char* step : {"OpenClipboard", "EmptyClipboard", "SetClipboardData", "CloseClipboard"}) {
    clipboard::inject_failure(step);
    EXPECT_FALSE(call("CopyImageToClipboard", {F(0), F(0), F(10), F(5)})) << step;
    EXPECT_EQ(number(), 5611) << step;
    EXPECT_FALSE(clipboard::is_open()) << step;
    EXPECT_EQ(block_bytes(held()), before);
    // Drops the injected failure, so that the next round fails at its own step and the copy after
    // the loop can succeed.
    clipboard::clear_failures();
  }
  ASSERT_TRUE(call("CopyImageToClipboard", {F(0), F(0), F(10), F(5)})) << extra();
  EXPECT_FALSE(clipboard::is_open());
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The returned block still belongs to the clipboard. It may be read while the clipboard is open
  // and must not be freed here.
  HANDLE region = GetClipboardData(CF_DIB);
  ASSERT_NE(region, nullptr);
  int32_t w = 0, h = 0;
  const auto g = grey_of(region, &w, &h);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 5);
  EXPECT_EQ(g[0], 0);
  CloseClipboard();
  EXPECT_EQ(block_bytes(held()), before);
  // A region the codec library refuses (1 pixel wide) has the clipboard's message.
  EXPECT_FALSE(call("CopyImageToClipboard", {F(0), F(0), F(1), F(5)}));
  EXPECT_EQ(extra(), "The region could not be copied out of the image.");
  ASSERT_TRUE(call("CloseImage", {}));
}

// Every refusal of the file, transform and composition members, in one table:
// the error number, its extra info, and the held image left as it was.
TEST_F(RastoraMembers, Refusals) {
  make_three_pages("C:\\work\\three.tif");
  make("C:\\work\\one.jpg", "-size 16x8 xc:gray40");
  HGLOBAL dib = bilevel(8, 8, 200, 200);
  // Every comparison with NaN is false, so a check written as "value <= 0" would let it through.
  // The rows using it require the refusals that zero or negative values get.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::string three = "C:\\work\\three.tif";
  const std::string long_name = "C:\\work\\" + std::string(300, 'n') + ".tif";  // names no file
  // `image` decides whether page 2 is opened before the call, and `measurement` is set just before
  // it, with invalid values where the row asks for them.
  struct Row {
    const char* what;
    bool image;  // run with page 2 of the three-page file held
    int32_t measurement;
    std::function<bool()> act;
    int32_t number;
    std::string text;
  };
  // Several rows fix the order of the checks: scaling by 0 without an image reports the lack of an
  // image, and a blank image with DPIX 0 under measurement 9 reports the resolution first. Others
  // sit on a limit: 51 pixels in a 50-pixel page, or 0.001 inch at 100 dpi, which is 0.1 and so 0
  // pixels. Two lengths of 2e9 add up to 4e9, beyond the 32-bit limit of 2147483647, and must not
  // wrap round into the image.
  const std::vector<Row> rows = {
      {"open page 0", false, 1, [&] { return call("OpenImageFromFile", {S(three), L(0)}); }, 5602, "The page number is less than 1."},
      {"open missing file", false, 1, [&] { return call("OpenImageFromFile", {S("C:\\work\\none.tif"), L(1)}); }, 5602, "The file does not exist."},
      {"open a name over 260 characters", false, 1, [&] { return call("OpenImageFromFile", {S(long_name), L(1)}); }, 5602, "The file does not exist."},
      {"open by offset a name over 260 characters", false, 1, [&] { return call("OpenImageFromFileEx", {S(long_name), L(8)}); }, 5602, "The file does not exist."},
      {"open page 4 of 3", false, 1, [&] { return call("OpenImageFromFile", {S(three), L(4)}); }, 5602, "The page number is beyond the last page of the file."},
      {"open page 2 of a JPEG", false, 1, [&] { return call("OpenImageFromFile", {S("C:\\work\\one.jpg"), L(2)}); }, 5602, "The page number is beyond the last page of the file."},
      {"open with an image held", true, 1, [&] { return call("OpenImageFromFile", {S(three), L(1)}); }, 5613, ""},
      {"negative offset", false, 1, [&] { return call("OpenImageFromFileEx", {S(three), L(-1)}); }, 5602, "The directory offset is negative."},
      {"offset in a JPEG", false, 1, [&] { return call("OpenImageFromFileEx", {S("C:\\work\\one.jpg"), L(8)}); }, 5605, "Pages can be addressed by offset in TIFF files only."},
      {"offset at the end", false, 1, [&] { return call("OpenImageFromFileEx", {S(three), L(int32_t(fs::file_size(host(three))))}); }, 5602, "The offset lies beyond the end of the file."},
      {"offset of no directory", false, 1, [&] { return call("OpenImageFromFileEx", {S(three), L(3)}); }, 5602, "There is no valid page directory at the offset."},
      {"save without image", false, 1, [&] { return call("SaveImage", {S("C:\\work\\x.tif"), L(1), L(9)}); }, 5612, ""},
      {"save PackBits", true, 1, [&] { return call("SaveImage", {S("C:\\work\\x.tif"), L(1), L(8)}); }, 5602, "TIFF files cannot be written with this compression type."},
      {"save Deflate", true, 1, [&] { return call("SaveImage", {S("C:\\work\\x.tif"), L(1), L(15)}); }, 5602, "TIFF files of this compression type can be read but not written."},
      {"save CALS", true, 1, [&] { return call("SaveImage", {S("C:\\work\\x.cal"), L(4), L(0)}); }, 5602, "Files of this format cannot be written."},
      {"replace page 0", true, 1, [&] { return call("ReplaceImageInTIFFFile", {S(three), L(0)}); }, 5602, "The page number is less than 1."},
      {"replace in a missing file", true, 1, [&] { return call("ReplaceImageInTIFFFile", {S("C:\\work\\none.tif"), L(1)}); }, 5602, "The file does not exist."},
      {"replace in a name over 260 characters", true, 1, [&] { return call("ReplaceImageInTIFFFile", {S(long_name), L(1)}); }, 5602, "The file does not exist."},
      {"rotate upright", true, 1, [&] { return call("RotateImage", {L(1)}); }, 5602, "The rotation is not valid; it must be 2, 3 or 4."},
      {"rotate without image", false, 1, [&] { return call("RotateImage", {L(2)}); }, 5612, ""},
      {"invert 8 bits", true, 1, [&] { return call("InvertImage", {}); }, 5616, "Only bilevel (1 bit per pixel) images can be inverted."},
      {"scale by 0", true, 1, [&] { return call("ScaleImage", {F(0)}); }, 5602, "The scaling factor is not greater than 0."},
      {"scale by -1", true, 1, [&] { return call("ScaleImage", {F(-1)}); }, 5602, "The scaling factor is not greater than 0."},
      {"scale without image", false, 1, [&] { return call("ScaleImage", {F(0)}); }, 5612, ""},
      {"crop measurement 7", true, 7, [&] { return call("CropImage", {F(0), F(0), F(1), F(1)}); }, 5602, "The measurement system is not valid; it must be 1 (inches), 2 (millimetres) or 3 (pixels)."},
      {"crop width 0", true, 3, [&] { return call("CropImage", {F(0), F(0), F(0), F(5)}); }, 5602, "The width of the region is not greater than 0."},
      {"crop height NaN", true, 3, [&] { return call("CropImage", {F(0), F(0), F(5), F(nan)}); }, 5602, "The height of the region is not greater than 0."},
      {"crop one pixel too wide", true, 3, [&] { return call("CropImage", {F(0), F(0), F(51), F(20)}); }, 5602, "The region does not lie within the image."},
      {"crop left infinite", true, 3, [&] { return call("CropImage", {F(inf), F(0), F(5), F(5)}); }, 5602, "The region does not lie within the image."},
      {"crop left + width beyond 32 bits", true, 3, [&] { return call("CropImage", {F(2e9f), F(0), F(2e9f), F(5)}); }, 5602, "The region does not lie within the image."},
      {"crop 1 pixel wide", true, 3, [&] { return call("CropImage", {F(0), F(0), F(1), F(5)}); }, 5600, "The region could not be cut out of the image."},
      {"clipboard width 0", true, 3, [&] { return call("CopyImageToClipboard", {F(0), F(0), F(0), F(5)}); }, 5602, "The width of the region to copy is not greater than 0."},
      {"clipboard height 0", true, 3, [&] { return call("CopyImageToClipboard", {F(0), F(0), F(5), F(0)}); }, 5602, "The height of the region to copy is not greater than 0."},
      {"clipboard outside", true, 3, [&] { return call("CopyImageToClipboard", {F(-1), F(0), F(5), F(5)}); }, 5602, "The region to copy does not lie within the image."},
      {"negative margin", true, 3, [&] { return call("AddWhiteSpace", {F(0), F(-1), F(0), F(0)}); }, 5602, "A margin is negative."},
      {"NaN margin", true, 3, [&] { return call("AddWhiteSpace", {F(nan), F(0), F(0), F(0)}); }, 5602, "A margin is negative."},
      {"margins measurement 0", true, 0, [&] { return call("AddWhiteSpace", {F(0), F(0), F(0), F(0)}); }, 5602, "The measurement system is not valid; it must be 1 (inches), 2 (millimetres) or 3 (pixels)."},
      {"colour depth 5", true, 1, [&] { return call("ChangeColorDepth", {L(5)}); }, 5602, "The colour depth is not valid; it must be 2, 3, 4 or 6."},
      {"blank with an image held", true, 1, [&] { return call("CreateBlankImage", {F(1), F(1), L(2), L(100), L(100)}); }, 5613, ""},
      {"blank depth 1", false, 1, [&] { return call("CreateBlankImage", {F(1), F(1), L(1), L(100), L(100)}); }, 5602, "The colour depth is not valid; it must be 2, 3, 4 or 6."},
      {"blank DPIX 0 before the measurement", false, 9, [&] { return call("CreateBlankImage", {F(1), F(1), L(2), L(0), L(100)}); }, 5602, "The horizontal resolution is not greater than 0."},
      {"blank DPIY 0", false, 1, [&] { return call("CreateBlankImage", {F(1), F(1), L(2), L(100), L(0)}); }, 5602, "The vertical resolution is not greater than 0."},
      {"blank measurement 9", false, 9, [&] { return call("CreateBlankImage", {F(1), F(1), L(2), L(100), L(100)}); }, 5602, "The measurement system is not valid; it must be 1 (inches), 2 (millimetres) or 3 (pixels)."},
      {"blank width 0", false, 1, [&] { return call("CreateBlankImage", {F(0.001f), F(1), L(2), L(100), L(100)}); }, 5602, "The width of the new image is not greater than 0 pixels."},
      {"blank height infinite", false, 1, [&] { return call("CreateBlankImage", {F(1), F(inf), L(2), L(100), L(100)}); }, 5602, "The height of the new image is not greater than 0 pixels."},
      {"combine method 2", true, 1, [&] { return call("CombineWithDIB", {L(long_of(dib)), L(2), B(true)}); }, 5602, "This combine method is not supported."},
      {"combine method 3", true, 1, [&] { return call("CombineWithDIB", {L(long_of(dib)), L(3), B(true)}); }, 5602, "The combine method is not valid."},
      {"combine with no DIB", true, 1, [&] { return call("CombineWithDIB", {L(0), L(1), B(true)}); }, 5614, "The DIB's memory block cannot be locked."},
      {"combine file page 0", true, 1, [&] { return call("CombineWithImage", {S(three), L(0), L(1), B(true)}); }, 5602, "The page number is less than 1."},
      {"combine file method 3", true, 1, [&] { return call("CombineWithImage", {S(three), L(1), L(3), B(true)}); }, 5602, "The combine method is not valid."},
      {"combine missing file", true, 1, [&] { return call("CombineWithImage", {S("C:\\work\\none.tif"), L(1), L(1), B(true)}); }, 5602, "The file does not exist."},
      {"combine a name over 260 characters", true, 1, [&] { return call("CombineWithImage", {S(long_name), L(1), L(1), B(true)}); }, 5602, "The file does not exist."},
      {"overlay method 3", true, 3, [&] { return call("OverlayWithDIB", {L(long_of(dib)), F(0), F(0), L(3)}); }, 5602, "The overlay method is not valid; it must be 1 (copy) or 2 (AND)."},
      {"overlay at the width", true, 3, [&] { return call("OverlayWithDIB", {L(long_of(dib)), F(50), F(0), L(1)}); }, 5602, "The overlay position lies outside the image."},
      {"overlay at NaN", true, 3, [&] { return call("OverlayWithDIB", {L(long_of(dib)), F(nan), F(0), L(1)}); }, 5602, "The overlay position lies outside the image."},
      {"overlay measurement 4", true, 4, [&] { return call("OverlayWithDIB", {L(long_of(dib)), F(0), F(0), L(1)}); }, 5602, "The measurement system is not valid; it must be 1 (inches), 2 (millimetres) or 3 (pixels)."},
      {"overlay file page 0", true, 3, [&] { return call("OverlayWithFile", {S(three), L(0), F(0), F(0), L(1)}); }, 5602, "The page number is less than 1."},
      {"overlay file method 0", true, 3, [&] { return call("OverlayWithFile", {S(three), L(1), F(0), F(0), L(0)}); }, 5602, "The overlay method is not valid; it must be 1 (copy) or 2 (AND)."},
  };
  for (const Row& row : rows) {
    if (row.image) {
      ASSERT_TRUE(call("OpenImageFromFile", {S(three), L(2)})) << row.what;
    }
    const std::vector<uint8_t> before = row.image ? block_bytes(held()) : std::vector<uint8_t>{};
    // Set after opening, so that the unit of the previous row, valid or not, does not carry over.
    set_measurement(row.measurement);
    EXPECT_FALSE(row.act()) << row.what;
    EXPECT_EQ(number(), row.number) << row.what;
    EXPECT_EQ(extra(), row.text) << row.what;
    if (row.image) {
      EXPECT_EQ(block_bytes(held()), before) << row.what;
      ASSERT_TRUE(call("CloseImage", {}));
    } else {
      // -1 is what DIBHandle reads when nothing is held: a refused call must not leave a half-made
      // image behind.
      EXPECT_EQ(get("DIBHandle").lVal, -1) << row.what;
    }
  }
  GlobalFree(dib);
}

// Early-bound clients reach the members by slot; script clients by name.
TEST_F(RastoraMembers, SlotsAndDispatchIdentifiers) {
  struct Row {
    const char* name;
    DISPID id;
  };
  // Compiled clients may carry these identifiers as numbers, so they are fixed: a new member needs
  // a new one, and none may be renumbered.
  const std::vector<Row> rows = {
      {"BuildDate", 1}, {"DIBHandle", 0x19}, {"DPIX", 7}, {"DPIY", 8}, {"Height", 6}, {"ImageColor", 4},
      {"MeasurementSystem", 0x2b}, {"Width", 5}, {"AddWhiteSpace", 0x29}, {"AppendImageToTIFFFile", 0x18},
      {"ChangeColorDepth", 0x2a}, {"CloseImage", 9}, {"CombineWithDIB", 0x25}, {"CombineWithImage", 0x2c},
      {"CreateBlankImage", 0x24}, {"CreateImageFromDIB", 0x15}, {"CropImage", 0x1e}, {"DeinitializeComponent", 0x17},
      {"FlipImage", 0x23}, {"InitializeComponent", 0x16}, {"InternalFunction", 0x11}, {"InvertImage", 0x22},
      {"OpenImageFromFile", 2}, {"OpenImageFromFileEx", 0x2e}, {"GetJSResult", 0x2f}, {"ReplaceImageInTIFFFile", 0x30},
      {"CopyImageToClipboard", 0x31}, {"OverlayWithDIB", 0x27}, {"OverlayWithFile", 0x2d}, {"RotateImage", 0x21},
      {"SaveImage", 0xa}, {"ScaleImage", 0x1f}, {"TransferDIBIn", 0x1c}, {"TransferDIBOut", 0x1d}};
  for (const Row& row : rows) {
    // GetIDsOfNames takes pointers to writable text, so the name is kept in a local string that
    // lives through the call.
    std::u16string name = com::widen(row.name);
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    ASSERT_EQ(r_->GetIDsOfNames(IID{}, names, 1, 0, &id), S_OK) << row.name;
    EXPECT_EQ(id, row.id) << row.name;
  }
  // The slots as a client compiled against the interface's order calls them:
  // after the three IUnknown, four IDispatch and nineteen core methods, the
  // table's orders 20 to 54 are slots 26 to 60.
  void** table = *reinterpret_cast<void***>(r_.get());
  using blank_fn = HRESULT (*)(IRastora*, float, float, int32_t, int32_t, int32_t, VARIANT_BOOL*);
  using width_fn = HRESULT (*)(IRastora*, float*);
  using put_fn = HRESULT (*)(IRastora*, int32_t);
  using internal_fn = HRESULT (*)(IRastora*, int32_t, VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT_BOOL*);
  using close_fn = HRESULT (*)(IRastora*, VARIANT_BOOL*);
  // Order 20 becomes slot 26, and the measurement setter of order 27 is slot 33. The calls below
  // pass the object as an ordinary first argument, the way the function types above declare it. A
  // method inserted in the middle of the interface would shift the later slots and make these
  // calls reach the wrong member.
  auto slot = [&](int order) { return table[order + 6]; };
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(reinterpret_cast<put_fn>(slot(27))(r_.get(), 3), S_OK);
  // Order 27 has just set the unit to pixels, so 12 and 7 are pixel counts; the width read back
  // through order 28 must be 12 again.
  ASSERT_EQ(reinterpret_cast<blank_fn>(slot(35))(r_.get(), 12, 7, 2, 100, 100, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  float width = 0;
  ASSERT_EQ(reinterpret_cast<width_fn>(slot(28))(r_.get(), &width), S_OK);
  EXPECT_EQ(width, 12.0f);
  VARIANT p[5];
  for (VARIANT& v : p) VariantInit(&v);
  // InternalFunction's slot: empty parameters are no texts.
  EXPECT_EQ(reinterpret_cast<internal_fn>(slot(41))(r_.get(), 60000, &p[0], &p[1], &p[2], &p[3], &p[4], &ok), S_OK);
  // The call itself returns S_OK: a refusal is reported through the result flag and the error
  // number, so a client that checks the HRESULT alone would miss it.
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(number(), 5602);
  ASSERT_EQ(reinterpret_cast<close_fn>(slot(32))(r_.get(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(get("DIBHandle").lVal, -1);
  // Through IDispatch, in any letter case: code 1 without an image.
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(com::invoke_by_name(r_.get(), "INTERNALFUNCTION", DISPATCH_METHOD,
                                {L(1), S(""), S(""), S(""), S(""), S("")}, &r),
            S_OK);
  // Called through IDispatch, the success flag arrives as the return value in r and not through a
  // parameter. The name was given in capitals, so the lookup ignores letter case.
  EXPECT_EQ(r.boolVal, VARIANT_FALSE);
  EXPECT_EQ(number(), 5612);
}

}  // namespace
