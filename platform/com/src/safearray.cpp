#include <cstdlib>
#include <cstring>
#include <new>

#include "com/unknown.h"
#include "com/variant.h"

namespace {

ULONG element_size(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

size_t element_count(const SAFEARRAY* a) {
  size_t n = 1;
  for (USHORT d = 0; d < a->cDims; ++d) n *= a->rgsabound[d].cElements;
  return n;
}

size_t header_size(UINT dims) {
  return sizeof(SAFEARRAY) + (dims > 1 ? (dims - 1) * sizeof(SAFEARRAYBOUND) : 0);
}

// The block in front of every descriptor: 16 bytes, the element type in the last four
// (where the system keeps it for arrays with FADF_HAVEVARTYPE), the rest reserved.
constexpr size_t kPrefix = 16;

SAFEARRAY* allocate_descriptor(UINT dims) {
  auto* block = static_cast<char*>(std::calloc(1, kPrefix + header_size(dims)));
  return block ? reinterpret_cast<SAFEARRAY*>(block + kPrefix) : nullptr;
}

void free_descriptor(SAFEARRAY* a) { std::free(reinterpret_cast<char*>(a) - kPrefix); }

void set_vartype(SAFEARRAY* a, VARTYPE vt) {
  const DWORD v = vt;
  std::memcpy(reinterpret_cast<char*>(a) - 4, &v, sizeof v);
}

VARTYPE vartype(const SAFEARRAY* a) {
  DWORD v;
  std::memcpy(&v, reinterpret_cast<const char*>(a) - 4, sizeof v);
  return static_cast<VARTYPE>(v);
}

// Frees what the elements own (BSTRs, variants, interface references).
void release_elements(SAFEARRAY* a) {
  const size_t n = element_count(a);
  for (size_t i = 0; i < n; ++i) {
    switch (vartype(a)) {
      case VT_BSTR: SysFreeString(static_cast<BSTR*>(a->pvData)[i]); break;
      case VT_VARIANT: VariantClear(&static_cast<VARIANT*>(a->pvData)[i]); break;
      case VT_UNKNOWN:
      case VT_DISPATCH: {
        IUnknown* p = static_cast<IUnknown**>(a->pvData)[i];
        if (p) p->Release();
        break;
      }
      default: break;
    }
  }
}

// Offset of the element at `indices` (leftmost first), or -1 when out of bounds.
long long offset_of(const SAFEARRAY* a, const LONG* indices) {
  long long offset = 0;
  // rgsabound holds the rightmost dimension first; the leftmost index varies fastest.
  for (int d = a->cDims - 1; d >= 0; --d) {
    const SAFEARRAYBOUND& b = a->rgsabound[d];
    const long long i = static_cast<long long>(indices[a->cDims - 1 - d]) - b.lLbound;
    if (i < 0 || i >= static_cast<long long>(b.cElements)) return -1;
    offset = offset * b.cElements + i;
  }
  return offset;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  const ULONG size = element_size(vt);
  if (dims == 0 || dims > 64 || !bounds || size == 0) return nullptr;
  SAFEARRAY* a = allocate_descriptor(dims);
  if (!a) return nullptr;
  a->cDims = static_cast<USHORT>(dims);
  a->cbElements = size;
  set_vartype(a, vt);
  a->fFeatures = FADF_HAVEVARTYPE | (vt == VT_BSTR ? FADF_BSTR : vt == VT_VARIANT ? FADF_VARIANT
                                     : vt == VT_UNKNOWN ? FADF_UNKNOWN : vt == VT_DISPATCH ? FADF_DISPATCH : 0);
  // The caller gives the leftmost dimension first; it is stored last.
  size_t n = 1;
  for (UINT d = 0; d < dims; ++d) {
    a->rgsabound[dims - 1 - d] = bounds[d];
    n *= bounds[d].cElements;
    if (n > 0x7FFFFFFFu / size) {
      free_descriptor(a);
      return nullptr;
    }
  }
  a->pvData = std::calloc(n ? n : 1, size);
  if (!a->pvData) {
    free_descriptor(a);
    return nullptr;
  }
  return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements) {
  SAFEARRAYBOUND b{elements, lower_bound};
  return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (!a) return S_OK;
  if (a->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  release_elements(a);
  std::free(a->pvData);
  free_descriptor(a);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!a) return S_OK;
  SAFEARRAYBOUND bounds[64];
  for (USHORT d = 0; d < a->cDims; ++d) bounds[d] = a->rgsabound[a->cDims - 1 - d];
  SAFEARRAY* c = SafeArrayCreate(vartype(a), a->cDims, bounds);
  if (!c) return E_OUTOFMEMORY;
  const size_t n = element_count(a);
  for (size_t i = 0; i < n; ++i) {
    switch (vartype(a)) {
      case VT_BSTR: {
        BSTR s = static_cast<BSTR*>(a->pvData)[i];
        if (s) {
          BSTR copy = SysAllocStringLen(s, SysStringLen(s));
          if (!copy) {
            SafeArrayDestroy(c);
            return E_OUTOFMEMORY;
          }
          static_cast<BSTR*>(c->pvData)[i] = copy;
        }
        break;
      }
      case VT_VARIANT: {
        const HRESULT hr = VariantCopy(&static_cast<VARIANT*>(c->pvData)[i], &static_cast<VARIANT*>(a->pvData)[i]);
        if (FAILED(hr)) {
          SafeArrayDestroy(c);
          return hr;
        }
        break;
      }
      case VT_UNKNOWN:
      case VT_DISPATCH: {
        IUnknown* p = static_cast<IUnknown**>(a->pvData)[i];
        if (p) p->AddRef();
        static_cast<IUnknown**>(c->pvData)[i] = p;
        break;
      }
      default: break;
    }
  }
  const VARTYPE vt = vartype(a);
  if (vt != VT_BSTR && vt != VT_VARIANT && vt != VT_UNKNOWN && vt != VT_DISPATCH)
    std::memcpy(c->pvData, a->pvData, n * a->cbElements);
  *out = c;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* a) { return a ? a->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* a) { return a ? a->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
  if (!a || !vt) return E_INVALIDARG;
  *vt = vartype(a);
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (!a || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  *bound = a->rgsabound[a->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (!a || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = a->rgsabound[a->cDims - dim];
  *bound = static_cast<LONG>(b.lLbound + static_cast<long long>(b.cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  ++a->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  if (a->cLocks == 0) return E_UNEXPECTED;
  --a->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
  if (!a || !data) return E_INVALIDARG;
  ++a->cLocks;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) { return SafeArrayUnlock(a); }

HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indices, void* out) {
  if (!a || !indices || !out) return E_INVALIDARG;
  const long long at = offset_of(a, indices);
  if (at < 0) return DISP_E_BADINDEX;
  void* element = static_cast<char*>(a->pvData) + at * a->cbElements;
  switch (vartype(a)) {
    case VT_BSTR: {
      BSTR s = *static_cast<BSTR*>(element);
      BSTR copy = nullptr;
      if (s && !(copy = SysAllocStringLen(s, SysStringLen(s)))) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(out) = copy;
      return S_OK;
    }
    case VT_VARIANT:
      VariantInit(static_cast<VARIANT*>(out));
      return VariantCopy(static_cast<VARIANT*>(out), static_cast<VARIANT*>(element));
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* p = *static_cast<IUnknown**>(element);
      if (p) p->AddRef();
      *static_cast<IUnknown**>(out) = p;
      return S_OK;
    }
    default: std::memcpy(out, element, a->cbElements); return S_OK;
  }
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* indices, void* value) {
  if (!a || !indices) return E_INVALIDARG;
  const long long at = offset_of(a, indices);
  if (at < 0) return DISP_E_BADINDEX;
  void* element = static_cast<char*>(a->pvData) + at * a->cbElements;
  switch (vartype(a)) {
    case VT_BSTR: {
      BSTR s = static_cast<BSTR>(value);  // the BSTR itself is passed, as COM does
      BSTR copy = nullptr;
      if (s && !(copy = SysAllocStringLen(s, SysStringLen(s)))) return E_OUTOFMEMORY;
      SysFreeString(*static_cast<BSTR*>(element));
      *static_cast<BSTR*>(element) = copy;
      return S_OK;
    }
    case VT_VARIANT:
      if (!value) return E_INVALIDARG;
      return VariantCopy(static_cast<VARIANT*>(element), static_cast<VARIANT*>(value));
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      auto* p = static_cast<IUnknown*>(value);
      if (p) p->AddRef();
      IUnknown*& slot = *static_cast<IUnknown**>(element);
      if (slot) slot->Release();
      slot = p;
      return S_OK;
    }
    default:
      if (!value) return E_INVALIDARG;
      std::memcpy(element, value, a->cbElements);
      return S_OK;
  }
}
