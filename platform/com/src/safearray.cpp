#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>
#include <vector>

#include "com/unknown.h"
#include "com/variant.h"

ULONG com::ArrayElementSize(VARTYPE vt) {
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

namespace {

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

constexpr USHORT kOwningFeatures = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
constexpr USHORT kRecordFeature = 0x0020;  // elements described by a record type: not kept here
constexpr size_t kMaxBytes = 0x7FFFFFFF;
constexpr UINT kMaxDims = 64;
constexpr VARTYPE kNoType = 0xFFFF;
// Arrays of VARIANTs hold arrays in turn: a copy goes this deep at most, so that an array
// that holds itself ends in an error, not in an exhausted stack.
constexpr int kMaxNesting = 32;

// The element type the features name (VT_EMPTY for plain data), or kNoType when they name
// more than one.
VARTYPE features_vartype(USHORT features) {
  switch (features & kOwningFeatures) {
    case 0: return VT_EMPTY;
    case FADF_BSTR: return VT_BSTR;
    case FADF_UNKNOWN: return VT_UNKNOWN;
    case FADF_DISPATCH: return VT_DISPATCH;
    case FADF_VARIANT: return VT_VARIANT;
    default: return kNoType;
  }
}

// The element type: the stored one where the descriptor says it has one (only then are the
// bytes in front of it its own), else the one its features name, VT_EMPTY for plain data.
VARTYPE vartype(const SAFEARRAY* a) {
  if (a->fFeatures & FADF_HAVEVARTYPE) {
    DWORD v;
    std::memcpy(&v, reinterpret_cast<const char*>(a) - 4, sizeof v);
    return static_cast<VARTYPE>(v);
  }
  return features_vartype(a->fFeatures);
}

// A descriptor is used only when it agrees with itself: 1 to 64 dimensions, an element type
// the layer keeps (or plain data), an element size that is that type's, features that name
// no other type, less than 2 GB of elements, and data wherever there are elements. A
// descriptor a caller hands in may hold anything; one made here always passes.
bool sound(const SAFEARRAY* a) {
  if (!a || a->cDims == 0 || a->cDims > kMaxDims) return false;
  if (a->fFeatures & kRecordFeature) return false;
  const VARTYPE named = features_vartype(a->fFeatures);
  if (named == kNoType) return false;
  const VARTYPE vt = vartype(a);
  if (a->fFeatures & FADF_HAVEVARTYPE) {
    if (com::ArrayElementSize(vt) == 0) return false;
    if (named != VT_EMPTY && named != vt) return false;
  }
  const size_t size = vt == VT_EMPTY ? a->cbElements : com::ArrayElementSize(vt);
  if (size == 0 || a->cbElements != size) return false;
  size_t n = 1;
  for (USHORT d = 0; d < a->cDims; ++d) {
    n *= a->rgsabound[d].cElements;
    if (n > kMaxBytes / size) return false;
  }
  return n == 0 || a->pvData != nullptr;
}

// A new zeroed array with the bounds, element type, size and features of the sound `like`.
SAFEARRAY* create_like(const SAFEARRAY* like) {
  SAFEARRAY* a = allocate_descriptor(like->cDims);
  if (!a) return nullptr;
  a->cDims = like->cDims;
  a->cbElements = like->cbElements;
  a->fFeatures = static_cast<USHORT>(like->fFeatures & (kOwningFeatures | FADF_HAVEVARTYPE));
  if (like->fFeatures & FADF_HAVEVARTYPE) set_vartype(a, vartype(like));
  for (USHORT d = 0; d < like->cDims; ++d) a->rgsabound[d] = like->rgsabound[d];
  const size_t bytes = element_count(like) * like->cbElements;  // below 2 GB in a sound descriptor
  a->pvData = std::calloc(bytes ? bytes : 1, 1);
  if (!a->pvData) {
    free_descriptor(a);
    return nullptr;
  }
  return a;
}

// Frees what the elements own (BSTRs, variants, interface references).
void release_elements(SAFEARRAY* a) {
  const size_t n = element_count(a);
  const VARTYPE vt = vartype(a);
  for (size_t i = 0; i < n; ++i) {
    switch (vt) {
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

constexpr USHORT kCallerMemory = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;
constexpr ULONG kMostLocks = std::numeric_limits<ULONG>::max();

// Destroys the sound, unlocked `root` and every array its VARIANT elements hold, nested
// however deep, without recursion: the arrays are first gathered (each once, so an array
// that holds itself, or a ring of them, ends), taken out of the elements that hold them and
// locked, so that a release that calls back meanwhile cannot destroy one a second time. Then
// each one's elements are released and its memory freed, unless its features say the caller
// owns that memory: then its elements are only cleared. A nested array that is locked or
// does not agree with itself is left where it is, as destroying it alone would leave it.
void destroy_tree(SAFEARRAY* root) {
  std::vector<SAFEARRAY*> order{root};
  std::unordered_set<SAFEARRAY*> seen{root};
  ++root->cLocks;
  for (size_t k = 0; k < order.size(); ++k) {
    SAFEARRAY* a = order[k];
    if (vartype(a) != VT_VARIANT) continue;
    auto* items = static_cast<VARIANT*>(a->pvData);
    const size_t n = element_count(a);
    for (size_t i = 0; i < n; ++i) {
      VARIANT& v = items[i];
      if ((v.vt & VT_BYREF) || !(v.vt & VT_ARRAY) || !VariantTypeIsValid(v.vt) || !v.parray) continue;
      SAFEARRAY* inner = v.parray;
      if (seen.count(inner)) {  // already on its way out: this element only names it again
        VariantInit(&v);
        continue;
      }
      if (!sound(inner) || inner->cLocks > 0) continue;
      seen.insert(inner);
      order.push_back(inner);
      ++inner->cLocks;
      VariantInit(&v);
    }
  }
  for (SAFEARRAY* a : order) release_elements(a);
  for (SAFEARRAY* a : order) {
    --a->cLocks;
    if (a->fFeatures & kCallerMemory) {
      if (a->pvData) std::memset(a->pvData, 0, element_count(a) * a->cbElements);
      continue;
    }
    std::free(a->pvData);
    free_descriptor(a);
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

// How deep copies of arrays of this thread are nested now.
thread_local int copy_depth = 0;

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  const ULONG size = com::ArrayElementSize(vt);
  if (dims == 0 || dims > kMaxDims || !bounds || size == 0) return nullptr;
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
    if (n > kMaxBytes / size) {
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
  if (!sound(a)) return E_INVALIDARG;
  if (a->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  destroy_tree(a);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!a) return S_OK;
  // The whole descriptor is checked before anything is allocated or read through it.
  if (!sound(a)) return E_INVALIDARG;
  if (copy_depth >= kMaxNesting) return E_INVALIDARG;
  SAFEARRAY* c = create_like(a);
  if (!c) return E_OUTOFMEMORY;
  const VARTYPE vt = vartype(a);
  const size_t n = element_count(a);
  HRESULT hr = S_OK;
  ++copy_depth;
  for (size_t i = 0; i < n && SUCCEEDED(hr); ++i) {
    switch (vt) {
      case VT_BSTR: {
        BSTR s = static_cast<BSTR*>(a->pvData)[i];
        if (s) {
          BSTR copy = SysAllocStringLen(s, SysStringLen(s));
          if (!copy) hr = E_OUTOFMEMORY;
          static_cast<BSTR*>(c->pvData)[i] = copy;
        }
        break;
      }
      case VT_VARIANT:
        hr = VariantCopy(&static_cast<VARIANT*>(c->pvData)[i], &static_cast<VARIANT*>(a->pvData)[i]);
        break;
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
  --copy_depth;
  if (FAILED(hr)) {
    SafeArrayDestroy(c);
    return hr;
  }
  if (vt != VT_BSTR && vt != VT_VARIANT && vt != VT_UNKNOWN && vt != VT_DISPATCH && n > 0)
    std::memcpy(c->pvData, a->pvData, n * a->cbElements);
  *out = c;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* a) { return a ? a->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* a) { return a ? a->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
  if (!a || !vt) return E_INVALIDARG;
  // Without a stored type only the features can tell; plain data has no type to give.
  const VARTYPE type = vartype(a);
  if (type == VT_EMPTY || type == kNoType) return E_INVALIDARG;
  *vt = type;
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

// Locking hands out the data to be worked on through the descriptor: only a sound one.
// A lock count at its highest is not taken further: wrapped to 0, the array would look free
// to be destroyed while it is still worked on.
HRESULT SafeArrayLock(SAFEARRAY* a) {
  if (!sound(a)) return E_INVALIDARG;
  if (a->cLocks == kMostLocks) return E_UNEXPECTED;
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
  if (!data || !sound(a)) return E_INVALIDARG;
  if (a->cLocks == kMostLocks) return E_UNEXPECTED;
  ++a->cLocks;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) { return SafeArrayUnlock(a); }

HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indices, void* out) {
  if (!indices || !out || !sound(a)) return E_INVALIDARG;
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
  if (!indices || !sound(a)) return E_INVALIDARG;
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
      IUnknown* const old = slot;  // released once the element no longer names it
      slot = p;
      if (old) old->Release();
      return S_OK;
    }
    default:
      if (!value) return E_INVALIDARG;
      std::memcpy(element, value, a->cbElements);
      return S_OK;
  }
}
