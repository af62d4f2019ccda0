/*
 * Answers window queries from a list built afresh for each lookup: the shell's window when the
 * profile has the shell running, then the machine's stored windows. Handles are matched by their
 * 32-bit value, and text leaves through CopyText in the ANSI code page. Caption and existence
 * queries ask the dialog code first. Posting, broadcasting and shutting down are written to the
 * machine's action record instead of being carried out, except that a posted WM_CLOSE also removes
 * the window, so later queries no longer find it.
 */
#include "win32/desktop.h"
#include "win32/dialog.h"

#include <cstring>
#include <string>
#include <vector>

#include "machine/codepage.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "token_internal.h"
#include "win32/error.h"
#include "win32/library.h"
#include "win32/process.h"
#include "win32/sysinfo.h"

namespace {

// The top-level windows, top first.
std::vector<machine::WindowRecord> TopLevelWindows() {
  std::vector<machine::WindowRecord> out;
  // Placed first, so with the shell running the desktop's GW_CHILD is this window.
  if (machine::GetProfile().shell_running)
    out.push_back({static_cast<uint32_t>(win32::kProgmanWindow), "Progman", "Program Manager", win32::kShellProcessId, 0});
  for (auto& w : machine::StoredWindows()) out.push_back(std::move(w));
  return out;
}

// Records keep handles as 32-bit numbers; going through uintptr_t keeps the casts valid where
// pointers are wider.
uint32_t Value(HWND w) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w)); }
HWND Handle(uint32_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }

bool Find(HWND window, machine::WindowRecord& out) {
  for (auto& w : TopLevelWindows())
    if (w.hwnd == Value(window)) {
      out = std::move(w);
      return true;
    }
  return false;
}

int CopyText(const std::string& utf8, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const std::string text = machine::cp::Utf8ToAnsi(utf8);
  // One byte is kept for the terminator: "Notepad" into a size of 5 copies "Note" and returns 4.
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

}  // namespace

HWND GetWindow(HWND window, UINT command) {
  // One snapshot serves the whole call, so the position found and its neighbours belong to the
  // same list.
  const auto all = TopLevelWindows();
  // The desktop is not in the list itself; it is handled as the parent of all windows there.
  if (window == GetDesktopWindow()) {
    if (command == GW_CHILD && !all.empty()) return Handle(all.front().hwnd);
    return nullptr;
  }
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].hwnd != Value(window)) continue;
    switch (command) {
      case GW_HWNDFIRST: return Handle(all.front().hwnd);
      case GW_HWNDLAST: return Handle(all.back().hwnd);
      // Running off either end gives null without an error; the error below is for a window that
      // is not in the list.
      case GW_HWNDNEXT: return i + 1 < all.size() ? Handle(all[i + 1].hwnd) : nullptr;
      case GW_HWNDPREV: return i > 0 ? Handle(all[i - 1].hwnd) : nullptr;
      default: return nullptr;
    }
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

HWND FindWindowA(LPCSTR class_name, LPCSTR title) {
  for (const auto& w : TopLevelWindows()) {
    // A null class or title matches anything. Comparison is exact, case included, and the topmost
    // match wins.
    if (class_name && machine::cp::Utf8ToAnsi(w.class_name) != class_name) continue;
    if (title && machine::cp::Utf8ToAnsi(w.title) != title) continue;
    return Handle(w.hwnd);
  }
  return nullptr;
}

int GetClassNameA(HWND window, LPSTR buffer, int size) {
  machine::WindowRecord w;
  if (!Find(window, w)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return CopyText(w.class_name, buffer, size);
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
  // Dialogs come first because their captions are held by the dialog code.
  if (std::string caption; win32::DialogWindowText(window, &caption)) return CopyText(caption, buffer, size);
  machine::WindowRecord w;
  if (!Find(window, w)) {
    // The buffer becomes an empty string, so a caller that ignores the result reads no stale text.
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  return CopyText(w.title, buffer, size);
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
  machine::WindowRecord w;
  if (!Find(window, w)) return 0;
  if (process_id) *process_id = w.owner_pid;
  // Windows have no recorded thread, so an id is derived from the process: owner 1200 gives thread
  // 1201. An unknown window gives 0 and leaves *process_id alone.
  return w.owner_pid + 1;
}

BOOL IsWindow(HWND window) {
  if (win32::DialogWindowText(window, nullptr)) return TRUE;
  machine::WindowRecord w;
  return Find(window, w) ? TRUE : FALSE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  machine::WindowRecord w;
  if (!Find(window, w)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Recorded as handle, message, wparam and lparam in decimal, before a close request can remove
  // the window.
  machine::RecordAction("PostMessage", std::to_string(w.hwnd) + " " + std::to_string(message) + " " +
                                           std::to_string(wparam) + " " + std::to_string(lparam));
  // Other programs' windows answer a close request as the default window procedure does:
  // the window is destroyed.
  if (message == WM_CLOSE) machine::RemoveWindow(w.hwnd);
  return TRUE;
}

LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT, UINT,
                            PDWORD_PTR result) {
  // Broadcasts are the one target supported; a single window's handle is refused.
  if (window != HWND_BROADCAST) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // For WM_SETTINGCHANGE a non-zero lparam points to text, so the text is recorded rather than an
  // address: "26 0 Environment" for a changed environment. The pointer must lead to a terminated
  // string.
  const std::string argument = message == WM_SETTINGCHANGE && lparam
                                   ? std::string(reinterpret_cast<const char*>(lparam))
                                   : std::to_string(lparam);
  machine::RecordAction("Broadcast", std::to_string(message) + " " + std::to_string(wparam) + " " + argument);
  if (result) *result = 0;
  // Non-zero tells the caller that the broadcast did not time out.
  return 1;
}

BOOL GetKeyboardState(BYTE* state) {
  if (!state) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller's buffer must hold 256 bytes, one for each virtual key.
  std::memset(state, 0, 256);
  // The high bit marks a key as down; the low toggle bit stays clear. Profile entries of 256 or
  // more would fall outside the buffer and are skipped.
  for (uint32_t key : machine::GetProfile().keys_down)
    if (key < 256) state[key] = 0x80;
  return TRUE;
}

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
  // Just the NT family asks for the privilege, which must be enabled and not merely held; other
  // platforms go straight on.
  if (machine::GetProfile().platform_id == VER_PLATFORM_WIN32_NT &&
      !win32::detail::EngineHasEnabled("SeShutdownPrivilege")) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  machine::RecordAction("ExitWindowsEx", std::to_string(flags) + " " + std::to_string(reason));
  // Clears an older error, so a caller that reads GetLastError after success gets 0.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {
const win32::Builtins kUser32("user32.dll", {{"GetWindow", win32::Proc(&GetWindow)},
                                             {"FindWindowA", win32::Proc(&FindWindowA)},
                                             {"GetClassNameA", win32::Proc(&GetClassNameA)},
                                             {"GetWindowTextA", win32::Proc(&GetWindowTextA)},
                                             {"GetWindowThreadProcessId", win32::Proc(&GetWindowThreadProcessId)},
                                             {"IsWindow", win32::Proc(&IsWindow)},
                                             {"PostMessageA", win32::Proc(&PostMessageA)},
                                             {"GetKeyboardState", win32::Proc(&GetKeyboardState)},
                                             {"ExitWindowsEx", win32::Proc(&ExitWindowsEx)}});
}  // namespace
