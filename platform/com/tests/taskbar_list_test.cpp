/*
 * Tests the taskbar list COM class: on which Windows versions it is registered, how it records
 * calls, and how switches make it fail. Objects are created through CoCreateInstance and called
 * through ITaskbarList3, and the tests then read the log back from com::taskbar::Calls(). Log and
 * switches are shared by all objects rather than held in one, so the fixture resets them before
 * and after each test.
 */
#include "com/taskbar_list.h"

#include <gtest/gtest.h>

#include "com/runtime.h"
#include "machine/testing.h"
#include "win32/registry.h"

namespace {

// Makes a handle from a plain number, widened first to pointer size. No window stands behind it;
// the tests only look for the number in the log.
HWND Window(uint32_t value) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(value)); }

class TaskbarListObject : public machine::test::MachineTest {
 protected:
  void SetUp() override {
    com::taskbar::Reset();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  // No object may be left alive at this point, so each test has to release what it created.
  void TearDown() override {
    CoUninitialize();
    com::taskbar::Reset();
    EXPECT_EQ(com::taskbar::LiveObjects(), 0);
  }
  // Returns null when creation fails, with the reason in hr if the caller passed one. The caller
  // releases the object.
  ITaskbarList3* Create(HRESULT* hr = nullptr) {
    void* object = nullptr;
    const HRESULT result =
        CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &object);
    if (hr) *hr = result;
    return static_cast<ITaskbarList3*>(object);
  }
};

// A fresh machine (Windows 10) has the class; the profile's version moves it in and out.
TEST_F(TaskbarListObject, RegisteredFromWindows7On) {
  const auto registered = [] {
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{56FDF344-FD6D-11D0-958A-006097C9A090}\\InprocServer32", 0,
                                  KEY_READ, &key);
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    return rc == ERROR_SUCCESS;
  };
  // Changes only the machine's profile. The registry has to follow by itself, as the test makes no
  // registration call in between.
  const auto setVersion = [](uint32_t major, uint32_t minor) {
    machine::UpdateProfile([&](machine::Profile& p) {
      p.major = major;
      p.minor = minor;
    });
  };
  EXPECT_TRUE(registered());
  ITaskbarList3* list = Create();
  ASSERT_NE(list, nullptr);
  list->Release();

  // The version counts as a pair: 6.1 is the first with the class, and 10.0 has it although its
  // minor number is lower. The repeated 6.0 checks removal after a registration and leaves the
  // class absent for the failed creation below.
  struct Case {
    uint32_t major, minor;
    bool registered;
  } cases[] = {{6, 0, false}, {5, 1, false}, {6, 1, true}, {6, 3, true}, {10, 0, true}, {6, 0, false}};
  for (const auto& c : cases) {
    setVersion(c.major, c.minor);
    EXPECT_EQ(registered(), c.registered) << c.major << "." << c.minor;
  }
  HRESULT hr = S_OK;
  EXPECT_EQ(Create(&hr), nullptr);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);

  // By hand on a Windows 7 machine.
  setVersion(6, 1);
  // Version 6.1 alone would have the class, so its absence afterwards comes from this call.
  ASSERT_EQ(com::taskbar::UnregisterTaskbarListClass(), S_OK);
  EXPECT_FALSE(registered());
  EXPECT_EQ(Create(&hr), nullptr);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
}

TEST_F(TaskbarListObject, RecordsEveryCallWithWindowAndArguments) {
  ASSERT_EQ(com::taskbar::RegisterTaskbarListClass(), S_OK);
  ITaskbarList3* list = Create();
  ASSERT_NE(list, nullptr);
  void* two = nullptr;
  ASSERT_EQ(list->QueryInterface(IID_ITaskbarList2, &two), S_OK);
  static_cast<ITaskbarList2*>(two)->Release();

  EXPECT_EQ(list->HrInit(), S_OK);
  EXPECT_EQ(list->SetProgressState(Window(0x1234), TBPF_PAUSED), S_OK);
  EXPECT_EQ(list->SetProgressValue(Window(0x1234), 40, 100), S_OK);
  EXPECT_EQ(list->SetOverlayIcon(Window(7), reinterpret_cast<HICON>(uintptr_t{5}), u"My Product"), S_OK);
  EXPECT_EQ(list->SetOverlayIcon(Window(7), nullptr, nullptr), S_OK);
  THUMBBUTTON button{};
  button.dwMask = THB_FLAGS | THB_BITMAP | THB_TOOLTIP;
  button.iId = 0;
  button.iBitmap = 1;
  button.dwFlags = THBF_DISMISSONCLICK;
  const char16_t tip[] = u"About";
  // std::end includes the terminator, so the tip is copied as a complete string.
  std::copy(std::begin(tip), std::end(tip), button.szTip);
  EXPECT_EQ(list->ThumbBarAddButtons(Window(7), 1, &button), S_OK);
  list->Release();

  // The object is already released, yet its calls are still in the log. The QueryInterface call is
  // not among the six.
  const auto calls = com::taskbar::Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].method, "HrInit");
  EXPECT_EQ(calls[1].method, "SetProgressState");
  EXPECT_EQ(calls[1].window, 0x1234u);
  // TBPF_PAUSED is 8, and flags are logged in decimal.
  EXPECT_EQ(calls[1].args, "8");
  EXPECT_EQ(calls[2].args, "40/100");
  EXPECT_EQ(calls[3].args, "5|My Product");
  // A null icon is logged as 0 and a null text as nothing after the bar.
  EXPECT_EQ(calls[4].args, "0|");
  // The 2 is THBF_DISMISSONCLICK, and 13 is the mask: THB_BITMAP 1 + THB_TOOLTIP 4 + THB_FLAGS 8.
  EXPECT_EQ(calls[5].args, "0,1,2,13,About");
}

TEST_F(TaskbarListObject, SwitchesMakeCreationOrCallsFail) {
  ASSERT_EQ(com::taskbar::RegisterTaskbarListClass(), S_OK);
  com::taskbar::SetAbsent(true);
  EXPECT_EQ(Create(), nullptr);
  com::taskbar::SetAbsent(false);

  ITaskbarList3* list = Create();
  ASSERT_NE(list, nullptr);
  com::taskbar::SetFailure("SetOverlayIcon", E_FAIL);
  EXPECT_EQ(list->SetOverlayIcon(Window(1), nullptr, nullptr), E_FAIL);
  EXPECT_EQ(list->HrInit(), S_OK);
  // The star covers methods that have no switch of their own.
  com::taskbar::SetFailure("*", E_NOTIMPL);
  EXPECT_EQ(list->HrInit(), E_NOTIMPL);
  EXPECT_EQ(list->SetOverlayIcon(Window(1), nullptr, nullptr), E_FAIL);  // its own switch wins
  // S_OK turns a switch off. The two are independent, so both must be cleared before
  // SetOverlayIcon succeeds again.
  com::taskbar::SetFailure("*", S_OK);
  com::taskbar::SetFailure("SetOverlayIcon", S_OK);
  EXPECT_EQ(list->SetOverlayIcon(Window(1), nullptr, nullptr), S_OK);
  list->Release();

  // Failing calls are logged too, with the result they returned, whereas the refused creation
  // leaves no entry.
  const auto calls = com::taskbar::Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].result, E_FAIL);
  EXPECT_EQ(calls[2].result, E_NOTIMPL);
  EXPECT_EQ(calls[4].result, S_OK);
}

}  // namespace
