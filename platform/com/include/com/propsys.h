// Property keys, property values and the property store of shell items.
//
// A PROPVARIANT here holds the value types the shell-link property store keeps:
// VT_EMPTY, VT_LPWSTR (a CoTaskMemAlloc'd UTF-16 text), VT_I4, VT_UI4 and VT_BOOL.
// PropVariantClear ("ole32.dll") frees the text; SHStrDupW ("shlwapi.dll") makes one.
#pragma once
#include "com/guid.h"
#include "com/unknown.h"
#include "com/variant.h"

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    VARIANT_BOOL boolVal;
    LPWSTR pwszVal;
    ULONGLONG uhVal;
  };
};
using REFPROPVARIANT = const PROPVARIANT&;

extern "C++" {

struct IPropertyStore : IUnknown {
  virtual HRESULT GetCount(DWORD* count) = 0;
  virtual HRESULT GetAt(DWORD index, PROPERTYKEY* key) = 0;
  virtual HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
  virtual HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) = 0;
  virtual HRESULT Commit() = 0;

 protected:
  ~IPropertyStore() = default;
};

}  // extern "C++"

extern const IID IID_IPropertyStore;              // {886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}
extern const PROPERTYKEY PKEY_AppUserModel_ID;    // {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5

constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);

// Frees what the value owns (the text of VT_LPWSTR) and leaves it VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* value);
// A CoTaskMemAlloc'd copy of the text (freed with CoTaskMemFree).
HRESULT SHStrDupW(LPCWSTR text, LPWSTR* copy);
