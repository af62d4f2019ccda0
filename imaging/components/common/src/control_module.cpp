#include "components/control_module.h"

namespace components {

std::vector<com::RegistryEntry> control_registry_entries(const control_identity& id) {
  const std::string versioned = id.prog_id + ".1";
  const std::string key = "CLSID\\" + id.clsid;
  return {
      {versioned, true, id.class_name, {}, false, false},
      {versioned + "\\CLSID", true, id.clsid, {}, false, false},
      {id.prog_id, true, id.class_name, {}, false, false},
      {id.prog_id + "\\CLSID", true, id.clsid, {}, false, false},
      {id.prog_id + "\\CurVer", true, versioned, {}, false, false},
      {"CLSID", false, "", {}, false, true},
      {key, true, id.class_name, {}, true, false},
      {key + "\\ProgID", true, versioned, {}, false, false},
      {key + "\\VersionIndependentProgID", true, id.prog_id, {}, false, false},
      {key + "\\Programmable", false, "", {}, true, false},
      {key + "\\InprocServer32", true, "%MODULE%", {{"ThreadingModel", "Apartment"}}, false, false},
      {key + "\\Control", false, "", {}, true, false},
      {key + "\\Insertable", false, "", {}, true, false},
      {key + "\\ToolboxBitmap32", true, "%MODULE%, 207", {}, true, false},
      {key + "\\MiscStatus", true, "0", {}, false, false},
      {key + "\\MiscStatus\\1", true, "132497", {}, false, false},
      {key + "\\TypeLib", true, id.typelib_id, {}, false, false},
      {key + "\\Version", true, "1.1", {}, false, false},
  };
}

HRESULT register_control(const std::vector<com::RegistryEntry>& entries, const com::TypeLibRegistration& lib,
                         const void* address) {
  const std::string module = com::module_path_of(address);
  const HRESULT hr = com::registry_register(entries, module);
  if (FAILED(hr)) return hr;
  return com::register_type_library(lib, module);
}

HRESULT unregister_control(const std::vector<com::RegistryEntry>& entries, const com::TypeLibRegistration& lib) {
  const HRESULT hr = com::registry_unregister(entries);
  const HRESULT type_lib = com::unregister_type_library(lib);
  return FAILED(hr) ? hr : type_lib;
}

}  // namespace components
