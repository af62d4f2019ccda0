// Device-independent bitmap records: the info header, colour-table entries
// and the old-style core header. Layouts are the stored bytes (a packed DIB
// begins with one of these headers), so every field has a fixed width.
#pragma once
#include "win32/types.h"

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

// Header followed by the colour table; bmiColors is the first of its entries.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct BITMAPCOREHEADER {
  DWORD bcSize;
  WORD bcWidth;
  WORD bcHeight;
  WORD bcPlanes;
  WORD bcBitCount;
};
static_assert(sizeof(BITMAPCOREHEADER) == 12);

struct RGBTRIPLE {
  BYTE rgbtBlue;
  BYTE rgbtGreen;
  BYTE rgbtRed;
};
static_assert(sizeof(RGBTRIPLE) == 3);

// One pixel of a packed DIB row of 1, 4, 8, 16, 24 or 32 bits: a colour-table index, or blue,
// green and red in the low three bytes. 16-bit pixels are 5-5-5 (blue in the low five bits),
// 32-bit pixels blue, green, red and an unused byte. The caller has checked x against the
// row's width.
inline uint32_t GetRowPixel(const BYTE* r, int32_t bits, int64_t x) {
  switch (bits) {
    case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? r[x >> 1] & 0x0F : r[x >> 1] >> 4;
    case 8: return r[x];
    case 16: {
      const uint32_t p = uint32_t{r[x * 2]} | uint32_t{r[x * 2 + 1]} << 8;
      // Each 5-bit channel widened to 8 bits, its top bits repeated below.
      const auto widen = [](uint32_t c) { return (c << 3) | (c >> 2); };
      return widen(p & 0x1F) | widen((p >> 5) & 0x1F) << 8 | widen((p >> 10) & 0x1F) << 16;
    }
    case 32: return uint32_t{r[x * 4]} | uint32_t{r[x * 4 + 1]} << 8 | uint32_t{r[x * 4 + 2]} << 16;
    default: return uint32_t{r[x * 3]} | uint32_t{r[x * 3 + 1]} << 8 | uint32_t{r[x * 3 + 2]} << 16;
  }
}

inline void SetRowPixel(BYTE* r, int32_t bits, int64_t x, uint32_t v) {
  switch (bits) {
    case 1: {
      const auto mask = static_cast<BYTE>(0x80 >> (x & 7));
      r[x >> 3] = static_cast<BYTE>(v & 1 ? r[x >> 3] | mask : r[x >> 3] & ~mask);
      break;
    }
    case 4:
      r[x >> 1] = static_cast<BYTE>((x & 1) ? (r[x >> 1] & 0xF0) | (v & 0x0F) : (r[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
      break;
    case 8: r[x] = static_cast<BYTE>(v); break;
    case 16: {
      const uint32_t p = ((v >> 3) & 0x1F) | ((v >> 11) & 0x1F) << 5 | ((v >> 19) & 0x1F) << 10;
      r[x * 2] = static_cast<BYTE>(p);
      r[x * 2 + 1] = static_cast<BYTE>(p >> 8);
      break;
    }
    case 32:
      r[x * 4] = static_cast<BYTE>(v);
      r[x * 4 + 1] = static_cast<BYTE>(v >> 8);
      r[x * 4 + 2] = static_cast<BYTE>(v >> 16);
      r[x * 4 + 3] = 0;
      break;
    default:
      r[x * 3] = static_cast<BYTE>(v);
      r[x * 3 + 1] = static_cast<BYTE>(v >> 8);
      r[x * 3 + 2] = static_cast<BYTE>(v >> 16);
      break;
  }
}
