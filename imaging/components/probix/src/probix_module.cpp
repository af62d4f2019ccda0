// The library's four exports: class factory, unloading, registration.
#include <new>

#include "com/runtime.h"
#include "probix_object.h"

namespace {

com::ModuleCount g_module;  // live objects and server locks

const std::string kClsid = "{8CACC19B-0490-47E0-9DDB-9A35DDB12CC6}";
const std::string kClsidKey = "CLSID\\" + kClsid;

const std::vector<com::RegistryEntry>& registration() {
  static const std::vector<com::RegistryEntry> entries = {
      {"Qx_File_Info.Probix.1", true, "Probix Class", {}, false, false},
      {"Qx_File_Info.Probix.1\\CLSID", true, kClsid, {}, false, false},
      {"Qx_File_Info.Probix", true, "Probix Class", {}, false, false},
      {"Qx_File_Info.Probix\\CLSID", true, kClsid, {}, false, false},
      {"Qx_File_Info.Probix\\CurVer", true, "Qx_File_Info.Probix.1", {}, false, false},
      {"CLSID", false, "", {}, false, true},
      {kClsidKey, true, "Probix Class", {}, true, false},
      {kClsidKey + "\\ProgID", true, "Qx_File_Info.Probix.1", {}, false, false},
      {kClsidKey + "\\VersionIndependentProgID", true, "Qx_File_Info.Probix", {}, false, false},
      {kClsidKey + "\\Programmable", false, "", {}, true, false},
      {kClsidKey + "\\InprocServer32", true, "%MODULE%", {{"ThreadingModel", "Apartment"}}, false, false},
      {kClsidKey + "\\Control", false, "", {}, true, false},
      {kClsidKey + "\\Insertable", false, "", {}, true, false},
      {kClsidKey + "\\ToolboxBitmap32", true, "%MODULE%, 207", {}, true, false},
      {kClsidKey + "\\MiscStatus", true, "0", {}, false, false},
      {kClsidKey + "\\MiscStatus\\1", true, "132497", {}, false, false},
      {kClsidKey + "\\TypeLib", true, "{FD783BD8-69A7-40D6-AA75-09E40A508B77}", {}, false, false},
      {kClsidKey + "\\Version", true, "1.1", {}, false, false},
  };
  return entries;
}

com::TypeLibRegistration type_library() {
  com::TypeLibRegistration lib;
  lib.libid = LIBID_Qx_File_Info;
  lib.major = 1;
  lib.minor = 1;
  lib.description = "Quintrel File Information Component";
  lib.interfaces = {{IID_IProbix, "IProbix", false}, {DIID__IProbixEvents, "_IProbixEvents", true}};
  return lib;
}

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(clsid == CLSID_Probix)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) com::ClassFactory<Probix>(g_module);
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

HRESULT DllCanUnloadNow() { return g_module.can_unload_now(); }

HRESULT DllRegisterServer() {
  const std::string module = com::module_path_of(reinterpret_cast<const void*>(&DllGetClassObject));
  const HRESULT hr = com::registry_register(registration(), module);
  if (FAILED(hr)) return hr;
  return com::register_type_library(type_library(), module);
}

HRESULT DllUnregisterServer() {
  const HRESULT hr = com::registry_unregister(registration());
  const HRESULT lib = com::unregister_type_library(type_library());
  return FAILED(hr) ? hr : lib;
}
}
