// COM start-up, class objects and instance creation through the machine
// registry (HKEY_CLASSES_ROOT), ProgIDs, registration helpers.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/unknown.h"
#include "win32/registry.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

struct COSERVERINFO;

// Per thread: the first call gives S_OK, further ones S_FALSE; each needs
// its CoUninitialize. When the last thread of the process leaves, the
// server libraries that agree (DllCanUnloadNow) are unloaded.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD model);
void CoUninitialize();
// OLE start-up: COM on the calling thread (S_OK, or S_FALSE when already started).
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();
// A new random GUID.
HRESULT CoCreateGuid(GUID* guid);

// In-process servers: HKCR\CLSID\{clsid}\InprocServer32 names the library,
// loaded once per process, whose DllGetClassObject is asked. Without one (or
// without CLSCTX_INPROC_SERVER), CLSCTX_LOCAL_SERVER reaches a local server
// (com/local_server.h).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* server, REFIID iid, void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
// HKCR\<progid>\CLSID (or the CLSID of its CurVer); CO_E_CLASSSTRING when unknown.
HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid);
// Unloads the server libraries that have no live object or lock.
void CoFreeUnusedLibraries();

LPVOID CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(LPVOID block);

// Signatures of the four exports of an in-process server.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

namespace com {

// Creation by class identifier text ("{...}") or ProgID, in-process.
HRESULT create_instance(std::string_view clsid_or_progid, REFIID iid, void** object);

// Server libraries currently loaded by the layer.
size_t loaded_servers();

// The regsvr-like helper: loads the library, calls DllRegisterServer (or
// DllUnregisterServer) and unloads it. A library that cannot be loaded gives
// CO_E_DLLNOTFOUND; one without the export CO_E_ERRORINDLL.
HRESULT register_server(const std::string& library);
HRESULT unregister_server(const std::string& library);

// One key of a registration table, relative to HKEY_CLASSES_ROOT. In texts,
// "%MODULE%" stands for the server's module path.
struct RegistryEntry {
  std::string key;
  bool has_default = false;
  std::string default_value;
  std::vector<std::pair<std::string, std::string>> values;  // named REG_SZ values
  bool force_remove = false;  // deleted (with its subkeys) before it is written
  bool no_remove = false;     // never deleted at unregistration
};

// Writes the entries in order; unregistration deletes them (with their
// subkeys) in reverse order, except the no_remove ones.
HRESULT registry_register(const std::vector<RegistryEntry>& entries, const std::string& module_path);
HRESULT registry_unregister(const std::vector<RegistryEntry>& entries);

// Registration of a type library: HKCR\TypeLib\{libid}\<major.minor> and the
// Interface keys of its interfaces.
struct TypeLibInterface {
  IID iid;
  std::string name;
  bool dispinterface = false;  // a pure dispinterface (else a dual interface)
};
struct TypeLibRegistration {
  GUID libid;
  uint16_t major = 1;
  uint16_t minor = 0;
  std::string description;
  std::vector<TypeLibInterface> interfaces;
};
HRESULT register_type_library(const TypeLibRegistration& lib, const std::string& module_path);
// The registration of the type library in a file (a type library file, or a library carrying
// one as its resource TYPELIB 1): its identifier, version, doc text and the interfaces and
// dispinterfaces it describes. Nothing when the file has none.
std::optional<TypeLibRegistration> type_library_registration(const std::string& path);

// The entries of a registrar script, in the order they are written. The script's form:
//   HKCR { <key> }   where a key is   [ForceRemove|NoRemove] <name> [= s '<value>'] [{ <body> }]
// and a body holds keys and named values "val <name> = s '<value>'". Names are bare words or
// quoted ('...'); "%MODULE%" in values stands for the module path. Nothing when the text is
// not such a script (another root, a bad token, unbalanced braces).
std::optional<std::vector<RegistryEntry>> parse_registrar_script(std::string_view text);
HRESULT unregister_type_library(const TypeLibRegistration& lib);

// Deletes a key and all its subkeys; ERROR_SUCCESS also when it does not exist.
LONG delete_key_tree(HKEY root, const std::string& sub_key);

// The module path of the shared object that holds `address`.
std::string module_path_of(const void* address);

}  // namespace com
