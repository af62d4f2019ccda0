// VARIANT values made from plain C++ values, for callers that pass arguments through
// IDispatch::Invoke. The caller owns the result (VariantClear frees a BSTR).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "com/bstr.h"
#include "com/guid.h"
#include "com/variant.h"

namespace com {

inline VARIANT TextVariant(std::string_view text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  const std::u16string wide = widen(text);
  v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return v;
}

// UTF-16 text as it is, for text that ANSI cannot carry.
inline VARIANT TextVariant(std::u16string_view text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}

inline VARIANT IntVariant(int32_t n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

inline VARIANT BoolVariant(bool b) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

inline VARIANT FloatVariant(float f) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R4;
  v.fltVal = f;
  return v;
}

// A reference to the caller's VARIANT, for a member's out parameter: the
// member writes its value into `target`, which the caller owns and clears.
inline VARIANT RefVariant(VARIANT* target) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_VARIANT;
  v.pvarVal = target;
  return v;
}

}  // namespace com
