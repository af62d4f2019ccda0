// Flip, mirror and crop: a table of depths and shapes against a per-pixel
// model, standard palettes on the result, and the refused rectangles.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "codec/codrel.h"
#include "codec_test_files.h"

namespace {

using codrel_jpeg_test::Dib;

// Pixel value at (x, y from the top) of the source pattern for a depth.
uint32_t pattern(int bits, int x, int y) {
  switch (bits) {
    case 1: return ((x * 7 + y * 3) % 5) < 2 ? 0 : 1;
    case 4: return uint32_t(x + 3 * y) & 0x0F;
    case 8: return uint32_t(x * 11 + y * 5) & 0xFF;
    default: return uint32_t(x * 0x010203 + y * 0x300010) & 0xFFFFFF;
  }
}

// A DIB painted with the pattern and, for 8 bits, a palette that is not the gray ramp.
HGLOBAL painted(int w, int h, int bits) {
  HGLOBAL dib = CodrelMakeDib(w, h, bits, 204, 98);
  DibInfoRecord i{};
  CodrelDibInfo(dib, &i);
  auto* p = static_cast<uint8_t*>(GlobalLock(dib));
  if (bits == 8) p[40] = 0x12;  // palette entry 0 blue off the ramp
  for (int y = 0; y < h; ++y) {
    uint8_t* row = p + i.BitsOffset + size_t(h - 1 - y) * i.BytesPerRow;
    if (bits == 1) std::memset(row, 0x00, size_t(i.BytesPerRow));  // padding bits 0, to see them set
    for (int x = 0; x < w; ++x) {
      const uint32_t v = pattern(bits, x, y);
      switch (bits) {
        case 1:
          if (v) row[x / 8] = uint8_t(row[x / 8] | 0x80 >> (x % 8));
          break;
        case 4: row[x / 2] = uint8_t(x % 2 ? (row[x / 2] & 0xF0) | v : (row[x / 2] & 0x0F) | v << 4); break;
        case 8: row[x] = uint8_t(v); break;
        default:
          row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
      }
    }
  }
  GlobalUnlock(dib);
  return dib;
}

void expect_standard_palette(const Dib& d) {
  const DibInfoRecord i = d.info();
  const int entries = i.BitsPerPixel == 24 ? 0 : 1 << i.BitsPerPixel;
  auto* p = static_cast<const uint8_t*>(GlobalLock(d.get()));
  for (int e = 0; e < entries; ++e)
    ASSERT_EQ(p[40 + 4 * e], e * 255 / (entries - 1)) << "entry " << e;
  GlobalUnlock(d.get());
}

TEST(CodrelFlipMirrorCrop, EveryDepthAgainstThePixelModel) {
  struct Shape {
    int w, h;
  };
  for (int bits : {1, 4, 8, 24}) {
    for (const Shape s : {Shape{10, 3}, Shape{5, 4}, Shape{33, 7}}) {
      SCOPED_TRACE(std::to_string(bits) + " bits " + std::to_string(s.w) + "x" + std::to_string(s.h));
      Dib src(painted(s.w, s.h, bits));
      Dib flip(CodrelFlipDib(src.get()));
      Dib mirror(CodrelMirrorDib(src.get()));
      ASSERT_TRUE(flip && mirror);
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
          ASSERT_EQ(flip.pixel(x, y), pattern(bits, x, s.h - 1 - y));
          ASSERT_EQ(mirror.pixel(x, y), pattern(bits, s.w - 1 - x, y));
        }
      EXPECT_EQ(flip.info().DPIX, 204);
      EXPECT_EQ(mirror.info().DPIY, 98);
      expect_standard_palette(flip);
      expect_standard_palette(mirror);

      // Crop the middle: rows 1.., columns 2.. of 3 x (w - 3).
      Dib crop(CodrelCropDib(src.get(), 1, 2, 2, s.w - 3));
      ASSERT_TRUE(crop);
      const DibInfoRecord c = crop.info();
      ASSERT_EQ(c.Width, s.w - 3);
      ASSERT_EQ(c.Height, 2);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < c.Width; ++x) ASSERT_EQ(crop.pixel(x, y), pattern(bits, x + 2, y + 1));
      expect_standard_palette(crop);
      if (bits == 1 && c.Width % 8) {
        // The bits behind the last pixel of the row's last used byte are set.
        const auto row = crop.row(0);
        const uint8_t tail = uint8_t(0xFF >> (c.Width % 8));
        EXPECT_EQ(row[c.Width / 8] & tail, tail);
      }
    }
  }
}

TEST(CodrelFlipMirrorCrop, CropRectangles) {
  Dib src(painted(100, 100, 8));
  struct Case {
    int top, left, height, width;
    int want_w, want_h;  // 0: null
  };
  const Case cases[] = {
      {90, 90, 50, 50, 10, 10},  // clipped to the image
      {0, 0, 100, 100, 100, 100},
      {0, 0, 1, 50, 0, 0},      // height below 2
      {0, 0, 50, 1, 0, 0},      // width below 2
      {100, 0, 5, 5, 0, 0},     // starts below the image
      {0, 100, 5, 5, 0, 0},     // starts right of the image
      {-1, 0, 5, 5, 0, 0},      // negative top
      {0, -5, 5, 10, 0, 0},     // negative left
      {2147483000, 0, 2000, 5, 0, 0},  // the sum overflows 32 bits: outside
  };
  for (const auto& k : cases) {
    Dib crop(CodrelCropDib(src.get(), k.top, k.left, k.height, k.width));
    if (k.want_w == 0) {
      EXPECT_FALSE(crop) << k.top << "," << k.left;
      continue;
    }
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop.info().Width, k.want_w);
    EXPECT_EQ(crop.info().Height, k.want_h);
    EXPECT_EQ(crop.pixel(0, 0), pattern(8, k.left, k.top));
  }
  EXPECT_EQ(CodrelFlipDib(nullptr), nullptr);
  EXPECT_EQ(CodrelMirrorDib(nullptr), nullptr);
  EXPECT_EQ(CodrelCropDib(nullptr, 0, 0, 5, 5), nullptr);
}

}  // namespace
