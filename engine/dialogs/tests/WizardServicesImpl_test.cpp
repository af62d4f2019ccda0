/*
 * Tests the taskbar side of the wizard services through Wizard(), while com::taskbar decides
 * whether the class is registered, absent or failing and records the calls made. Setup resets that
 * state and installs the services. Teardown releases the list, removes the services and expects no
 * live objects.
 */
#include "dialogs/WizardServicesImpl.h"

#include <gtest/gtest.h>

#include "com/taskbar_list.h"
#include "machine/testing.h"
#include "script/ScriptDispatcher.h"

namespace {

using tarvex::sys::Wizard;

class WizardTaskbar : public machine::test::MachineTest {
protected:
    void SetUp() override {
        com::taskbar::Reset();
        tarvex::InstallWizardServices();
    }
    void TearDown() override {
        tarvex::ReleaseTaskbarList();
        tarvex::sys::SetWizardServices(nullptr);
        tarvex::CurrentDialogWindow = 0;
        com::taskbar::Reset();
        EXPECT_EQ(com::taskbar::LiveObjects(), 0);
    }
};

TEST_F(WizardTaskbar, CreatedOnceWithHrInitWhenTheClassIsThere) {
    ASSERT_EQ(com::taskbar::RegisterTaskbarListClass(), S_OK);
    Wizard().CreateTaskbarList();
    // The second call must keep the list of the first, so only one HrInit may be recorded.
    Wizard().CreateTaskbarList();
    ASSERT_NE(Wizard().TaskbarList3(), nullptr);
    ASSERT_NE(Wizard().TaskbarList2(), nullptr);
    const auto calls = com::taskbar::Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "HrInit");
}

TEST_F(WizardTaskbar, FailuresLeaveBothInterfacesEmpty) {
    struct Case {
        bool registered, absent;
        // In order: class not registered, class registered but absent, and class present with
        // HrInit failing.
        const char* failing;
    } cases[] = {{false, false, ""}, {true, true, ""}, {true, false, "HrInit"}};
    for (const auto& c : cases) {
        com::taskbar::Reset();
        if (c.registered) {
            ASSERT_EQ(com::taskbar::RegisterTaskbarListClass(), S_OK);
        } else {
            ASSERT_EQ(com::taskbar::UnregisterTaskbarListClass(), S_OK);  // a new machine has it
        }
        com::taskbar::SetAbsent(c.absent);
        if (*c.failing) com::taskbar::SetFailure(c.failing, E_FAIL);
        Wizard().CreateTaskbarList();
        EXPECT_EQ(Wizard().TaskbarList3(), nullptr) << c.registered << c.absent << c.failing;
        EXPECT_EQ(Wizard().TaskbarList2(), nullptr);
        // Dropped after each case so that the next creation attempt starts with nothing held.
        tarvex::ReleaseTaskbarList();
    }
}

TEST_F(WizardTaskbar, ShownDialogHandleIsTheCurrentDialogWindow) {
    // This is a global, so TearDown sets it back to zero for the next test.
    tarvex::CurrentDialogWindow = 0x10042;
    EXPECT_EQ(Wizard().ShownDialogHandle(), 0x10042u);
    EXPECT_EQ(Wizard().OverlayIcon(), tarvex::kOverlayIconHandle);
}

}  // namespace
