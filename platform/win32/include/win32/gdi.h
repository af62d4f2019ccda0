// A small software graphics device interface over DIB sections: memory
// device contexts compatible with the screen, DIB sections of 1, 4, 8 and 24
// bits, loading and reading their pixels, block transfers (SRCCOPY, SRCAND)
// and nearest-pixel stretching. The screen's context itself is GetDC(null)
// (win32/sysinfo.h); memory contexts are released with DeleteDC there too.
//
// Colour rules (the stand-in's own; a real display driver matches colours in
// its own way):
// - A pixel crosses from one format to another through its colour: a palette
//   index is looked up in its table (an index past the table is black), and
//   the colour goes to the nearest entry of the target's table (smallest sum
//   of squared differences of blue, green and red; the first of equals), or is
//   stored as it is at 24 bits. Between equal tables, indices pass unchanged.
// - SRCAND converts the source pixel first and then ANDs it bitwise with the
//   target pixel's value (the index, or the 24-bit colour).
// - Stretching in any mode picks, for target pixel i, source pixel
//   i * source extent / target extent (rounded down).
// - Transfers are clipped to both bitmaps; nothing outside them is read or
//   written.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "win32/bitmap.h"
#include "win32/sysinfo.h"
#include "win32/types.h"

using HGDIOBJ = void*;
using HBITMAP = struct HBITMAP__*;
using HBRUSH = struct HBRUSH__*;

constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD WHITENESS = 0x00FF0062;
constexpr DWORD BLACKNESS = 0x00000042;

constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;

#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1)))

// A memory context compatible with `dc` (null or the screen's context). It
// starts with a 1 x 1 one-bit stock bitmap and the white stock brush.
HDC CreateCompatibleDC(HDC dc);
HGDIOBJ GetStockObject(int object);
// Selects a bitmap or a brush into a memory context and returns the one it
// replaces; null when the object or context is unknown, or when the bitmap is
// already selected into another context.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Deletes a bitmap or brush; a bitmap still selected into a context is
// refused (FALSE), stock objects are left alone (TRUE).
BOOL DeleteObject(HGDIOBJ object);

// A bitmap of the header's size and depth (1, 4, 8 or 24 bits, BI_RGB,
// bottom-up or top-down) with a copy of its colour table (DIB_RGB_COLORS
// only); its pixels start zero and *bits points at them until it is deleted.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// Sets rows start to start + lines - 1 (counted from the bottom) of the
// bitmap from packed rows in the format `info` describes; the number of rows
// set, 0 on failure.
int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
// Reads rows of the bitmap into packed rows in the format of `info`'s
// header; up to 8 bits the colour table of `info` is set: the bitmap's table
// when the depths are equal, else left as it is and used as the target table.
// With `bits` null only the header is completed (biSizeImage, and the size and
// depth when biBitCount is 0). The number of rows read, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y,
                int source_width, int source_height, DWORD rop);
// Fills a rectangle of the bitmap selected into `dc` with white (WHITENESS)
// or black (BLACKNESS), the nearest table entry below 24 bits; clipped.
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
// Drawing here is never batched: nothing to flush.
BOOL GdiFlush();
// The previous mode, 0 for an unknown context or mode.
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);

namespace gdi {

// Releases a memory context (the part of DeleteDC for contexts made here);
// false when `dc` is not one of them.
bool delete_memory_dc(HDC dc);

// Failure injection for tests: the call of `function` (its Win32 name, e.g.
// "CreateDIBSection", "SetDIBits", "GetDIBits", "BitBlt", "StretchBlt",
// "CreateCompatibleDC", "SelectObject", "DeleteObject", "PatBlt") after `skip` successful ones fails
// once. clear_failures() removes every pending failure.
void inject_failure(std::string_view function, uint32_t skip = 0);
void clear_failures();

// Live memory contexts and bitmaps of the process (leak checks in tests).
size_t live_objects();

// The drawing of win32/gdi_text.h onto the bitmap selected into a memory context: sets the
// points (clipped) to the colour 0xRRGGBB, or with `brush` to the colour of the context's brush
// (nothing for the null brush); below 24 bits the nearest table entry. False for an unknown
// context.
bool paint(HDC dc, uint32_t rgb, bool brush, const std::vector<std::pair<int64_t, int64_t>>& points);
// The size of the bitmap selected into a memory context, where painting lands; false for an
// unknown context.
bool paint_extent(HDC dc, int64_t* width, int64_t* height);
// Fonts (gdi_text.cpp): the stock font of that number or null; whether an object is a font;
// selecting one into a context.
HGDIOBJ stock_font(int object);
bool is_font(HGDIOBJ object);
HGDIOBJ select_font(HDC dc, HGDIOBJ font);

}  // namespace gdi
