/*
 * Keeps dialog boxes and their items as records in a table, each found by a made-up handle, and
 * draws each dialog into a 24-bit bitmap in memory. A template is parsed by read_template, entered
 * by enter_window and then driven through SendMessageA, which asks the dialog procedure first and
 * falls back to default handling. Posted messages wait in one queue per thread until PeekMessageA
 * takes them. The table, queues and hooks share one lock that is not recursive, so hooks,
 * presenters and procedures are called only after it is released.
 */
#include "win32/dialog.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "win32/error.h"
#include "win32/library.h"

namespace {

// SetScrollInfo keeps max at or above min and pos within the range; a page of 0 means the bar has
// no page.
struct scroll_bar {
  int min = 0, max = 0, pos = 0, track = 0;
  UINT page = 0;
};

// One record type serves dialogs and items: a dialog has a procedure, items and a surface, an item
// has a parent and a place. Records are shared, so one that a call has looked up outlives its
// removal from the table during that call.
struct window {
  DLGPROC procedure = nullptr;  // none for an item
  std::string caption;          // an item's text
  HWND parent = nullptr;        // an item's dialog
  int id = 0;                   // an item's identifier
  std::string class_name;       // an item's class
  RECT rect{};                  // an item's place in the dialog's client pixels
  DWORD style = 0;
  std::vector<HWND> items;      // a dialog's items
  bool modeless = false;
  std::thread::id thread;  // whose queue its posted messages go to
  int width = 0, height = 0;
  // Indexed by SB_HORZ (0) and SB_VERT (1).
  scroll_bar bars[2];
  HBITMAP surface = nullptr;  // the client area, 24 bits, top-down
  // `invalid` means a WM_PAINT is due, `erase` that the next BeginPaint starts from a fresh
  // surface, and `painting` that a BeginPaint still awaits its EndPaint.
  bool invalid = false, erase = false, painting = false;
  bool ended = false;
  INT_PTR result = 0;
};

// Windows live on the thread that runs their dialog; the table is guarded
// for the lookups of other threads.
std::mutex g_mu;  // guards g_windows, g_next, g_presenter, g_modeless, g_hook, g_queue_hook, g_queues
std::map<uintptr_t, std::shared_ptr<window>> g_windows;
// Moves on by 4 for each dialog and item and is never set back, so an old handle finds nothing
// instead of a newer window.
uintptr_t g_next = 0x20010;
win32::dialog_presenter g_presenter = nullptr;
win32::modeless_presenter g_modeless;
std::function<void(HWND)> g_hook;
std::function<void()> g_queue_hook;
std::map<std::thread::id, std::deque<MSG>> g_queues;

// Takes g_mu itself, so a caller must not hold it. Gives nullptr for an unknown handle.
std::shared_ptr<window> find(HWND h) {
  std::lock_guard lock(g_mu);
  auto it = g_windows.find(reinterpret_cast<uintptr_t>(h));
  return it == g_windows.end() ? nullptr : it->second;
}

// A new client surface of the window's size, erased to the background.
bool make_surface(window& w) {
  if (w.surface) DeleteObject(w.surface);
  w.surface = nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // A window of no width or height still gets a bitmap one pixel wide or high.
  info.bmiHeader.biWidth = std::max(w.width, 1);
  // A negative height asks for top-down rows, so row y starts at y * stride.
  info.bmiHeader.biHeight = -std::max(w.height, 1);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  w.surface = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!w.surface) return false;
  auto* p = static_cast<uint8_t*>(bits);
  // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
  const size_t stride = (static_cast<size_t>(std::max(w.width, 1)) * 3 + 3) / 4 * 4;
  for (int y = 0; y < std::max(w.height, 1); ++y)
    for (int x = 0; x < std::max(w.width, 1); ++x) {
      uint8_t* px = p + y * stride + 3 * size_t(x);
      // A 24-bit bitmap stores blue, green, red, so the low byte of the constant is shown as blue.
      px[0] = win32::kDialogBackground & 0xFF;
      px[1] = (win32::kDialogBackground >> 8) & 0xFF;
      px[2] = (win32::kDialogBackground >> 16) & 0xFF;
    }
  return true;
}

// The surface selected into a new memory context; the caller deletes it.
HDC surface_dc(window& w) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return nullptr;
  if (!SelectObject(dc, w.surface)) {
    DeleteDC(dc);
    return nullptr;
  }
  return dc;
}

// Reads a template's zero-terminated UTF-16 text at `at`; false when it runs past the end.
bool take_text(const uint8_t* t, size_t size, size_t& at, std::string& text) {
  text.clear();
  for (;;) {
    // Each unit is checked before it is read; on success `at` stands just past the terminator,
    // where the next field begins.
    if (at + 2 > size) return false;
    const uint16_t c = static_cast<uint16_t>(t[at] | (t[at + 1] << 8));
    at += 2;
    if (c == 0) return true;
    // Each unit outside ASCII becomes one '?', so a surrogate pair gives two.
    text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
}

}  // namespace

namespace win32 {

// Four horizontal units make 6 pixels and eight vertical units make 13, with fractions dropped: 50
// units across give 75 pixels, 14 units down give 22 (182 / 8 = 22.75).
int DialogUnitsToPixelsX(int units) { return units * 6 / 4; }
int DialogUnitsToPixelsY(int units) { return units * 13 / 8; }

bool DialogWindowText(HWND dialog, std::string* caption) {
  auto w = find(dialog);
  if (!w) return false;
  if (caption) *caption = w->caption;
  return true;
}

// An unknown handle counts as ended, so a loop that waits for the end also stops once the dialog
// has been removed.
bool DialogEnded(HWND dialog) {
  auto w = find(dialog);
  return !w || w->ended;
}

void set_dialog_presenter(dialog_presenter presenter) {
  std::lock_guard lock(g_mu);
  g_presenter = presenter;
}

void set_modeless_presenter(const modeless_presenter& presenter) {
  std::lock_guard lock(g_mu);
  g_modeless = presenter;
}

std::vector<dialog_item> DialogItems(HWND dialog) {
  std::vector<dialog_item> out;
  auto w = find(dialog);
  if (!w) return out;
  for (HWND h : w->items)
    if (auto item = find(h)) out.push_back(dialog_item{item->id, item->class_name, item->rect, item->style, item->caption});
  return out;
}

void set_dialog_test_hook(std::function<void(HWND)> hook) {
  std::lock_guard lock(g_mu);
  g_hook = std::move(hook);
}

void RunDialogTestHook(HWND dialog) {
  std::function<void(HWND)> hook;
  {
    std::lock_guard lock(g_mu);
    // Copied under the lock and called after it, because a hook that looks up the dialog takes the
    // same lock.
    hook = g_hook;
  }
  if (hook) hook(dialog);
}

// Gives width * height * 3 bytes, top row first, without row padding. The result is empty for an
// unknown handle or when the bitmap cannot be read.
std::vector<uint8_t> ReadClientPixels(HWND h, int* width, int* height) {
  std::vector<uint8_t> out;
  auto w = find(h);
  if (!w) return out;
  // A paint that is still due is carried out first, so the pixels show the current state.
  UpdateWindow(h);
  if (width) *width = w->width;
  if (height) *height = w->height;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = std::max(w->width, 1);
  info.bmiHeader.biHeight = -std::max(w->height, 1);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  const size_t stride = (static_cast<size_t>(std::max(w->width, 1)) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> rows(stride * static_cast<size_t>(std::max(w->height, 1)));
  if (GetDIBits(nullptr, w->surface, 0, static_cast<UINT>(std::max(w->height, 1)), rows.data(), &info,
                DIB_RGB_COLORS) <= 0)
    return out;
  // Only the pixels of each row are kept: with a width of 5, 15 of every 16 bytes.
  for (int y = 0; y < w->height; ++y)
    out.insert(out.end(), rows.begin() + static_cast<std::ptrdiff_t>(y * stride),
               rows.begin() + static_cast<std::ptrdiff_t>(y * stride + 3 * size_t(w->width)));
  return out;
}

}  // namespace win32

namespace {

constexpr DWORD kErrorControlIdNotFound = 1421;

uint16_t word_at(const uint8_t* t, size_t at) { return static_cast<uint16_t>(t[at] | (t[at + 1] << 8)); }

// Skips a class or text field of an item: 0xFFFF and an ordinal, or a
// zero-terminated UTF-16 text (kept in `text`).
bool take_field(const uint8_t* t, size_t size, size_t& at, std::string& text) {
  text.clear();
  if (at + 2 > size) return false;
  // An ordinal takes 4 bytes and leaves `text` empty; a caller that wants its value must read it
  // before this call moves `at`.
  if (word_at(t, at) == 0xFFFF) {
    if (at + 4 > size) return false;
    at += 4;
    return true;
  }
  return take_text(t, size, at, text);
}

// An item as parsed, before it has a handle. Items are collected apart from the table, so a
// malformed template enters nothing there.
struct built_item {
  int id;
  std::string text;
  std::string class_name;
  RECT rect;
  DWORD style;
};

// The class of an item given by atom in its template.
std::string atom_class(uint16_t atom) {
  switch (atom) {
    case 0x0080: return "Button";
    case 0x0081: return "Edit";
    case 0x0082: return "Static";
    case 0x0083: return "ListBox";
    case 0x0084: return "ScrollBar";
    case 0x0085: return "ComboBox";
    // An unknown atom gives an empty class name; the item is still created.
    default: return {};
  }
}

// Reads a template into a new window and its items; nullptr (and the last
// error) when the template is malformed.
std::shared_ptr<window> read_template(const DLGTEMPLATE* dialog, size_t template_size, DLGPROC procedure,
                                      std::vector<built_item>& items) {
  // The comma form used here and below sets the last error and returns the failure value in one
  // statement.
  if (!dialog || !procedure || template_size < sizeof(DLGTEMPLATE)) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  const auto* t = reinterpret_cast<const uint8_t*>(dialog);
  size_t at = sizeof(DLGTEMPLATE);
  auto w = std::make_shared<window>();
  w->procedure = procedure;
  w->thread = std::this_thread::get_id();
  // Menu and class: 0 (none) or 0xFFFF and an ordinal; names are not supported.
  for (int i = 0; i < 2; ++i) {
    if (at + 2 > template_size) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    const uint16_t v = word_at(t, at);
    at += 2;
    // Steps over the ordinal without a check, since the next read tests `at` against the size.
    if (v == 0xFFFF) at += 2;
    else if (v != 0) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  }
  if (!take_text(t, template_size, at, w->caption)) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  // With DS_SETFONT a point size and a face name follow the caption. They are read only to reach
  // the items, as pixel sizes come from fixed ratios.
  if (dialog->style & DS_SETFONT) {
    std::string font;
    at += 2;  // point size
    if (!take_text(t, template_size, at, font)) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  }
  for (WORD i = 0; i < dialog->cdit; ++i) {
    // Each item starts on a 4-byte boundary counted from the template's start: an offset of 38
    // moves to 40, one of 40 stays.
    at = (at + 3) / 4 * 4;
    if (at + sizeof(DLGITEMTEMPLATE) > template_size) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    DLGITEMTEMPLATE head;
    // Copied out, so the read does not depend on how the template's memory is aligned.
    std::memcpy(&head, t + at, sizeof head);
    at += sizeof head;
    std::string class_name, text;
    // The atom has to be read here, because take_field skips it and keeps only text.
    const bool by_atom = at + 4 <= template_size && word_at(t, at) == 0xFFFF;
    const uint16_t atom = by_atom ? word_at(t, at + 2) : 0;
    if (!take_field(t, template_size, at, class_name) || !take_field(t, template_size, at, text) ||
        at + 2 > template_size)
      return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    // The count word does not include itself: a count of 4 moves `at` by 6.
    at += 2 + size_t{word_at(t, at)};  // creation bytes
    if (at > template_size) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    const LONG left = win32::DialogUnitsToPixelsX(head.x), top = win32::DialogUnitsToPixelsY(head.y);
    // Position and size are converted separately, so an item's size does not change with its
    // place: x = 7 and cx = 7 give 10 and 10, a right edge of 20, where 14 units converted at once
    // would give 21.
    const RECT rect{left, top, left + win32::DialogUnitsToPixelsX(head.cx), top + win32::DialogUnitsToPixelsY(head.cy)};
    items.push_back(built_item{head.id, text, by_atom ? atom_class(atom) : class_name, rect, head.style});
  }
  w->width = win32::DialogUnitsToPixelsX(dialog->cx);
  w->height = win32::DialogUnitsToPixelsY(dialog->cy);
  // The surface is made last, so no earlier failure leaves a bitmap to delete. A size that comes
  // to 0 pixels fails here as well.
  if (w->width <= 0 || w->height <= 0 || !make_surface(*w)) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
  return w;
}

// Enters the dialog and its items into the table; the dialog's handle.
HWND enter_window(const std::shared_ptr<window>& w, const std::vector<built_item>& items) {
  // Held for the whole entry, so another thread finds the dialog with all its items or not at all.
  // For a first dialog with two items the handles are 0x20010, 0x20014 and 0x20018, and `items`
  // keeps the template's order.
  std::lock_guard lock(g_mu);
  HWND h = reinterpret_cast<HWND>(g_next);
  g_next += 4;
  g_windows[reinterpret_cast<uintptr_t>(h)] = w;
  for (const built_item& item : items) {
    auto child = std::make_shared<window>();
    child->caption = item.text;
    child->parent = h;
    child->id = item.id;
    child->class_name = item.class_name;
    child->rect = item.rect;
    child->style = item.style;
    child->thread = w->thread;
    HWND c = reinterpret_cast<HWND>(g_next);
    g_next += 4;
    g_windows[reinterpret_cast<uintptr_t>(c)] = child;
    w->items.push_back(c);
  }
  return h;
}

win32::modeless_presenter modeless() {
  std::lock_guard lock(g_mu);
  return g_modeless;
}

// Removes the dialog and its items from the table and drops their queued messages.
void remove_window(HWND h, window& w) {
  std::lock_guard lock(g_mu);
  // The handles go in one step with their messages. Messages for other windows, and those for no
  // window such as WM_QUIT, stay queued. The surface is left for the caller to delete.
  std::vector<HWND> gone = w.items;
  gone.push_back(h);
  for (HWND g : gone) g_windows.erase(reinterpret_cast<uintptr_t>(g));
  auto q = g_queues.find(w.thread);
  if (q != g_queues.end()) {
    std::erase_if(q->second,
                  [&](const MSG& m) { return std::find(gone.begin(), gone.end(), m.hwnd) != gone.end(); });
    if (q->second.empty()) g_queues.erase(q);
  }
}

}  // namespace

// Runs a modal dialog from start to end within this call. Returns -1 when the template cannot be
// used, otherwise the result given to EndDialog.
INT_PTR DialogBoxIndirectParamA(HINSTANCE, const DLGTEMPLATE* dialog, size_t template_size, HWND, DLGPROC procedure,
                                LPARAM init_param) {
  std::vector<built_item> items;
  auto w = read_template(dialog, template_size, procedure, items);
  if (!w) return -1;
  const HWND h = enter_window(w, items);
  win32::dialog_presenter presenter;
  {
    std::lock_guard lock(g_mu);
    presenter = g_presenter;
  }
  // Set before the first message, so the first UpdateWindow paints on a cleared surface.
  w->invalid = w->erase = true;
  SendMessageA(h, WM_INITDIALOG, 0, init_param);
  // A procedure may end the dialog during WM_INITDIALOG; it is then neither painted nor presented.
  if (!w->ended) {
    UpdateWindow(h);
    if (presenter) presenter(h);
    else win32::RunDialogTestHook(h);
  }
  // Nobody can act on it any more: it ends through its close box.
  if (!w->ended) SendMessageA(h, WM_CLOSE, 0, 0);
  // Reached when the procedure ignored both WM_CLOSE and the cancel command it leads to; the
  // result is then IDCANCEL.
  if (!w->ended) EndDialog(h, IDCANCEL);
  remove_window(h, *w);
  if (w->surface) DeleteObject(w->surface);
  return w->result;
}

// Returns while the dialog is still alive, or nullptr when the template cannot be used. The caller
// ends it with DestroyWindow; EndDialog only marks it as ended.
HWND CreateDialogIndirectParamA(HINSTANCE, const DLGTEMPLATE* dialog, size_t template_size, HWND,
                                DLGPROC procedure, LPARAM init_param) {
  std::vector<built_item> items;
  auto w = read_template(dialog, template_size, procedure, items);
  if (!w) return nullptr;
  w->modeless = true;
  const HWND h = enter_window(w, items);
  w->invalid = w->erase = true;
  SendMessageA(h, WM_INITDIALOG, 0, init_param);
  UpdateWindow(h);
  // Comes after the first paint, so the presenter finds a drawn surface.
  if (const win32::modeless_presenter presenter = modeless(); presenter.shown) presenter.shown(h);
  win32::RunDialogTestHook(h);
  return h;
}

BOOL DestroyWindow(HWND h) {
  auto w = find(h);
  // Only modeless dialogs are destroyed here; an item or a modal dialog is refused, since
  // DialogBoxIndirectParamA removes its own.
  if (!w || !w->modeless) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  // The presenter and then the procedure hear of the end while the handle can still be looked up;
  // after remove_window neither could use it.
  if (const win32::modeless_presenter presenter = modeless(); presenter.destroyed) presenter.destroyed(h);
  SendMessageA(h, WM_DESTROY, 0, 0);
  remove_window(h, *w);
  if (w->surface) DeleteObject(w->surface);
  // Someone may still hold the record, which must not name a deleted bitmap.
  w->surface = nullptr;
  return TRUE;
}

HWND GetParent(HWND h) {
  auto w = find(h);
  return w ? w->parent : nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
  auto w = find(dialog);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  // When several items share an identifier, the first in the template's order is found.
  for (HWND item : w->items)
    if (auto c = find(item); c && c->id == id) return item;
  return SetLastError(kErrorControlIdNotFound), nullptr;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageA(item, message, wparam, lparam) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? static_cast<BOOL>(SendMessageA(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text))) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    // Leaves an empty text for a caller that does not look at the returned length.
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  // A negative size becomes 0; cast as it is, it would turn into a huge limit for WM_GETTEXT.
  return static_cast<UINT>(SendMessageA(item, WM_GETTEXT, static_cast<WPARAM>(std::max(size, 0)),
                                        reinterpret_cast<LPARAM>(buffer)));
}

// Having no window, the message goes to the calling thread's own queue.
void PostQuitMessage(int exit_code) { win32::PostDialogMessage(nullptr, WM_QUIT, static_cast<WPARAM>(exit_code), 0); }

// Never waits: gives the first queued message of the calling thread that passes both filters, or
// FALSE. The message stays queued unless PM_REMOVE is set.
BOOL PeekMessageA(MSG* message, HWND h, UINT first, UINT last, UINT remove) {
  if (!message) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  std::function<void()> hook;
  {
    std::lock_guard lock(g_mu);
    hook = g_queue_hook;
  }
  // The hook and the pump run before the lock is taken, because posting a message needs it; what
  // they post to this thread can be returned by this same call.
  if (hook) hook();
  if (const win32::modeless_presenter presenter = modeless(); presenter.pump) presenter.pump();
  std::lock_guard lock(g_mu);
  auto q = g_queues.find(std::this_thread::get_id());
  if (q == g_queues.end()) return FALSE;
  for (auto it = q->second.begin(); it != q->second.end(); ++it) {
    // A window filter takes messages for that window and for items whose parent it is.
    if (h && it->hwnd != h) {
      auto target = g_windows.find(reinterpret_cast<uintptr_t>(it->hwnd));
      if (target == g_windows.end() || target->second->parent != h) continue;
    }
    // Two zeros mean no filter by message number; otherwise both ends of the range are included.
    if ((first || last) && (it->message < first || it->message > last)) continue;
    *message = *it;
    if (remove & PM_REMOVE) {
      q->second.erase(it);
      // The loop is left at once after this, as neither `it` nor perhaps `q` may be used again.
      if (q->second.empty()) g_queues.erase(q);
    }
    return TRUE;
  }
  return FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* message) {
  if (!message || !message->hwnd) return 0;
  return SendMessageA(message->hwnd, message->message, message->wParam, message->lParam);
}

// TRUE means the message was for the dialog or one of its items and has already been dispatched,
// so the caller must not dispatch it again.
BOOL IsDialogMessageA(HWND dialog, MSG* message) {
  if (!message || !dialog || !find(dialog)) return FALSE;
  if (message->hwnd != dialog && GetParent(message->hwnd) != dialog) return FALSE;
  DispatchMessageA(message);
  return TRUE;
}

namespace win32 {

// Queues a message for the thread that created the window, or for the calling thread when `h` is
// null. An unknown handle fails with nothing queued.
bool PostDialogMessage(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  std::thread::id thread = std::this_thread::get_id();
  if (h) {
    auto w = find(h);
    if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), false;
    thread = w->thread;
  }
  // Taken only now, because find above locks the same mutex.
  std::lock_guard lock(g_mu);
  g_queues[thread].push_back(MSG{h, message, wparam, lparam, 0, POINT{0, 0}});
  return true;
}

void set_message_queue_test_hook(std::function<void()> hook) {
  std::lock_guard lock(g_mu);
  g_queue_hook = std::move(hook);
}

bool PressDialogButton(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  if (!button) return false;
  // Posted to the dialog like a real click, with the identifier in the low word and BN_CLICKED in
  // the high word, so the procedure runs when the message is dispatched and not within this call.
  return PostDialogMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                           reinterpret_cast<LPARAM>(button));
}

}  // namespace win32

BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto w = find(dialog);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  // Only marks the record; the dialog stays in the table until its owner removes it. A second call
  // replaces the result.
  w->ended = true;
  w->result = result;
  return TRUE;
}


// Calls the procedure directly on the calling thread, with no queue between. A nonzero answer
// means the message was handled and skips the defaults; the sender gets 0, except for
// WM_INITDIALOG, where the answer itself is returned.
LRESULT SendMessageA(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  auto w = find(h);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  if (w->procedure) {
    const INT_PTR handled = w->procedure(h, message, wparam, lparam);
    if (handled) return message == WM_INITDIALOG ? handled : 0;
  }
  // The default handling of what the procedure left alone (all of an item's).
  switch (message) {
    case WM_SETTEXT:
      w->caption = lparam ? reinterpret_cast<const char*>(lparam) : "";
      return TRUE;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->caption.size());
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<char*>(lparam);
      if (!buffer || wparam == 0) return 0;
      // The size counts the terminator: for the caption "Setup" and a size of 4, "Set" and a zero
      // are written and 3 is returned.
      const size_t n = std::min<size_t>(w->caption.size(), wparam - 1);
      std::memcpy(buffer, w->caption.data(), n);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_CLOSE:
      // Closing becomes a cancel command, so the procedure decides whether the dialog ends.
      if (w->procedure) SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The pair clears the due paint and, if erasing was asked for, leaves a surface of plain
      // background.
      if (BeginPaint(h, &ps)) EndPaint(h, &ps);
      break;
    }
    default:
      break;
  }
  return 0;
}

BOOL GetClientRect(HWND h, RECT* rect) {
  auto w = find(h);
  if (!w || !rect) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  *rect = RECT{0, 0, w->width, w->height};
  return TRUE;
}


// The position is ignored; only the size counts.
BOOL MoveWindow(HWND h, int, int, int width, int height, BOOL repaint) {
  auto w = find(h);
  if (!w || width < 0 || height < 0) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  w->width = width;
  w->height = height;
  // The new surface and size are in place before WM_SIZE, so a procedure that asks for the client
  // area there gets the new one.
  if (!make_surface(*w)) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), FALSE;
  SendMessageA(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
  if (repaint) InvalidateRect(h, nullptr, TRUE);
  return TRUE;
}

int SetScrollInfo(HWND h, int bar, const SCROLLINFO* info, BOOL) {
  auto w = find(h);
  if (!w || !info || (bar != SB_HORZ && bar != SB_VERT)) return 0;
  scroll_bar& b = w->bars[bar];
  if (info->fMask & SIF_RANGE) {
    b.min = info->nMin;
    b.max = std::max(info->nMax, info->nMin);
  }
  if (info->fMask & SIF_PAGE) b.page = info->nPage;
  if (info->fMask & SIF_POS) b.pos = info->nPos;
  // The position stays within the range (less the page, when there is one).
  const int top = b.page ? std::max(b.min, b.max - static_cast<int>(b.page) + 1) : b.max;
  b.pos = std::clamp(b.pos, b.min, top);
  return b.pos;
}

BOOL GetScrollInfo(HWND h, int bar, SCROLLINFO* info) {
  auto w = find(h);
  if (!w || !info || (bar != SB_HORZ && bar != SB_VERT)) return FALSE;
  const scroll_bar& b = w->bars[bar];
  // Only the fields named in fMask are written; the rest of the caller's structure stays as it
  // was.
  if (info->fMask & SIF_RANGE) {
    info->nMin = b.min;
    info->nMax = b.max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = b.page;
  if (info->fMask & SIF_POS) info->nPos = b.pos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = b.track;
  return TRUE;
}

BOOL InvalidateRect(HWND h, const RECT*, BOOL erase) {
  auto w = find(h);
  if (!w) return FALSE;
  // The whole client area is repainted whatever the rectangle.
  w->invalid = true;
  // A request to erase is kept until the next paint, even if later calls do not ask for it.
  w->erase = w->erase || erase;
  return TRUE;
}

BOOL UpdateWindow(HWND h) {
  auto w = find(h);
  if (!w) return FALSE;
  // Not sent during a paint, so a procedure that calls this between BeginPaint and EndPaint does
  // not paint again inside itself.
  if (w->invalid && !w->painting) SendMessageA(h, WM_PAINT, 0, 0);
  // Cleared here too, for a procedure that handles WM_PAINT without calling BeginPaint.
  w->invalid = false;
  return TRUE;
}

// Each successful call needs an EndPaint, which deletes the context and lets UpdateWindow send
// paints again.
HDC BeginPaint(HWND h, PAINTSTRUCT* paint) {
  auto w = find(h);
  if (!w || !paint) return nullptr;
  std::memset(paint, 0, sizeof *paint);
  // Erasing (the default of WM_ERASEBKGND) gives a fresh surface of the dialog background.
  if (w->erase && !make_surface(*w)) return nullptr;
  HDC dc = surface_dc(*w);
  if (!dc) return nullptr;
  paint->hdc = dc;
  // Has to be copied before the flag is cleared below.
  paint->fErase = w->erase;
  paint->rcPaint = RECT{0, 0, w->width, w->height};
  w->erase = false;
  w->invalid = false;
  w->painting = true;
  return dc;
}

BOOL EndPaint(HWND h, const PAINTSTRUCT* paint) {
  auto w = find(h);
  if (!w || !paint) return FALSE;
  w->painting = false;
  if (paint->hdc) DeleteDC(paint->hdc);
  return TRUE;
}

namespace {
// The names are plain text that the compiler does not check against the functions, so renaming one
// means changing its row by hand.
const win32::Builtins kUser32("user32.dll", {{"EndDialog", win32::Proc(&EndDialog)},
                                             {"SendMessageA", win32::Proc(&SendMessageA)},
                                             {"GetClientRect", win32::Proc(&GetClientRect)},
                                             {"SetScrollInfo", win32::Proc(&SetScrollInfo)},
                                             {"GetScrollInfo", win32::Proc(&GetScrollInfo)},
                                             {"InvalidateRect", win32::Proc(&InvalidateRect)},
                                             {"BeginPaint", win32::Proc(&BeginPaint)},
                                             {"EndPaint", win32::Proc(&EndPaint)},
                                             {"DestroyWindow", win32::Proc(&DestroyWindow)},
                                             {"GetDlgItem", win32::Proc(&GetDlgItem)},
                                             {"SetDlgItemTextA", win32::Proc(&SetDlgItemTextA)},
                                             {"GetDlgItemTextA", win32::Proc(&GetDlgItemTextA)},
                                             {"SendDlgItemMessageA", win32::Proc(&SendDlgItemMessageA)},
                                             {"PeekMessageA", win32::Proc(&PeekMessageA)},
                                             {"TranslateMessage", win32::Proc(&TranslateMessage)},
                                             {"DispatchMessageA", win32::Proc(&DispatchMessageA)},
                                             {"IsDialogMessageA", win32::Proc(&IsDialogMessageA)}});
}  // namespace
