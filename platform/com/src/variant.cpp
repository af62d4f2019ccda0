/*
 * Manages the life of a VARIANT (set up, release, deep copy, copy through a reference) and
 * converts it from one type to another. Ownership follows the vt field: without VT_BYREF the
 * VARIANT owns its text, array or interface pointer; with it the pointee belongs to someone else.
 * A conversion takes its own dereferenced copy of the source, reads that into a neutral Value,
 * builds the result in a local VARIANT and touches the destination last, so a failed conversion
 * leaves the destination as it was. Destinations must be initialised beforehand, because their old
 * contents are released.
 */
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "com/unknown.h"
#include "com/variant.h"

// The functions below run this before vt decides which union member they read. It accepts one base
// type number, optionally combined with VT_ARRAY and VT_BYREF.
bool VariantTypeIsValid(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE flags = vt & ~VT_TYPEMASK;
  if (flags & ~(VT_ARRAY | VT_BYREF)) return false;  // VT_VECTOR, the reserved bit
  if (base == 15) return false;                       // no type has that number
  if (base > VT_UINT && base != VT_RECORD) return false;
  if (flags && base <= VT_NULL) return false;  // an array or reference of nothing
  return true;
}

void VariantInit(VARIANT* v) {
  if (!v) return;
  // Zeroing the whole union makes its pointers null, so a VARIANT that later gets just its vt set,
  // such as a VT_BSTR result whose allocation fails, can still be cleared.
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!VariantTypeIsValid(v->vt)) return DISP_E_BADVARTYPE;
  // A reference owns nothing: the pointee stays as it is and just this VARIANT is reset.
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayDestroy(v->parray);
      // An array that cannot be destroyed, for instance because it is locked, stays in the
      // VARIANT, which is left unchanged.
      if (FAILED(hr)) return hr;
    } else {
      switch (v->vt) {
        case VT_BSTR: SysFreeString(v->bstrVal); break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
          if (v->punkVal) v->punkVal->Release();
          break;
        default: break;
      }
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!VariantTypeIsValid(src->vt)) return DISP_E_BADVARTYPE;
  if (dest == src) return S_OK;
  // The bitwise copy is enough for numbers and references; the branches below replace or count
  // what the new VARIANT has to own itself.
  VARIANT copy = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      copy.parray = nullptr;
      if (src->parray) {
        const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (src->vt == VT_BSTR && src->bstrVal) {
      // The stored length is used rather than a search for a terminator, so embedded zeros survive
      // the copy.
      copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  // The destination is released only after the new value is complete. Both may hold the same
  // interface pointer, and AddRef before Release keeps its count from reaching zero in between.
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!VariantTypeIsValid(src->vt)) return DISP_E_BADVARTYPE;
  if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
  const VARTYPE vt = src->vt & ~VT_BYREF;
  if (!src->byref) return E_INVALIDARG;
  // This borrows the referenced pointer or number without owning it, so it is never cleared;
  // VariantCopy at the end makes the copy that dest owns.
  VARIANT value;
  VariantInit(&value);
  // A reference to a VARIANT leads to a value: one that leads to another reference (itself,
  // or a ring of them) is refused rather than followed.
  if (vt == VT_VARIANT) {
    if (src->pvarVal->vt & VT_BYREF) return E_INVALIDARG;
    return VariantCopy(dest, src->pvarVal);
  }
  if (vt & VT_ARRAY) {
    value.vt = vt;
    value.parray = *src->pparray;
  } else {
    value.vt = vt;
    // Members are picked by width, not meaning: a VT_R4 travels through lVal and a VT_R8 through
    // llVal as raw bits, without conversion.
    switch (vt) {
      case VT_I1: case VT_UI1: value.bVal = *src->pbVal; break;
      case VT_I2: case VT_UI2: case VT_BOOL: value.iVal = *src->piVal; break;
      case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4:
        value.lVal = *src->plVal;
        break;
      case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: value.llVal = *src->pllVal; break;
      case VT_BSTR: value.bstrVal = *src->pbstrVal; break;
      case VT_UNKNOWN: case VT_DISPATCH: value.punkVal = *src->ppunkVal; break;
      default: return DISP_E_BADVARTYPE;
    }
  }
  return VariantCopy(dest, &value);
}

namespace {

enum class Kind { empty, null, integer, real, boolean, text, other };

// The neutral form between reading and writing a conversion; kind tells which of the fields
// counts. Types that read does not know, such as arrays, error codes and interface pointers, keep
// Kind::other and are refused later.
struct Value {
  Kind kind = Kind::other;
  int64_t i = 0;
  uint64_t u = 0;  // set for unsigned 64-bit sources above INT64_MAX
  bool big_unsigned = false;
  double d = 0;
  bool b = false;
  std::u16string s;
};

Value read(const VARIANT& v) {
  Value r;
  switch (v.vt) {
    case VT_EMPTY: r.kind = Kind::empty; break;
    case VT_NULL: r.kind = Kind::null; break;
    case VT_I1: r.kind = Kind::integer; r.i = static_cast<int8_t>(v.cVal); break;
    case VT_UI1: r.kind = Kind::integer; r.i = v.bVal; break;
    case VT_I2: r.kind = Kind::integer; r.i = v.iVal; break;
    case VT_UI2: r.kind = Kind::integer; r.i = v.uiVal; break;
    case VT_I4: case VT_INT: r.kind = Kind::integer; r.i = v.lVal; break;
    case VT_UI4: case VT_UINT: r.kind = Kind::integer; r.i = v.ulVal; break;
    case VT_I8: r.kind = Kind::integer; r.i = v.llVal; break;
    case VT_UI8:
      r.kind = Kind::integer;
      // A value beyond the signed range is treated as real, with d as an approximation, while u
      // keeps the exact digits for text and VT_UI8 targets.
      if (v.ullVal > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        r.big_unsigned = true;
        r.u = v.ullVal;
        r.kind = Kind::real;
        r.d = static_cast<double>(v.ullVal);
      } else {
        r.i = static_cast<int64_t>(v.ullVal);
      }
      break;
    case VT_R4: r.kind = Kind::real; r.d = v.fltVal; break;
    case VT_R8: case VT_DATE: r.kind = Kind::real; r.d = v.dblVal; break;
    case VT_BOOL: r.kind = Kind::boolean; r.b = v.boolVal != 0; break;
    case VT_BSTR:
      r.kind = Kind::text;
      if (v.bstrVal) r.s.assign(v.bstrVal, SysStringLen(v.bstrVal));
      break;
    default: break;
  }
  return r;
}

// Only a is folded, and only its letters A to Z, so b must be given in lower case.
bool equals_no_case(const std::u16string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

// Text to number: optional blanks around a decimal number.
bool parse_number(const std::u16string& s, Value& out) {
  std::string narrow;
  for (char16_t c : s) {
    if (c > 0x7F) return false;
    narrow.push_back(static_cast<char>(c));
  }
  const size_t first = narrow.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  narrow = narrow.substr(first, narrow.find_last_not_of(" \t") - first + 1);
  if (narrow.find_first_of("xXpP") != std::string::npos) return false;  // no hex floats
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(narrow.c_str(), &end);
  // Stopping before the end means trailing characters, as in "12abc", or an embedded zero. errno
  // is cleared beforehand because strtod sets it on a range error but does not reset it on
  // success. On failure out is untouched.
  if (end != narrow.c_str() + narrow.size() || errno == ERANGE) return false;
  out.kind = Kind::real;
  out.d = d;
  return true;
}

HRESULT to_integer(const Value& v, int64_t lo, int64_t hi, int64_t& out) {
  if (v.kind == Kind::integer) {
    if (v.i < lo || v.i > hi) return DISP_E_OVERFLOW;
    out = v.i;
    return S_OK;
  }
  if (v.kind == Kind::real) {
    if (!std::isfinite(v.d)) return DISP_E_OVERFLOW;
    // nearbyint follows the current rounding mode, so it is set for this one call and then
    // restored; the result does not depend on the caller's mode. 2.5 gives 2 and 3.5 gives 4.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(v.d);  // half to even
    std::fesetround(saved);
    if (r < static_cast<double>(lo) || r > static_cast<double>(hi)) return DISP_E_OVERFLOW;
    out = static_cast<int64_t>(r);
    return S_OK;
  }
  if (v.kind == Kind::boolean) {
    // True is -1, as in VARIANT_TRUE, so a target whose lowest value is 0 reports overflow for
    // true and takes 0 for false.
    out = v.b ? -1 : 0;
    if (out < lo) return DISP_E_OVERFLOW;
    return S_OK;
  }
  if (v.kind == Kind::empty) {
    out = 0;
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

// The digit count follows the source: a float 0.1 prints as 0.1 with 7 digits, but would show as
// 0.100000001490116 with 15.
std::u16string number_text(const Value& v, bool single) {
  char text[64];
  if (v.kind == Kind::integer)
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v.i));
  else if (v.big_unsigned)
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v.u));
  else
    std::snprintf(text, sizeof text, single ? "%.7G" : "%.15G", v.d);
  std::u16string out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!VariantTypeIsValid(src->vt)) return DISP_E_BADVARTYPE;
  // An array becomes nothing but an array of its own type: any other target is refused
  // before the array is copied (or its descriptor read).
  const VARIANT* value = src;
  if (src->vt == (VT_BYREF | VT_VARIANT)) {
    if (!src->pvarVal) return E_INVALIDARG;
    value = src->pvarVal;
  }
  const VARTYPE source_type = value->vt & ~VT_BYREF;
  if ((source_type & VT_ARRAY) && vt != source_type && vt != VT_VARIANT) return DISP_E_TYPEMISMATCH;
  VARIANT source;
  VariantInit(&source);
  HRESULT hr = VariantCopyInd(&source, src);
  if (FAILED(hr)) return hr;
  // No conversion is needed, so the private copy moves into dest and must not be cleared here.
  // Because it was made first, dest may be the same VARIANT as src.
  if (source.vt == vt || vt == VT_VARIANT) {
    VariantClear(dest);
    *dest = source;
    return S_OK;
  }
  Value v = read(source);
  VARIANT result;
  VariantInit(&result);
  hr = S_OK;
  if (v.kind == Kind::text && vt != VT_BSTR) {
    // The words count only for a boolean target; other text, such as "1", has to parse as a number
    // even there.
    if (vt == VT_BOOL && (equals_no_case(v.s, "true") || equals_no_case(v.s, "false"))) {
      v.kind = Kind::boolean;
      v.b = equals_no_case(v.s, "true");
    } else if (!parse_number(v.s, v)) {
      hr = DISP_E_TYPEMISMATCH;
    }
  }
  // Null converts to nothing except VT_EMPTY.
  if (SUCCEEDED(hr) && (v.kind == Kind::other || (v.kind == Kind::null && vt != VT_EMPTY)))
    hr = DISP_E_TYPEMISMATCH;
  if (SUCCEEDED(hr)) {
    int64_t n = 0;
    result.vt = vt;
    switch (vt) {
      case VT_EMPTY: break;
      case VT_I1: hr = to_integer(v, INT8_MIN, INT8_MAX, n); result.cVal = static_cast<CHAR>(n); break;
      case VT_UI1: hr = to_integer(v, 0, UINT8_MAX, n); result.bVal = static_cast<BYTE>(n); break;
      case VT_I2: hr = to_integer(v, INT16_MIN, INT16_MAX, n); result.iVal = static_cast<SHORT>(n); break;
      case VT_UI2: hr = to_integer(v, 0, UINT16_MAX, n); result.uiVal = static_cast<USHORT>(n); break;
      case VT_I4: case VT_INT: hr = to_integer(v, INT32_MIN, INT32_MAX, n); result.lVal = static_cast<LONG>(n); break;
      case VT_UI4: case VT_UINT: hr = to_integer(v, 0, UINT32_MAX, n); result.ulVal = static_cast<ULONG>(n); break;
      case VT_I8: hr = to_integer(v, INT64_MIN, INT64_MAX, n); result.llVal = n; break;
      case VT_UI8:
        // The exact value is used, since going through the double would round 18446744073709551615
        // up to a number that no longer fits.
        if (v.big_unsigned) {
          result.ullVal = v.u;
        } else {
          hr = to_integer(v, 0, INT64_MAX, n);
          result.ullVal = static_cast<ULONGLONG>(n);
        }
        break;
      case VT_R4:
      case VT_R8:
      case VT_DATE: {
        double d = v.kind == Kind::integer ? static_cast<double>(v.i)
                   : v.kind == Kind::boolean ? (v.b ? -1.0 : 0.0)
                   : v.kind == Kind::real    ? v.d
                                             : 0.0;
        if (vt == VT_R4) {
          // The check comes before the narrowing: 1e39 overflows, while infinities and NaN pass
          // through as they are.
          if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) hr = DISP_E_OVERFLOW;
          result.fltVal = static_cast<float>(d);
        } else {
          result.dblVal = d;
        }
        break;
      }
      // Reals are compared with zero without rounding, so 0.5 is true. An empty source has d at 0
      // and gives false.
      case VT_BOOL:
        if (v.kind == Kind::boolean)
          result.boolVal = v.b ? VARIANT_TRUE : VARIANT_FALSE;
        else if (v.kind == Kind::integer)
          result.boolVal = v.i != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        else
          result.boolVal = v.d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case VT_BSTR: {
        std::u16string text;
        if (v.kind == Kind::boolean) {
          const char* t = (flags & VARIANT_ALPHABOOL) ? (v.b ? "True" : "False") : (v.b ? "-1" : "0");
          for (; *t; ++t) text.push_back(static_cast<char16_t>(*t));
        } else if (v.kind == Kind::integer || v.kind == Kind::real) {
          text = number_text(v, source.vt == VT_R4);
        }
        // An empty source leaves text empty and yields an allocated string of length 0, not a null
        // one.
        result.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!result.bstrVal) hr = E_OUTOFMEMORY;
        break;
      }
      default: hr = DISP_E_BADVARTYPE; break;
    }
  }
  VariantClear(&source);
  if (FAILED(hr)) {
    if (result.vt == VT_BSTR) VariantClear(&result);
    return hr;
  }
  VariantClear(dest);
  *dest = result;
  return S_OK;
}
