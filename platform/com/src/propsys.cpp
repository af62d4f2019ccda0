// Property keys and values: the identifiers, clearing a value, duplicating a text.
#include "com/propsys.h"

#include <cstring>

#include "com/runtime.h"

const IID IID_IPropertyStore = {0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
const PROPERTYKEY PKEY_AppUserModel_ID = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

HRESULT PropVariantClear(PROPVARIANT* value) {
  if (!value) return E_POINTER;
  // Only a VT_LPWSTR text is freed. The value ends up as VT_EMPTY, so clearing it twice does not
  // free the text twice.
  if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
  return S_OK;
}

HRESULT SHStrDupW(LPCWSTR text, LPWSTR* copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!text) return E_INVALIDARG;
  size_t n = 0;
  while (text[n]) ++n;
  // The terminator is copied along: "abc" takes 4 units, 8 bytes. The caller frees the copy with
  // CoTaskMemFree.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(char16_t)));
  if (!out) return E_OUTOFMEMORY;
  std::memcpy(out, text, (n + 1) * sizeof(char16_t));
  *copy = out;
  return S_OK;
}
