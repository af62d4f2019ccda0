// Shapes and text of the software GDI (win32/gdi.h): rectangles outlined with the black pen
// and filled with the context's brush, and text in the stock fonts.
//
// The stock fonts (SYSTEM_FONT, ANSI_VAR_FONT, DEFAULT_GUI_FONT, ...) are one built-in
// bitmap font: 5 x 7 glyphs (letters, digits and common punctuation; other characters show
// as a box) drawn at twice their size in cells 12 pixels wide, 14 pixels above the baseline
// and 4 below. Text is drawn in the text colour (black unless set) without filling its
// background.
#pragma once

#include "win32/gdi.h"

using COLORREF = DWORD;  // 0x00BBGGRR
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return COLORREF{r} | COLORREF{g} << 8 | COLORREF{b} << 16;
}

constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEVICE_DEFAULT_FONT = 14;
constexpr int SYSTEM_FIXED_FONT = 16;
constexpr int DEFAULT_GUI_FONT = 17;

constexpr UINT TA_LEFT = 0;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;
constexpr UINT GDI_ERROR = 0xFFFFFFFF;

struct SIZE {
  LONG cx;
  LONG cy;
};

// Outlines left..right-1 x top..bottom-1 in black and fills the inside with the brush.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
// The previous alignment; GDI_ERROR for an unknown context.
UINT SetTextAlign(HDC dc, UINT align);
UINT GetTextAlign(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF colour);
// Draws `count` characters of the text with its reference point at x, y as the alignment says.
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count);
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE* size);
