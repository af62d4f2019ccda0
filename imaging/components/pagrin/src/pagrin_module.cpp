// The library's four exports: class factory, unloading, registration.
#include "components/control_module.h"
#include "pagrin_object.h"

namespace {

// Gives COM its entry points for creating, registering and unloading the Pagrin control. One
// count, g_module, goes to the class factory code and to registration, and DllCanUnloadNow answers
// from it. Registering and unregistering take the same entries and type library description, so an
// edit to either changes both directions.
com::ModuleCount g_module;  // live objects and server locks

const std::vector<com::RegistryEntry>& registration() {
  static const std::vector<com::RegistryEntry> entries = components::control_registry_entries(
      {"Qx_PDF_generation.Pagrin", "Pagrin Class", "{1D7DF2F5-5DD9-41A9-8695-88EFF11EAD3B}",
       "{89CB2328-BEE9-4199-A7FA-DB2DAC0118FB}"});
  return entries;
}

com::TypeLibRegistration type_library() {
  com::TypeLibRegistration lib;
  lib.libid = LIBID_Qx_PDF_Generation;
  // Major 1 and minor 1 give the 1.1 key under TypeLib that the registration test reads.
  lib.major = 1;
  lib.minor = 1;
  lib.description = "Quintrel PDF Generation Component";
  lib.interfaces = {{IID_IPagrin, "IPagrin", false}, {DIID__IPagrinEvents, "_IPagrinEvents", true}};
  return lib;
}

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return components::get_control_class_object<Pagrin>(clsid, CLSID_Pagrin, iid, out, g_module);
}

HRESULT DllCanUnloadNow() { return g_module.can_unload_now(); }

HRESULT DllRegisterServer() {
  return components::register_control(registration(), type_library(),
                                      &g_module);
}

HRESULT DllUnregisterServer() { return components::unregister_control(registration(), type_library()); }
}
