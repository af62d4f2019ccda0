/*
 * Binds two functions of srclient.dll at run time and uses them to begin, end and remove system
 * restore points. LoadRestoreApi has to succeed first; without it the three operations return at
 * once and record kRestoreUnavailable. A begin or end that Windows refuses leaves its code in
 * g_lastStatus, which LastRestoreStatus hands out as a number and RestoreStatusText as a word.
 */
#include "system/uSystemRestore.h"

#include <algorithm>
#include <cstring>

#include "system/WidePaths.h"
#include "win32/library.h"
#include "win32/srclient.h"

namespace tarvex::sys {

namespace {

using TSetRestorePoint = BOOL (*)(PRESTOREPOINTINFOA, PSTATEMGRSTATUS);
using TRemoveRestorePoint = DWORD (*)(DWORD);

struct TRestoreApi {
  HMODULE library = nullptr;
  TSetRestorePoint setRestorePoint = nullptr;
  TRemoveRestorePoint removeRestorePoint = nullptr;

  bool Present() const { return setRestorePoint && removeRestorePoint; }
  void Free() {
    if (library) FreeLibrary(library);
    library = nullptr;
    setRestorePoint = nullptr;
    removeRestorePoint = nullptr;
  }
};

// Main thread only.
TRestoreApi g_api;
uint32_t g_lastStatus = 0;

}  // namespace

void LoadRestoreApi() {
  // Releasing first means a repeated load does not pile up references to the library.
  g_api.Free();
  g_api.library = LoadLibraryA("srclient.dll");
  if (!g_api.library) return;
  g_api.setRestorePoint = reinterpret_cast<TSetRestorePoint>(GetProcAddress(g_api.library, "SRSetRestorePointA"));
  g_api.removeRestorePoint =
      reinterpret_cast<TRemoveRestorePoint>(GetProcAddress(g_api.library, "SRRemoveRestorePoint"));
  // Both entry points or neither: with one missing, the library is let go again, so a begin can
  // never succeed where a removal could not be called.
  if (!g_api.Present()) g_api.Free();
}

void FreeRestoreApi() { g_api.Free(); }

int64_t BeginRestorePoint(const std::string& description, uint32_t type) {
  if (!g_api.Present()) {
    g_lastStatus = kRestoreUnavailable;
    return kRestoreUnavailable;
  }
  g_lastStatus = 0;
  RESTOREPOINTINFOA request{};
  // EndRestorePoint makes the same choice, so a nested begin is closed by a nested end and a plain
  // one by a plain end.
  request.dwEventType = IsWindowsNT() ? BEGIN_NESTED_SYSTEM_CHANGE : BEGIN_SYSTEM_CHANGE;
  request.dwRestorePtType = type;
  const size_t length = std::min(description.size(), MAX_DESC);
  std::memcpy(request.szDescription, description.data(), length);
  request.szDescription[length] = '\0';  // a description that fills the field still ends
  STATEMGRSTATUS status{};
  if (g_api.setRestorePoint(&request, &status)) return status.llSequenceNumber;
  g_lastStatus = status.nStatus;
  return kRestoreUnavailable;
}

bool EndRestorePoint(int64_t sequence, bool cancel) {
  if (!g_api.Present()) {
    g_lastStatus = kRestoreUnavailable;
    return false;
  }
  RESTOREPOINTINFOA request{};
  request.dwEventType = IsWindowsNT() ? END_NESTED_SYSTEM_CHANGE : END_SYSTEM_CHANGE;
  if (cancel) request.dwRestorePtType = CANCELLED_OPERATION;
  // The number that BeginRestorePoint returned; it ties this end to its begin.
  request.llSequenceNumber = sequence;
  STATEMGRSTATUS status{};
  if (g_api.setRestorePoint(&request, &status)) return true;
  g_lastStatus = status.nStatus;
  return false;
}

DWORD DeleteRestorePoint(int64_t sequence) {
  if (!g_api.Present()) {
    g_lastStatus = kRestoreUnavailable;
    return kRestoreUnavailable;
  }
  // The API takes 32 bits, so the sequence is narrowed. Its code reaches the caller as the return
  // value alone.
  const DWORD result = g_api.removeRestorePoint(static_cast<DWORD>(sequence));
  g_lastStatus = 0;
  return result;
}

uint32_t LastRestoreStatus() { return g_lastStatus; }

std::string RestoreStatusText() {
  switch (g_lastStatus) {
    case 0: return {};
    case 10: return "SAFEMODE";
    case 13: return "SEQUENCE";
    case 80: return "FILERENAME";
    case 112: return "DISKFULL";
    case 1058: return "DISABLED";
    case 1359: return "INTERNAL";
    case 1460: return "TIMEOUT";
    case kRestoreUnavailable: return "UNINSTALLED";
    default: return "UNKNOWN";
  }
}

}  // namespace tarvex::sys
