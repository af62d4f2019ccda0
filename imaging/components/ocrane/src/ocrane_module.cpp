// The library's four exports: class factory, unloading, registration.
#include "components/control_module.h"
#include "ocrane_object.h"

namespace {

com::ModuleCount g_module;  // live objects and server locks

const std::vector<com::RegistryEntry>& registration() {
  static const std::vector<com::RegistryEntry> entries = [] {
    std::vector<com::RegistryEntry> e = components::control_registry_entries(
        {"Ocrane_OCR.Ocrane", "Ocrane Class", "{1EDB80D3-27E9-4FE6-94BC-B553055B3C8F}",
         "{46F1E3A9-3B76-4D99-9DD0-B15CFFA7B2C6}"});
    // Ocrane's toolbox picture is its resource 205.
    for (com::RegistryEntry& entry : e)
      if (entry.key.ends_with("\\ToolboxBitmap32")) entry.default_value = "%MODULE%, 205";
    return e;
  }();
  return entries;
}

com::TypeLibRegistration type_library() {
  com::TypeLibRegistration lib;
  lib.libid = LIBID_Ocrane_OCR;
  lib.major = 1;
  lib.minor = 1;
  lib.description = "Quintrel ZIVE OCR Component";
  lib.interfaces = {{IID_IOcrane, "IOcrane", false}, {DIID__IOcraneEvents, "_IOcraneEvents", true}};
  return lib;
}

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return components::get_control_class_object<Ocrane>(clsid, CLSID_Ocrane, iid, out, g_module);
}

HRESULT DllCanUnloadNow() { return g_module.can_unload_now(); }

HRESULT DllRegisterServer() {
  return components::register_control(registration(), type_library(), &g_module);
}

HRESULT DllUnregisterServer() { return components::unregister_control(registration(), type_library()); }
}
