// The shell's link object, served by the built-in module "windows.storage.dll".
#include "com/shell_link.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "com/guid.h"
#include "com/propsys.h"
#include "com/ref_counted.h"
#include "com/runtime.h"
#include "com/server.h"
#include "machine/codepage.h"
#include "win32/error.h"
#include "win32/inifile.h"
#include "win32/library.h"

// Holds one shell link in memory and serves it through three COM interfaces: link fields, file
// persistence and a property store. Setters change a shared LinkData under one mutex and raise a
// dirty flag; Load replaces the data with a parsed file, and Save serializes it and lowers the
// flag. Clients reach the object through a class factory behind the entry points of a built-in
// module. Registering the class writes the registry keys that lead from the class ID to that
// module's name.
const CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace com::shell_link {

namespace {

// IPersist, which IPersistFile extends; not exported here since other modules define it.
const IID kIidPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Shared by the class factory and the link objects; StorageCanUnloadNow gives its answer from this
// count.
ModuleCount g_module;

// Cuts the text to fit and still succeeds: "notepad" with a size of 4 gives n = min(7, 3) = 3, so
// the buffer holds "not" and the terminator. Refusing sizes below 1 also keeps size - 1 from
// becoming a huge size_t.
HRESULT CopyOut(const std::string& text, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return E_INVALIDARG;
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return S_OK;
}

// Null becomes an empty string, so passing null to a setter that uses this clears the field.
std::string Text(LPCSTR s) { return s ? std::string(s) : std::string(); }

// The file name in the machine's ANSI code page, as the file functions take it.
std::string FileName(LPCOLESTR file) {
  // An empty result stands for "no name", the same value current_ has before a file is known.
  if (!file) return {};
  std::u16string w;
  for (const OLECHAR* p = file; *p; ++p) w.push_back(static_cast<char16_t>(*p));
  return machine::cp::Utf8ToAnsi(machine::cp::Utf16ToUtf8(w));
}

// High 1 and low 2 give 0x100000002. The widening cast must come before the shift, since shifting
// a 32-bit value by 32 is undefined.
uint64_t FileTimeValue(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The mutex is taken anew in each call that touches the link, so a single call sees consistent
// data, but a sequence of calls is not atomic.
class ShellLink final : public RefCounted<ShellLink, IShellLinkA, IPersistFile, IPropertyStore> {
 public:
  // The object counts in the module for its whole life; the destructor gives the count back.
  explicit ShellLink(ModuleCount& module) : module_(module) { module_.lock(); }
  ~ShellLink() { module_.unlock(); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // IUnknown is answered through the same base each time, because COM compares IUnknown pointers
    // to tell whether two interfaces belong to one object.
    if (iid == IID_IUnknown || iid == IID_IShellLinkA) {
      *object = static_cast<IShellLinkA*>(this);
    } else if (iid == IID_IPersistFile || iid == kIidPersist) {
      *object = static_cast<IPersistFile*>(this);
    } else if (iid == IID_IPropertyStore) {
      *object = static_cast<IPropertyStore*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // Reached only when an interface was found; the caller owns this reference.
    AddRef();
    return S_OK;
  }

  // IShellLinkA
  HRESULT GetPath(LPSTR file, int size, WIN32_FIND_DATAA* data, DWORD) override {
    std::lock_guard g(mu_);
    if (data) std::memset(data, 0, sizeof *data);
    const HRESULT hr = CopyOut(link_.target, file, size);
    if (FAILED(hr)) return hr;
    // With no target the buffer still receives an empty string, and S_FALSE tells the caller that
    // no path is set.
    return link_.target.empty() ? S_FALSE : S_OK;
  }
  HRESULT GetIDList(LPITEMIDLIST* list) override {
    // Cleared before refusing, so a caller that overlooks the result holds null and not a stray
    // pointer.
    if (list) *list = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetIDList(LPCITEMIDLIST) override { return E_NOTIMPL; }
  HRESULT GetDescription(LPSTR name, int size) override { return Get(link_.description, name, size); }
  HRESULT SetDescription(LPCSTR name) override { return Set(link_.description, name); }
  HRESULT GetWorkingDirectory(LPSTR dir, int size) override { return Get(link_.working_dir, dir, size); }
  HRESULT SetWorkingDirectory(LPCSTR dir) override { return Set(link_.working_dir, dir); }
  HRESULT GetArguments(LPSTR args, int size) override { return Get(link_.arguments, args, size); }
  HRESULT SetArguments(LPCSTR args) override { return Set(link_.arguments, args); }
  HRESULT GetHotkey(WORD* hotkey) override {
    if (!hotkey) return E_POINTER;
    std::lock_guard g(mu_);
    *hotkey = link_.hotkey;
    return S_OK;
  }
  HRESULT SetHotkey(WORD hotkey) override {
    std::lock_guard g(mu_);
    link_.hotkey = hotkey;
    dirty_ = true;
    return S_OK;
  }
  HRESULT GetShowCmd(int* show) override {
    if (!show) return E_POINTER;
    std::lock_guard g(mu_);
    *show = static_cast<int>(link_.show_command);
    return S_OK;
  }
  HRESULT SetShowCmd(int show) override {
    std::lock_guard g(mu_);
    // Stored in the unsigned form of the file header; GetShowCmd casts it back, so negative values
    // survive the round trip.
    link_.show_command = static_cast<uint32_t>(show);
    dirty_ = true;
    return S_OK;
  }
  HRESULT GetIconLocation(LPSTR path, int size, int* icon) override {
    if (!icon) return E_POINTER;
    std::lock_guard g(mu_);
    *icon = link_.icon_index;
    // The index has been written by now, so a bad path buffer gives E_INVALIDARG with the icon
    // index already set.
    return CopyOut(link_.icon_location, path, size);
  }
  // Path and index change under one lock, so GetIconLocation on another thread cannot see a new
  // path with an old index.
  HRESULT SetIconLocation(LPCSTR path, int icon) override {
    std::lock_guard g(mu_);
    link_.icon_location = Text(path);
    link_.icon_index = icon;
    dirty_ = true;
    return S_OK;
  }
  HRESULT SetRelativePath(LPCSTR path, DWORD) override { return Set(link_.relative_path, path); }
  // Reports success without looking for the target or changing the link.
  HRESULT Resolve(HWND, DWORD) override { return S_OK; }
  HRESULT SetPath(LPCSTR file) override {
    // Null is refused here, while the other string setters take it as a request to clear.
    if (!file) return E_INVALIDARG;
    std::lock_guard g(mu_);
    link_.target = file;
    // The target's attributes, times and size go into the header when it exists.
    WIN32_FIND_DATAA d{};
    HANDLE h = FindFirstFileA(file, &d);
    if (h != INVALID_HANDLE_VALUE) {
      FindClose(h);
      link_.file_attributes = d.dwFileAttributes;
      link_.creation_time = FileTimeValue(d.ftCreationTime);
      link_.access_time = FileTimeValue(d.ftLastAccessTime);
      link_.write_time = FileTimeValue(d.ftLastWriteTime);
      // The header field has 32 bits, so only the low half is kept: a file of 4 GiB + 5 bytes is
      // recorded as 5.
      link_.file_size = d.nFileSizeLow;
    } else {
      // Figures of an earlier target must not stay with the new one. The call still succeeds, so a
      // link can name a file that does not exist yet.
      link_.file_attributes = 0;
      link_.creation_time = link_.access_time = link_.write_time = 0;
      link_.file_size = 0;
    }
    dirty_ = true;
    return S_OK;
  }

  // IPersistFile
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ShellLink;
    return S_OK;
  }
  HRESULT IsDirty() override {
    std::lock_guard g(mu_);
    // S_FALSE is also a success code, so callers must compare with S_OK and not use SUCCEEDED.
    return dirty_ ? S_OK : S_FALSE;
  }
  // Reads and parses into a local LinkData without the lock, and swaps it in only after a full
  // parse. A file that is absent or malformed leaves the old link, its name and the dirty flag as
  // they were.
  HRESULT Load(LPCOLESTR file, DWORD) override {
    DWORD error = 0;
    const std::string host = win32::HostPathOf(FileName(file).c_str(), &error);
    // The fallback matters: HRESULT_FROM_WIN32(0) is S_OK, which would report a failed path as a
    // success.
    if (host.empty()) return HRESULT_FROM_WIN32(error ? error : ERROR_PATH_NOT_FOUND);
    std::ifstream in(host, std::ios::binary);
    if (!in) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LinkData read;
    if (!Parse(bytes.data(), bytes.size(), &read)) return E_FAIL;
    std::lock_guard g(mu_);
    link_ = std::move(read);
    current_ = FileName(file);
    dirty_ = false;
    return S_OK;
  }
  HRESULT Save(LPCOLESTR file, BOOL remember) override {
    // Held through the write, so no setter can slip a change in between Serialize and the clearing
    // of dirty_, where it would be lost from view.
    std::lock_guard g(mu_);
    // A null name means the current file; with none known, the empty name is refused below.
    const std::string name = file ? FileName(file) : current_;
    if (name.empty()) return E_INVALIDARG;
    DWORD error = 0;
    const std::string host = win32::HostPathOf(name.c_str(), &error);
    if (host.empty()) return HRESULT_FROM_WIN32(error ? error : ERROR_PATH_NOT_FOUND);
    const std::vector<uint8_t> bytes = Serialize(link_);
    // Written beside the file and moved over it: a save that fails (a full disk) leaves no
    // cut-short link, and an existing link as it was.
    const DWORD written = win32::ReplaceFileBytes(
        host, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (written != 0) return HRESULT_FROM_WIN32(written);
    // Saving a copy with remember off leaves current_ on the earlier file.
    if (remember || !file) current_ = name;
    dirty_ = false;
    return S_OK;
  }
  HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }

  // IPropertyStore: the link's property map; Save writes it with the link.
  HRESULT GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard g(mu_);
    *count = static_cast<DWORD>(link_.properties.size());
    return S_OK;
  }
  HRESULT GetAt(DWORD index, PROPERTYKEY* key) override {
    if (!key) return E_POINTER;
    std::lock_guard g(mu_);
    // Indexes follow list order, and SetValue can erase an entry and shift the later ones down, so
    // an index holds only until the next change.
    if (index >= link_.properties.size()) return E_INVALIDARG;
    key->fmtid = link_.properties[index].format;
    key->pid = link_.properties[index].id;
    return S_OK;
  }
  HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    // Zeroing makes the type VT_EMPTY, so a missing key or a failure leaves the caller nothing to
    // free.
    std::memset(value, 0, sizeof *value);
    std::lock_guard g(mu_);
    const LinkProperty* p = FindProperty(link_, key.fmtid, key.pid);
    if (!p) return S_OK;  // VT_EMPTY
    if (p->type == VT_LPWSTR) {
      const std::u16string w = widen(p->text);
      const HRESULT hr = SHStrDupW(w.c_str(), &value->pwszVal);
      // Set only once the string exists, so clearing the value after a failure does not act on an
      // unset pointer.
      if (SUCCEEDED(hr)) value->vt = VT_LPWSTR;
      return hr;
    }
    if ((p->type == VT_I4 || p->type == VT_UI4) && p->raw.size() >= 4) {
      // Bytes 01 02 00 00 give 0x201 = 513. The signed and unsigned members share storage in the
      // union, so one path serves both types.
      value->ulVal = static_cast<ULONG>(p->raw[0] | p->raw[1] << 8 | p->raw[2] << 16 | p->raw[3] << 24);
      value->vt = p->type;
      return S_OK;
    }
    if (p->type == VT_BOOL && p->raw.size() >= 2) {
      value->boolVal = static_cast<VARIANT_BOOL>(p->raw[0] | p->raw[1] << 8);
      value->vt = VT_BOOL;
      return S_OK;
    }
    return STG_E_INVALIDPARAMETER;  // a stored type this object does not hand out
  }
  // Builds the entry before taking the lock, so a bad type or null string returns with the list
  // untouched. A known key is replaced in place, a new one appended, and VT_EMPTY removes it.
  HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
    LinkProperty p;
    p.format = key.fmtid;
    p.id = key.pid;
    p.type = value.vt;
    switch (value.vt) {
      case VT_EMPTY:
        break;
      case VT_LPWSTR: {
        if (!value.pwszVal) return E_INVALIDARG;
        size_t n = 0;
        while (value.pwszVal[n]) ++n;
        p.text = narrow(std::u16string_view(value.pwszVal, n));
        break;
      }
      case VT_I4:
      case VT_UI4:
        for (int i = 0; i < 4; ++i) p.raw.push_back(static_cast<uint8_t>(value.ulVal >> (8 * i)));
        break;
      case VT_BOOL:
        // Two zero bytes pad the 16-bit value to four: VARIANT_TRUE becomes FF FF 00 00, and
        // GetValue reads the first two.
        p.raw = {static_cast<uint8_t>(value.boolVal), static_cast<uint8_t>(value.boolVal >> 8), 0, 0};
        break;
      default:
        return STG_E_INVALIDPARAMETER;
    }
    std::lock_guard g(mu_);
    auto& list = link_.properties;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const LinkProperty& e) { return e.id == p.id && e.format == p.format; });
    if (value.vt == VT_EMPTY) {
      if (it != list.end()) list.erase(it);
    } else if (it != list.end()) {
      *it = std::move(p);
    } else {
      list.push_back(std::move(p));
    }
    dirty_ = true;
    return S_OK;
  }
  HRESULT Commit() override { return S_OK; }
  HRESULT GetCurFile(LPOLESTR* file) override {
    if (!file) return E_POINTER;
    std::lock_guard g(mu_);
    const std::u16string w = machine::cp::Utf8ToUtf16(machine::cp::AnsiToUtf8(current_));
    // The caller owns this block and frees it with CoTaskMemFree, even when the name is empty and
    // the result is S_FALSE.
    auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((w.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::copy(w.begin(), w.end(), out);
    out[w.size()] = 0;
    *file = out;
    return current_.empty() ? S_FALSE : S_OK;
  }

 private:
  // Callers bind the field as a reference before the lock is held; its content is read only after
  // it.
  HRESULT Get(const std::string& field, LPSTR out, int size) {
    std::lock_guard g(mu_);
    return CopyOut(field, out, size);
  }
  HRESULT Set(std::string& field, LPCSTR value) {
    std::lock_guard g(mu_);
    field = Text(value);
    dirty_ = true;
    return S_OK;
  }

  ModuleCount& module_;
  std::mutex mu_;  // guards link_, current_, dirty_
  LinkData link_;
  // In the ANSI code page; GetCurFile converts it back to UTF-16.
  std::string current_;
  bool dirty_ = false;
};

HRESULT StorageGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_ShellLink) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ClassFactory<ShellLink>(g_module);
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, object);
  // Drops the local reference on either outcome; after a success, the one from QueryInterface
  // keeps the factory alive.
  factory->Release();
  return hr;
}

HRESULT StorageCanUnloadNow() { return g_module.can_unload_now(); }

// The module name must equal the InprocServer32 value written by RegisterShellLinkClass, or a
// lookup by class ID would not arrive here.
const win32::Builtins g_builtins("windows.storage.dll",
                                 {{"DllGetClassObject", win32::Proc(&StorageGetClassObject)},
                                  {"DllCanUnloadNow", win32::Proc(&StorageCanUnloadNow)}});

}  // namespace

HRESULT RegisterShellLinkClass() {
  RegistryEntry clsid;
  clsid.key = "CLSID\\" + guid_to_string(CLSID_ShellLink);
  clsid.has_default = true;
  clsid.default_value = "Shortcut";
  RegistryEntry server;
  server.key = clsid.key + "\\InprocServer32";
  server.has_default = true;
  server.default_value = "windows.storage.dll";
  // "Both" lets single-threaded and multithreaded apartments create the object directly, so its
  // methods may run on several threads at once; mu_ is there for that.
  server.values.emplace_back("ThreadingModel", "Both");
  return registry_register({clsid, server}, "");
}

}  // namespace com::shell_link
