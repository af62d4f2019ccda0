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
  return info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion > 0);
}

void WizardServices::SetRunWatchdog(RunWatchdog which, bool enabled, std::function<void()> end) {
  std::lock_guard lock(mu_);
  const int i = static_cast<int>(which);
  armed_[i] = enabled;
  end_[i] = enabled ? std::move(end) : nullptr;
}

bool WizardServices::RunWatchdogArmed(RunWatchdog which) {
  std::lock_guard lock(mu_);
  return armed_[static_cast<int>(which)];
}

void WizardServices::RunWatchdogTick(RunWatchdog which) {
  std::function<void()> end;
  {
    std::lock_guard lock(mu_);
    const int i = static_cast<int>(which);
    if (!armed_[i]) return;
    armed_[i] = false;
    end = std::move(end_[i]);
    end_[i] = nullptr;
  }
  if (end) end();
}

void SetWizardServices(WizardServices* services) { g_wizard = services; }

WizardServices& Wizard() {
  static WizardServices standIn;
  WizardServices* w = g_wizard;
  return w ? *w : standIn;
}

}  // namespace tarvex::sys
