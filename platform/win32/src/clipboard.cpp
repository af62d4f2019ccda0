/*
 * Keeps a clipboard in process memory: a map from format to memory handle, opened by one thread at
 * a time. Emptying, setting, reading and closing need the calling thread to have opened it first;
 * asking whether a format is present does not. Tests can make a named call fail after a chosen
 * number of successes. One mutex guards all this state, and the helpers expect it to be held
 * already.
 */
#include "win32/clipboard.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "win32/error.h"

namespace {

// Guards everything below.
std::mutex g_mu;
bool g_open = false;
std::thread::id g_opener;
std::map<UINT, HANDLE> g_data;
std::map<std::string, uint32_t, std::less<>> g_failures;

// Caller holds g_mu.
bool Injected(std::string_view function) {
  // The count is the number of calls still let through. With 2, two calls pass (2 to 1 to 0), the
  // third fails and removes the entry, and the fourth passes again.
  auto it = g_failures.find(function);
  if (it == g_failures.end()) return false;
  if (it->second > 0) {
    --it->second;
    return false;
  }
  g_failures.erase(it);
  return true;
}

// Caller holds g_mu.
bool OpenHere() { return g_open && g_opener == std::this_thread::get_id(); }

// Caller holds g_mu. The clipboard owns the stored handles, so they are freed before the map
// forgets them.
void FreeAll() {
  for (auto& [format, mem] : g_data) GlobalFree(mem);
  g_data.clear();
}

}  // namespace

BOOL OpenClipboard(HWND /*owner*/) {
  std::lock_guard lock(g_mu);
  // The thread that has it open may open it again; there is no nesting count, so a single close
  // ends it.
  if (g_open && !OpenHere()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (Injected("OpenClipboard")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  g_open = true;
  g_opener = std::this_thread::get_id();
  return TRUE;
}

BOOL EmptyClipboard() {
  std::lock_guard lock(g_mu);
  if (!OpenHere()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  if (Injected("EmptyClipboard")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  FreeAll();
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE mem) {
  std::lock_guard lock(g_mu);
  if (!OpenHere()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (!mem) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (Injected("SetClipboardData")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto it = g_data.find(format);
  // Ownership passes to the clipboard on success, so a replaced handle is freed here, unless the
  // same handle is set again, which must stay valid. On the failing paths above the caller still
  // owns `mem`.
  if (it != g_data.end() && it->second != mem) GlobalFree(it->second);
  g_data[format] = mem;
  return mem;
}

HANDLE GetClipboardData(UINT format) {
  std::lock_guard lock(g_mu);
  if (!OpenHere()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  auto it = g_data.find(format);
  // The handle is lent: the clipboard still owns it, and replacing the format or emptying frees
  // it. A missing format gives null without setting an error.
  return it == g_data.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  std::lock_guard lock(g_mu);
  return g_data.count(format) ? TRUE : FALSE;
}

BOOL CloseClipboard() {
  std::lock_guard lock(g_mu);
  if (!OpenHere()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  if (Injected("CloseClipboard")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The data stays for the next opener; clearing this flag alone makes OpenHere false, whatever
  // g_opener holds.
  g_open = false;
  return TRUE;
}

namespace clipboard {

bool is_open() {
  std::lock_guard lock(g_mu);
  return g_open;
}

void inject_failure(std::string_view function, uint32_t skip) {
  std::lock_guard lock(g_mu);
  // Replaces a count still pending for the same function.
  g_failures[std::string(function)] = skip;
}

void clear_failures() {
  std::lock_guard lock(g_mu);
  g_failures.clear();
}

void reset() {
  std::lock_guard lock(g_mu);
  g_failures.clear();
  FreeAll();
  g_open = false;
}

}  // namespace clipboard
