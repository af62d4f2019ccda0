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

// One pixel of a packed DIB row of 1, 4, 8 or 24 bits: a colour-table index, or blue, green and
// red in the low three bytes. The caller has checked x against the row's width.
inline uint32_t GetRowPixel(const BYTE* r, int32_t bits, int64_t x) {
  switch (bits) {
    case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? r[x >> 1] & 0x0F : r[x >> 1] >> 4;
    case 8: return r[x];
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
    default:
      r[x * 3] = static_cast<BYTE>(v);
      r[x * 3 + 1] = static_cast<BYTE>(v >> 8);
      r[x * 3 + 2] = static_cast<BYTE>(v >> 16);
      break;
  }
}
