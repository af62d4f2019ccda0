// The library's four exports: class factory, unloading, registration.
#include "components/control_module.h"
#include "rastora_object.h"

namespace {

// The class factory, the unload check and registration share this one count.
com::ModuleCount g_module;  // live objects and server locks

const std::vector<com::RegistryEntry>& registration() {
  // Built on the first call and kept. The class and library identifiers repeat the strings in
  // rastora_object.cpp and must stay equal to them.
  static const std::vector<com::RegistryEntry> entries = components::control_registry_entries(
      {"Qx_Image_Decomp.Rastora", "Rastora Class", "{A1F9A19F-7FAE-4BB5-9A40-24A7047C7383}", "{7C1DF5ED-9AC6-4381-A61A-0731D7148D7F}"});
  return entries;
}

com::TypeLibRegistration type_library() {
  com::TypeLibRegistration lib;
  lib.libid = LIBID_Qx_Image_Decomp;
  lib.major = 1;
  lib.minor = 1;
  lib.description = "Quintrel Image Compression/Decompression Component";
  // The flag is true for the event interface and false for the one that clients call.
  lib.interfaces = {{IID_IRastora, "IRastora", false}, {DIID__IRastoraEvents, "_IRastoraEvents", true}};
  return lib;
}

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return components::get_control_class_object<Rastora>(clsid, CLSID_Rastora, iid, out, g_module);
}

HRESULT DllCanUnloadNow() { return g_module.can_unload_now(); }

HRESULT DllRegisterServer() {
  return components::register_control(registration(), type_library(),
                                      &g_module);
}

// Takes the same entries and type library as registration, so both work from one description.
HRESULT DllUnregisterServer() { return components::unregister_control(registration(), type_library()); }
}
