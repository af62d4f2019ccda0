/*
 * Asks freshly built Wizard objects for their answers on a test machine: the Windows version check
 * against a changing profile, then the taskbar and dialog lookups, which stay null or zero even
 * after another temporary has run CreateTaskbarList.
 */
#include "system/WizardServices.h"

#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/testing.h"

namespace {

using tarvex::sys::Wizard;

class WizardServicesStandIn : public machine::test::MachineTest {};

TEST_F(WizardServicesStandIn, Windows7OrLaterFromTheVersion) {
  struct Case {
    // 6.0 and 6.1 mark the boundary; 10.0 must pass although its minor 0 is below 1.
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

}  // namespace
