/*
 * Finds COM classes through the registry, loads their libraries and keeps the registry entries of
 * servers and type libraries. CoCreateInstance goes through CoGetClassObject, which takes an
 * in-process library first and a local server otherwise. Loaded libraries sit in one list shared
 * by the process and guarded by a mutex, while each thread counts its own initializations; when
 * the last initialized thread leaves, the list is swept. A thread must call CoInitialize or
 * CoInitializeEx before it asks for a class. Registration writes below HKEY_CLASSES_ROOT, and the
 * unregister functions take the same descriptions to remove it.
 */
#include "com/runtime.h"

#include "com/local_server.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "win32/library.h"

namespace {

// One loaded library with its two exports. The entry owns the module handle until free_unused
// releases it.
struct Server {
  std::string path;
  HMODULE module = nullptr;
  DllGetClassObjectFn get_class_object = nullptr;
  DllCanUnloadNowFn can_unload_now = nullptr;
};

struct State {
  std::mutex lock;  // guards everything below
  long initialized_threads = 0;
  std::vector<Server> servers;
};

State& state() {
  // Built on first use, so code that runs during static initialization elsewhere can already call
  // in.
  static State s;
  return s;
}

// How many CoInitialize calls are open on this thread. Only its own thread touches it, so it needs
// no lock.
thread_local long t_inits = 0;

// Caller holds the state lock.
void free_unused(State& s) {
  for (auto it = s.servers.begin(); it != s.servers.end();) {
    if (!it->can_unload_now || it->can_unload_now() == S_OK) {
      FreeLibrary(it->module);
      // erase returns the entry after the removed one, so the loop steps forward only when it
      // keeps an entry.
      it = s.servers.erase(it);
    } else {
      ++it;
    }
  }
}

// nullopt means no key, no default value or one that is not text; a value that is present but
// empty comes back as an empty string. CLSIDFromProgID relies on this difference.
std::optional<std::string> read_default(HKEY root, const std::string& sub_key) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, sub_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<std::string> out;
  // The first query asks only for the size, the second fetches the data into a buffer of that
  // size.
  if (RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    std::string value(size, '\0');
    if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
        ERROR_SUCCESS) {
      // The stored size usually counts the terminator; the trailing zeros are cut so that
      // comparing and joining work.
      value.resize(size);
      while (!value.empty() && value.back() == '\0') value.pop_back();
      out = value;
    }
  }
  RegCloseKey(key);
  return out;
}

bool key_exists(HKEY root, const std::string& sub_key) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, sub_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

LONG set_string(HKEY key, const char* name, const std::string& value) {
  // A REG_SZ value is stored with its terminator, hence the + 1.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
}

// Creates `sub_key` and sets its default value when given.
LONG write_key(const std::string& sub_key, const std::string* default_value,
               const std::vector<std::pair<std::string, std::string>>& values = {}) {
  HKEY key = nullptr;
  // Opens the key if it exists already. A null default_value leaves an existing default value as
  // it is.
  LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, sub_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  if (default_value) rc = set_string(key, nullptr, *default_value);
  // The first failure stops further writes, and its code is returned after the key is closed.
  for (const auto& [name, value] : values)
    if (rc == ERROR_SUCCESS) rc = set_string(key, name.c_str(), value);
  RegCloseKey(key);
  return rc;
}

std::string replace_module(std::string text, const std::string& module) {
  const std::string marker = "%MODULE%";
  // The search goes on behind the inserted path, so a path that itself contains the marker is not
  // replaced again and the loop ends.
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + module.size()))
    text.replace(at, marker.size(), module);
  return text;
}

// Loads the library just for this one call and frees it afterwards; a library without the export
// gives CO_E_ERRORINDLL.
HRESULT call_export(const std::string& library, const char* name) {
  HMODULE module = LoadLibraryA(library.c_str());
  if (!module) return CO_E_DLLNOTFOUND;
  auto fn = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module, name));
  const HRESULT hr = fn ? fn() : CO_E_ERRORINDLL;
  FreeLibrary(module);
  return hr;
}

}  // namespace

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD) {
  // Only the first call on a thread counts the thread. Nested calls return S_FALSE but still need
  // a CoUninitialize each.
  if (t_inits++ > 0) return S_FALSE;
  State& s = state();
  std::lock_guard guard(s.lock);
  ++s.initialized_threads;
  return S_OK;
}

void CoUninitialize() {
  // A call without a matching CoInitialize does nothing. After two initializations the first call
  // takes t_inits from 2 to 1 and returns; the second reaches 0 and removes the thread from the
  // shared count.
  if (t_inits == 0 || --t_inits > 0) return;
  State& s = state();
  std::lock_guard guard(s.lock);
  if (--s.initialized_threads == 0) free_unused(s);
}

void CoFreeUnusedLibraries() {
  State& s = state();
  std::lock_guard guard(s.lock);
  free_unused(s);
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO*, REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  // Checked before the registry, so an uninitialized thread gets this error even for a class that
  // does not exist.
  if (t_inits == 0) return CO_E_NOTINITIALIZED;
  const std::string clsid_key = "CLSID\\" + com::guid_to_string(clsid);
  if (!key_exists(HKEY_CLASSES_ROOT, clsid_key)) return REGDB_E_CLASSNOTREG;
  const auto path = read_default(HKEY_CLASSES_ROOT, clsid_key + "\\InprocServer32");
  // The in-process library wins when the context allows both and both are registered.
  const bool in_process = (context & CLSCTX_INPROC_SERVER) && path && !path->empty();
  if (!in_process) {
    // A class whose objects live in a program of their own.
    if (context & CLSCTX_LOCAL_SERVER) return com::local_server_class_object(clsid, iid, object);
    return REGDB_E_CLASSNOTREG;
  }

  State& s = state();
  // Held from the search through the load, so two threads asking for the same library cannot both
  // add it to the list.
  std::lock_guard guard(s.lock);
  Server* server = nullptr;
  for (Server& candidate : s.servers)
    if (strcasecmp(candidate.path.c_str(), path->c_str()) == 0) server = &candidate;
  if (!server) {
    HMODULE module = LoadLibraryA(path->c_str());
    if (!module) return CO_E_DLLNOTFOUND;
    Server loaded;
    loaded.path = *path;
    loaded.module = module;
    loaded.get_class_object = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    loaded.can_unload_now = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
    // Without this export no class can be created, so the module is freed at once and not listed.
    if (!loaded.get_class_object) {
      FreeLibrary(module);
      return CO_E_ERRORINDLL;
    }
    s.servers.push_back(loaded);
    // The pointer into the vector stays valid because the lock keeps others from changing the list
    // until the return.
    server = &s.servers.back();
  }
  return server->get_class_object(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  // The factory is needed for this one object only; the ComPtr releases it on return.
  com::ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, iid, object);
}

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid) {
  if (!progid || !clsid) return E_INVALIDARG;
  const std::string name = com::narrow(progid);
  if (name.empty()) return CO_E_CLASSSTRING;
  auto text = read_default(HKEY_CLASSES_ROOT, name + "\\CLSID");
  if (!text) {
    // A ProgID without a CLSID of its own may name its current version under CurVer. One such step
    // is followed, not a chain.
    const auto current = read_default(HKEY_CLASSES_ROOT, name + "\\CurVer");
    if (current && !current->empty()) text = read_default(HKEY_CLASSES_ROOT, *current + "\\CLSID");
  }
  if (!text) return CO_E_CLASSSTRING;
  const auto g = com::parse_guid(*text);
  // parse_guid also takes the bare form of 36 characters; the registry value must have its braces.
  if (!g || text->size() != 38) return CO_E_CLASSSTRING;
  *clsid = *g;
  return S_OK;
}

// A request for 0 bytes becomes 1, because malloc(0) may return null, which callers would take for
// a lack of memory.
LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(LPVOID block) { std::free(block); }

namespace com {

HRESULT create_instance(std::string_view clsid_or_progid, REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  CLSID clsid;
  // A leading brace marks a class identifier; anything else is looked up as a ProgID.
  if (!clsid_or_progid.empty() && clsid_or_progid.front() == '{') {
    const auto g = parse_guid(clsid_or_progid);
    if (!g || clsid_or_progid.size() != 38) return CO_E_CLASSSTRING;
    clsid = *g;
  } else {
    const std::u16string wide = widen(clsid_or_progid);
    const HRESULT hr = CLSIDFromProgID(wide.c_str(), &clsid);
    if (FAILED(hr)) return hr;
  }
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
}

size_t loaded_servers() {
  State& s = state();
  std::lock_guard guard(s.lock);
  return s.servers.size();
}

HRESULT register_server(const std::string& library) { return call_export(library, "DllRegisterServer"); }
HRESULT unregister_server(const std::string& library) { return call_export(library, "DllUnregisterServer"); }

// Deletes a key with everything below it. A key that is not there counts as deleted, so the call
// can be repeated.
LONG delete_key_tree(HKEY root, const std::string& sub_key) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(root, sub_key.c_str(), 0, KEY_READ | KEY_WRITE | DELETE, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  // The names are collected first, because deleting subkeys during the enumeration would shift the
  // indices and skip some.
  std::vector<std::string> children;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD len = sizeof name;
    if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, len);
  }
  RegCloseKey(key);
  for (const std::string& child : children) {
    rc = delete_key_tree(root, sub_key + "\\" + child);
    if (rc != ERROR_SUCCESS) return rc;
  }
  // RegDeleteKeyA refuses a key that still has subkeys, so this comes after the children.
  rc = RegDeleteKeyA(root, sub_key.c_str());
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

HRESULT registry_register(const std::vector<RegistryEntry>& entries, const std::string& module_path) {
  for (const RegistryEntry& e : entries) {
    // ForceRemove clears the old tree before the key is written again. Parents come first in the
    // list, so this does not remove children written in the same run.
    if (e.force_remove && delete_key_tree(HKEY_CLASSES_ROOT, e.key) != ERROR_SUCCESS) return SELFREG_E_CLASS;
    const std::string def = replace_module(e.default_value, module_path);
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& [name, value] : e.values) values.emplace_back(name, replace_module(value, module_path));
    // The default value is written only if the script gave one. A failure stops here, and the
    // entries before it stay written.
    if (write_key(e.key, e.has_default ? &def : nullptr, values) != ERROR_SUCCESS) return SELFREG_E_CLASS;
  }
  return S_OK;
}

HRESULT registry_unregister(const std::vector<RegistryEntry>& entries) {
  HRESULT hr = S_OK;
  // Runs backwards so that children go before their parents. A failure is remembered but does not
  // stop the rest, and a key marked NoRemove is not deleted itself.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (!it->no_remove && delete_key_tree(HKEY_CLASSES_ROOT, it->key) != ERROR_SUCCESS) hr = SELFREG_E_CLASS;
  return hr;
}

namespace {

std::string version_text(const TypeLibRegistration& lib) {
  char buf[16];
  // The numbers are hexadecimal: major 1, minor 10 gives "1.a". Registering and unregistering both
  // build their key from this text.
  std::snprintf(buf, sizeof buf, "%x.%x", lib.major, lib.minor);
  return buf;
}

// The marshalers of OLE Automation: dual interfaces and dispinterfaces.
constexpr const char* kDualMarshaler = "{00020424-0000-0000-C000-000000000046}";
constexpr const char* kDispMarshaler = "{00020420-0000-0000-C000-000000000046}";

}  // namespace

HRESULT register_type_library(const TypeLibRegistration& lib, const std::string& module_path) {
  const std::string libid = guid_to_string(lib.libid);
  const std::string base = "TypeLib\\" + libid + "\\" + version_text(lib);
  // The part before the last slash of either kind becomes HELPDIR; a bare file name gives an empty
  // one.
  const size_t slash = module_path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : module_path.substr(0, slash);
  const std::string zero = "0";
  // write_key returns ERROR_SUCCESS, which is 0, when all went well, so a bare call in the
  // condition is true on failure. The 0 in the path is the neutral language.
  if (write_key(base, &lib.description) != ERROR_SUCCESS || write_key(base + "\\0\\win32", &module_path) ||
      write_key(base + "\\FLAGS", &zero) || write_key(base + "\\HELPDIR", &folder))
    return TYPE_E_REGISTRYACCESS;
  char version[16];
  std::snprintf(version, sizeof version, "%u.%u", lib.major, lib.minor);
  for (const TypeLibInterface& i : lib.interfaces) {
    const std::string key = "Interface\\" + guid_to_string(i.iid);
    // The interface's own flag picks the marshaler, and both proxy keys get the same one.
    const std::string marshaler = i.dispinterface ? kDispMarshaler : kDualMarshaler;
    if (write_key(key, &i.name) || write_key(key + "\\ProxyStubClsid", &marshaler) ||
        write_key(key + "\\ProxyStubClsid32", &marshaler) ||
        write_key(key + "\\TypeLib", &libid, {{"Version", version}}))
      return TYPE_E_REGISTRYACCESS;
  }
  return S_OK;
}

HRESULT unregister_type_library(const TypeLibRegistration& lib) {
  HRESULT hr = S_OK;
  // The interface keys go with all that is below them. A failure is kept for the result while the
  // rest is still removed.
  for (const TypeLibInterface& i : lib.interfaces)
    if (delete_key_tree(HKEY_CLASSES_ROOT, "Interface\\" + guid_to_string(i.iid)) != ERROR_SUCCESS)
      hr = TYPE_E_REGISTRYACCESS;
  const std::string lib_key = "TypeLib\\" + guid_to_string(lib.libid);
  if (delete_key_tree(HKEY_CLASSES_ROOT, lib_key + "\\" + version_text(lib)) != ERROR_SUCCESS)
    hr = TYPE_E_REGISTRYACCESS;
  // The library's key goes too once no other version is left under it.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, lib_key.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char name[256];
    DWORD len = sizeof name;
    // If not even the first subkey can be listed, the library key is taken as empty and deleted.
    const bool empty = RegEnumKeyExA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS;
    RegCloseKey(key);
    if (empty) RegDeleteKeyA(HKEY_CLASSES_ROOT, lib_key.c_str());
  }
  return hr;
}

std::string module_path_of(const void* address) {
  Dl_info info{};
  // dladdr finds the loaded file that contains the address; an address in none of them gives an
  // empty string.
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

}  // namespace com

// Uses the same counter as CoInitialize, so both kinds may be nested on a thread, with one
// uninitialize for each call.
HRESULT OleInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void OleUninitialize() { CoUninitialize(); }

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  return UuidCreate(guid) == RPC_S_OK ? S_OK : E_FAIL;
}
