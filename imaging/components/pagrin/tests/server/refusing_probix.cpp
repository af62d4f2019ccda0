// A stand-in for the file information component, registered under its class
// identifier by a test: it initializes, but refuses its first
// deinitialization (a false result without errors), as a sub-component may.
#include <atomic>
#include <new>

#include "com/guid.h"
#include "probix/probix.h"

namespace {

// Must match the class identifier a client asks for, because DllGetClassObject compares against it
// and refuses every other class.
const CLSID kProbixClass = com::guid("{8CACC19B-0490-47E0-9DDB-9A35DDB12CC6}");
const IID kProbixInterface = com::guid("{7656FA86-52A2-4435-A7B1-DCC047AB4D17}");

// Live refusing_probix objects in this library, raised by the constructor and lowered by the
// destructor. DllCanUnloadNow reads it; the static factory is not counted.
std::atomic<int> g_objects{0};

// Besides reference counting, four members give real answers: GetErrorListNumErrors,
// ReadImageInformation, InitializeComponent and DeinitializeComponent. The others return E_NOTIMPL
// and leave their outputs untouched, so a test that needs another member has to fill it in here
// first.
class refusing_probix final : public IProbix {
 public:
  refusing_probix() { ++g_objects; }
  ~refusing_probix() { --g_objects; }
  refusing_probix(const refusing_probix&) = delete;
  refusing_probix& operator=(const refusing_probix&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IDispatch is granted because IProbix derives from it, but the four dispatch methods below
    // return E_NOTIMPL. A client therefore has to call through the IProbix slots, not by name.
    if (!(iid == IID_IUnknown || iid == IID_IDispatch || iid == kProbixInterface)) return E_NOINTERFACE;
    *out = static_cast<IProbix*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  // Zero errors, also after a refused deinitialization: the client sees a false result and finds
  // nothing in the list that explains it.
  HRESULT GetErrorListNumErrors(int32_t* Val) override {
    *Val = 0;
    return S_OK;
  }
  HRESULT GetErrorListErrorNumber(int32_t, int32_t*) override { return E_NOTIMPL; }
  HRESULT GetErrorListShortDescription(int32_t, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetErrorListLongDescription(int32_t, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetErrorListExtraInfo(int32_t, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetErrorListSourceFileName(int32_t, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetErrorListSourceFileLineNumber(int32_t, int32_t*) override { return E_NOTIMPL; }
  HRESULT GetLastErrorNumber(int32_t*) override { return E_NOTIMPL; }
  HRESULT GetLastErrorShortDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetLastErrorLongDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetLastErrorExtraInfo(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetLastErrorSourceFileName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetLastErrorSourceFileLineNumber(int32_t*) override { return E_NOTIMPL; }
  HRESULT get_CriticalErrorAction(int32_t*) override { return E_NOTIMPL; }
  HRESULT put_CriticalErrorAction(int32_t) override { return E_NOTIMPL; }
  HRESULT get_LogFileName(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_LogFileName(BSTR) override { return E_NOTIMPL; }
  HRESULT get_LoggingLevel(int32_t*) override { return E_NOTIMPL; }
  HRESULT put_LoggingLevel(int32_t) override { return E_NOTIMPL; }

  HRESULT get_BuildDate(BSTR*) override { return E_NOTIMPL; }
  // Every image is an uncompressed bilevel TIFF page of one square inch.
  HRESULT ReadImageInformation(BSTR, int32_t, VARIANT* Width, VARIANT* Height, VARIANT* DPIX, VARIANT* DPIY,
                               VARIANT* FileFormat, VARIANT* ColorScheme, VARIANT* CompressionType,
                               VARIANT_BOOL* Val) override {
    // Pairs each output with the value at the same index, so both arrays must keep the same order.
    // The pointers are written without a null test; the caller has to supply all of them.
    VARIANT* numbers[5] = {DPIX, DPIY, FileFormat, ColorScheme, CompressionType};
    const int32_t values[5] = {100, 100, 1, 2, 2};
    for (int i = 0; i < 5; ++i) {
      numbers[i]->vt = VT_I4;
      numbers[i]->lVal = values[i];
    }
    // Width and height travel as single precision numbers and the other five values as 32-bit
    // integers, the same variant types the Probix class hands out.
    Width->vt = Height->vt = VT_R4;
    Width->fltVal = Height->fltVal = 1;
    *Val = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT InitializeComponent(VARIANT_BOOL* Val) override {
    *Val = VARIANT_TRUE;
    return S_OK;
  }
  // The counter is raised before the comparison: the first call makes it 1 and gives
  // VARIANT_FALSE, the second makes it 2 and gives VARIANT_TRUE, as does each later one. The
  // HRESULT is S_OK either way, so the refusal shows only in Val.
  HRESULT DeinitializeComponent(VARIANT_BOOL* Val) override {
    *Val = ++deinitializations_ == 1 ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }
  HRESULT DetermineFileFormat(BSTR, VARIANT*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_MeasurementSystem(int32_t*) override { return E_NOTIMPL; }
  HRESULT put_MeasurementSystem(int32_t) override { return E_NOTIMPL; }
  HRESULT GetNumPages(BSTR, VARIANT*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT GetPageOffsets(VARIANT*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT GetJSResult(int32_t, int32_t, VARIANT*) override { return E_NOTIMPL; }

 private:
  // Starts at 1, the reference of the creator, which CreateInstance gives back after its query.
  std::atomic<ULONG> refs_{1};
  // Kept per object, so a newly created object refuses its own first deinitialization again.
  int deinitializations_ = 0;
};

// Lives as the static g_factory and is never deleted, so its reference counts are fixed numbers
// and QueryInterface hands out the pointer without counting.
class factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) refusing_probix();
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, out);
    // Gives up the creator's reference. After a successful query the count goes from 2 to 1 and
    // the client owns the object; after a failed one it goes from 1 to 0, which deletes the
    // object, so nothing leaks.
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

factory g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!(clsid == kProbixClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

// Answers S_OK only when no refusing_probix is left. An unload before that would take away code a
// client can still call through its pointer.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return g_objects == 0 ? S_OK : S_FALSE;
}
