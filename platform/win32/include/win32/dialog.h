// Dialog windows: a modal or modeless dialog made from an in-memory template,
// its window procedure, items, client area, scroll bars and painting, and the
// thread's message queue that modeless dialogs are served through.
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
// A modeless dialog stays until DestroyWindow; it lives through the messages
// its thread pumps (PeekMessageA, IsDialogMessageA, DispatchMessageA). The
// modeless presenter that the user-interface layer installed shows it once it
// is up, is given a turn each time a thread looks at its queue (so the window
// follows the dialog's items and takes the user's clicks while the owner
// pumps), and removes the window when DestroyWindow ends the dialog. The test
// hook runs once a modeless dialog is up too, and the queue test hook lets a
// test act while a caller pumps (press a button with PressDialogButton).
//
// Items: the template's items become child windows of the dialog that keep
// their text (WM_SETTEXT, WM_GETTEXT) and their place; they draw nothing
// here (a presenter shows them from DialogItems).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win32/desktop.h"
#include "win32/gdi.h"
#include "win32/msgbox.h"
#include "win32/types.h"

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_QUIT = 0x0012;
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
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD DS_MODALFRAME = 0x00000080;
constexpr DWORD DS_SETFONT = 0x00000040;
constexpr DWORD SS_CENTER = 0x00000001;
constexpr DWORD BS_PUSHBUTTON = 0x00000000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr WORD BN_CLICKED = 0;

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
// An item of a template, DWORD-aligned after the head or the item before;
// after it, in 16-bit units: the class (0xFFFF and an atom: 0x0080 button,
// 0x0082 static, ...; or a UTF-16 name), the text (0xFFFF and an ordinal, or
// UTF-16, zero-terminated), then the count of creation bytes and the bytes.
struct DLGITEMTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  short x;
  short y;
  short cx;
  short cy;
  WORD id;
};
#pragma pack(pop)

struct POINT {
  LONG x, y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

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

// Makes a modeless dialog and its items, sends WM_INITDIALOG and paints it;
// nullptr when the template cannot be read (ERROR_INVALID_PARAMETER).
// `owner` is recorded, not examined.
HWND CreateDialogIndirectParamA(HINSTANCE instance, const DLGTEMPLATE* dialog, size_t template_size, HWND owner,
                                DLGPROC procedure, LPARAM init_param);
// Destroys a modeless dialog (WM_DESTROY first) with its items and drops the
// messages still queued for them. A modal dialog ends through EndDialog only.
BOOL DestroyWindow(HWND window);
HWND GetDlgItem(HWND dialog, int id);
HWND GetParent(HWND window);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);

// The message queue of the calling thread. A message posted to a dialog or
// its item (win32::PostDialogMessage) goes to the queue of the thread that
// made the dialog; PostQuitMessage posts to the caller's. PeekMessageA takes the first message for the window
// (null: any; a dialog also takes its items') within [first, last] (0, 0:
// all), removing it with PM_REMOVE.
void PostQuitMessage(int exit_code);
BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove);
// Keyboard messages are not modelled: nothing is translated.
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);
// Whether the message is for the dialog or one of its items; such a message
// is dispatched here.
BOOL IsDialogMessageA(HWND dialog, MSG* message);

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
// The presenter of modeless dialogs: `shown` once a modeless dialog is up and
// initialized (before the test hook), `pump` at the start of every
// PeekMessageA, `destroyed` when DestroyWindow ends a dialog (before it
// goes). Each is called on the thread that calls the layer; null members are
// skipped.
struct modeless_presenter {
  void (*shown)(HWND dialog) = nullptr;
  void (*pump)() = nullptr;
  void (*destroyed)(HWND dialog) = nullptr;
};
void set_modeless_presenter(const modeless_presenter& presenter);

// An item of a dialog as a presenter shows it: its class by name ("Button",
// "Edit", "Static", "ListBox", "ScrollBar", "ComboBox", or the template's
// own name), its place in client pixels, its style and its text now.
struct dialog_item {
  int id = 0;
  std::string class_name;
  RECT rect{};
  DWORD style = 0;
  std::string text;
};
std::vector<dialog_item> DialogItems(HWND dialog);

// Tests: called once with every dialog that comes up (nullptr removes it).
void set_dialog_test_hook(std::function<void(HWND)> hook);
void RunDialogTestHook(HWND dialog);
// Tests: called each time a thread looks at its queue (PeekMessageA), before
// it looks, on that thread (nullptr removes it).
// Posts to a dialog of this layer or its item (a null window: the caller's
// own queue); false for another window (ERROR_INVALID_WINDOW_HANDLE).
// PostMessageA of win32/desktop.h serves the windows of other programs.
bool PostDialogMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void set_message_queue_test_hook(std::function<void()> hook);
// Posts what a click on the dialog's button `id` sends its dialog (WM_COMMAND,
// BN_CLICKED, the button's window); false when the dialog has no such item.
bool PressDialogButton(HWND dialog, int id);

}  // namespace win32
