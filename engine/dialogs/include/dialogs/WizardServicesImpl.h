// The wizard dialogs' side of the system services' wizard interface: the taskbar-list
// object of the run, the shown dialog's window, the overlay icon and the program-start
// watchdogs on the host form.
#pragma once
#include "system/WizardServices.h"

namespace tarvex {

// Installs the wizard's services for the system services (idempotent).
void InstallWizardServices();
// Releases the taskbar-list object so that the next CreateTaskbarList makes a new one
// (end of a run, tests).
void ReleaseTaskbarList();

// The icon handle of the first image of the host form's ImageList7.
inline constexpr uint32_t kOverlayIconHandle = 0x00070001;

}  // namespace tarvex
