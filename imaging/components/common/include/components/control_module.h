// What the library module of every control of the toolkit does the same way: its registry
// script (program identifiers, class key, in-process server, control marks, type library)
// and the four exports' work: class factory, registration and unregistration.
#pragma once

#include <new>
#include <string>
#include <vector>

#include "com/runtime.h"
#include "com/server.h"

namespace components {

struct control_identity {
  std::string prog_id;     // version-independent program identifier, e.g. "Library.Control"
  std::string class_name;  // e.g. "Control Class"
  std::string clsid;       // "{...}"
  std::string typelib_id;  // "{...}"
};

// The registry entries of a control, in the order they are written.
std::vector<com::RegistryEntry> control_registry_entries(const control_identity& id);

// DllRegisterServer's and DllUnregisterServer's work. `address` lies in the
// module: the address of an object local to it (an exported function's
// address may resolve to another module's function of the same name when
// that module is loaded first, as every control exports the same names).
HRESULT register_control(const std::vector<com::RegistryEntry>& entries, const com::TypeLibRegistration& lib,
                         const void* address);
HRESULT unregister_control(const std::vector<com::RegistryEntry>& entries, const com::TypeLibRegistration& lib);

// DllGetClassObject's work for the one class `T` of a module.
template <class T>
HRESULT get_control_class_object(REFCLSID asked, REFCLSID served, REFIID iid, void** out, com::ModuleCount& module) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(asked == served)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) com::ClassFactory<T>(module);
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

}  // namespace components
