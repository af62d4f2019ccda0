// Message boxes. This layer has no desktop: every box is shown headless, its
// text recorded and its answer taken from a script that tests (or a silent
// host) fill beforehand.
//
// Answer rules, in this order:
//   0. the presenter the user-interface layer installed, when it answers (a
//      scripted answer or a real box; 0 leaves the box to the rules below);
//   1. the next queued answer, when one is queued (0 means "the box could not
//      be shown": MessageBoxA then returns 0);
//   2. otherwise the box's default button (MB_DEFBUTTON1..4 of its button
//      set), as if the user had pressed Enter. That keeps unattended runs on
//      the choice the box recommends.
#pragma once

#include "win32/types.h"

#include <string>
#include <vector>

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_CANCELTRYCONTINUE = 0x00000006;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFBUTTON4 = 0x00000300;
constexpr UINT MB_DEFMASK = 0x00000F00;
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace tvx::win32 {

struct shown_message_box {
    uintptr_t owner = 0;
    std::string text;
    std::string caption;
    UINT type = 0;
    int answer = 0;
};

// Queue the answer for the next box (IDYES, IDNO, ...; 0 = cannot be shown).
void queue_message_box_answer(int answer);
// Every box shown since the last clear, oldest first.
std::vector<shown_message_box> shown_message_boxes();
// Forget queued answers and shown boxes.
void clear_message_boxes();

// The user-interface layer's presenter: gets every box first, outside any lock, and
// answers it (IDOK ...), returns 0 (the rules above decide) or kMessageBoxFailed (the box
// could not be shown: MessageBoxA returns 0). nullptr removes it.
inline constexpr int kMessageBoxFailed = -1;
using message_box_presenter = int (*)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
void set_message_box_presenter(message_box_presenter presenter);

} // namespace tvx::win32
