// The error object of a thread: CreateErrorInfo, SetErrorInfo, GetErrorInfo.
#include <atomic>
#include <new>
#include <string>

#include "com/ref_counted.h"
#include "com/unknown.h"

namespace {

// The same object is writer and reader: a caller fills it through ICreateErrorInfo, queries it for
// IErrorInfo and passes that to SetErrorInfo.
class ErrorInfo final : public com::RefCounted<ErrorInfo, IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IErrorInfo)
      *object = static_cast<IErrorInfo*>(this);
    else if (iid == IID_ICreateErrorInfo)
      *object = static_cast<ICreateErrorInfo*>(this);
    else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // The pointer handed out is a counted reference that the caller must release; a refused
    // interface gets null and no count.
    AddRef();
    return S_OK;
  }

  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return copy_out(source_, out); }
  HRESULT GetDescription(BSTR* out) override { return copy_out(description_, out); }
  HRESULT GetHelpFile(BSTR* out) override { return copy_out(help_file_, out); }
  HRESULT GetHelpContext(DWORD* context) override {
    if (!context) return E_INVALIDARG;
    *context = help_context_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR text) override { return assign(source_, text); }
  HRESULT SetDescription(LPOLESTR text) override { return assign(description_, text); }
  HRESULT SetHelpFile(LPOLESTR text) override { return assign(help_file_, text); }
  HRESULT SetHelpContext(DWORD context) override {
    help_context_ = context;
    return S_OK;
  }

 private:
  // The caller gets a new BSTR of its own to free, so later setters do not change it. An unset
  // field gives an empty string, and a null result means that the allocation failed.
  static HRESULT copy_out(const std::u16string& text, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  // A null text clears the field; any other is copied up to its terminator, so the caller keeps
  // its own buffer.
  static HRESULT assign(std::u16string& field, LPOLESTR text) {
    field = text ? std::u16string(text) : std::u16string();
    return S_OK;
  }

  GUID guid_ = GUID_NULL;
  std::u16string source_, description_, help_file_;
  DWORD help_context_ = 0;
};

// The thread's current error object; released when replaced or taken.
struct Slot {
  IErrorInfo* info = nullptr;
  ~Slot() {
    // The slot is emptied before the Release, because that call may run a foreign destructor that
    // looks at this thread's error.
    IErrorInfo* const old = info;
    info = nullptr;
    if (old) old->Release();
  }
};
thread_local Slot t_error;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  auto* info = new (std::nothrow) ErrorInfo;
  if (!info) return E_OUTOFMEMORY;
  *out = static_cast<ICreateErrorInfo*>(info);
  // There is no AddRef here: the caller takes over the reference that the object is created with.
  return S_OK;
}

HRESULT SetErrorInfo(DWORD, IErrorInfo* info) {
  // The new reference is taken before the old one is dropped. If the same object is set again and
  // only the slot holds it, its count goes 1, 2, 1 and does not touch 0.
  if (info) info->AddRef();
  IErrorInfo* const old = t_error.info;  // released once the slot no longer names it
  t_error.info = info;
  if (old) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  *out = t_error.info;  // the reference passes to the caller; the slot is emptied
  t_error.info = nullptr;
  // A second call without a new SetErrorInfo in between gets null and S_FALSE.
  return *out ? S_OK : S_FALSE;
}
