// The outside JPEG library: header reads, whole-image decoding into bottom-up
// BGR or gray rows with padding, whole-image writes, and failures as negative
// codes. Streams are made by the tests with libjpeg and compared with
// libjpeg's own decoding of the same bytes.
#include "ijl/ijl.h"
#include "tvxtest/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

// A smooth test picture, `channels` bytes per pixel, top row first.
std::vector<uint8_t> picture(int w, int h, int channels) {
  // Values wrap at 256. The first pixel is 0, 70, 140; in a 37 x 21 picture the last pixel's third
  // channel is 144 + 40 + 140 = 324, stored as 68.
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        px[(static_cast<size_t>(y) * w + x) * channels + c] = static_cast<uint8_t>((x * 4 + y * 2 + c * 70) & 0xFF);
  return px;
}

// Encodes with libjpeg: RGB input, YCbCr with the given luma sampling factor, or gray.
std::vector<uint8_t> encode(int w, int h, int channels, int luma_factor) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The standard handler ends the process on an error, which is acceptable here because the input
  // is made by the test.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // With a null buffer and size 0, jpeg_mem_dest allocates the memory itself and leaves it to the
  // caller, hence the free after the copy below.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = channels;
  c.in_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  // Only luma is changed, after the defaults have set chroma to 1 x 1. A factor of 2 therefore
  // gives 2 x 2 subsampling and 1 gives none.
  if (channels == 3) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = luma_factor;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> px = picture(w, h, channels);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = px.data() + static_cast<size_t>(c.next_scanline) * w * channels;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  free(out);
  return bytes;
}

// libjpeg's decoding of the bytes, top row first, `out` color space.
std::vector<uint8_t> reference(const std::vector<uint8_t>& jpg, J_COLOR_SPACE out, int* w, int* h) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpg.data(), jpg.size());
  jpeg_read_header(&d, TRUE);
  // Set after the header is read, which picks a default, and before decoding starts.
  d.out_color_space = out;
  jpeg_start_decompress(&d);
  *w = static_cast<int>(d.output_width);
  *h = static_cast<int>(d.output_height);
  const size_t stride = static_cast<size_t>(d.output_width) * d.output_components;
  std::vector<uint8_t> px(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = px.data() + stride * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return px;
}

// The destructor expects ijlFree to succeed, so each test also shows that its calls, even the
// failing ones, left the record in session.
struct Session {
  JPEG_CORE_PROPERTIES p{};
  Session() { EXPECT_EQ(ijlInit(&p), IJL_OK); }
  ~Session() { EXPECT_EQ(ijlFree(&p), IJL_OK); }
};

// The first two fields go to encode; the last two are what the header read must report.
struct HeaderCase {
  int channels, luma_factor;
  int32_t subsampling, color;
};

TEST(IjlHeader, SizeChannelsAndSubsampling) {
  const HeaderCase cases[] = {{3, 2, IJL_411, IJL_YCBCR}, {3, 1, IJL_NONE, IJL_YCBCR}, {1, 1, IJL_NONE, IJL_G}};
  for (const auto& k : cases) {
    // 37 and 21 are not multiples of a JPEG block, so a size rounded up to whole blocks would be
    // noticed.
    const auto jpg = encode(37, 21, k.channels, k.luma_factor);
    Session s;
    s.p.JPGBytes = jpg.data();
    s.p.JPGSizeBytes = static_cast<uint32_t>(jpg.size());
    ASSERT_EQ(ijlRead(&s.p, IJL_JBUFF_READPARAMS), IJL_OK);
    EXPECT_EQ(s.p.JPGWidth, 37);
    EXPECT_EQ(s.p.JPGHeight, 21);
    EXPECT_EQ(s.p.JPGChannels, k.channels);
    EXPECT_EQ(s.p.JPGSubSampling, k.subsampling);
    EXPECT_EQ(s.p.JPGColor, k.color);
  }
}

// Decoding into bottom-up rows with padding gives libjpeg's pixels, BGR or gray.
TEST(IjlDecode, BottomUpRowsWithPadding) {
  struct Case {
    int jpeg_channels, luma_factor, dib_channels;
  };
  // The last two cases convert: a colour stream into gray rows, and a gray stream into BGR rows.
  for (const Case k : {Case{3, 2, 3}, Case{3, 1, 3}, Case{1, 1, 1}, Case{3, 2, 1}, Case{1, 1, 3}}) {
    const auto jpg = encode(37, 21, k.jpeg_channels, k.luma_factor);
    int w = 0, h = 0;
    const auto ref = reference(jpg, k.dib_channels == 3 ? JCS_RGB : JCS_GRAYSCALE, &w, &h);
    // Rows are rounded up to four bytes: 37 BGR pixels take 111 bytes and 1 of padding, 37 gray
    // ones take 37 and 3.
    const int stride = (w * k.dib_channels + 3) / 4 * 4;
    // The fill value makes any write into the padding visible in the last check.
    std::vector<uint8_t> dib(static_cast<size_t>(stride) * h, 0xEE);
    Session s;
    s.p.JPGBytes = jpg.data();
    s.p.JPGSizeBytes = static_cast<uint32_t>(jpg.size());
    s.p.DIBBytes = dib.data();
    s.p.DIBWidth = w;
    s.p.DIBHeight = -h;
    s.p.DIBPadBytes = stride - w * k.dib_channels;
    s.p.DIBChannels = k.dib_channels;
    s.p.DIBColor = k.dib_channels == 3 ? IJL_BGR : IJL_G;
    ASSERT_EQ(ijlRead(&s.p, IJL_JBUFF_READWHOLEIMAGE), IJL_OK);
    for (int y = 0; y < h; ++y) {
      // Image row 0 is the last row in memory, so for 21 rows it is found at index 20.
      const uint8_t* got = dib.data() + static_cast<size_t>(h - 1 - y) * stride;
      const uint8_t* want = ref.data() + static_cast<size_t>(y) * w * k.dib_channels;
      for (int x = 0; x < w; ++x) {
        if (k.dib_channels == 3) {
          // The reference is RGB and the decoded row BGR, so the first and third bytes change
          // places.
          ASSERT_EQ(got[x * 3 + 0], want[x * 3 + 2]) << y << "," << x;
          ASSERT_EQ(got[x * 3 + 1], want[x * 3 + 1]);
          ASSERT_EQ(got[x * 3 + 2], want[x * 3 + 0]);
        } else {
          ASSERT_EQ(got[x], want[x]) << y << "," << x;
        }
      }
      for (int b = w * k.dib_channels; b < stride; ++b) ASSERT_EQ(got[b], 0xEE) << "padding touched";
    }
  }
}

TEST(IjlDecode, FailuresAreNegative) {
  auto jpg = encode(16, 16, 3, 2);
  std::vector<uint8_t> dib(16 * 16 * 3);
  // DIBPadBytes stays 0 from ijlInit, which fits rows of 48 bytes that follow each other directly.
  Session s;
  s.p.DIBBytes = dib.data();
  s.p.DIBWidth = 16;
  s.p.DIBHeight = -16;
  s.p.DIBChannels = 3;
  // Not a JPEG stream.
  std::vector<uint8_t> junk(100, 0x41);
  s.p.JPGBytes = junk.data();
  s.p.JPGSizeBytes = static_cast<uint32_t>(junk.size());
  EXPECT_LT(ijlRead(&s.p, IJL_JBUFF_READPARAMS), 0);
  EXPECT_LT(ijlRead(&s.p, IJL_JBUFF_READWHOLEIMAGE), 0);
  // A DIB of another size.
  s.p.JPGBytes = jpg.data();
  s.p.JPGSizeBytes = static_cast<uint32_t>(jpg.size());
  // One pixel less than the stream's 16; the size must match exactly, even though the buffer would
  // be large enough.
  s.p.DIBWidth = 15;
  EXPECT_EQ(ijlRead(&s.p, IJL_JBUFF_READWHOLEIMAGE), IJL_INVALID_JPEG_PROPERTIES);
  // Header only, cut after the SOI marker.
  s.p.JPGSizeBytes = 2;
  EXPECT_LT(ijlRead(&s.p, IJL_JBUFF_READPARAMS), 0);
  // The session is valid, so it is the unknown mode that is refused, before the shortened input is
  // looked at.
  EXPECT_EQ(ijlRead(&s.p, 5), IJL_RESERVED);
  // A record that was never initialised.
  JPEG_CORE_PROPERTIES raw{};
  // The record is zeroed, so it has no session and the call fails before it looks at the missing
  // input.
  EXPECT_LT(ijlRead(&raw, IJL_JBUFF_READPARAMS), 0);
}

TEST(IjlWrite, JfifFileReadBackWithSettings) {
  // The process number keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("ijl-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const int w = 33, h = 17;
  for (int channels : {3, 1}) {
    for (int32_t sub : {IJL_NONE, IJL_411}) {
      const fs::path out = dir / "out.jpg";
      // 33 BGR pixels take 99 bytes, rounded to 100; 33 gray ones are rounded to 36.
      const int stride = (w * channels + 3) / 4 * 4;
      std::vector<uint8_t> dib(static_cast<size_t>(stride) * h);
      for (size_t i = 0; i < dib.size(); ++i) dib[i] = static_cast<uint8_t>(i * 7);
      Session s;
      s.p.DIBBytes = dib.data();
      s.p.DIBWidth = w;
      s.p.DIBHeight = -h;
      s.p.DIBPadBytes = stride - w * channels;
      s.p.DIBChannels = channels;
      s.p.DIBColor = channels == 3 ? IJL_BGR : IJL_G;
      const std::string name = out.string();
      s.p.JPGFile = name.c_str();
      // write_image does not scale, so the JPEG size repeats the DIB size, with the height
      // positive although DIBHeight is negative.
      s.p.JPGWidth = w;
      s.p.JPGHeight = h;
      s.p.JPGChannels = channels;
      s.p.JPGColor = channels == 3 ? IJL_YCBCR : IJL_G;
      s.p.JPGSubSampling = sub;
      s.p.jquality = 100;
      ASSERT_EQ(ijlWrite(&s.p, IJL_JFILE_WRITEWHOLEIMAGE), IJL_OK);
      std::vector<uint8_t> bytes = tvxtest::ReadByteVector(out);
      ASSERT_GT(bytes.size(), 20u);
      // The name follows the two-byte start marker, the two-byte segment marker and its two-byte
      // length, so it stands at offset 6.
      EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 10), "JFIF");  // JFIF header first
      Session r;
      r.p.JPGBytes = bytes.data();
      r.p.JPGSizeBytes = static_cast<uint32_t>(bytes.size());
      ASSERT_EQ(ijlRead(&r.p, IJL_JBUFF_READPARAMS), IJL_OK);
      EXPECT_EQ(r.p.JPGChannels, channels);
      // A gray file has no chroma to subsample, so it reads back as IJL_NONE even when IJL_411 was
      // asked for.
      EXPECT_EQ(r.p.JPGSubSampling, channels == 3 ? sub : IJL_NONE);
      // Quality 100 without subsampling keeps the picture within a few levels, bottom row first.
      if (sub == IJL_NONE) {
        int rw = 0, rh = 0;
        // Asking libjpeg for BGR gives the bytes in the DIB's own order, so they can be compared
        // one by one.
        const auto back = reference(bytes, channels == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE, &rw, &rh);
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        int worst = 0;
        // The decoded picture is top-down and the DIB bottom-up, so row y is compared with stored
        // row h - 1 - y; padding is left out.
        for (int y = 0; y < h; ++y)
          for (int b = 0; b < w * channels; ++b)
            worst = std::max(worst, std::abs(back[static_cast<size_t>(y) * w * channels + b] -
                                             dib[static_cast<size_t>(h - 1 - y) * stride + b]));
        EXPECT_LE(worst, 40);  // the test rows are noisy; a wrong row order is far beyond this
      }
    }
  }
  fs::remove_all(dir);
}

TEST(IjlWrite, UncreatableFileGivesMinusTen) {
  std::vector<uint8_t> dib(8 * 8 * 3);
  // Channels, colour and quality keep the values from ijlInit and pass the checks, so the path is
  // the only cause of the failure.
  Session s;
  s.p.DIBBytes = dib.data();
  s.p.DIBWidth = s.p.JPGWidth = 8;
  s.p.DIBHeight = -8;
  s.p.JPGHeight = 8;
  s.p.JPGFile = "/nonexistent-folder-for-ijl/x.jpg";
  EXPECT_EQ(ijlWrite(&s.p, IJL_JFILE_WRITEWHOLEIMAGE), IJL_INVALID_FILENAME);
  // The path is still bad, yet the answer changes: the subsampling is checked before the file is
  // opened.
  s.p.JPGSubSampling = 7;
  EXPECT_EQ(ijlWrite(&s.p, IJL_JFILE_WRITEWHOLEIMAGE), IJL_UNSUPPORTED_SUBSAMPLING);
}

}  // namespace
