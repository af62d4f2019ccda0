#include "system/WizardServices.h"

#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/testing.h"

namespace {

using tarvex::sys::RunWatchdog;
using tarvex::sys::Wizard;

class WizardServicesStandIn : public machine::test::MachineTest {};

TEST_F(WizardServicesStandIn, Windows7OrLaterFromTheVersion) {
  struct Case {
    uint32_t major, minor;
    bool want;
  } cases[] = {{5, 1, false}, {6, 0, false}, {6, 1, true}, {6, 2, true}, {10, 0, true}};
  for (const auto& c : cases) {
    machine::UpdateProfile([&](machine::Profile& p) { p.major = c.major, p.minor = c.minor; });
    EXPECT_EQ(Wizard().IsWindows7OrLater(), c.want) << c.major << "." << c.minor;
  }
}

TEST_F(WizardServicesStandIn, NoTaskbarNoDialogUntilTheWizardInstallsItself) {
  Wizard().CreateTaskbarList();
  EXPECT_EQ(Wizard().TaskbarList3(), nullptr);
  EXPECT_EQ(Wizard().TaskbarList2(), nullptr);
  EXPECT_EQ(Wizard().ShownDialogHandle(), 0u);
}

TEST_F(WizardServicesStandIn, RunWatchdogEndsOnceAndOnlyWhileArmed) {
  int ended = 0;
  Wizard().RunWatchdogTick(RunWatchdog::RunApp);  // not armed: nothing
  Wizard().SetRunWatchdog(RunWatchdog::RunApp, true, [&] { ++ended; });
  EXPECT_TRUE(Wizard().RunWatchdogArmed(RunWatchdog::RunApp));
  EXPECT_FALSE(Wizard().RunWatchdogArmed(RunWatchdog::RunAs));
  Wizard().RunWatchdogTick(RunWatchdog::RunAs);
  EXPECT_EQ(ended, 0);
  Wizard().RunWatchdogTick(RunWatchdog::RunApp);
  Wizard().RunWatchdogTick(RunWatchdog::RunApp);  // disarmed by its first tick
  EXPECT_EQ(ended, 1);
  Wizard().SetRunWatchdog(RunWatchdog::RunAs, true, [&] { ended += 10; });
  Wizard().SetRunWatchdog(RunWatchdog::RunAs, false, nullptr);
  Wizard().RunWatchdogTick(RunWatchdog::RunAs);
  EXPECT_EQ(ended, 1);
}

}  // namespace
