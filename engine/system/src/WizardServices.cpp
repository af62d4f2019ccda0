/*
 * Keeps one process-wide pointer to the wizard's services; until one is set, or after null is set,
 * Wizard() gives a default object, so its callers need no null check.
 */
#include "system/WizardServices.h"

#include <atomic>

#include "win32/sysinfo.h"

namespace tarvex::sys {

namespace {
std::atomic<WizardServices*> g_wizard{nullptr};
}  // namespace

bool WizardServices::IsWindows7OrLater() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExA(&info)) return false;
  // 6.1 and up pass; 6.0 does not.
  return info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion > 0);
}

void SetWizardServices(WizardServices* services) { g_wizard = services; }

WizardServices& Wizard() {
  static WizardServices standIn;
  WizardServices* w = g_wizard;
  return w ? *w : standIn;
}

}  // namespace tarvex::sys
