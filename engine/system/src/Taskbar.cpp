// The wizard's taskbar button: overlay icon and progress state, remembered between calls.
#include <mutex>
#include <string>

#include "com/taskbar_list.h"
#include "machine/codepage.h"
#include "system/ScriptServices.h"
#include "system/WizardServices.h"
#include "system/kscriptexec.h"

namespace tarvex::sys {

namespace {

// What the restore form of the two operations puts back. Guarded by g_mu.
struct TTaskbarState {
  bool overlay = false;
  bool paused = false;
  bool error = false;
  std::string savedMode;  // PROGRESSMODE while paused
  bool saved = false;
};

std::mutex g_mu;
TTaskbarState g_state;

// The taskbar list on Windows 7 and later, null otherwise.
ITaskbarList3* TaskbarList() {
  WizardServices& wizard = Wizard();
  if (!wizard.IsWindows7OrLater()) return nullptr;
  wizard.CreateTaskbarList();
  return wizard.TaskbarList3();
}

HWND ShownDialog() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(Wizard().ShownDialogHandle())); }

TBPFLAG ProgressFlag(const std::string& mode) {
  if (mode == "MARQUEE") return TBPF_INDETERMINATE;
  if (mode == "ERROR") return TBPF_ERROR;
  if (mode == "PAUSE") return TBPF_PAUSED;
  return TBPF_NORMAL;
}

}  // namespace

void SetTaskbarOverlay(bool on, bool restore) {
  try {
    ITaskbarList3* list = TaskbarList();
    if (!list) return;
    {
      std::lock_guard lock(g_mu);
      if (restore)
        on = g_state.overlay;
      else
        g_state.overlay = on;
    }
    if (on) {
      const std::u16string title = machine::cp::Utf8ToUtf16(machine::cp::AnsiToUtf8(Script().GetVar("TITLE")));
      list->SetOverlayIcon(ShownDialog(), reinterpret_cast<HICON>(static_cast<uintptr_t>(Wizard().OverlayIcon())),
                           title.c_str());
    } else {
      list->SetOverlayIcon(ShownDialog(), nullptr, nullptr);
    }
  } catch (...) {
    // The taskbar is decoration: nothing that fails here stops a statement.
  }
}

void SetTaskbarProgressState(bool paused, bool error, bool restore) {
  try {
    ITaskbarList3* list = TaskbarList();
    if (!list) return;
    ScriptServices& script = Script();
    {
      std::lock_guard lock(g_mu);
      if (restore) {
        paused = g_state.paused;
        error = g_state.error;
      } else {
        g_state.paused = paused;
        g_state.error = error;
      }
      if (paused) {
        if (!g_state.saved) {
          g_state.savedMode = script.GetValue("PROGRESSMODE");
          g_state.saved = true;
        }
        script.SetValue("PROGRESSMODE", error ? "ERROR" : "PAUSE");
      } else if (g_state.saved) {
        // Only a saved value goes back: an unpause without a pause leaves PROGRESSMODE alone.
        script.SetValue("PROGRESSMODE", g_state.savedMode);
        g_state.saved = false;
      }
    }
    list->SetProgressState(ShownDialog(), ProgressFlag(script.GetValue("PROGRESSMODE")));
  } catch (...) {
  }
}

bool TaskbarOverlayRemembered() {
  std::lock_guard lock(g_mu);
  return g_state.overlay;
}

bool TaskbarProgressInterrupted() {
  std::lock_guard lock(g_mu);
  return g_state.paused;
}

void ResetTaskbarState() {
  std::lock_guard lock(g_mu);
  g_state = TTaskbarState{};
}

}  // namespace tarvex::sys
