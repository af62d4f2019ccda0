// The recording taskbar-list object, served by the built-in module "explorerframe.dll".
#include "com/taskbar_list.h"

#include <atomic>
#include <map>
#include <mutex>

#include "com/ref_counted.h"
#include "com/runtime.h"
#include "com/server.h"
#include "machine/machine.h"
#include "win32/library.h"

// Clients ask for the class by this CLSID; ExplorerFrameGetClassObject answers no other, and
// ClassEntries builds the registry key from the same constant, so the two stay in step.
const CLSID CLSID_TaskbarList = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
const IID IID_ITaskbarList = {0x56FDF342, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
const IID IID_ITaskbarList2 = {0x602D4995, 0xB13A, 0x429B, {0xA6, 0x6E, 0x19, 0x35, 0xE4, 0x4F, 0x43, 0x17}};
const IID IID_ITaskbarList3 = {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

namespace com::taskbar {

namespace {

// What the taskbar objects share: every TaskbarList instance writes to the same log and obeys the
// same switches, whichever thread it is called on.
struct Recorder {
  std::mutex mu;  // guards every field
  std::vector<Call> calls;
  // Keyed by method name as passed to Record; the key "*" stands for all methods that have no
  // entry of their own.
  std::map<std::string, HRESULT> failures;
  // While set, class-object requests are refused; objects and factories handed out earlier keep
  // working.
  bool absent = false;
};

// A function-local static is built on first use, so callers need not care about the order in which
// file-level objects are initialised.
Recorder& Rec() {
  static Recorder r;
  return r;
}

// Raised and lowered by the TaskbarList constructor and destructor, outside the recorder's mutex,
// hence atomic.
std::atomic<long> g_live{0};
ModuleCount g_module;

// Keeps the low 32 bits of a handle, so a log entry has the same width on every platform:
// 0x100000010 is recorded as 0x10.
uint32_t HandleValue(const void* handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

// A null pointer gives an empty string, so the log does not tell a null text from an empty one.
std::string Utf16ToText(LPCWSTR text) {
  if (!text) return {};
  std::u16string w;
  for (const char16_t* p = text; *p; ++p) w.push_back(*p);
  return com::narrow(w);
}

// Records the call and answers the failure switched on for it (S_OK otherwise).
HRESULT Record(const char* method, HWND window, std::string args) {
  Recorder& r = Rec();
  // Held from the lookup to the append, so the stored result matches the switches in force and
  // entries keep the order in which calls got the lock.
  std::lock_guard g(r.mu);
  HRESULT result = S_OK;
  // An entry for the method wins over "*": with "*" set to E_FAIL and "AddTab" to E_POINTER,
  // AddTab answers E_POINTER and HrInit E_FAIL.
  if (auto it = r.failures.find(method); it != r.failures.end())
    result = it->second;
  else if (auto all = r.failures.find("*"); all != r.failures.end())
    result = all->second;
  // Failed calls are logged too, together with the result the caller gets.
  r.calls.push_back(Call{method, HandleValue(window), std::move(args), result});
  return result;
}

// Joins the buttons with ';' and each one's fields with ',', in the order id, bitmap, flags, mask,
// tip: id 7, bitmap 0, flags 0, mask 4 and tip "Play" give "7,0,0,4,Play". Fields are written
// whether or not the mask marks them as valid.
std::string Buttons(UINT count, const THUMBBUTTON* buttons) {
  std::string out;
  // A null array yields an empty string even when count is not zero.
  for (UINT i = 0; buttons && i < count; ++i) {
    const THUMBBUTTON& b = buttons[i];
    if (i) out += ';';
    out += std::to_string(b.iId) + "," + std::to_string(b.iBitmap) + "," + std::to_string(b.dwFlags) + "," +
           std::to_string(b.dwMask) + "," + Utf16ToText(b.szTip);
  }
  return out;
}

// Carries no window or progress state of its own: each interface method turns its arguments into
// text and returns whatever Record decides.
class TaskbarList final : public RefCounted<TaskbarList, ITaskbarList3> {
 public:
  explicit TaskbarList(ModuleCount& module) : module_(module) {
    // Each living object holds one lock on the module, given back in the destructor;
    // DllCanUnloadNow answers from that same count.
    module_.lock();
    ++g_live;
  }
  ~TaskbarList() {
    --g_live;
    module_.unlock();
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // The taskbar interfaces form a single inheritance chain up to IUnknown, so one ITaskbarList3
    // pointer serves all four IDs.
    if (iid == IID_IUnknown || iid == IID_ITaskbarList || iid == IID_ITaskbarList2 || iid == IID_ITaskbarList3) {
      *object = static_cast<ITaskbarList3*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT HrInit() override { return Record("HrInit", nullptr, ""); }
  HRESULT AddTab(HWND w) override { return Record("AddTab", w, ""); }
  HRESULT DeleteTab(HWND w) override { return Record("DeleteTab", w, ""); }
  HRESULT ActivateTab(HWND w) override { return Record("ActivateTab", w, ""); }
  HRESULT SetActiveAlt(HWND w) override { return Record("SetActiveAlt", w, ""); }
  HRESULT MarkFullscreenWindow(HWND w, BOOL full) override {
    return Record("MarkFullscreenWindow", w, full ? "1" : "0");
  }
  HRESULT SetProgressValue(HWND w, ULONGLONG done, ULONGLONG total) override {
    return Record("SetProgressValue", w, std::to_string(done) + "/" + std::to_string(total));
  }
  HRESULT SetProgressState(HWND w, TBPFLAG flags) override {
    return Record("SetProgressState", w, std::to_string(static_cast<int32_t>(flags)));
  }
  HRESULT RegisterTab(HWND tab, HWND mdi) override {
    return Record("RegisterTab", tab, std::to_string(HandleValue(mdi)));
  }
  HRESULT UnregisterTab(HWND tab) override { return Record("UnregisterTab", tab, ""); }
  HRESULT SetTabOrder(HWND tab, HWND before) override {
    return Record("SetTabOrder", tab, std::to_string(HandleValue(before)));
  }
  // The unnamed last argument does not reach the log.
  HRESULT SetTabActive(HWND tab, HWND mdi, DWORD) override {
    return Record("SetTabActive", tab, std::to_string(HandleValue(mdi)));
  }
  HRESULT ThumbBarAddButtons(HWND w, UINT count, THUMBBUTTON* buttons) override {
    return Record("ThumbBarAddButtons", w, Buttons(count, buttons));
  }
  HRESULT ThumbBarUpdateButtons(HWND w, UINT count, THUMBBUTTON* buttons) override {
    return Record("ThumbBarUpdateButtons", w, Buttons(count, buttons));
  }
  HRESULT ThumbBarSetImageList(HWND w, HIMAGELIST images) override {
    return Record("ThumbBarSetImageList", w, std::to_string(HandleValue(images)));
  }
  HRESULT SetOverlayIcon(HWND w, HICON icon, LPCWSTR description) override {
    return Record("SetOverlayIcon", w, std::to_string(HandleValue(icon)) + "|" + Utf16ToText(description));
  }
  HRESULT SetThumbnailTooltip(HWND w, LPCWSTR tip) override {
    return Record("SetThumbnailTooltip", w, Utf16ToText(tip));
  }
  HRESULT SetThumbnailClip(HWND w, TASKBAR_RECT* clip) override {
    std::string args;
    // A null clip is logged as empty text, which keeps it distinct from a zero rectangle, logged
    // as "0,0,0,0".
    if (clip)
      args = std::to_string(clip->left) + "," + std::to_string(clip->top) + "," + std::to_string(clip->right) + "," +
             std::to_string(clip->bottom);
    return Record("SetThumbnailClip", w, args);
  }

 private:
  ModuleCount& module_;
};

HRESULT ExplorerFrameGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Only the class is checked here; an unsupported interface ID is left for the factory's
  // QueryInterface to reject.
  if (clsid != CLSID_TaskbarList) return CLASS_E_CLASSNOTAVAILABLE;
  {
    Recorder& r = Rec();
    // The block ends the lock before the factory is made, so no COM code runs with the mutex held.
    std::lock_guard g(r.mu);
    if (r.absent) return CLASS_E_CLASSNOTAVAILABLE;
  }
  auto* factory = new (std::nothrow) ClassFactory<TaskbarList>(g_module);
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, object);
  // Drops the creation reference. After a successful QueryInterface the caller's reference keeps
  // the factory alive; after a failed one this call frees it.
  factory->Release();
  return hr;
}

HRESULT ExplorerFrameCanUnloadNow() { return g_module.can_unload_now(); }

const win32::Builtins g_builtins("explorerframe.dll",
                                 {{"DllGetClassObject", win32::Proc(&ExplorerFrameGetClassObject)},
                                  {"DllCanUnloadNow", win32::Proc(&ExplorerFrameCanUnloadNow)}});

// Registering and unregistering both use this list, so whatever one writes the other can find
// again.
std::vector<RegistryEntry> ClassEntries() {
  RegistryEntry clsid;
  clsid.key = "CLSID\\" + guid_to_string(CLSID_TaskbarList);
  clsid.has_default = true;
  clsid.default_value = "Task Bar Communication";
  RegistryEntry server;
  server.key = clsid.key + "\\InprocServer32";
  server.has_default = true;
  server.default_value = "ExplorerFrame.dll";
  server.values.emplace_back("ThreadingModel", "Apartment");
  return {clsid, server};
}

// Windows 7 (6.1) brought the taskbar list: a machine of that version or later has the class
// registered, an older one has not.
bool HasTaskbarList(const machine::Profile& p) { return p.major > 6 || (p.major == 6 && p.minor >= 1); }

// Acts only when the answer changes: going from 6.1 to 10.0 leaves the registry alone, going from
// 6.1 to 6.0 removes the class.
void FollowWindowsVersion(const machine::Profile* before, const machine::Profile& after) {
  const bool wanted = HasTaskbarList(after);
  // With no earlier profile there is nothing to compare with, so the registry is brought into line
  // either way.
  if (before && HasTaskbarList(*before) == wanted) return;
  if (wanted)
    RegisterTaskbarListClass();
  else
    UnregisterTaskbarListClass();
}

// The constructor of the static object below hooks the callback in during static initialisation,
// with no explicit setup call.
struct VersionStep {
  VersionStep() { machine::AddProfileStep(&FollowWindowsVersion); }
} const g_versionStep;

}  // namespace

// Returns a copy taken under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<Call> Calls() {
  Recorder& r = Rec();
  std::lock_guard g(r.mu);
  return r.calls;
}

void ClearCalls() {
  Recorder& r = Rec();
  std::lock_guard g(r.mu);
  r.calls.clear();
}

void SetAbsent(bool absent) {
  Recorder& r = Rec();
  std::lock_guard g(r.mu);
  r.absent = absent;
}

void SetFailure(const std::string& method, HRESULT result) {
  Recorder& r = Rec();
  std::lock_guard g(r.mu);
  // S_OK removes the entry instead of storing it, so a method cleared this way falls back to "*"
  // if that is set. Other success codes, such as S_FALSE, are stored and returned like failures.
  if (result == S_OK)
    r.failures.erase(method);
  else
    r.failures[method] = result;
}

// Clears log and switches in one locked step. The live-object count and the registry entries are
// not touched.
void Reset() {
  Recorder& r = Rec();
  std::lock_guard g(r.mu);
  r.calls.clear();
  r.failures.clear();
  r.absent = false;
}

HRESULT RegisterTaskbarListClass() { return registry_register(ClassEntries(), ""); }

HRESULT UnregisterTaskbarListClass() { return registry_unregister(ClassEntries()); }

long LiveObjects() { return g_live.load(); }

}  // namespace com::taskbar
