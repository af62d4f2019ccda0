// JPEG files: the resolution scan, information, decoding close to djpeg,
// writing with the density patch, and the start-up cases of the outside JPEG
// library and Tifjar in child processes on prepared machines.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../src/jpeg_codec.h"
#include "../src/image_file.h"
#include "../src/outside_bindings.h"
#include "../src/simple_formats.h"
#include "codec/codrel.h"
#include "codec_test_files.h"
#include "machine/testing.h"

namespace {

using namespace codrel_jpeg_test;

// Bytes of a scan test: "JFIF\0" with version, unit and densities at the given place.
std::vector<uint8_t> jfif_bytes(size_t lead, uint8_t unit, uint16_t x, uint16_t y) {
  std::vector<uint8_t> b(lead + 12, 0);
  const uint8_t app0[] = {'J', 'F', 'I', 'F', 0, 1, 1, unit, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)};
  for (size_t i = 0; i < sizeof app0; ++i) b[lead + i] = app0[i];
  return b;
}

// "Exif\0\0" and a TIFF header of the given order with one directory holding
// XResolution and YResolution rationals.
std::vector<uint8_t> exif_bytes(bool little, uint32_t xnum, uint32_t xden, uint32_t ynum, uint32_t yden,
                                uint32_t value_offset = 38) {
  std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](uint16_t v) {
    if (little) {
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(v >> 8));
    } else {
      b.push_back(uint8_t(v >> 8));
      b.push_back(uint8_t(v));
    }
  };
  auto u32 = [&](uint32_t v) {
    if (little) {
      u16(uint16_t(v));
      u16(uint16_t(v >> 16));
    } else {
      u16(uint16_t(v >> 16));
      u16(uint16_t(v));
    }
  };
  b.push_back(little ? 'I' : 'M');
  b.push_back(little ? 'I' : 'M');
  u16(42);
  u32(8);
  u16(2);
  u16(282), u16(5), u32(1), u32(value_offset);
  u16(283), u16(5), u32(1), u32(value_offset + 8);
  u32(0);
  u32(xnum), u32(xden), u32(ynum), u32(yden);
  return b;
}

TEST(JpegResolutionScan, JfifExifAndBadOffsets) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t x, y;
  };
  const Case cases[] = {
      {"jfif 200x100", jfif_bytes(6, 1, 200, 100), 200, 100},
      {"jfif unit 0", jfif_bytes(6, 0, 1, 1), 1, 1},
      {"exif intel", exif_bytes(true, 300, 1, 600, 2), 300, 300},
      {"exif motorola", exif_bytes(false, 300, 1, 300, 1), 0, 0},
      {"exif zero denominator", exif_bytes(true, 300, 0, 72, 1), 0, 72},
      {"exif offset outside", exif_bytes(true, 300, 1, 300, 1, 5000), 0, 0},
      {"nothing", std::vector<uint8_t>(100, 0x41), 0, 0},
  };
  for (const auto& k : cases) {
    const auto r = codrel::scan_jpeg_resolution(k.bytes.data(), k.bytes.size());
    EXPECT_EQ(r.x, k.x) << k.name;
    EXPECT_EQ(r.y, k.y) << k.name;
  }
  // "JFIF" too near the end for its density: none, and nothing read past the bytes.
  auto cut = jfif_bytes(6, 1, 200, 100);
  for (size_t n = 6; n < cut.size(); ++n) {
    std::vector<uint8_t> exact(cut.begin(), cut.begin() + static_cast<long>(n));
    const auto r = codrel::scan_jpeg_resolution(exact.data(), exact.size());
    EXPECT_EQ(r.x, 0) << n;
  }
  // An EXIF directory whose entry count runs past the bytes stops at their end.
  auto exif = exif_bytes(true, 300, 1, 300, 1);
  exif[12 + 8] = 0xFF;
  exif.resize(12 + 10 + 12);
  EXPECT_EQ(codrel::scan_jpeg_resolution(exif.data(), exif.size()).x, 0);
}

class JpegFiles : public ::testing::Test {
 protected:
  TempFolder tmp_;
  std::string make(const std::string& name, const std::string& options) {
    const std::string file = tmp_.path(name);
    EXPECT_EQ(run("convert -size 97x61 -seed 7 plasma:fractal " + options + " '" + file + "'"), 0);
    return file;
  }
};

// Decoding gives djpeg's pixels (same codec, same transform), bottom-up BGR or gray.
TEST_F(JpegFiles, DecodeCloseToDjpeg) {
  struct Case {
    const char* name;
    const char* options;
    int bits;
    int32_t icolor;
  };
  const Case cases[] = {
      {"420.jpg", "-sampling-factor 2x2 -quality 85", 24, 5},
      {"444.jpg", "-sampling-factor 1x1 -quality 85", 24, 4},
      {"gray.jpg", "-colorspace Gray -quality 85", 8, 3},
      {"progressive.jpg", "-interlace JPEG -quality 60", 24, 5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string file = make(k.name, k.options);
    ASSERT_EQ(run("djpeg -pnm -outfile '" + file + ".pnm' '" + file + "'"), 0);
    Dib dib(QxDecompImage(file.c_str(), 1, 0));
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib.info().BitsPerPixel, k.bits);
    EXPECT_LE(worst_difference(dib, read_pnm(file + ".pnm")), 1);
    ImageInfo info{};
    ASSERT_TRUE(codrel::jpeg_image_info(file.c_str(), &info));
    EXPECT_EQ(info.Width, 97);
    EXPECT_EQ(info.Height, 61);
    EXPECT_EQ(info.iColor, k.icolor);
    // A view DIB is asked for: a plain DIB of any other depth, rotation 0.
    int32_t rotation = 7;
    Dib view(QxDecompViewImage(file.c_str(), 1, 0, &rotation));
    ASSERT_TRUE(view);
    EXPECT_EQ(view.info().BitsPerPixel, k.bits);
    EXPECT_EQ(rotation, 0);
  }
  const std::string file = tmp_.path("420.jpg");
  EXPECT_EQ(QxDecompImage(file.c_str(), 2, 0), nullptr);
  EXPECT_EQ(QxDecompImage(tmp_.path("missing.jpg").c_str(), 1, 0), nullptr);
}

TEST_F(JpegFiles, Densities) {
  // ImageMagick: 200 x 100 dpi in the JFIF header.
  const std::string jfif = make("dense.jpg", "-units PixelsPerInch -density 200x100");
  Dib dib(QxDecompImage(jfif.c_str(), 1, 0));
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib.info().DPIX, 200);
  EXPECT_EQ(dib.info().DPIY, 100);
  ImageInfo info{};
  ASSERT_TRUE(codrel::jpeg_image_info(jfif.c_str(), &info));
  EXPECT_EQ(info.DPIX, 200);
  EXPECT_EQ(info.DPIY, 200);

  // cjpeg: unit 0 with density 1 x 1 reads as 1 dpi (only 0 or less becomes 100).
  const std::string ppm = make("src.ppm", "");
  const std::string aspect = tmp_.path("aspect.jpg");
  ASSERT_EQ(run("cjpeg -outfile '" + aspect + "' '" + ppm + "'"), 0);
  ASSERT_EQ(read_bytes(aspect)[13], 0);  // unit byte
  Dib one(QxDecompImage(aspect.c_str(), 1, 0));
  ASSERT_TRUE(one);
  EXPECT_EQ(one.info().DPIX, 1);
  ASSERT_TRUE(codrel::jpeg_image_info(aspect.c_str(), &info));
  EXPECT_EQ(info.DPIX, 1);

  // EXIF without JFIF: the Intel order gives its resolution, the Motorola order none (100 dpi).
  for (const bool little : {true, false}) {
    auto bytes = read_bytes(aspect);
    // Drop the JFIF APP0 segment (bytes 2 .. 2 + 2 + length) and put an EXIF APP1 in its place.
    const size_t app0_end = 4 + (bytes[4] << 8 | bytes[5]);
    auto exif = exif_bytes(little, 150, 1, 150, 1);
    const size_t segment = exif.size() - 4;
    exif[4] = uint8_t(segment >> 8);
    exif[5] = uint8_t(segment);
    std::vector<uint8_t> out(exif.begin(), exif.end());
    out.insert(out.end(), bytes.begin() + static_cast<long>(app0_end), bytes.end());
    const std::string file = tmp_.path(little ? "exif_ii.jpg" : "exif_mm.jpg");
    write_bytes(file, out);
    Dib e(QxDecompImage(file.c_str(), 1, 0));
    ASSERT_TRUE(e) << little;
    EXPECT_EQ(e.info().DPIX, little ? 150 : 100);
    EXPECT_EQ(e.info().DPIY, little ? 150 : 100);
  }
}

TEST_F(JpegFiles, WriteWithDensityPatch) {
  Dib colour(CodrelMakeDib(40, 30, 24, 300, 300));
  {
    auto* p = static_cast<uint8_t*>(GlobalLock(colour.get()));
    const DibInfoRecord i = colour.info();
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        uint8_t* px = p + i.BitsOffset + size_t(y) * i.BytesPerRow + 3 * x;
        px[0] = 0;  // bottom half (rows stored first) blue-free red, top half white
        px[1] = y < 15 ? 0 : 255;
        px[2] = 255;
        if (y >= 15) px[0] = 255;
      }
    GlobalUnlock(colour.get());
  }
  const std::string file = tmp_.path("out.jpg");
  ASSERT_EQ(codrel::write_jpeg_file(colour.get(), file.c_str(), 75), 0);
  const auto bytes = read_bytes(file);
  ASSERT_GT(bytes.size(), 20u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 13, bytes.begin() + 18),
            (std::vector<uint8_t>{0x01, 0x01, 0x2C, 0x01, 0x2C}));
  ASSERT_EQ(run("djpeg -pnm -outfile '" + file + ".pnm' '" + file + "'"), 0);
  const Pnm back = read_pnm(file + ".pnm");
  ASSERT_EQ(back.channels, 3);
  EXPECT_GT(back.samples[0], 240);  // top-left white
  EXPECT_GT(back.samples[1], 240);
  const size_t bottom = (size_t(29) * 40) * 3;
  EXPECT_GT(back.samples[bottom], 230);  // bottom-left red
  EXPECT_LT(back.samples[bottom + 1], 30);
  Dib again(QxDecompImage(file.c_str(), 1, 0));
  ASSERT_TRUE(again);
  EXPECT_EQ(again.info().DPIX, 300);

  // An 8-bit DIB is written as gray whatever its palette.
  Dib gray(CodrelMakeDib(10, 10, 8, 72, 96));
  const std::string gfile = tmp_.path("gray.jpg");
  ASSERT_EQ(codrel::write_jpeg_file(gray.get(), gfile.c_str(), 90), 0);
  ImageInfo info{};
  ASSERT_TRUE(codrel::jpeg_image_info(gfile.c_str(), &info));
  EXPECT_EQ(info.iColor, 3);
  Dib g(QxDecompImage(gfile.c_str(), 1, 0));
  ASSERT_TRUE(g);
  EXPECT_EQ(g.info().DPIX, 72);
  EXPECT_EQ(g.info().DPIY, 96);

  EXPECT_EQ(codrel::write_jpeg_file(nullptr, file.c_str(), 75), 22001);
  EXPECT_EQ(codrel::write_jpeg_file(colour.get(), tmp_.path("no/such/folder.jpg").c_str(), 75), 22003);
  Dib bilevel(CodrelMakeDib(10, 10, 1, 72, 72));
  EXPECT_EQ(codrel::write_jpeg_file(bilevel.get(), file.c_str(), 75), 22006);
}

TEST_F(JpegFiles, DamagedStreamsGiveNull) {
  const std::string file = make("good.jpg", "-quality 80");
  auto bytes = read_bytes(file);
  struct Case {
    const char* name;
    size_t keep;
  };
  for (const Case k : {Case{"header only", 20}, Case{"half", bytes.size() / 2}, Case{"two bytes", 2}}) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(k.keep));
    const std::string f = tmp_.path("cut.jpg");
    write_bytes(f, cut);
    Dib d(QxDecompImage(f.c_str(), 1, 0));  // a cut picture may decode (gray below the cut) or fail; never crash
    if (d) {
      EXPECT_EQ(d.info().Width, 97) << k.name;
    }
  }
  // A frame header claiming 60000 x 60000 colour pixels is beyond the DIB limit.
  for (size_t i = 0; i + 8 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
      bytes[i + 5] = 0xEA, bytes[i + 6] = 0x60, bytes[i + 7] = 0xEA, bytes[i + 8] = 0x60;
      break;
    }
  const std::string huge = tmp_.path("huge.jpg");
  write_bytes(huge, bytes);
  EXPECT_EQ(QxDecompImage(huge.c_str(), 1, 0), nullptr);
}

// Child processes: Codrel binds once per process, when the bindings are first needed.
struct ProbeResult {
  int ijl = -1, tifjar = -1, colours = -1, write = -1, info = -1;
  std::string cwd, decode;
  std::map<std::string, std::string> over;  // what writing over an existing TIFF gave (c7, c8, ..., r8, c0, r0)
};

ProbeResult probe(const std::string& machine_root, const std::string& libpath, const std::string& cwd,
                  const std::string& jpeg, const std::string& out, const std::string& existing = "") {
  std::string cmd = "cd '" + cwd + "' && TARVEX_MACHINE='" + machine_root + "' ";
  if (!libpath.empty()) cmd += "TARVEX_LIBPATH='" + libpath + "' ";
  cmd += "'" TVX_CODREL_PROBE "' '" + jpeg + "' '" + out + "'";
  if (!existing.empty()) cmd += " '" + existing + "'";
  ProbeResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char line[8192] = "";
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  if (!got) return r;
  std::istringstream in(line);
  std::string field;
  while (in >> field) {
    const auto eq = field.find('=');
    const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    if (key == "ijl") r.ijl = std::stoi(value);
    if (key == "tifjar") r.tifjar = std::stoi(value);
    if (key == "cwd") r.cwd = value;
    if (key == "decode") r.decode = value;
    if (key == "colours") r.colours = std::stoi(value);
    if (key == "write") r.write = std::stoi(value);
    if (key == "info") r.info = std::stoi(value);
    if (key.size() > 1 && (key[0] == 'c' || key[0] == 'r') && std::isdigit(static_cast<unsigned char>(key[1])))
      r.over[key] = value;
  }
  return r;
}

class CodrelStartup : public JpegFiles {
 protected:
  machine::test::ScopedMachine machine_;
  void missing(std::vector<std::string> entries) {
    machine::UpdateProfile([&](machine::Profile& p) { p.missing_entries = entries; });
  }
  ProbeResult run_probe(const std::string& libpath = "") {
    const std::string jpeg = make("photo.jpg", "-quality 90");
    fs::create_directories(tmp_.dir() / "elsewhere");
    return probe(machine_.root().string(), libpath, (tmp_.dir() / "elsewhere").string(), jpeg, tmp_.path("w.jpg"));
  }
  // The probe writes over an uncompressed one-page TIFF made here.
  ProbeResult run_probe_over_tiff() {
    const std::string jpeg = make("photo.jpg", "-quality 90");
    const std::string tiff = tmp_.path("existing.tif");
    Dib page(CodrelMakeDib(40, 30, 24, 300, 300));
    EXPECT_EQ(QxCompressDib(page.get(), tiff.c_str(), 5, 75, 0), 0);
    return probe(machine_.root().string(), "", tmp_.dir().string(), jpeg, tmp_.path("w.jpg"), tiff);
  }
};

TEST_F(CodrelStartup, BothPresentFromAnotherFolder) {
  const ProbeResult r = run_probe();
  EXPECT_EQ(r.ijl, 1);
  EXPECT_EQ(r.tifjar, 1);  // found beside Codrel, not in the current folder
  EXPECT_EQ(r.cwd, (tmp_.dir() / "elsewhere").string());  // the current folder is left alone
  EXPECT_EQ(r.decode, "97x61x24");
  EXPECT_EQ(r.write, 0);
  EXPECT_EQ(r.info, 1);
}

TEST_F(CodrelStartup, OutsideJpegLibraryAbsent) {
  missing({"ijl15!*"});
  const ProbeResult r = run_probe();
  EXPECT_EQ(r.ijl, 0);
  EXPECT_EQ(r.tifjar, 1);
  EXPECT_EQ(r.decode, "null");
  EXPECT_EQ(r.write, 22006);
  EXPECT_EQ(r.info, 0);
}

TEST_F(CodrelStartup, OutsideJpegLibraryWithoutWriteCountsAsAbsent) {
  const ProbeResult r = run_probe(std::string(TVX_LIB_FOLDER) + "/ijl-nowrite");
  EXPECT_EQ(r.ijl, 0);
  EXPECT_EQ(r.decode, "null");
  EXPECT_EQ(r.write, 22006);
}

TEST_F(CodrelStartup, TifjarAbsent) {
  missing({"tifjar!*"});
  const ProbeResult r = run_probe();
  EXPECT_EQ(r.ijl, 1);
  EXPECT_EQ(r.tifjar, 0);
}

// A write that fails leaves the file it would have replaced byte for byte.
TEST_F(CodrelStartup, FailedWritesKeepTheExistingFile) {
  missing({"ijl15!*"});
  const ProbeResult r = run_probe_over_tiff();
  EXPECT_EQ(r.over.at("c7"), "22006:1");  // no JPEG library for the old-style JPEG page
}

// Without Tifjar its types are refused before anything is written, and type 0 picks LZW.
TEST_F(CodrelStartup, TifjarAbsentTypes) {
  missing({"tifjar!*"});
  const ProbeResult r = run_probe_over_tiff();
  for (const char* type : {"c8", "c9", "c10", "r8"}) EXPECT_EQ(r.over.at(type), "22005:1") << type;
  EXPECT_EQ(r.over.at("c0"), "0:6");
  EXPECT_EQ(r.over.at("r0"), "0:6");
}

// The outside library fails on the picture: the IJG fallback returns it upright, at most 256 colours.
TEST_F(CodrelStartup, FailingOutsideLibraryFallsBackToIjg) {
  const ProbeResult r = run_probe(std::string(TVX_LIB_FOLDER) + "/ijl-faildecode");
  EXPECT_EQ(r.ijl, 1);
  EXPECT_EQ(r.decode, "97x61x24");
  EXPECT_GT(r.colours, 16);
  EXPECT_LE(r.colours, 256);
}

// Tifjar's save failing part way (the file-size limit stops its writes, in a
// child process): types 8 to 10 give 22004 and leave the existing file byte
// for byte, with no staged file beside it.
// A file written at a machine name that leads out (a link to a host file, a dangling link
// whose folder leads out two hops on, a hard link to a host file) leaves the host folder as
// it was: the JPEG, BMP and Tifjar writers and a stream opened for writing alike.
TEST(ImageWriters, NeverWriteThroughNamesThatLeadOut) {
  namespace fs = std::filesystem;
  machine::test::ScopedMachine machine;
  const fs::path drive = machine.Host("C:\\");
  const fs::path host = machine.root().parent_path() / "host";
  fs::create_directories(host);
  Dib dib(CodrelMakeDib(16, 8, 24, 96, 96));
  struct Writer {
    const char* what;
    bool (*write)(HGLOBAL dib);
  };
  const Writer writers[] = {
      {"jpeg", [](HGLOBAL d) { return codrel::write_jpeg_file(d, "C:\\out", 75) == 0; }},
      {"bmp", [](HGLOBAL d) { return codrel::write_bmp(d, "C:\\out") == 0; }},
      {"tifjar", [](HGLOBAL d) { return codrel::tifjar_save(d, "C:\\out", 9, 75) == 0; }},
      {"stream", [](HGLOBAL) {
         codrel::unique_file f = codrel::open_image_file("C:\\out", "wb");
         return f && std::fputs("written", f.get()) >= 0;
       }},
  };
  struct Form {
    const char* what;
    void (*make)(const fs::path& drive, const fs::path& host);
  };
  const Form forms[] = {
      {"link out", [](const fs::path& d, const fs::path& h) { fs::create_symlink(h / "kept.txt", d / "out"); }},
      {"dangling two hops",
       [](const fs::path& d, const fs::path& h) {
         fs::create_directory_symlink(h, d / "inner");
         fs::create_symlink("hop", d / "out");
         fs::create_symlink("inner/new.bin", d / "hop");
       }},
      {"hard link", [](const fs::path& d, const fs::path& h) { fs::create_hard_link(h / "kept.txt", d / "out"); }},
  };
  for (const Writer& w : writers)
    for (const Form& f : forms) {
      SCOPED_TRACE(std::string(w.what) + ", " + f.what);
      for (const char* name : {"out", "inner", "hop"}) fs::remove(drive / name);
      std::ofstream(host / "kept.txt") << "host file";
      f.make(drive, host);
      const bool written = w.write(dib.get());
      EXPECT_EQ(read_bytes((host / "kept.txt").string()), (std::vector<uint8_t>{'h', 'o', 's', 't', ' ', 'f', 'i', 'l', 'e'}));
      EXPECT_FALSE(fs::exists(host / "new.bin"));
      // A hard link's name gets a file of its own.
      if (std::string(f.what) == "hard link") {
        EXPECT_TRUE(written && fs::file_size(drive / "out") > 0);
      }
    }
}

TEST_F(JpegFiles, FailedTifjarSavesKeepTheExistingFile) {
  ASSERT_TRUE(codrel::is_tifjar_loaded());
  Dib gray(CodrelMakeDib(200, 200, 8, 200, 200)), colour(CodrelMakeDib(200, 200, 24, 200, 200));
  for (HGLOBAL d : {gray.get(), colour.get()}) {
    DibInfoRecord info;
    ASSERT_EQ(CodrelDibInfo(d, &info), 0);
    auto* bits = static_cast<uint8_t*>(GlobalLock(d)) + info.BitsOffset;
    uint32_t noise = 12345;
    for (int64_t i = 0; i < int64_t{info.Height} * info.BytesPerRow; ++i) {
      noise = noise * 1103515245u + 12345u;
      bits[i] = static_cast<uint8_t>(noise >> 16);
    }
    GlobalUnlock(d);
  }
  const std::string existing = tmp_.path("existing.tif");
  Dib page(CodrelMakeDib(8, 8, 1, 200, 200));
  ASSERT_EQ(QxCompressDib(page.get(), existing.c_str(), 4, 75, 0), 0);
  const std::vector<uint8_t> before = read_bytes(existing);
  for (int32_t type : {8, 9, 10}) {
    SCOPED_TRACE(type);
    const pid_t child = fork();
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      _exit(QxCompressDib(type == 8 ? gray.get() : colour.get(), existing.c_str(), type, 75, 0) == 22004 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_bytes(existing), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.dir()), fs::directory_iterator()), 1);
  }
  // Without the limit the same saves succeed.
  EXPECT_EQ(QxCompressDib(colour.get(), existing.c_str(), 10, 75, 0), 0);
  EXPECT_NE(read_bytes(existing), before);
}

}  // namespace
