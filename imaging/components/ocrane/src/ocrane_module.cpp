// The library's four exports: class factory, unloading, registration (from the library's
// registrar script and type library resources).
#include "components/control_module.h"
#include "ocrane_object.h"

namespace {

com::ModuleCount g_module;  // live objects and server locks

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return components::get_control_class_object<Ocrane>(clsid, CLSID_Ocrane, iid, out, g_module);
}

HRESULT DllCanUnloadNow() { return g_module.can_unload_now(); }

HRESULT DllRegisterServer() { return components::register_control(&g_module); }

HRESULT DllUnregisterServer() { return components::unregister_control(&g_module); }
}
