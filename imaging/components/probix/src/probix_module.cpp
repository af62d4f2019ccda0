// The library's four exports: class factory, unloading, registration.
#include "components/control_module.h"
#include "probix_object.h"

namespace {

com::ModuleCount g_module;  // live objects and server locks

// The class and type library identifiers are spelled as text here and must stay equal to
// CLSID_Probix and LIBID_Qx_File_Info.
const std::vector<com::RegistryEntry>& registration() {
  static const std::vector<com::RegistryEntry> entries = components::control_registry_entries(
      {"Qx_File_Info.Probix", "Probix Class", "{8CACC19B-0490-47E0-9DDB-9A35DDB12CC6}", "{FD783BD8-69A7-40D6-AA75-09E40A508B77}"});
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

// Passes g_module on, the same count DllCanUnloadNow asks, so objects made through this factory
// can hold the library in memory.
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return components::get_control_class_object<Probix>(clsid, CLSID_Probix, iid, out, g_module);
}

HRESULT DllCanUnloadNow() { return g_module.can_unload_now(); }

HRESULT DllRegisterServer() {
  return components::register_control(registration(), type_library(),
                                      &g_module);
}

// Uses the same entries and type library description as registration, so a change to either
// reaches both directions.
HRESULT DllUnregisterServer() { return components::unregister_control(registration(), type_library()); }
}
