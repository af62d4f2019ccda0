// A file information component for tests, registered in Probix's place under
// its class identifier: it forwards every call to a real Probix object, except
// that each object's first DeinitializeComponent reports failure (without
// errors of its own), as a sub-component may. The components that hold a
// Probix are tested with it for what they do when their sub-component will
// not let go.
#include <dlfcn.h>

#include <atomic>

#include "com/guid.h"
#include "com/ref_counted.h"
#include "com/server.h"
#include "components/control_module.h"
#include "probix/probix.h"

namespace {

// Used in both directions: clients ask this library for the class, and this library asks the real
// one for the same class.
const CLSID kProbixClass = com::guid("{8CACC19B-0490-47E0-9DDB-9A35DDB12CC6}");
const IID kProbixInterface = com::guid("{7656FA86-52A2-4435-A7B1-DCC047AB4D17}");

// The objects alive; the library may be unloaded when there are none.
com::ModuleCount g_module;

// Holds one real object and passes calls on to it. The error list, settings and results all live
// in that object; the only state of its own that changes an answer is refused_.
class refusing_probix final : public com::RefCounted<refusing_probix, IProbix> {
 public:
  // Wraps a real Probix object from the real library, loaded here once.
  explicit refusing_probix(com::ModuleCount& module) : module_(module) {
    // Done before anything can fail, so that the unlock in the destructor has its match even when
    // the constructor returns early.
    module_.lock();
    // Loaded with the first object and shared by the later ones; the handle is never closed, so
    // the real code stays mapped while objects use it. RTLD_LOCAL keeps the real library's entry
    // points, which have the same names as those below, out of the global symbols. A failed load
    // is remembered too and not tried again.
    static void* real_library = dlopen(PROBIX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto get = real_library ? reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
                                  dlsym(real_library, "DllGetClassObject"))
                            : nullptr;
    IClassFactory* real_factory = nullptr;
    // Leaving here keeps real_ null. A constructor cannot return an error, so QueryInterface
    // reports it instead.
    if (!get || FAILED(get(kProbixClass, IID_IClassFactory, reinterpret_cast<void**>(&real_factory)))) return;
    real_factory->CreateInstance(nullptr, kProbixInterface, reinterpret_cast<void**>(&real_));
    // The created object has its own reference, so the factory is no longer needed.
    real_factory->Release();
  }
  refusing_probix(const refusing_probix&) = delete;
  refusing_probix& operator=(const refusing_probix&) = delete;

  // Without a real object to forward to, the object is not handed out.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Comes before the interface check, so an object without a real one behind it refuses even
    // IUnknown. The forwarding methods rely on this and use real_ without a test.
    if (!real_) return E_FAIL;
    // Other interfaces, such as ISupportErrorInfo, are refused rather than requested from real_,
    // whose pointer would lead the client past this wrapper.
    if (!(iid == IID_IUnknown || iid == IID_IDispatch || iid == kProbixInterface)) return E_NOINTERFACE;
    *out = static_cast<IProbix*>(this);
    // The pointer handed out carries a reference that the caller must release.
    AddRef();
    return S_OK;
  }
  HRESULT GetTypeInfoCount(UINT* c) override { return real_->GetTypeInfoCount(c); }
  HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override { return real_->GetTypeInfo(i, l, t); }
  HRESULT GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* d) override {
    return real_->GetIDsOfNames(r, n, c, l, d);
  }
  HRESULT Invoke(DISPID d, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e, UINT* a) override {
    return real_->Invoke(d, r, l, f, p, v, e, a);
  }
  // The error list is the real object's, so after a refusal these methods show nothing about it:
  // the real object was never called.
  HRESULT GetErrorListNumErrors(int32_t* v) override { return real_->GetErrorListNumErrors(v); }
  HRESULT GetErrorListErrorNumber(int32_t i, int32_t* v) override { return real_->GetErrorListErrorNumber(i, v); }
  HRESULT GetErrorListShortDescription(int32_t i, BSTR* v) override { return real_->GetErrorListShortDescription(i, v); }
  HRESULT GetErrorListLongDescription(int32_t i, BSTR* v) override { return real_->GetErrorListLongDescription(i, v); }
  HRESULT GetErrorListExtraInfo(int32_t i, BSTR* v) override { return real_->GetErrorListExtraInfo(i, v); }
  HRESULT GetErrorListSourceFileName(int32_t i, BSTR* v) override { return real_->GetErrorListSourceFileName(i, v); }
  HRESULT GetErrorListSourceFileLineNumber(int32_t i, int32_t* v) override {
    return real_->GetErrorListSourceFileLineNumber(i, v);
  }
  HRESULT GetLastErrorNumber(int32_t* v) override { return real_->GetLastErrorNumber(v); }
  HRESULT GetLastErrorShortDescription(BSTR* v) override { return real_->GetLastErrorShortDescription(v); }
  HRESULT GetLastErrorLongDescription(BSTR* v) override { return real_->GetLastErrorLongDescription(v); }
  HRESULT GetLastErrorExtraInfo(BSTR* v) override { return real_->GetLastErrorExtraInfo(v); }
  HRESULT GetLastErrorSourceFileName(BSTR* v) override { return real_->GetLastErrorSourceFileName(v); }
  HRESULT GetLastErrorSourceFileLineNumber(int32_t* v) override { return real_->GetLastErrorSourceFileLineNumber(v); }
  HRESULT get_CriticalErrorAction(int32_t* v) override { return real_->get_CriticalErrorAction(v); }
  HRESULT put_CriticalErrorAction(int32_t v) override { return real_->put_CriticalErrorAction(v); }
  HRESULT get_LogFileName(BSTR* v) override { return real_->get_LogFileName(v); }
  HRESULT put_LogFileName(BSTR v) override { return real_->put_LogFileName(v); }
  HRESULT get_LoggingLevel(int32_t* v) override { return real_->get_LoggingLevel(v); }
  HRESULT put_LoggingLevel(int32_t v) override { return real_->put_LoggingLevel(v); }
  HRESULT get_BuildDate(BSTR* v) override { return real_->get_BuildDate(v); }
  HRESULT ReadImageInformation(BSTR n, int32_t p, VARIANT* a, VARIANT* b, VARIANT* c, VARIANT* d, VARIANT* e,
                               VARIANT* f, VARIANT* g, VARIANT_BOOL* v) override {
    return real_->ReadImageInformation(n, p, a, b, c, d, e, f, g, v);
  }
  HRESULT InitializeComponent(VARIANT_BOOL* v) override { return real_->InitializeComponent(v); }
  HRESULT DeinitializeComponent(VARIANT_BOOL* v) override {
    // Refuses once for each object. The flag is never reset, so a later round of initialization
    // and deinitialization on the same object goes straight through.
    if (!refused_) {
      refused_ = true;
      *v = VARIANT_FALSE;
      // S_OK with a false flag, the way a Probix method reports failure to its caller. The real
      // object stays initialized, so a second attempt can still succeed.
      return S_OK;
    }
    return real_->DeinitializeComponent(v);
  }
  HRESULT DetermineFileFormat(BSTR n, VARIANT* f, VARIANT_BOOL* v) override { return real_->DetermineFileFormat(n, f, v); }
  HRESULT get_MeasurementSystem(int32_t* v) override { return real_->get_MeasurementSystem(v); }
  HRESULT put_MeasurementSystem(int32_t v) override { return real_->put_MeasurementSystem(v); }
  HRESULT GetNumPages(BSTR n, VARIANT* p, VARIANT_BOOL* v) override { return real_->GetNumPages(n, p, v); }
  HRESULT GetPageOffsets(VARIANT* d, VARIANT_BOOL* v) override { return real_->GetPageOffsets(d, v); }
  HRESULT GetJSResult(int32_t t, int32_t i, VARIANT* r) override { return real_->GetJSResult(t, i, r); }

 private:
  // The destructor is private, so the object cannot be deleted directly or placed on the stack;
  // the base class needs this friendship to reach it.
  friend class com::RefCounted<refusing_probix, IProbix>;  // only the last Release deletes it
  ~refusing_probix() {
    // Null when the constructor gave up early. The real object is released before the module count
    // drops, so this library still counts as in use while that happens.
    if (real_) real_->Release();
    module_.unlock();
  }
  com::ModuleCount& module_;
  IProbix* real_ = nullptr;
  // Belongs to the object, not the library: each new object refuses once again.
  bool refused_ = false;
};

}  // namespace

// Exported under the standard COM entry point name, so a client loads this library exactly as it
// would the real one. Objects made through it are counted in g_module.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return components::get_control_class_object<refusing_probix>(clsid, kProbixClass, iid, out, g_module);
}

// The answer comes from the count that each object raises in its constructor and lowers in its
// destructor.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_module.can_unload_now(); }
