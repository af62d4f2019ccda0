// What the system services use of the wizard dialogs: the Windows version test of the
// taskbar, the taskbar-list object, the window of the dialog being shown and the overlay
// icon of the host form. (The watchdogs of the program-start threads are the worker host
// form's timers, which the worker waits arm themselves.)
// The wizard dialogs install their implementation with SetWizardServices; until then (and
// in tests of this module) a stand-in answers: no taskbar list, no dialog shown.
#pragma once

#include <cstdint>

// The interfaces of the taskbar-list object (com/taskbar_list.h); callers that use them
// include that header and link the COM layer.
struct ITaskbarList2;
struct ITaskbarList3;

namespace tarvex::sys {

class WizardServices {
 public:
  virtual ~WizardServices() = default;

  // IsWindows7OrLater: GetVersionExA reports a major version above 6, or 6 with a minor
  // version above 0.
  virtual bool IsWindows7OrLater();

  // CreateTaskbarList: creates the shell's taskbar-list object once per run, calls HrInit
  // and keeps its ITaskbarList2 and ITaskbarList3; failures leave both empty.
  virtual void CreateTaskbarList() {}
  // The kept interfaces (not AddRef'ed for the caller); null when there are none.
  virtual ITaskbarList2* TaskbarList2() { return nullptr; }
  virtual ITaskbarList3* TaskbarList3() { return nullptr; }

  // ShownDialogHandle: the window of the wizard dialog shown now, 0 when none.
  virtual uint32_t ShownDialogHandle() { return 0; }

  // The first image of the host form's ImageList7 as an icon handle: the taskbar overlay.
  virtual uint32_t OverlayIcon() { return 0; }
};

// Installs the wizard's services (not owned; null puts the stand-in back).
void SetWizardServices(WizardServices* services);
WizardServices& Wizard();

}  // namespace tarvex::sys
