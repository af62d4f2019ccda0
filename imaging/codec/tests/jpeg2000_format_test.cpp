// JPEG 2000 decoding, header information and writing, against files made by
// opj_compress and by OpenJPEG's API here, and ImageMagick's pixels.
#include <openjpeg.h>

#include <cmath>

#include "../src/simple_formats.h"
#include "format_fixtures.h"

namespace {

using codrel::jp2_image_info;
using codrel::read_jpeg2000;
using codrel::write_jpeg2000;

void no_message(const char*, void*) {}

// Writes a lossless JP2 file of the given components through OpenJPEG; every
// component has the same precision and the sampling of `dx`/`dy` (one pair per
// component); sample(c, x, y) gives the values.
template <typename Sample>
bool encode_jp2(const std::string& file, int comps, int width, int height, int prec, OPJ_COLOR_SPACE space,
                const std::vector<int>& dx, const std::vector<int>& dy, Sample sample) {
  std::vector<opj_image_cmptparm_t> parts(comps);
  std::memset(parts.data(), 0, sizeof(opj_image_cmptparm_t) * comps);
  for (int c = 0; c < comps; ++c) {
    parts[c].dx = dx[c];
    parts[c].dy = dy[c];
    parts[c].w = (width + dx[c] - 1) / dx[c];
    parts[c].h = (height + dy[c] - 1) / dy[c];
    parts[c].prec = prec;
  }
  opj_image_t* image = opj_image_create(comps, parts.data(), space);
  image->x1 = width;
  image->y1 = height;
  for (int c = 0; c < comps; ++c)
    for (OPJ_UINT32 y = 0; y < parts[c].h; ++y)
      for (OPJ_UINT32 x = 0; x < parts[c].w; ++x) image->comps[c].data[y * parts[c].w + x] = sample(c, x, y);
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.numresolution = 2;
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = 0;  // lossless
  params.cp_disto_alloc = 1;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
  opj_set_error_handler(codec, no_message, nullptr);
  opj_set_warning_handler(codec, no_message, nullptr);
  opj_set_info_handler(codec, no_message, nullptr);
  bool ok = opj_setup_encoder(codec, &params, image);
  opj_stream_t* stream = opj_stream_create_default_file_stream(file.c_str(), OPJ_FALSE);
  ok = ok && stream && opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
       opj_end_compress(codec, stream);
  if (stream) opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok;
}

using Jp2ReadTest = FormatTest;

// Files of opj_compress decode to ImageMagick's pixels: lossless colour and
// gray exactly, 16-bit gray (scaled to 8 bits and made RGB) and lossy within a
// small tolerance; raw code streams decode too.
TEST_F(Jp2ReadTest, OpjCompressFilesGiveImageMagickPixels) {
  sh("convert -size 40x30 gradient:red-blue -swirl 180 -depth 8 c.ppm");
  sh("convert c.ppm -colorspace gray -depth 8 g.pgm");
  sh("convert c.ppm -colorspace gray -depth 16 g16.pgm");
  sh("opj_compress -i c.ppm -o c.jp2 -n 3");
  sh("opj_compress -i g.pgm -o g.jp2 -n 3");
  sh("opj_compress -i g16.pgm -o g16.jp2 -n 3");
  sh("opj_compress -i c.ppm -o lossy.jp2 -n 3 -r 20");
  sh("opj_compress -i c.ppm -o raw.j2k -n 3");
  struct Case { const char* name; int bits; int tolerance; int32_t color; };
  const Case cases[] = {
      {"c.jp2", 24, 0, 5}, {"g.jp2", 8, 0, 3}, {"g16.jp2", 24, 1, 3}, {"lossy.jp2", 24, 2, 5}, {"raw.j2k", 24, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HGLOBAL dib = read_jpeg2000(path(c.name).c_str());
    DibInfoRecord di{};
    ASSERT_EQ(CodrelDibInfo(dib, &di), 0);
    EXPECT_EQ(di.DPIX, 100);
    const rgb_image got = take_dib(dib);
    EXPECT_EQ(got.bits, c.bits);
    EXPECT_LE(max_difference(got, reference(path(c.name))), c.tolerance);
    ImageInfo info{};
    jp2_image_info(path(c.name).c_str(), &info);
    EXPECT_EQ(info.iColor, c.color);
    EXPECT_EQ(info.Width, c.color ? 40 : 0);
    EXPECT_EQ(info.Height, c.color ? 30 : 0);
    EXPECT_EQ(info.DPIX, c.color ? 100 : 0);
    EXPECT_EQ(info.DPIY, c.color ? 100 : 0);
  }
}

// Precisions of 1 and 4 bits are stored as they are; 12 bits are scaled.
TEST_F(Jp2ReadTest, Precisions) {
  struct Case { int prec; int bits; int value_of_3; };  // pixel (3, 0) holds sample 3 (1 for 1 bit)
  for (const Case& c : {Case{1, 8, 1}, Case{4, 8, 3}, Case{12, 24, (3 * 255 + 2047) / 4095}}) {
    SCOPED_TRACE(c.prec);
    const int max = (1 << c.prec) - 1;
    ASSERT_TRUE(encode_jp2(path("p.jp2"), 1, 8, 4, c.prec, OPJ_CLRSPC_GRAY, {1}, {1},
                           [&](int, int x, int y) { return (x + y) % (max + 1); }));
    const rgb_image got = take_dib(read_jpeg2000(path("p.jp2").c_str()));
    ASSERT_EQ(got.bits, c.bits);
    if (c.bits == 8) {
      // The 8-bit DIB keeps the gray ramp: index v shows as gray v.
      for (int x = 0; x < 8; ++x) EXPECT_EQ(got.rgb[x * 3], x % (max + 1));
    } else {
      EXPECT_EQ(got.rgb[3 * 3], c.value_of_3);
      EXPECT_EQ(got.rgb[3 * 3 + 1], got.rgb[3 * 3]);
    }
  }
}

// sYCC with half-width chroma is converted to sRGB by our own code.
TEST_F(Jp2ReadTest, OtherColourSpacesBecomeRgb) {
  // Y 128 with Cr raised: reddish; Cb lowered: less blue.
  ASSERT_TRUE(encode_jp2(path("ycc.jp2"), 3, 8, 4, 8, OPJ_CLRSPC_SYCC, {1, 2, 2}, {1, 1, 1},
                         [](int c, int, int) { return c == 0 ? 128 : c == 1 ? 100 : 200; }));
  rgb_image got = take_dib(read_jpeg2000(path("ycc.jp2").c_str()));
  ASSERT_EQ(got.bits, 24);
  const double y = 128 / 255.0, cb = 100 / 255.0 - 0.5, cr = 200 / 255.0 - 0.5;
  const int r = static_cast<int>(std::lround(std::clamp(y + 1.402 * cr, 0.0, 1.0) * 255));
  const int g = static_cast<int>(std::lround(std::clamp(y - 0.344136 * cb - 0.714136 * cr, 0.0, 1.0) * 255));
  const int b = static_cast<int>(std::lround(std::clamp(y + 1.772 * cb, 0.0, 1.0) * 255));
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(got.rgb[x * 3 + 0], r);
    EXPECT_EQ(got.rgb[x * 3 + 1], g);
    EXPECT_EQ(got.rgb[x * 3 + 2], b);
  }

}

// Header boxes: the signature and file-type boxes first, the first image
// header kept, the walk ended at the code stream; broken boxes give nothing.
TEST_F(Jp2ReadTest, HeaderBoxes) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto box = [&](const std::string& type, const std::string& content) {
    return be32(static_cast<uint32_t>(8 + content.size())) + type + content;
  };
  const std::string signature = box("jP  ", "\x0D\x0A\x87\x0A");
  const std::string ftyp = box("ftyp", std::string("jp2 \0\0\0\0jp2 ", 12));
  auto ihdr = [&](uint32_t h, uint32_t w, int comps) {
    return box("ihdr", be32(h) + be32(w) + std::string{0, static_cast<char>(comps), 7, 7, 0, 0});
  };
  struct Case { const char* what; std::string file; int32_t width; int32_t height; int32_t color; };
  const Case cases[] = {
      {"three components", signature + ftyp + box("jp2h", ihdr(20, 30, 3)) + box("jp2c", "xx"), 30, 20, 5},
      {"one component", signature + ftyp + box("jp2h", ihdr(20, 30, 1)) + box("jp2c", "xx"), 30, 20, 3},
      {"the first image header wins",
       signature + ftyp + box("jp2h", ihdr(20, 30, 3) + ihdr(5, 6, 1)) + box("jp2c", "xx"), 30, 20, 5},
      {"boxes after the code stream are not read",
       signature + ftyp + box("jp2c", "xx") + box("jp2h", ihdr(20, 30, 3)), 0, 0, 0},
      {"file type box second", signature + box("jp2h", ihdr(20, 30, 3)) + ftyp, 0, 0, 0},
      {"a box shorter than its header",
       signature + ftyp + be32(4) + "jp2h" + ihdr(20, 30, 3), 0, 0, 0},
      {"a box passing the file's end", signature + ftyp + be32(400) + "jp2h" + ihdr(20, 30, 3), 0, 0, 0},
      {"a raw code stream", std::string("\xFF\x4F\xFF\x51", 4) + std::string(40, '\0'), 0, 0, 0},
      {"an image header cut short", signature + ftyp + box("jp2h", box("ihdr", "1234")), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageInfo info{};
    jp2_image_info(write("h.jp2", c.file).c_str(), &info);
    EXPECT_EQ(info.Width, c.width);
    EXPECT_EQ(info.Height, c.height);
    EXPECT_EQ(info.iColor, c.color);
    EXPECT_EQ(info.DPIX, c.color ? 100 : 0);
    EXPECT_EQ(read_jpeg2000(path("h.jp2").c_str()), nullptr);
  }
}

using Jp2WriteTest = FormatTest;

// 8- and 24-bit DIBs become JP2 files of one and three components that
// opj_decompress and ImageMagick read; other depths fail with 22008.
TEST_F(Jp2WriteTest, WritesGrayAndColour) {
  sh("convert -size 64x48 gradient:red-blue -swirl 180 -type truecolor -compress none BMP3:c.bmp");
  HGLOBAL color = codrel::read_bmp(path("c.bmp").c_str());
  ASSERT_NE(color, nullptr);
  ASSERT_EQ(write_jpeg2000(color, path("c.jp2").c_str()), 0);
  sh("opj_decompress -i c.jp2 -o back.ppm");
  sh("opj_dump -i c.jp2 -o dump.txt");
  EXPECT_NE(read(path("dump.txt")).find("numcomps=3"), std::string::npos);
  ImageInfo info{};
  jp2_image_info(path("c.jp2").c_str(), &info);
  EXPECT_EQ(info.iColor, 5);
  EXPECT_EQ(info.Width, 64);
  const rgb_image source = take_dib(color);
  const rgb_image magick = reference(path("c.jp2"));
  ASSERT_EQ(magick.width, 64);
  // Lossy at 20:1: close on average.
  double total = 0;
  for (size_t i = 0; i < source.rgb.size(); ++i) total += std::abs(int{source.rgb[i]} - int{magick.rgb[i]});
  EXPECT_LT(total / static_cast<double>(source.rgb.size()), 8.0);
  EXPECT_EQ(max_difference(take_dib(read_jpeg2000(path("c.jp2").c_str())), magick), 0);

  HGLOBAL gray = CodrelMakeDib(5, 3, 8, 300, 300);  // small: fewer resolution levels
  ASSERT_EQ(write_jpeg2000(gray, path("g.jp2").c_str()), 0);
  GlobalFree(gray);
  sh("opj_dump -i g.jp2 -o dump.txt");
  EXPECT_NE(read(path("dump.txt")).find("numcomps=1"), std::string::npos);
  jp2_image_info(path("g.jp2").c_str(), &info);
  EXPECT_EQ(info.iColor, 3);
  const rgb_image white = take_dib(read_jpeg2000(path("g.jp2").c_str()));
  EXPECT_EQ(white.bits, 8);
  EXPECT_EQ(white.width, 5);
}

TEST_F(Jp2WriteTest, Failures) {
  for (int bits : {1, 4}) {
    HGLOBAL dib = CodrelMakeDib(8, 8, bits, 300, 300);
    EXPECT_EQ(write_jpeg2000(dib, path("b.jp2").c_str()), 22008);
    GlobalFree(dib);
  }
  EXPECT_EQ(write_jpeg2000(nullptr, path("n.jp2").c_str()), 22001);
  HGLOBAL dib = CodrelMakeDib(8, 8, 24, 300, 300);
  EXPECT_EQ(write_jpeg2000(dib, path("no/such/folder/x.jp2").c_str()), 22003);
  GlobalFree(dib);
}

}  // namespace
