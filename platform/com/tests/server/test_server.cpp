// A small in-process server for the tests of class creation and registration.
#include <atomic>

#include "com/dispatch.h"
#include "com/ref_counted.h"
#include "com/runtime.h"
#include "com/server.h"

namespace {

const CLSID CLSID_Counter = com::guid("{5D0C2E59-1B7A-4E7B-8C3E-0F2A6B9D4E11}");
const IID IID_ICounter = com::guid("{5D0C2E59-1B7A-4E7B-8C3E-0F2A6B9D4E12}");

// Derives from IDispatch, so Add can be called directly or by name through the table below.
struct ICounter : IDispatch {
  virtual HRESULT Add(int32_t value, int32_t* total) = 0;
};

// One count for the whole library. Counters and factories share it, and DllCanUnloadNow answers
// from it.
com::ModuleCount g_module;

const com::DispatchTable& counter_table() {
  // Built on the first call, not while the library loads, and shared by all counters.
  static const com::DispatchTable table(IID_ICounter, {com::method<&ICounter::Add>(1, "Add", {"Value", "Val"})});
  return table;
}

// The base classes supply the reference count and the IDispatch methods, which leaves only the
// interface query and the sum here.
class Counter final : public com::RefCounted<Counter, com::DispatchImpl<ICounter, &counter_table>> {
 public:
  // Holds the module for the object's whole life, so the library cannot be unloaded while its code
  // is still needed.
  explicit Counter(com::ModuleCount& module) : module_(module) { module_.lock(); }
  ~Counter() { module_.unlock(); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ICounter) {
      *out = static_cast<ICounter*>(this);
      // The caller receives a reference of its own and must release it.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Add(int32_t value, int32_t* total) override {
    total_ += value;
    *total = total_;
    return S_OK;
  }

 private:
  com::ModuleCount& module_;
  int32_t total_ = 0;
};

// The one list used for both registering and unregistering, so whatever is written is also what
// gets removed. %MODULE% stands for the library's path, filled in at registration. CLSID carries
// the no_remove mark because other classes live below it.
const std::vector<com::RegistryEntry>& entries() {
  static const std::vector<com::RegistryEntry> list = {
      {"Tvx.Counter.1", true, "Counter Class", {}, false, false},
      {"Tvx.Counter.1\\CLSID", true, "{5D0C2E59-1B7A-4E7B-8C3E-0F2A6B9D4E11}", {}, false, false},
      {"Tvx.Counter", true, "Counter Class", {}, false, false},
      {"Tvx.Counter\\CurVer", true, "Tvx.Counter.1", {}, false, false},
      {"CLSID", false, "", {}, false, true},
      {"CLSID\\{5D0C2E59-1B7A-4E7B-8C3E-0F2A6B9D4E11}", true, "Counter Class", {}, true, false},
      {"CLSID\\{5D0C2E59-1B7A-4E7B-8C3E-0F2A6B9D4E11}\\InprocServer32", true, "%MODULE%",
       {{"ThreadingModel", "Apartment"}}, false, false},
  };
  return list;
}

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(clsid == CLSID_Counter)) return CLASS_E_CLASSNOTAVAILABLE;
  // The query adds a reference for the caller, and the Release then drops the local one. If the
  // query fails, that Release destroys the factory, so both outcomes need it.
  auto* factory = new com::ClassFactory<Counter>(g_module);
  const HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

HRESULT DllCanUnloadNow() { return g_module.can_unload_now(); }

HRESULT DllRegisterServer() {
  // The address of a function in this library identifies the module, so the path written is that
  // of the file actually loaded, wherever it was copied.
  return com::registry_register(entries(), com::module_path_of(reinterpret_cast<const void*>(&DllGetClassObject)));
}

HRESULT DllUnregisterServer() { return com::registry_unregister(entries()); }
}
