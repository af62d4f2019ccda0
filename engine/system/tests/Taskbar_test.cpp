// The wizard's taskbar button: the progress state from PROGRESSMODE with pause and restore,
// and the overlay icon with the TITLE text; nothing before Windows 7 or without a taskbar.
#include <gtest/gtest.h>

#include "com/runtime.h"
#include "com/taskbar_list.h"
#include "machine/testing.h"
#include "system/ScriptServices.h"
#include "system/WizardServices.h"
#include "system/kscriptexec.h"

namespace {

using namespace tarvex::sys;

// A wizard with a taskbar list and a dialog on show.
class TTestWizard : public WizardServices {
 public:
  void CreateTaskbarList() override {
    // A second call keeps the existing object; creating another would lose the reference to the
    // first. If the creation fails, the pointer stays null and TaskbarList3 hands that null on.
    if (list_) return;
    void* object = nullptr;
    if (CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &object) == S_OK)
      list_ = static_cast<ITaskbarList3*>(object);
  }
  // The pointer is lent without an added reference. The wizard holds the one reference and gives
  // it up in its destructor.
  ITaskbarList3* TaskbarList3() override { return list_; }
  uint32_t ShownDialogHandle() override { return 0x4242; }
  uint32_t OverlayIcon() override { return 77; }
  ~TTestWizard() override {
    if (list_) list_->Release();
  }

 private:
  ITaskbarList3* list_ = nullptr;
};

class TaskbarButton : public machine::test::MachineTest {
 protected:
  // The order matters: the taskbar class has to be registered before the wizard can create its
  // list object, and the wizard has to be in place before the engine asks for it.
  void SetUp() override {
    com::taskbar::Reset();
    CoInitialize(nullptr);
    ASSERT_EQ(com::taskbar::RegisterTaskbarListClass(), S_OK);
    wizard_ = std::make_unique<TTestWizard>();
    SetWizardServices(wizard_.get());
    // The remembered pause and overlay flags live outside the fixture, so they are cleared for
    // each test.
    ResetTaskbarState();
  }
  // The engine lets go of the wizard before it is destroyed, and the wizard releases its COM
  // object while COM is still initialized.
  void TearDown() override {
    SetWizardServices(nullptr);
    wizard_.reset();
    CoUninitialize();
    com::taskbar::Reset();
  }
  // Gathers the arguments of the progress state calls in the order they were made, leaving out
  // other taskbar calls. It also checks that each went to the handle of the dialog on show.
  std::vector<std::string> States() {
    std::vector<std::string> out;
    for (const auto& c : com::taskbar::Calls())
      if (c.method == "SetProgressState") {
        EXPECT_EQ(c.window, 0x4242u);
        out.push_back(c.args);
      }
    return out;
  }
  std::unique_ptr<TTestWizard> wizard_;
};

// The states are the Windows flags: 8 paused, 4 error, 1 indeterminate. The second pause finds
// PROGRESSMODE already at PAUSE and must not remember that, since the last call has to bring back
// MARQUEE, the value before the first pause.
TEST_F(TaskbarButton, PausePauseUnpauseRestoresProgressMode) {
  Script().SetValue("PROGRESSMODE", "MARQUEE");
  SetTaskbarProgressState(true, false, false);
  EXPECT_EQ(Script().GetValue("PROGRESSMODE"), "PAUSE");
  SetTaskbarProgressState(true, true, false);
  EXPECT_EQ(Script().GetValue("PROGRESSMODE"), "ERROR");
  SetTaskbarProgressState(false, false, false);
  EXPECT_EQ(Script().GetValue("PROGRESSMODE"), "MARQUEE");
  EXPECT_EQ(States(), (std::vector<std::string>{"8", "4", "1"}));
}

// With no pause to undo, the script's value stays, but the state is still sent again: ERROR gives
// 4 and an unknown word gives 2, the normal state.
TEST_F(TaskbarButton, UnpauseWithoutAPauseLeavesProgressModeAlone) {
  Script().SetValue("PROGRESSMODE", "ERROR");
  SetTaskbarProgressState(false, false, false);
  EXPECT_EQ(Script().GetValue("PROGRESSMODE"), "ERROR");
  Script().SetValue("PROGRESSMODE", "anything");
  SetTaskbarProgressState(false, false, false);
  EXPECT_EQ(States(), (std::vector<std::string>{"4", "2"}));
}

TEST_F(TaskbarButton, RestoreFormUsesTheRememberedFlags) {
  Script().SetValue("PROGRESSMODE", "");
  SetTaskbarProgressState(true, true, false);
  // The script value is wiped so that ERROR can come back only from the remembered flags.
  Script().SetValue("PROGRESSMODE", "");
  // With the third argument set, the first two are ignored and the flags of the last real call are
  // used.
  SetTaskbarProgressState(false, false, true);  // restore: paused with error again
  EXPECT_EQ(Script().GetValue("PROGRESSMODE"), "ERROR");
  SetTaskbarOverlay(true, false);
  SetTaskbarOverlay(false, true);  // restore: on
  Script().SetValue("TITLE", "Setup Title");
  SetTaskbarOverlay(false, false);
  std::vector<std::string> overlays;
  for (const auto& c : com::taskbar::Calls())
    if (c.method == "SetOverlayIcon") overlays.push_back(c.args);
  ASSERT_EQ(overlays.size(), 3u);
  // Only the icon number and the bar are compared, as TITLE was not yet set when this call was
  // made.
  EXPECT_EQ(overlays[0].substr(0, 3), "77|");
  // Taking the overlay away sends icon 0 with an empty text, even though TITLE has a value by now.
  EXPECT_EQ(overlays[2], "0|");
}

TEST_F(TaskbarButton, NothingBeforeWindows7OrWithoutTheObject) {
  // Version 6.0 is Vista, and the button functions came with 6.1. The class is registered here, so
  // it is the version check alone that stops the calls.
  machine::UpdateProfile([](machine::Profile& p) {
    p.major = 6;
    p.minor = 0;
  });
  Script().SetValue("PROGRESSMODE", "MARQUEE");
  SetTaskbarProgressState(true, false, false);
  SetTaskbarOverlay(true, false);
  // PROGRESSMODE must stay as well: a pause that cannot be shown does not change the script's
  // value.
  EXPECT_EQ(Script().GetValue("PROGRESSMODE"), "MARQUEE");
  EXPECT_TRUE(com::taskbar::Calls().empty());
  machine::UpdateProfile([](machine::Profile& p) { p.major = 10; });
  // Now the version is new enough, but the object is not to be had, and the call has to do nothing
  // without failing.
  com::taskbar::SetAbsent(true);
  SetTaskbarProgressState(true, false, false);
  EXPECT_TRUE(com::taskbar::Calls().empty());
}

}  // namespace
