// The desktop of the machine: the top-level windows of other programs (from the machine's
// window store, with the profile's desktop shell owning the "Progman" window on top), the
// keyboard state and shutting Windows down. Messages posted to those windows and
// shutdowns cannot reach anything here: they are recorded in the machine database.
#pragma once

#include "win32/types.h"

constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_CANCELMODE = 0x001F;

constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;

constexpr UINT EWX_LOGOFF = 0x0;
constexpr UINT EWX_SHUTDOWN = 0x1;
constexpr UINT EWX_REBOOT = 0x2;
constexpr UINT EWX_FORCE = 0x4;
constexpr UINT EWX_POWEROFF = 0x8;

// GW_CHILD of the desktop window is the top window; GW_HWNDNEXT walks down the z order.
HWND GetWindow(HWND window, UINT command);
HWND FindWindowA(LPCSTR class_name, LPCSTR title);
int GetClassNameA(HWND window, LPSTR buffer, int size);
int GetWindowTextA(HWND window, LPSTR buffer, int size);
DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id);
BOOL IsWindow(HWND window);
// Recorded as a "PostMessage" action: "<hwnd> <message> <wparam> <lparam>". WM_CLOSE
// destroys the window, as the default window procedure does.
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

constexpr UINT WM_SETTINGCHANGE = 0x001A;
constexpr UINT SMTO_NORMAL = 0x0;
constexpr UINT SMTO_BLOCK = 0x1;
constexpr UINT SMTO_ABORTIFHUNG = 0x2;
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF)))

// Only HWND_BROADCAST is served: nothing here receives it, so it is recorded as a
// "Broadcast" action: "<message> <wparam> <text>", the text being what lparam points to for
// WM_SETTINGCHANGE (else the number). Any other window: ERROR_INVALID_WINDOW_HANDLE.
LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout,
                            PDWORD_PTR result);

// 256 bytes; the high bit is set for the keys the profile holds down.
BOOL GetKeyboardState(BYTE* state);

// Needs SeShutdownPrivilege enabled on the engine's token (else ERROR_PRIVILEGE_NOT_HELD);
// recorded as an "ExitWindowsEx" action with the flags in decimal. The run goes on.
BOOL ExitWindowsEx(UINT flags, DWORD reason);

namespace win32 {
// The handle of the desktop shell's "Progman" window.
constexpr uintptr_t kProgmanWindow = 0x10014;
}  // namespace win32
