/*
 * Finds resources in the shared library that contains a given address and uses them to register or
 * unregister that library's control. The address alone selects the library, so a caller passes one
 * that lies inside its own. Both directions first read the registrar script's entries and the type
 * library, and go on only when both were found.
 */
#include "components/control_module.h"

#include <dlfcn.h>

#include "win32/resource.h"

namespace components {

namespace {

constexpr uint16_t kRegistrarScript = 101;

HMODULE module_of(const void* address) {
  Dl_info info{};
  void* entry = nullptr;
  if (!dladdr1(address, &info, &entry, RTLD_DL_LINKMAP)) return nullptr;
  return static_cast<HMODULE>(entry);  // a loaded object's handle is its loader entry
}

}  // namespace

// Returns a copy of the resource's bytes; an address in no loaded object and a missing resource
// both give an empty vector.
std::vector<uint8_t> library_resource(const void* address, LPCSTR type, uint16_t id) {
  HMODULE module = module_of(address);
  HRSRC found = module ? FindResourceA(module, MAKEINTRESOURCEA(id), type) : nullptr;
  if (!found) return {};
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
  return std::vector<uint8_t>(bytes, bytes + SizeofResource(module, found));
}

// An absent script gives nullopt, which read_registration reports as SELFREG_E_CLASS.
std::optional<std::vector<com::RegistryEntry>> control_registry_entries(const void* address) {
  HMODULE module = module_of(address);
  HRSRC found = module ? FindResourceA(module, MAKEINTRESOURCEA(kRegistrarScript), "REGISTRY") : nullptr;
  if (!found) return std::nullopt;
  const auto* text = static_cast<const char*>(LockResource(LoadResource(module, found)));
  // The resource's size bounds the text, so the script needs no terminating null.
  return com::parse_registrar_script(std::string_view(text, SizeofResource(module, found)));
}

namespace {

// What registration reads from the library holding `address`: its path, its registrar
// script's entries and its type library.
struct control_registration {
  std::string module;
  std::vector<com::RegistryEntry> entries;
  com::TypeLibRegistration lib;
};

HRESULT read_registration(const void* address, control_registration& out) {
  out.module = com::module_path_of(address);
  auto entries = control_registry_entries(address);
  if (!entries) return SELFREG_E_CLASS;
  auto lib = com::type_library_registration(out.module);
  if (!lib) return SELFREG_E_TYPELIB;
  out.entries = std::move(*entries);
  out.lib = std::move(*lib);
  return S_OK;
}

}  // namespace

HRESULT register_control(const void* address) {
  control_registration r;
  HRESULT hr = read_registration(address, r);
  // Each step runs only if the one before succeeded, so hr keeps the first failure.
  if (SUCCEEDED(hr)) hr = com::registry_register(r.entries, r.module);
  if (SUCCEEDED(hr)) hr = com::register_type_library(r.lib, r.module);
  return hr;
}

HRESULT unregister_control(const void* address) {
  control_registration r;
  const HRESULT read = read_registration(address, r);
  if (FAILED(read)) return read;
  // Both removals are tried even when the first fails; the registry's error takes precedence over
  // the type library's.
  const HRESULT hr = com::registry_unregister(r.entries);
  const HRESULT type_lib = com::unregister_type_library(r.lib);
  return FAILED(hr) ? hr : type_lib;
}

}  // namespace components
