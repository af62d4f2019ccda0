// The array functions on descriptors a client builds by hand: VariantChangeType,
// VariantCopy, VariantCopyInd and SafeArrayCopy must refuse what does not agree with itself
// and never read or write outside what the descriptor truly has. The descriptor is given the
// memory it claims (up to a limit; a larger claim is cut down, unless it is beyond what any
// array may hold, which must be refused), so that any access outside it is the layer's fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "array_input.h"
#include "com/unknown.h"
#include "com/variant.h"

namespace {

constexpr size_t kMaxData = 1 << 16;

// The descriptor with the 16 bytes in front of it and its bounds, in one block.
struct Block {
  uint32_t prefix[4];
  SAFEARRAY a;
  SAFEARRAYBOUND more[63];
};

// A copy of the array agrees with it: the same dimensions, bounds, element size and type, and
// (where `bytes`) the same element bytes. The elements a descriptor may own are null here (the
// target never puts the input's bytes in them), so their copies are null too.
bool SameArray(SAFEARRAY* a, SAFEARRAY* copy, bool bytes) {
  if (!copy || copy->cbElements != a->cbElements || copy->cDims != a->cDims) return false;
  size_t count = 1;
  for (USHORT d = 0; d < a->cDims; ++d) {
    if (copy->rgsabound[d].cElements != a->rgsabound[d].cElements ||
        copy->rgsabound[d].lLbound != a->rgsabound[d].lLbound)
      return false;
    count *= a->rgsabound[d].cElements;
  }
  VARTYPE original = VT_EMPTY, copied = VT_EMPTY;
  const HRESULT hr = SafeArrayGetVartype(a, &original);
  if (SUCCEEDED(hr) != SUCCEEDED(SafeArrayGetVartype(copy, &copied)) || original != copied) return false;
  if (!bytes || count == 0) return true;
  return a->pvData && copy->pvData && std::memcmp(a->pvData, copy->pvData, count * a->cbElements) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  array_fuzz::Input in;
  if (!array_fuzz::decode(bytes, size, in)) return 0;
  auto* block = new Block{};
  block->prefix[3] = in.stored_type;
  SAFEARRAY& a = block->a;
  a.cDims = in.dims;
  a.fFeatures = in.features;
  a.cbElements = in.element_size;
  for (size_t d = 0; d < in.bounds.size(); ++d) a.rgsabound[d] = {in.bounds[d].elements, in.bounds[d].lower};

  // What the descriptor claims, counted without overflow.
  unsigned __int128 claimed = in.element_size;
  for (const array_fuzz::Bound& b : in.bounds) {
    claimed *= b.elements;
    if (claimed > (unsigned __int128)1 << 80) claimed = (unsigned __int128)1 << 80;
  }
  if (in.bounds.empty()) claimed = 0;
  if (claimed > kMaxData && claimed <= 0x7FFFFFFF) {
    // A claim within what an array may hold but beyond this target's memory: cut down.
    if (a.cbElements > kMaxData) a.cbElements = kMaxData;
    claimed = a.cbElements;
    for (size_t d = 0; d < in.bounds.size(); ++d) {
      a.rgsabound[d].cElements = in.bounds[d].elements ? 1 : 0;
      claimed *= a.rgsabound[d].cElements;
    }
  }
  const size_t room = claimed <= kMaxData ? static_cast<size_t>(claimed) : 64;
  // Zeros are sound elements of any kind (no string, no interface, an empty VARIANT); the
  // input's bytes go in only where the descriptor holds plain data by every reading of it.
  std::vector<unsigned char> data(room ? room : 1, 0);
  // The kept type is read as a VARTYPE: its low 16 bits.
  const auto stored = static_cast<VARTYPE>(in.stored_type);
  const bool owning = (in.features & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT)) != 0 ||
                      ((in.features & FADF_HAVEVARTYPE) &&
                       (stored == VT_BSTR || stored == VT_UNKNOWN || stored == VT_DISPATCH || stored == VT_VARIANT));
  if (!owning) std::memcpy(data.data(), in.data.data(), in.data.size() < room ? in.data.size() : room);
  a.pvData = (in.mode & 0x10) ? nullptr : data.data();

  SAFEARRAY* pointer = &a;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = static_cast<VARTYPE>((in.vt & VT_TYPEMASK) | VT_ARRAY);
  if (in.mode & 8) {
    arg.vt = static_cast<VARTYPE>(arg.vt | VT_BYREF);
    arg.pparray = &pointer;
  } else {
    arg.parray = &a;
  }
  // An array of VARIANTs by every reading whose first element holds the array itself.
  const bool variants = in.features == (FADF_VARIANT | FADF_HAVEVARTYPE) && stored == VT_VARIANT &&
                        a.cbElements == sizeof(VARIANT) && room >= sizeof(VARIANT);
  if ((in.mode & 4) && variants && a.pvData) {
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_ARRAY | VT_VARIANT;
    inner.parray = &a;
    std::memcpy(data.data(), &inner, sizeof inner);
  }
  VARIANT reference;
  VariantInit(&reference);
  reference.vt = VT_BYREF | VT_VARIANT;
  reference.pvarVal = (in.mode & 2) ? &reference : &arg;
  const VARIANT* given = (in.mode & 1) ? &reference : &arg;

  VARIANT out;
  VariantInit(&out);
  VariantChangeType(&out, given, 0, in.target);
  VariantClear(&out);
  VariantCopyInd(&out, given);
  VariantClear(&out);
  // An array whose first element holds the array itself copies that element as a new array:
  // its bytes differ; everything else of the copy still agrees.
  const bool same_bytes = !((in.mode & 4) && variants && a.pvData);
  if (SUCCEEDED(VariantCopy(&out, &arg))) {
    if (out.vt != arg.vt) std::abort();
    if (!(arg.vt & VT_BYREF) && !SameArray(&a, out.parray, same_bytes)) std::abort();
    if ((arg.vt & VT_BYREF) && out.pparray != arg.pparray) std::abort();
  }
  VariantClear(&out);
  SAFEARRAY* copy = nullptr;
  if (SUCCEEDED(SafeArrayCopy(&a, &copy))) {
    if (!SameArray(&a, copy, same_bytes)) std::abort();
    SafeArrayDestroy(copy);
  }
  VARTYPE type = VT_EMPTY;
  SafeArrayGetVartype(&a, &type);
  void* access = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(&a, &access))) SafeArrayUnaccessData(&a);
  delete block;
  return 0;
}
