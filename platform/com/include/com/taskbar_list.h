// The shell's taskbar-list object (ITaskbarList, ITaskbarList2, ITaskbarList3).
//
// There is no taskbar here: the object records every call it gets, with the window and
// the arguments, so that tests and the setup log can follow what a run did to its
// taskbar button. The class is served by the layer's built-in module "explorerframe.dll"
// and found by CoCreateInstance once HKCR\CLSID\{56FDF344-...}\InprocServer32 names that
// module. A machine whose Windows version is 7 or later has the class registered from its
// creation on, an older one has not; setting the profile's version across that line registers
// or removes it (RegisterTaskbarListClass and UnregisterTaskbarListClass do so by hand).
// Two switches make the cases a real machine can show: "absent" (the class cannot be
// created, as before Windows 7 or without a shell) and a failure code for one method or
// for all of them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "com/unknown.h"

// Handles of icons and image lists cross this interface as the layer's 32-bit handle
// values, carried in pointer-sized types like every window handle.
using HICON = struct HICON__*;
using HIMAGELIST = struct HIMAGELIST__*;

struct TASKBAR_RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// Progress states of SetProgressState.
enum TBPFLAG : int32_t {
  TBPF_NOPROGRESS = 0,
  TBPF_INDETERMINATE = 0x1,
  TBPF_NORMAL = 0x2,
  TBPF_ERROR = 0x4,
  TBPF_PAUSED = 0x8,
};

// Thumbnail toolbar buttons.
enum THUMBBUTTONMASK : uint32_t {
  THB_BITMAP = 0x1,
  THB_ICON = 0x2,
  THB_TOOLTIP = 0x4,
  THB_FLAGS = 0x8,
};
enum THUMBBUTTONFLAGS : uint32_t {
  THBF_ENABLED = 0,
  THBF_DISABLED = 0x1,
  THBF_DISMISSONCLICK = 0x2,
  THBF_NOBACKGROUND = 0x4,
  THBF_HIDDEN = 0x8,
  THBF_NONINTERACTIVE = 0x10,
};
struct THUMBBUTTON {
  uint32_t dwMask;
  UINT iId;
  UINT iBitmap;
  HICON hIcon;
  char16_t szTip[260];
  uint32_t dwFlags;
};

extern "C++" {

struct ITaskbarList : IUnknown {
  virtual HRESULT HrInit() = 0;
  virtual HRESULT AddTab(HWND window) = 0;
  virtual HRESULT DeleteTab(HWND window) = 0;
  virtual HRESULT ActivateTab(HWND window) = 0;
  virtual HRESULT SetActiveAlt(HWND window) = 0;

 protected:
  ~ITaskbarList() = default;
};

struct ITaskbarList2 : ITaskbarList {
  virtual HRESULT MarkFullscreenWindow(HWND window, BOOL fullscreen) = 0;

 protected:
  ~ITaskbarList2() = default;
};

struct ITaskbarList3 : ITaskbarList2 {
  virtual HRESULT SetProgressValue(HWND window, ULONGLONG completed, ULONGLONG total) = 0;
  virtual HRESULT SetProgressState(HWND window, TBPFLAG flags) = 0;
  virtual HRESULT RegisterTab(HWND tab, HWND mdi) = 0;
  virtual HRESULT UnregisterTab(HWND tab) = 0;
  virtual HRESULT SetTabOrder(HWND tab, HWND insertBefore) = 0;
  virtual HRESULT SetTabActive(HWND tab, HWND mdi, DWORD reserved) = 0;
  virtual HRESULT ThumbBarAddButtons(HWND window, UINT count, THUMBBUTTON* buttons) = 0;
  virtual HRESULT ThumbBarUpdateButtons(HWND window, UINT count, THUMBBUTTON* buttons) = 0;
  virtual HRESULT ThumbBarSetImageList(HWND window, HIMAGELIST images) = 0;
  virtual HRESULT SetOverlayIcon(HWND window, HICON icon, LPCWSTR description) = 0;
  virtual HRESULT SetThumbnailTooltip(HWND window, LPCWSTR tip) = 0;
  virtual HRESULT SetThumbnailClip(HWND window, TASKBAR_RECT* clip) = 0;

 protected:
  ~ITaskbarList3() = default;
};

}  // extern "C++"

extern const CLSID CLSID_TaskbarList;  // {56FDF344-FD6D-11D0-958A-006097C9A090}
extern const IID IID_ITaskbarList;     // {56FDF342-FD6D-11D0-958A-006097C9A090}
extern const IID IID_ITaskbarList2;    // {602D4995-B13A-429B-A66E-1935E44F4317}
extern const IID IID_ITaskbarList3;    // {EA1AFB91-9E28-4B86-90E9-9E9F8A5EEFAF}

namespace com::taskbar {

// One call the object got: the method's name, the window as its 32-bit handle value and
// the other arguments as text ("" when there are none):
//   SetProgressValue "completed/total", SetProgressState "<flag number>",
//   SetOverlayIcon "<icon handle>|<description>" (icon 0 and description "" to clear),
//   ThumbBarSetImageList "<image list handle>",
//   ThumbBarAddButtons / ThumbBarUpdateButtons "id,bitmap,flags,mask,tip" per button, ";" between,
//   SetThumbnailTooltip "<tip>", MarkFullscreenWindow "0|1", SetTabActive/RegisterTab/SetTabOrder
//   "<other window>", SetThumbnailClip "l,t,r,b" or "" for none.
// Calls that failed by a failure switch are recorded too, with their result.
struct Call {
  std::string method;
  uint32_t window = 0;
  std::string args;
  HRESULT result = S_OK;
};

// Every call since the last ClearCalls (or Reset), oldest first; any thread.
std::vector<Call> Calls();
void ClearCalls();

// Absent: the class object cannot be had (CLASS_E_CLASSNOTAVAILABLE), so creation fails.
void SetAbsent(bool absent);
// Failure: the named method ("*" for every method, HrInit included) answers `result`
// instead of S_OK; S_OK removes the switch of that name.
void SetFailure(const std::string& method, HRESULT result);
// Clears calls and switches.
void Reset();

// Writes HKCR\CLSID\{56FDF344-FD6D-11D0-958A-006097C9A090}\InprocServer32 = "ExplorerFrame.dll"
// (apartment threading) in the machine registry; the key is what CoCreateInstance looks up.
HRESULT RegisterTaskbarListClass();
// Removes those keys.
HRESULT UnregisterTaskbarListClass();

// Live taskbar-list objects (tests check that every reference was released).
long LiveObjects();

}  // namespace com::taskbar
