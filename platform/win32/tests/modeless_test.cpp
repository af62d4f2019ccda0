// Modeless dialogs and the thread's message queue: items and their texts,
// pumping, button presses, destruction, and templates cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "win32/desktop.h"
#include "win32/dialog.h"

namespace {

struct item_spec {
  WORD id;
  WORD atom;  // 0x0080 button, 0x0082 static
  const char* text;
  WORD extra;  // creation bytes
};

// A dialog template with the given items, laid out as the loader expects.
std::vector<uint8_t> make_template(const char* caption, const std::vector<item_spec>& items) {
  // The head goes first, then 16-bit words for menu, class, caption and font, then the items. The
  // data does not name its fields, so the loader finds each one by walking over those before it,
  // and order and padding must be exact.
  std::vector<uint8_t> t(sizeof(DLGTEMPLATE));
  DLGTEMPLATE head{WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT, 0, static_cast<WORD>(items.size()), 0, 0, 120, 40};
  std::memcpy(t.data(), &head, sizeof head);
  auto word = [&](uint16_t w) {
    t.push_back(static_cast<uint8_t>(w));
    t.push_back(static_cast<uint8_t>(w >> 8));
  };
  // Each character widens to one 16-bit unit, going through uint8_t so that chars above 0x7F are
  // not sign-extended. A zero word ends the string.
  auto text = [&](const char* s) {
    for (; *s; ++s) word(static_cast<uint8_t>(*s));
    word(0);
  };
  word(0);
  word(0);
  text(caption);
  // Point size and face name belong here only because the head sets DS_SETFONT; without that flag
  // the loader would take them for the first item.
  word(8);
  text("MS Sans Serif");
  // An item starts on a 4-byte boundary, so zeros fill whatever gap the font name or the previous
  // item left.
  for (const item_spec& item : items) {
    while (t.size() % 4) t.push_back(0);
    DLGITEMTEMPLATE it{WS_CHILD | WS_VISIBLE, 0, 5, 5, 50, 12, item.id};
    const size_t at = t.size();
    t.resize(at + sizeof it);
    std::memcpy(t.data() + at, &it, sizeof it);
    // The 0xFFFF says that a class number follows, not a class name.
    word(0xFFFF);
    word(item.atom);
    text(item.text);
    word(item.extra);
    for (WORD i = 0; i < item.extra; ++i) t.push_back(0xAB);
  }
  return t;
}

struct seen {
  std::vector<UINT> messages;
  std::vector<WPARAM> commands;
  std::vector<LPARAM> command_sources;
  LPARAM init = 0;
};
// The dialog procedure is a plain function with no state of its own, so it finds the running
// test's log here. The pointer is per thread and null between tests; record then just returns
// FALSE.
thread_local seen* g_seen = nullptr;

INT_PTR record(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!g_seen) return FALSE;
  g_seen->messages.push_back(message);
  if (message == WM_INITDIALOG) g_seen->init = lparam;
  if (message == WM_COMMAND) {
    g_seen->commands.push_back(wparam);
    g_seen->command_sources.push_back(lparam);
    return TRUE;
  }
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

class ModelessDialog : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = &seen_; }
  // The order matters: the log goes first, so leftovers are not recorded, and the hooks go before
  // the drain, because they capture locals of a test body that has ended and PeekMessageA would
  // run the queue hook. The drain keeps this thread's leftover messages from the next test.
  void TearDown() override {
    g_seen = nullptr;
    win32::set_dialog_test_hook(nullptr);
    win32::set_message_queue_test_hook(nullptr);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Passes the length along with the template so the loader can tell where it ends. Callers hand
  // in temporaries that are gone after the statement, so a dialog has to keep its own copies of
  // the texts.
  HWND make(const std::vector<uint8_t>& t, LPARAM param = 0) {
    return CreateDialogIndirectParamA(nullptr, reinterpret_cast<const DLGTEMPLATE*>(t.data()), t.size(), nullptr,
                                      &record, param);
  }
  seen seen_;
};

const std::vector<item_spec> kItems = {{101, 0x0082, "Waiting", 0}, {102, 0x0080, "Cancel", 3}};

TEST_F(ModelessDialog, ItemsKeepTheirTextsAndGoWithTheDialog) {
  HWND hooked = nullptr;
  win32::set_dialog_test_hook([&](HWND d) { hooked = d; });
  // The 77 travels as the init parameter and arrives as the lparam of WM_INITDIALOG.
  HWND d = make(make_template("Progress", kItems), 77);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(hooked, d) << "the test hook runs once the dialog is up";
  EXPECT_EQ(seen_.init, 77);
  ASSERT_FALSE(seen_.messages.empty());
  EXPECT_EQ(seen_.messages.front(), UINT{WM_INITDIALOG});
  char text[64];
  EXPECT_EQ(GetWindowTextA(d, text, sizeof text), 8);
  EXPECT_STREQ(text, "Progress");
  EXPECT_EQ(GetDlgItemTextA(d, 101, text, sizeof text), 7u);
  EXPECT_STREQ(text, "Waiting");
  EXPECT_EQ(GetDlgItemTextA(d, 102, text, sizeof text), 6u);
  EXPECT_STREQ(text, "Cancel");
  // Set through the item's message, read back cut to the buffer.
  EXPECT_TRUE(SendDlgItemMessageA(d, 101, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Page 2 of 5")));
  EXPECT_EQ(SendDlgItemMessageA(d, 101, WM_GETTEXTLENGTH, 0, 0), 11);
  // Five bytes hold 4 characters and the terminator; the return value counts what was copied, not
  // the 11 of the full text.
  EXPECT_EQ(GetDlgItemTextA(d, 101, text, 5), 4u);
  EXPECT_STREQ(text, "Page");
  EXPECT_TRUE(SetDlgItemTextA(d, 101, "Done"));
  EXPECT_EQ(GetDlgItemTextA(d, 101, text, sizeof text), 4u);
  EXPECT_STREQ(text, "Done");
  // An unknown item.
  EXPECT_EQ(GetDlgItem(d, 999), nullptr);
  EXPECT_FALSE(SetDlgItemTextA(d, 999, "x"));
  EXPECT_EQ(GetDlgItemTextA(d, 999, text, sizeof text), 0u);
  // The buffer held "Done" before, so the failed read must have emptied it.
  EXPECT_STREQ(text, "");

  HWND button = GetDlgItem(d, 102);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(GetParent(button), d);
  EXPECT_TRUE(IsWindow(button));
  ASSERT_TRUE(DestroyWindow(d));
  EXPECT_EQ(seen_.messages.back(), UINT{WM_DESTROY});
  EXPECT_FALSE(IsWindow(d));
  EXPECT_FALSE(IsWindow(button));
  EXPECT_FALSE(DestroyWindow(d)) << "destroyed once";
}

// What the presenter of modeless dialogs sees: the dialog once it is up, a turn at every
// look at the queue, the end before the dialog goes; and the items with their places.
std::vector<std::string>* g_presented = nullptr;

TEST_F(ModelessDialog, ThePresenterFollowsTheDialogFromUpToDestroyed) {
  std::vector<std::string> presented;
  g_presented = &presented;
  // The lambdas capture nothing and write through g_presented, which therefore has to be set
  // first.
  win32::set_modeless_presenter({[](HWND d) {
                                   for (const win32::dialog_item& i : win32::DialogItems(d))
                                     g_presented->push_back("shown " + i.class_name + " " + i.text);
                                 },
                                 [] { g_presented->push_back("pump"); },
                                 [](HWND d) {
                                   g_presented->push_back(IsWindow(d) ? "destroyed while up" : "destroyed after");
                                 }});
  HWND d = make(make_template("Progress", kItems));
  ASSERT_NE(d, nullptr);
  const std::vector<win32::dialog_item> items = win32::DialogItems(d);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].id, 102);
  EXPECT_EQ(items[1].class_name, "Button");
  // 5, 5, 50 x 12 dialog units in pixels.
  EXPECT_EQ(items[1].rect.left, 7);
  EXPECT_EQ(items[1].rect.top, 8);
  EXPECT_EQ(items[1].rect.right, 7 + 75);
  EXPECT_EQ(items[1].rect.bottom, 8 + 19);
  EXPECT_EQ(items[1].style, DWORD{WS_CHILD | WS_VISIBLE});
  SetDlgItemTextA(d, 101, "Page 1 of 2");
  EXPECT_EQ(win32::DialogItems(d)[0].text, "Page 1 of 2");
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
  ASSERT_TRUE(DestroyWindow(d));
  EXPECT_TRUE(win32::DialogItems(d).empty());
  // The presenter goes before g_presented is cleared: TearDown looks at the queue again, and the
  // pump callback would then write through null.
  win32::set_modeless_presenter({});
  g_presented = nullptr;
  EXPECT_EQ(presented, (std::vector<std::string>{"shown Static Waiting", "shown Button Cancel", "pump",
                                                 "destroyed while up"}));
}

TEST_F(ModelessDialog, APressedButtonArrivesThroughThePump) {
  HWND d = make(make_template("Progress", kItems));
  HWND other = make(make_template("Other", {}));
  ASSERT_NE(d, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(win32::PressDialogButton(d, 555)) << "no such button";
  ASSERT_TRUE(win32::PressDialogButton(d, 102));
  ASSERT_TRUE(win32::PostDialogMessage(other, WM_COMMAND, 7, 0));
  EXPECT_TRUE(seen_.commands.empty()) << "nothing arrives before the pump";

  MSG m{};
  // Filters: another window, a range without it, then a look that leaves it.
  EXPECT_FALSE(PeekMessageA(&m, GetDlgItem(d, 101), 0, 0, PM_NOREMOVE));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_SETTEXT, WM_GETTEXT, PM_NOREMOVE));
  // This finds the second message although the one for d is ahead of it, and PM_NOREMOVE leaves
  // both for the pump below.
  ASSERT_TRUE(PeekMessageA(&m, other, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.hwnd, other);
  ASSERT_TRUE(PeekMessageA(&m, d, WM_COMMAND, WM_COMMAND, PM_NOREMOVE));
  EXPECT_EQ(m.hwnd, d);

  // The pump: each message offered to the dialog, the rest dispatched.
  int offered = 0, dispatched = 0;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    ++offered;
    // IsDialogMessageA delivers the message for d itself, so dispatching it too would record the
    // command twice. The one for the other dialog is refused and goes through DispatchMessageA: 2
    // offered, 1 dispatched.
    if (!IsDialogMessageA(d, &m)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
      ++dispatched;
    }
  }
  EXPECT_EQ(offered, 2);
  EXPECT_EQ(dispatched, 1);
  ASSERT_EQ(seen_.commands.size(), 2u);
  EXPECT_EQ(LOWORD(seen_.commands[0]), 102);
  EXPECT_EQ(HIWORD(seen_.commands[0]), BN_CLICKED);
  EXPECT_EQ(seen_.command_sources[0], reinterpret_cast<LPARAM>(GetDlgItem(d, 102)));
  EXPECT_EQ(seen_.commands[1], WPARAM{7});
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) << "the queue is empty";

  // Messages still queued for a destroyed dialog are dropped; others stay.
  ASSERT_TRUE(win32::PressDialogButton(d, 102));
  PostQuitMessage(3);
  ASSERT_TRUE(DestroyWindow(d));
  EXPECT_FALSE(win32::PostDialogMessage(d, WM_COMMAND, 1, 0));
  // The press was queued before the quit message, yet the quit comes out first: destroying the
  // dialog removed the press. The exit code 3 travels in wParam.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, UINT{WM_QUIT});
  EXPECT_EQ(m.wParam, WPARAM{3});
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(DestroyWindow(other));
}

TEST_F(ModelessDialog, MessagesPostedElsewhereReachTheDialogsThread) {
  HWND d = make(make_template("Progress", kItems));
  ASSERT_NE(d, nullptr);
  // Another thread's post lands in this thread's queue, not the poster's.
  bool poster_saw = true;
  // The join makes sure the press is queued before this thread looks. The flag starts as true, so
  // only a look that finds nothing clears it.
  std::thread([&] {
    win32::PressDialogButton(d, 102);
    MSG m;
    poster_saw = PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
  }).join();
  EXPECT_FALSE(poster_saw);
  // The queue hook acts while this thread pumps.
  int looks = 0;
  win32::set_message_queue_test_hook([&] {
    // Look 1 takes the other thread's press. Look 2 runs this hook, which queues a second press,
    // and then takes it; look 3 finds nothing and ends the loop. The hook has to run before the
    // queue is read, or the loop would stop after 1.
    if (++looks == 2) win32::PressDialogButton(d, 102);
  });
  MSG m;
  int taken = 0;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    ++taken;
    EXPECT_TRUE(IsDialogMessageA(d, &m));
  }
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(seen_.commands.size(), 2u);
  EXPECT_TRUE(DestroyWindow(d));
}

TEST_F(ModelessDialog, TemplatesCutShortAreRefused) {
  const std::vector<uint8_t> t = make_template("Progress", kItems);
  HWND whole = make(t);
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(DestroyWindow(whole));
  // Every cut inside the items, the caption or the font fails cleanly.
  for (size_t size = 0; size < t.size(); ++size) {
    std::vector<uint8_t> cut(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(size));
    cut.resize(std::max(size, sizeof(DLGTEMPLATE)));  // the head stays readable; its size is `size`
    EXPECT_EQ(CreateDialogIndirectParamA(nullptr, reinterpret_cast<const DLGTEMPLATE*>(cut.data()), size, nullptr,
                                         &record, 0),
              nullptr)
        << size;
  }
  // The modal dialog reads its template the same way.
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, reinterpret_cast<const DLGTEMPLATE*>(t.data()), t.size() - 1, nullptr,
                                    &record, 0),
            -1);
}

}  // namespace
