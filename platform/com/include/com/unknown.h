// The base interfaces: IUnknown, IClassFactory, IDispatch and error info.
#pragma once
#include <cstddef>

#include "com/guid.h"
#include <utility>

#include "com/variant.h"

extern "C++" {

// The protected, non-virtual destructor here and in the interfaces below stops callers from
// deleting through an interface pointer and adds no vtable slot. An object ends through Release,
// and the order of the virtual methods is the binary contract, so they must not be reordered.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

using DISPID = int32_t;
using MEMBERID = DISPID;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

// Single bits, so that one Invoke can carry several; a caller that cannot tell a method from a
// property read passes 1 | 2 = 3.
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

// For a call f(a, b, c), rgvarg[0] holds c and rgvarg[2] holds a. Named arguments come first in
// rgvarg, paired by index with rgdispidNamedArgs; a property put names its new value
// DISPID_PROPERTYPUT.
struct DISPPARAMS {
  VARIANT* rgvarg;            // arguments in reverse order
  DISPID* rgdispidNamedArgs;  // DISPIDs of the named arguments
  UINT cArgs;
  UINT cNamedArgs;
};
static_assert(sizeof(DISPPARAMS) == 24 && offsetof(DISPPARAMS, rgdispidNamedArgs) == 8 &&
                  offsetof(DISPPARAMS, cArgs) == 16 && offsetof(DISPPARAMS, cNamedArgs) == 20,
              "DISPPARAMS keeps the 64-bit Windows layout");

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};
// The two WORDs end at 4, so four bytes of padding bring the first BSTR to 8; scode ends at 60 and
// pointer alignment rounds the size up to 64.
static_assert(sizeof(EXCEPINFO) == 64 && offsetof(EXCEPINFO, wReserved) == 2 && offsetof(EXCEPINFO, bstrSource) == 8 &&
                  offsetof(EXCEPINFO, bstrDescription) == 16 && offsetof(EXCEPINFO, bstrHelpFile) == 24 &&
                  offsetof(EXCEPINFO, dwHelpContext) == 32 && offsetof(EXCEPINFO, pvReserved) == 40 &&
                  offsetof(EXCEPINFO, pfnDeferredFillIn) == 48 && offsetof(EXCEPINFO, scode) == 56,
              "EXCEPINFO keeps the 64-bit Windows layout");

struct ITypeInfo;

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excep, UINT* arg_err) = 0;

 protected:
  ~IDispatch() = default;
};

struct ISupportErrorInfo : IUnknown {
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* help_file) = 0;
  virtual HRESULT GetHelpContext(DWORD* context) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR help_file) = 0;
  virtual HRESULT SetHelpContext(DWORD context) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

}  // extern "C++"

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;
extern const IID IID_IDispatch;
extern const IID IID_ISupportErrorInfo;
extern const IID IID_IErrorInfo;
extern const IID IID_ICreateErrorInfo;

// The error object of the calling thread (one per thread, as COM keeps it).
HRESULT CreateErrorInfo(ICreateErrorInfo** out);
HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info);

namespace com {

// Owning interface pointer: releases on destruction.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over the caller's reference without AddRef, so a borrowed pointer needs its own AddRef
  // first, or the destructor releases a reference it never had.
  explicit ComPtr(T* p) : p_(p) {}  // adopts a reference
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  // The source is emptied so that its destructor does not release the reference that moved here.
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  // Taking `o` by value lets the copy or move constructor settle the count first. After the swap
  // `o` holds the old pointer and releases it on destruction, so assigning an object to itself
  // leaves the count unchanged.
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // The pointer is borrowed: no AddRef, and it is good only while some reference is held.
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Out-parameter slot; releases what is held first.
  T** put() {
    // The callee overwrites the slot without looking at it, so a reference still held there would
    // leak.
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  // The reference passes to the caller, who must release it; the destructor then finds null.
  T* detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace com
