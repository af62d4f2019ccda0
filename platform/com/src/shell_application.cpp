// "Shell.Application": folders, items and their verbs, served by the built-in "shell32.dll".
#include "com/shell_application.h"

#include <cerrno>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "com/dispatch.h"
#include "com/ref_counted.h"
#include "com/runtime.h"
#include "com/server.h"
#include "com/shell_link.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "machine/stores.h"
#include "win32/codepage.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/locale.h"
#include "win32/module.h"
#include "win32/sysinfo.h"

// Used twice: registration writes it under Shell.Application\CLSID, and ShellGetClassObject
// accepts no other class. Both must see the same value, or CreateObject finds the server and is
// then refused.
const CLSID CLSID_Shell = {0x13709620, 0xC279, 0x11CE, {0xA4, 0x9E, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

namespace com::shell_application {

namespace {

const IID kIidShellDispatch = {0xD8F015C0, 0xC278, 0x11CE, {0xA4, 0x9E, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const IID kIidFolder = {0xBBCBDE60, 0xC3FF, 0x11CE, {0x83, 0x50, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const IID kIidFolderItem = {0xFAC32C80, 0xCBE4, 0x11CE, {0x83, 0x50, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const IID kIidFolderItemVerbs = {0x1F8352C0, 0x50B0, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0xF4, 0xEE, 0x85}};
const IID kIidFolderItemVerb = {0x08EC3E00, 0x50B0, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0xF4, 0xEE, 0x85}};

// One count for the whole server: each automation object adds to it while it lives, the class
// factory is handed it too, and ShellCanUnloadNow answers from it.
ModuleCount g_module;

// ---- texts: BSTR <-> ANSI code page ----

std::string Ansi(const OLECHAR* text, size_t length) {
  if (!text || length == 0) return {};
  // Two passes: the call without a buffer only measures, the second fills. The length is passed
  // explicitly, so no terminator is counted in the result and embedded nulls do not cut the text
  // short.
  const int n = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

// Takes the length the BSTR itself carries; a null BSTR, which COM treats as an empty string,
// gives an empty result.
std::string Ansi(BSTR text) { return Ansi(text, text ? SysStringLen(text) : 0); }

// Returns a BSTR the caller must free. Empty text measures as 0 characters, skips the second call
// and still ends in an allocated BSTR of length 0.
BSTR Bstr(const std::string& text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string w(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// A folder path without its trailing backslash; a drive stays its root ("C:" is "C:\\").
std::string StripBackslash(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  // A bare "C:" would mean the drive's current directory. The loop above stops at three characters
  // for the same reason: "C:\Menu\" becomes "C:\Menu", but "C:\" is left whole.
  if (path.size() == 2 && path[1] == ':') path += '\\';
  return path;
}

// Callers use this as their existence test: INVALID_FILE_ATTRIBUTES is taken to mean that nothing
// is there.
DWORD Attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

// Only the text is lowered, so the tail must be given in lower case: "APP.EXE" matches ".exe",
// while a tail of ".EXE" would match nothing with letters in it.
bool EndsWithNoCase(const std::string& text, const char* tail) {
  const std::string t(tail);
  if (text.size() < t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - t.size() + i])) != t[i]) return false;
  return true;
}

// "C:\Menu\App.lnk" -> "App.lnk"; "C:\App\app.exe" -> "app.lnk".
std::string PinnedName(const std::string& item) {
  // Without any separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
  // kept as the name.
  std::string name = item.substr(item.find_last_of("\\/:") + 1);
  const size_t dot = name.find_last_of('.');
  // Only the last extension goes: "a.b.exe" becomes "a.b.lnk". A name without a dot just gains
  // ".lnk".
  if (dot != std::string::npos) name.resize(dot);
  return name + ".lnk";
}

// Creates each missing level that ends in a backslash, so the path must end in one or its last
// part is not made. The search starts at 3 to step over the drive root: "C:\A\B\" tries "C:\A",
// then "C:\A\B". Levels made before a failure stay.
bool MakeFolders(const std::string& folder) {
  for (size_t at = folder.find('\\', 3); at != std::string::npos; at = folder.find('\\', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (Attributes(part) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryA(part.c_str(), nullptr)) return false;
  }
  return true;
}

// ---- verbs ----

enum class Role { open, pin_taskbar, unpin_taskbar, pin_start, unpin_start };

// Fixed names for the recorded action, so that the record does not change with the language of the
// captions.
const char* RoleName(Role r) {
  switch (r) {
    case Role::open: return "Open";
    case Role::pin_taskbar: return "PinTaskBar";
    case Role::unpin_taskbar: return "UnpinTaskBar";
    case Role::pin_start: return "PinStartMenu";
    case Role::unpin_start: return "UnpinStartMenu";
  }
  return "";
}

// The caption is only what a script reads, in the user's language and with its "&" mark; the role
// alone decides what running the verb does.
struct Verb {
  std::string caption;
  Role role;
};

// The user's language as the folder of its resource files: "en-US".
std::string LanguageFolder() {
  char language[16] = {}, country[16] = {};
  if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, language, sizeof language) ||
      !GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, country, sizeof country))
    return {};
  return std::string(language) + "-" + country;
}

struct Version {
  DWORD major = 0, minor = 0;
  // The minor number counts only when the major ones are equal: 6.0 is at least 5.1, although 0 is
  // less than 1.
  bool AtLeast(DWORD ma, DWORD mi) const { return major > ma || (major == ma && minor >= mi); }
};

Version WindowsVersion() {
  OSVERSIONINFOA v{};
  // GetVersionExA requires the structure's size to be set before the call and fails without it. A
  // failure yields 0.0, which is below every version VerbsOf asks for, leaving just "Open".
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return {};
  return {v.dwMajorVersion, v.dwMinorVersion};
}

// The pinned state is stored nowhere else: the shortcut's presence in the pinned folder is the
// state. RunVerb changes it by creating or deleting that very file, so both must build the name
// through PinnedFolder and PinnedName.
bool IsPinned(const std::string& item, const char* kind) {
  const std::string folder = PinnedFolder(kind);
  return !folder.empty() && Attributes(folder + PinnedName(item)) != INVALID_FILE_ATTRIBUTES;
}

// A shortcut whose link names a program.
bool IsProgramLink(const std::string& item) {
  DWORD error = 0;
  const std::string host = win32::HostPathOf(item.c_str(), &error);
  std::ifstream in(host, std::ios::binary);
  if (host.empty() || !in) return false;
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  shell_link::LinkData link;
  return shell_link::Parse(bytes.data(), bytes.size(), &link) && EndsWithNoCase(link.target, ".exe");
}

// "Open" is there for every item and comes first, at index 0. The others need a program or a
// shortcut to one; the order of the tests means that only a ".lnk" file is opened and parsed. Any
// early return still leaves a usable list.
std::vector<Verb> VerbsOf(const std::string& item) {
  std::vector<Verb> verbs{{"&Open", Role::open}};
  if (!EndsWithNoCase(item, ".exe") && !(EndsWithNoCase(item, ".lnk") && IsProgramLink(item))) return verbs;
  const Version version = WindowsVersion();
  if (!version.AtLeast(5, 1)) return verbs;
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, MAX_PATH);
  // From 6.0 on the texts come from the language's resource file, such as "en-US\shell32.dll.mui"
  // below the system directory; before that, from shell32.dll itself.
  const std::string module = std::string(system) + "\\" +
                             (version.AtLeast(6, 0) ? LanguageFolder() + "\\shell32.dll.mui" : "shell32.dll");
  HMODULE strings = LoadLibraryA(module.c_str());
  if (!strings) return verbs;
  // Offers one verb of each pair: unpin when the item is pinned, pin when it is not. If the module
  // has no text for the id, the verb is left out rather than shown without a caption.
  const auto add = [&](bool pinned, UINT pin_id, UINT unpin_id, Role pin, Role unpin) {
    char text[260] = {};
    if (LoadStringA(strings, pinned ? unpin_id : pin_id, text, sizeof text) > 0)
      verbs.push_back({text, pinned ? unpin : pin});
  };
  add(IsPinned(item, "StartMenu"), 5381, 5382, Role::pin_start, Role::unpin_start);
  // The taskbar pair needs 6.1, and is added after the Start menu pair, so the index of a verb
  // depends on the version and on which texts were found.
  if (version.AtLeast(6, 1)) add(IsPinned(item, "TaskBar"), 5386, 5387, Role::pin_taskbar, Role::unpin_taskbar);
  // The captions were copied into the verbs already, so nothing refers to the module any more.
  FreeLibrary(strings);
  return verbs;
}

HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  // HRESULT_FROM_WIN32(0) is S_OK, so a failed call that left no error code would otherwise be
  // reported as a success.
  return HRESULT_FROM_WIN32(error ? error : ERROR_ACCESS_DENIED);
}

HRESULT RunVerb(const Verb& verb, const std::string& item) {
  // Recorded before anything is tried, so verbs that then fail appear in the record as well. For
  // "Open" the record is the whole effect.
  machine::RecordAction("ShellVerb", std::string(RoleName(verb.role)) + "|" + item);
  if (verb.role == Role::open) return S_OK;
  const bool taskbar = verb.role == Role::pin_taskbar || verb.role == Role::unpin_taskbar;
  const std::string folder = PinnedFolder(taskbar ? "TaskBar" : "StartMenu");
  if (folder.empty()) return E_FAIL;
  const std::string link = folder + PinnedName(item);
  if (verb.role == Role::unpin_taskbar || verb.role == Role::unpin_start)
    return DeleteFileA(link.c_str()) ? S_OK : LastErrorResult();
  if (!MakeFolders(folder)) return LastErrorResult();
  // A shortcut is copied as it is, which keeps everything it holds besides its target; FALSE lets
  // the copy replace an existing link. For a program, a new link is built below with only the
  // target set.
  if (EndsWithNoCase(item, ".lnk")) return CopyFileA(item.c_str(), link.c_str(), FALSE) ? S_OK : LastErrorResult();
  shell_link::LinkData data;
  data.target = item;
  const std::vector<uint8_t> bytes = shell_link::Serialize(data);
  DWORD error = 0;
  const std::string host = win32::HostPathOf(link.c_str(), &error);
  if (host.empty()) return HRESULT_FROM_WIN32(error ? error : ERROR_PATH_NOT_FOUND);
  // Written where the name leads inside the machine, beside it and renamed over it.
  const int failure =
      machine::ReplaceFileContents(host, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The result is an errno value, not a Windows error: the three that mean no permission become
  // access denied, and any other failure is reported as a full disk.
  if (failure == EACCES || failure == EPERM || failure == EROFS) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  return failure ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : S_OK;
}

// ---- the automation objects ----

struct IShellDispatchA : IDispatch {
  virtual HRESULT Namespace(VARIANT folder, VARIANT* result) = 0;
};
struct IFolderA : IDispatch {
  virtual HRESULT ParseName(BSTR name, VARIANT* result) = 0;
  virtual HRESULT get_Title(BSTR* title) = 0;
};
struct IFolderItemA : IDispatch {
  virtual HRESULT Verbs(VARIANT* result) = 0;
  virtual HRESULT get_Path(BSTR* path) = 0;
};
struct IFolderItemVerbsA : IDispatch {
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT Item(VARIANT index, VARIANT* result) = 0;
};
struct IFolderItemVerbA : IDispatch {
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT DoIt() = 0;
};

// Reference counting and QueryInterface for one dual interface.
template <class Iface, const DispatchTable& (*Table)()>
class Object : public RefCounted<Object<Iface, Table>, DispatchImpl<Iface, Table>> {
 public:
  // Counting in the shared base means that every object handed to a script keeps the module in use
  // until its last release.
  Object() { g_module.lock(); }
  virtual ~Object() { g_module.unlock(); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == Table().iid()) {
      *out = static_cast<Iface*>(this);
      // The pointer handed out carries its own reference, which the caller must release.
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 private:
};

// Hands a new object (one reference) to the caller's VARIANT.
HRESULT Hand(IDispatch* object, VARIANT* result) {
  // Takes over the caller's reference in both outcomes: it moves into the VARIANT without an
  // AddRef, or is dropped here, since with no place to put the object nobody else could release
  // it.
  if (!result) {
    object->Release();
    return E_POINTER;
  }
  // Initialised, not cleared: the result is treated as an output with no earlier value to free.
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
  return S_OK;
}

// Nothing: an empty object reference.
HRESULT Nothing(VARIANT* result) {
  // Succeeds on purpose: a script gets an empty object it can test for, instead of a runtime
  // error, when a folder, item or verb does not exist.
  if (!result) return E_POINTER;
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = nullptr;
  return S_OK;
}

const DispatchTable& VerbTable() {
  // Member id 0 is the automation default member, so a script that uses the verb as a value reads
  // its Name. The table is built on first use and shared by all verbs.
  static const DispatchTable table(kIidFolderItemVerb, {propget<&IFolderItemVerbA::get_Name>(0, "Name"),
                                                        method<&IFolderItemVerbA::DoIt>(0x60020003, "DoIt")});
  return table;
}

// Keeps its own copies of the verb and the item path, so it still works after the list it came
// from is released.
class FolderItemVerb final : public Object<IFolderItemVerbA, &VerbTable> {
 public:
  FolderItemVerb(Verb verb, std::string item) : verb_(std::move(verb)), item_(std::move(item)) {}
  HRESULT get_Name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = Bstr(verb_.caption);
    return S_OK;
  }
  HRESULT DoIt() override { return RunVerb(verb_, item_); }

 private:
  Verb verb_;
  std::string item_;
};

const DispatchTable& VerbsTable() {
  // Item is the default member here, which lets a script write verbs(0) for verbs.Item(0).
  static const DispatchTable table(kIidFolderItemVerbs, {propget<&IFolderItemVerbsA::get_Count>(0x60020000, "Count"),
                                                         method<&IFolderItemVerbsA::Item>(0, "Item", {"index"})});
  return table;
}

// The list is a snapshot taken at construction: running a pin verb does not turn it into unpin
// here. Asking the item for its Verbs again builds a new list that shows the change.
class FolderItemVerbs final : public Object<IFolderItemVerbsA, &VerbsTable> {
 public:
  explicit FolderItemVerbs(std::string item) : item_(std::move(item)), verbs_(VerbsOf(item_)) {}
  HRESULT get_Count(int32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<int32_t>(verbs_.size());
    return S_OK;
  }
  HRESULT Item(VARIANT index, VARIANT* result) override {
    VARIANT number;
    VariantInit(&number);
    // Accepts whatever converts to a 32-bit integer, so the text "1" works as 1. The converted
    // value owns nothing and needs no clearing.
    if (FAILED(VariantChangeType(&number, &index, 0, VT_I4))) return DISP_E_TYPEMISMATCH;
    // Indexes run from 0 to the count less one; with three verbs, 3 already gives Nothing. The
    // negative test must come before the cast, which would turn -1 into a huge number.
    if (number.lVal < 0 || static_cast<size_t>(number.lVal) >= verbs_.size()) return Nothing(result);
    return Hand(new FolderItemVerb(verbs_[static_cast<size_t>(number.lVal)], item_), result);
  }

 private:
  // Must stay declared before verbs_: members are initialised in declaration order, and the
  // constructor builds the list from item_.
  std::string item_;
  std::vector<Verb> verbs_;
};

const DispatchTable& ItemTable() {
  static const DispatchTable table(kIidFolderItem, {method<&IFolderItemA::Verbs>(0x60020010, "Verbs"),
                                                    propget<&IFolderItemA::get_Path>(0x60020009, "Path")});
  return table;
}

class FolderItem final : public Object<IFolderItemA, &ItemTable> {
 public:
  explicit FolderItem(std::string path) : path_(std::move(path)) {}
  HRESULT Verbs(VARIANT* result) override { return Hand(new FolderItemVerbs(path_), result); }
  HRESULT get_Path(BSTR* path) override {
    if (!path) return E_POINTER;
    *path = Bstr(path_);
    return S_OK;
  }

 private:
  std::string path_;
};

const DispatchTable& FolderTable() {
  static const DispatchTable table(kIidFolder, {method<&IFolderA::ParseName>(0x60020005, "ParseName", {"bName"}),
                                                propget<&IFolderA::get_Title>(0, "Title")});
  return table;
}

class Folder final : public Object<IFolderA, &FolderTable> {
 public:
  explicit Folder(std::string path) : path_(std::move(path)) {}
  HRESULT ParseName(BSTR name, VARIANT* result) override {
    const std::string file = Ansi(name);
    // Only a plain name is accepted, not a path with separators in it; an empty name would
    // otherwise lead to the folder itself.
    if (file.empty() || file.find_first_of("\\/") != std::string::npos) return Nothing(result);
    // Just a drive root keeps its trailing backslash, so "C:\" and "C:\Menu" need different joins.
    // Reading the last character relies on Namespace never creating a Folder with an empty path.
    const std::string item = (path_.back() == '\\' ? path_ : path_ + "\\") + file;
    if (Attributes(item) == INVALID_FILE_ATTRIBUTES) return Nothing(result);
    return Hand(new FolderItem(item), result);
  }
  HRESULT get_Title(BSTR* title) override {
    if (!title) return E_POINTER;
    *title = Bstr(path_.substr(path_.find_last_of('\\') + 1));
    return S_OK;
  }

 private:
  std::string path_;
};

const DispatchTable& ShellTable() {
  static const DispatchTable table(kIidShellDispatch,
                                   {method<&IShellDispatchA::Namespace>(0x60020002, "Namespace", {"vDir"})});
  return table;
}

class Shell final : public Object<IShellDispatchA, &ShellTable> {
 public:
  // The count passed in is not needed, as the Object base already counts through g_module.
  explicit Shell(ModuleCount&) {}
  HRESULT Namespace(VARIANT folder, VARIANT* result) override {
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, &folder, 0, VT_BSTR))) return Nothing(result);
    const std::string path = StripBackslash(Ansi(text.bstrVal));
    // The conversion allocated this string; the path above is a separate copy, so it can be freed
    // before the checks, and no return below leaks it.
    VariantClear(&text);
    const DWORD attributes = Attributes(path);
    // A Folder is made only for a directory that exists at this moment; a file, a missing path or
    // empty text gives Nothing.
    if (path.empty() || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return Nothing(result);
    return Hand(new Folder(path), result);
  }
};

HRESULT ShellGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_Shell) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ClassFactory<Shell>(g_module);
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, object);
  // Drops the reference from creation. After a successful query the caller's reference keeps the
  // factory alive; after a failed one this destroys it.
  factory->Release();
  return hr;
}

HRESULT ShellCanUnloadNow() { return g_module.can_unload_now(); }

// Every Windows version has the shell's automation object: a fresh machine gets it registered.
void RegisterOnFreshMachine(const machine::Profile* before, const machine::Profile&) {
  // No previous profile means the machine is new. On a later change of profile the registry is
  // left alone, so a script's own changes to these keys are not overwritten.
  if (!before) RegisterShellApplicationClass();
}

struct FreshMachineStep {
  // Runs during static initialisation, so the step is in place without any explicit call.
  FreshMachineStep() { machine::AddProfileStep(&RegisterOnFreshMachine); }
} const g_freshMachineStep;

// The name must match the InprocServer32 value written at registration, as that is how COM gets
// from the class id to these two entry points.
const win32::Builtins g_builtins("shell32.dll", {{"DllGetClassObject", win32::Proc(&ShellGetClassObject)},
                                                 {"DllCanUnloadNow", win32::Proc(&ShellCanUnloadNow)}});

}  // namespace

std::string PinnedFolder(const std::string& kind) {
  char appdata[MAX_PATH] = {};
  // An empty result means there is no pinned folder: IsPinned then answers no, and RunVerb fails
  // with E_FAIL.
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, appdata)) || !*appdata) return {};
  // The trailing backslash is part of the contract: callers append the file name directly, and
  // MakeFolders creates only levels that end in one.
  return std::string(appdata) + "\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\" + kind + "\\";
}

HRESULT RegisterShellApplicationClass() {
  // The keys form the chain COM follows: the name "Shell.Application" leads to the class id, and
  // the class id's InprocServer32 key to the DLL. The ProgID key leads back from the class id to
  // the name.
  const std::string clsid = guid_to_string(CLSID_Shell);
  RegistryEntry progid{"Shell.Application", true, "Shell Automation Service", {}, false, false};
  RegistryEntry progid_clsid{"Shell.Application\\CLSID", true, clsid, {}, false, false};
  RegistryEntry server_class{"CLSID\\" + clsid, true, "Shell Automation Service", {}, false, false};
  RegistryEntry server{"CLSID\\" + clsid + "\\InprocServer32", true, "shell32.dll", {{"ThreadingModel", "Apartment"}},
                       false, false};
  RegistryEntry server_progid{"CLSID\\" + clsid + "\\ProgID", true, "Shell.Application", {}, false, false};
  return registry_register({progid, progid_clsid, server_class, server, server_progid}, "");
}

}  // namespace com::shell_application
