// Code 1 of InternalFunction: the held image at its full pixel size in a
// modal, resizable window titled "Image In Memory", scrolled when it is larger
// than the window.
#include <algorithm>
#include <cstring>
#include <vector>

#include "classlib/dib_handle_class.h"
#include "components/control_module.h"
#include "gravix/qx_critical_errors.h"
#include "image_object.h"
#include "win32/dialog.h"
#include "win32/gdi.h"
#include "win32/resource.h"

namespace {

constexpr const char* kSource = "display_dialog.cpp";

// Dialog resource 206 of the library: the resizable, scrolling window "Image In Memory".
const std::vector<uint8_t>& dialog_resource_206() {
  static const std::vector<uint8_t> bytes = components::library_resource(&kSource, RT_DIALOG, 206);
  return bytes;
}

// The window that shows the image; it exists only while code 1 runs.
class image_display_window {
 public:
  HBITMAP bitmap = nullptr;  // the copy of the image, owned by the caller
  int32_t bitmap_width = 0;
  int32_t bitmap_height = 0;
  int32_t scroll_x = 0;
  int32_t scroll_y = 0;
  int32_t max_scroll_x = 0;
  int32_t max_scroll_y = 0;

  INT_PTR run() {
    const std::vector<uint8_t>& t = dialog_resource_206();
    const INT_PTR result = DialogBoxIndirectParamA(nullptr, reinterpret_cast<const DLGTEMPLATE*>(t.data()), t.size(),
                                                   nullptr, &procedure, reinterpret_cast<LPARAM>(this));
    // The object ends with its dialog: no later message may reach it.
    current = nullptr;
    return result;
  }

 private:
  // The object arrives with WM_INITDIALOG; the dialog is modal, so one is
  // current on the thread at a time, from then until the dialog has ended.
  static thread_local image_display_window* current;

  static INT_PTR procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) current = reinterpret_cast<image_display_window*>(lparam);
    image_display_window* self = current;
    if (!self) return FALSE;
    switch (message) {
      case WM_INITDIALOG:
        self->setup_scrolling(window);
        return TRUE;
      case WM_SIZE:
        self->setup_scrolling(window);
        return TRUE;  // handled; the message's result is 0
      case WM_PAINT:
        self->paint(window);
        return TRUE;
      case WM_HSCROLL:
        self->scroll(window, SB_HORZ, wparam);
        return TRUE;
      case WM_VSCROLL:
        self->scroll(window, SB_VERT, wparam);
        return TRUE;
      case WM_COMMAND: {
        const WORD id = LOWORD(wparam);
        if (id >= IDOK && id <= IDNO) {
          EndDialog(window, id);
          return TRUE;
        }
        return FALSE;
      }
      default:
        return FALSE;
    }
  }

  void set_bar(HWND window, int bar, int32_t excess, int32_t& max_scroll) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE;
    info.nMin = 0;
    info.nMax = excess > 0 ? excess : 0;
    max_scroll = info.nMax;
    SetScrollInfo(window, bar, &info, TRUE);
  }

  void set_position(HWND window, int bar, int32_t position) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_POS;
    info.nPos = position;
    SetScrollInfo(window, bar, &info, TRUE);
  }

  void setup_scrolling(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    set_bar(window, SB_HORZ, bitmap_width - (client.right - client.left), max_scroll_x);
    set_bar(window, SB_VERT, bitmap_height - (client.bottom - client.top), max_scroll_y);
    scroll_x = scroll_y = 0;
    set_position(window, SB_HORZ, 0);
    set_position(window, SB_VERT, 0);
    InvalidateRect(window, nullptr, TRUE);
  }

  void paint(HWND window) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window, &ps);
    RECT client{};
    GetClientRect(window, &client);
    HDC mem_dc = CreateCompatibleDC(dc);
    if (!mem_dc) report_logic_error(kSource, __LINE__, "mem_dc");
    HGDIOBJ previous = SelectObject(mem_dc, bitmap);
    BitBlt(dc, -scroll_x, -scroll_y, bitmap_width, bitmap_height, mem_dc, 0, 0, SRCCOPY);
    SelectObject(mem_dc, previous);
    DeleteDC(mem_dc);
    // White beyond the image's right and bottom edges.
    if (bitmap_width - scroll_x < client.right)
      PatBlt(dc, bitmap_width - scroll_x, 0, client.right - (bitmap_width - scroll_x), client.bottom, WHITENESS);
    if (bitmap_height - scroll_y < client.bottom)
      PatBlt(dc, 0, bitmap_height - scroll_y, client.right, client.bottom - (bitmap_height - scroll_y), WHITENESS);
    EndPaint(window, &ps);
  }

  void scroll(HWND window, int bar, WPARAM wparam) {
    RECT client{};
    GetClientRect(window, &client);
    const bool horizontal = bar == SB_HORZ;
    int32_t& position = horizontal ? scroll_x : scroll_y;
    const int32_t page = horizontal ? client.right - client.left : client.bottom - client.top;
    const int32_t largest = horizontal ? max_scroll_x : max_scroll_y;
    int64_t next = position;
    switch (LOWORD(wparam)) {
      case SB_LINELEFT: next -= 1; break;
      case SB_LINERIGHT: next += 1; break;
      case SB_PAGELEFT: next -= page; break;
      case SB_PAGERIGHT: next += page; break;
      case SB_THUMBTRACK: next = HIWORD(wparam); break;
      default: break;
    }
    position = static_cast<int32_t>(std::clamp<int64_t>(next, 0, largest));
    set_position(window, bar, position);
    InvalidateRect(window, nullptr, TRUE);
  }
};

thread_local image_display_window* image_display_window::current = nullptr;

}  // namespace

error_class* rastora_image_object::display_image() {
  if (error_class* e = check_image_open()) return e;
  HBITMAP section = nullptr;
  image_display_window dialog;
  {
    dib_handle_class dib(dib_memory_block_handle);
    void* bits = nullptr;
    section = CreateDIBSection(nullptr, dib.bitmap_info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section) return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "dibsection_handle", __LINE__);
    GdiFlush();
    std::memcpy(bits, dib.image_bits, static_cast<size_t>(dib.image_size()));
    dialog.bitmap = section;
    dialog.bitmap_width = dib.width();
    dialog.bitmap_height = dib.height();
  }
  dialog.run();  // the dialog's result is not used
  if (!DeleteObject(section)) return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "retval", __LINE__);
  return nullptr;
}
