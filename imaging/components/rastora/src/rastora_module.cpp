// The library's four exports: class factory, unloading, registration.
#include <new>

#include "com/runtime.h"
#include "rastora_object.h"

namespace {

com::ModuleCount g_module;  // live objects and server locks

const std::string kClsid = "{A1F9A19F-7FAE-4BB5-9A40-24A7047C7383}";
const std::string kClsidKey = "CLSID\\" + kClsid;

const std::vector<com::RegistryEntry>& registration() {
  static const std::vector<com::RegistryEntry> entries = {
      {"Qx_Image_Decomp.Rastora.1", true, "Rastora Class", {}, false, false},
      {"Qx_Image_Decomp.Rastora.1\\CLSID", true, kClsid, {}, false, false},
      {"Qx_Image_Decomp.Rastora", true, "Rastora Class", {}, false, false},
      {"Qx_Image_Decomp.Rastora\\CLSID", true, kClsid, {}, false, false},
      {"Qx_Image_Decomp.Rastora\\CurVer", true, "Qx_Image_Decomp.Rastora.1", {}, false, false},
      {"CLSID", false, "", {}, false, true},
      {kClsidKey, true, "Rastora Class", {}, true, false},
      {kClsidKey + "\\ProgID", true, "Qx_Image_Decomp.Rastora.1", {}, false, false},
      {kClsidKey + "\\VersionIndependentProgID", true, "Qx_Image_Decomp.Rastora", {}, false, false},
      {kClsidKey + "\\Programmable", false, "", {}, true, false},
      {kClsidKey + "\\InprocServer32", true, "%MODULE%", {{"ThreadingModel", "Apartment"}}, false, false},
      {kClsidKey + "\\Control", false, "", {}, true, false},
      {kClsidKey + "\\Insertable", false, "", {}, true, false},
      {kClsidKey + "\\ToolboxBitmap32", true, "%MODULE%, 207", {}, true, false},
      {kClsidKey + "\\MiscStatus", true, "0", {}, false, false},
      {kClsidKey + "\\MiscStatus\\1", true, "132497", {}, false, false},
      {kClsidKey + "\\TypeLib", true, "{7C1DF5ED-9AC6-4381-A61A-0731D7148D7F}", {}, false, false},
      {kClsidKey + "\\Version", true, "1.1", {}, false, false},
  };
  return entries;
}

com::TypeLibRegistration type_library() {
  com::TypeLibRegistration lib;
  lib.libid = LIBID_Qx_Image_Decomp;
  lib.major = 1;
  lib.minor = 1;
  lib.description = "Quintrel Image Compression/Decompression Component";
  lib.interfaces = {{IID_IRastora, "IRastora", false}, {DIID__IRastoraEvents, "_IRastoraEvents", true}};
  return lib;
}

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(clsid == CLSID_Rastora)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) com::ClassFactory<Rastora>(g_module);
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
