// Modal dialog windows: a dialog made from an in-memory template, its window
// procedure, client area, scroll bars and painting.
//
// A window of this layer is its client area: no frame or caption is
// modelled, so a window's size is its client size, and scroll bars take no
// room from it. The client area is a 24-bit picture (a DIB section of
// win32/gdi.h) that BeginPaint hands out as a memory context; what a dialog
// paints stays there and can be read back (ReadClientPixels).
//
// Dialog units become pixels by the fixed rule of an 8-point "MS Sans Serif"
// dialog font: 6 pixels per 4 horizontal units, 13 pixels per 8 vertical ones.
//
// Who shows the dialog: the dialog presenter that the user-interface layer
// installed (a real window), else nobody. In both cases the test hook, when
// set, runs once the dialog is up; a dialog still open when nobody can act
// on it any more ends as if its close box were pressed (WM_COMMAND IDCANCEL).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win32/desktop.h"
#include "win32/gdi.h"
#include "win32/msgbox.h"
#include "win32/types.h"

constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;

constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_LINEUP = 0;
constexpr int SB_LINELEFT = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_LINERIGHT = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGELEFT = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_PAGERIGHT = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_TOP = 6;
constexpr int SB_BOTTOM = 7;
constexpr int SB_ENDSCROLL = 8;

constexpr UINT SIF_RANGE = 0x1;
constexpr UINT SIF_PAGE = 0x2;
constexpr UINT SIF_POS = 0x4;
constexpr UINT SIF_TRACKPOS = 0x10;
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

constexpr UINT SIZE_RESTORED = 0;

constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD DS_SETFONT = 0x00000040;

struct RECT {
  LONG left, top, right, bottom;
};

struct SCROLLINFO {
  UINT cbSize;
  UINT fMask;
  int nMin;
  int nMax;
  UINT nPage;
  int nPos;
  int nTrackPos;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

// The fixed head of a dialog template; after it, in 16-bit units: the menu
// (0), the class (0), the caption (UTF-16, zero-terminated), and with
// DS_SETFONT the point size and the font name (UTF-16, zero-terminated).
#pragma pack(push, 2)
struct DLGTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
};
#pragma pack(pop)

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

inline WORD LOWORD(WPARAM v) { return static_cast<WORD>(v & 0xFFFF); }
inline WORD HIWORD(WPARAM v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline WPARAM MAKEWPARAM(WORD low, WORD high) { return WPARAM{low} | (WPARAM{high} << 16); }
inline LPARAM MAKELPARAM(WORD low, WORD high) { return static_cast<LPARAM>(DWORD{low} | (DWORD{high} << 16)); }

// Runs the dialog modally and returns the value given to EndDialog; -1 when
// the template cannot be read or the window cannot be made. `template_size`
// bounds the template's bytes.
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const DLGTEMPLATE* dialog, size_t template_size, HWND owner,
                                DLGPROC procedure, LPARAM init_param);
BOOL EndDialog(HWND dialog, INT_PTR result);

// Calls the window's procedure; a message it does not handle gets the
// default dialog handling (WM_CLOSE becomes WM_COMMAND IDCANCEL).
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL GetClientRect(HWND window, RECT* rect);
// Resizes the window (its client area): WM_SIZE follows.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info);
// Marks the rectangle (null: the whole client area) for painting.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
// Paints what is invalid now (WM_ERASEBKGND's default fill, then WM_PAINT).
BOOL UpdateWindow(HWND window);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

namespace win32 {

// The client area's pixels after pending painting: rows top first, three
// bytes (blue, green, red) a pixel, no padding.
std::vector<uint8_t> ReadClientPixels(HWND window, int* width = nullptr, int* height = nullptr);
// The background a dialog's client area is erased to (blue, green, red).
inline constexpr uint32_t kDialogBackground = 0xF0F0F0;
// Size of the dialog units of the fixed dialog font in pixels.
int DialogUnitsToPixelsX(int units);
int DialogUnitsToPixelsY(int units);

// The caption of a dialog window of this layer (GetWindowTextA and IsWindow
// of win32/desktop.h serve these windows too); false for another window.
bool DialogWindowText(HWND dialog, std::string* caption);

// Whether the dialog has ended (EndDialog was called).
bool DialogEnded(HWND dialog);

// The user-interface layer's dialog presenter: shows the dialog, which is up
// and initialized, and returns once the dialog has ended or nobody can act on
// it any more. Its caption and size come from DialogWindowText and
// GetClientRect; RunDialogTestHook is its to call once the dialog shows.
using dialog_presenter = void (*)(HWND dialog);
void set_dialog_presenter(dialog_presenter presenter);
// Tests: called once with every dialog that comes up (nullptr removes it).
void set_dialog_test_hook(std::function<void(HWND)> hook);
void RunDialogTestHook(HWND dialog);

}  // namespace win32
