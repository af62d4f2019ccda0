// What the library module of every control of the toolkit does the same way: the four
// exports' work (class factory, registration and unregistration). Registration reads the
// library's own resources: its registrar script (REGISTRY 101) and its type library
// (TYPELIB 1).
#pragma once

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "com/runtime.h"
#include "com/server.h"

namespace components {

// The registry entries of the library's registrar script; nothing when the library carries
// no readable script. `address` lies in the module: the address of an object local to it
// (an exported function's address may resolve to another module's function of the same name
// when that module is loaded first, as every control exports the same names).
std::optional<std::vector<com::RegistryEntry>> control_registry_entries(const void* address);

// A copy of resource `id` of `type` of the component library holding `address`; empty when the
// library has no such resource.
std::vector<uint8_t> library_resource(const void* address, LPCSTR type, uint16_t id);

// DllRegisterServer's and DllUnregisterServer's work for the module holding `address`.
HRESULT register_control(const void* address);
HRESULT unregister_control(const void* address);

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
