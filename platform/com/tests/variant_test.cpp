#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <cstdint>
#include <cstring>
#include <string>

#include "com/guid.h"
#include "tvxtest/source_guard.h"
#include "com/unknown.h"
#include "com/variant.h"

namespace {

VARIANT make(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}
VARIANT r8(double d) {
  VARIANT v = make(VT_R8);
  v.dblVal = d;
  return v;
}
VARIANT str(const char16_t* s) {
  VARIANT v = make(VT_BSTR);
  v.bstrVal = SysAllocString(s);
  return v;
}

TEST(Variant, NumberConversions) {
  struct Case {
    double in;
    VARTYPE to;
    HRESULT hr;
    int64_t out;
  };
  const Case cases[] = {
      {2.5, VT_I4, S_OK, 2},   {3.5, VT_I4, S_OK, 4},  {-2.5, VT_I4, S_OK, -2},
      {255.0, VT_UI1, S_OK, 255}, {256.0, VT_UI1, DISP_E_OVERFLOW, 0},
      {-1.0, VT_UI1, DISP_E_OVERFLOW, 0}, {32767.4, VT_I2, S_OK, 32767},
      {3e9, VT_I4, DISP_E_OVERFLOW, 0}, {NAN, VT_I4, DISP_E_OVERFLOW, 0},
  };
  for (const Case& c : cases) {
    VARIANT src = r8(c.in), dst = make(VT_EMPTY);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, c.to), c.hr) << c.in;
    if (c.hr == S_OK) {
      EXPECT_EQ(dst.vt, c.to);
      const int64_t got = c.to == VT_UI1 ? dst.bVal : c.to == VT_I2 ? dst.iVal : dst.lVal;
      EXPECT_EQ(got, c.out) << c.in;
    } else {
      EXPECT_EQ(dst.vt, VT_EMPTY);
    }
  }
}

TEST(Variant, TextConversions) {
  VARIANT s = str(u" 12.5 "), d = make(VT_EMPTY);
  ASSERT_EQ(VariantChangeType(&d, &s, 0, VT_R4), S_OK);
  EXPECT_FLOAT_EQ(d.fltVal, 12.5f);
  VARIANT bad = str(u"12abc");
  EXPECT_EQ(VariantChangeType(&d, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VARIANT t = str(u"TRUE");
  ASSERT_EQ(VariantChangeType(&d, &t, 0, VT_BOOL), S_OK);
  EXPECT_EQ(d.boolVal, VARIANT_TRUE);

  VARIANT n = r8(0.1), out = make(VT_EMPTY);
  ASSERT_EQ(VariantChangeType(&out, &n, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"0.1");
  VARIANT b = make(VT_BOOL);
  b.boolVal = VARIANT_TRUE;
  ASSERT_EQ(VariantChangeType(&out, &b, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"-1");
  ASSERT_EQ(VariantChangeType(&out, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"True");
  // In place: the source is replaced by the converted value.
  ASSERT_EQ(VariantChangeType(&s, &s, 0, VT_I4), S_OK);
  EXPECT_EQ(s.vt, VT_I4);
  EXPECT_EQ(s.lVal, 12);
  VariantClear(&out);
  VariantClear(&bad);
  VariantClear(&t);
}

TEST(Variant, CopyIsDeepAndByRefIsFollowed) {
  VARIANT a = str(u"abc"), b = make(VT_EMPTY);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_NE(a.bstrVal, b.bstrVal);
  VariantClear(&a);
  EXPECT_EQ(std::u16string(b.bstrVal), u"abc");
  int32_t n = 5;
  VARIANT ref = make(VT_BYREF | VT_I4);
  ref.plVal = &n;
  VARIANT c = make(VT_EMPTY);
  ASSERT_EQ(VariantCopyInd(&c, &ref), S_OK);
  EXPECT_EQ(c.vt, VT_I4);
  EXPECT_EQ(c.lVal, 5);
  VariantClear(&b);
}

TEST(SafeArray, BoundsElementsAndLocking) {
  SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, 0}};
  SAFEARRAY* a = SafeArrayCreate(VT_BSTR, 2, bounds);
  ASSERT_NE(a, nullptr);
  LONG lo = 0, hi = 0;
  SafeArrayGetLBound(a, 1, &lo);
  SafeArrayGetUBound(a, 1, &hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3);
  SafeArrayGetUBound(a, 2, &hi);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(SafeArrayGetLBound(a, 3, &lo), DISP_E_BADINDEX);
  LONG at[2] = {3, 1};
  BSTR s = SysAllocString(u"x");
  ASSERT_EQ(SafeArrayPutElement(a, at, s), S_OK);
  SysFreeString(s);
  BSTR back = nullptr;
  ASSERT_EQ(SafeArrayGetElement(a, at, &back), S_OK);
  EXPECT_EQ(std::u16string(back), u"x");
  SysFreeString(back);
  LONG outside[2] = {0, 0};
  EXPECT_EQ(SafeArrayGetElement(a, outside, &back), DISP_E_BADINDEX);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  SafeArrayUnaccessData(a);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  ASSERT_EQ(SafeArrayGetElement(copy, at, &back), S_OK);
  EXPECT_EQ(std::u16string(back), u"x");
  SysFreeString(back);
  VARIANT holder;
  VariantInit(&holder);
  holder.vt = VT_ARRAY | VT_BSTR;
  holder.parray = copy;
  EXPECT_EQ(VariantClear(&holder), S_OK);  // frees the array and its strings
}

// A descriptor as a client may hand one in: the 16 bytes the layer keeps in front of it
// (the element type in the last four), and room for 64 bounds.
struct HandMade {
  DWORD prefix[4] = {0, 0, 0, VT_I4};
  SAFEARRAY a{};
  SAFEARRAYBOUND more[63]{};
  int32_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  HandMade() {
    a.cDims = 1;
    a.fFeatures = FADF_HAVEVARTYPE;
    a.cbElements = 4;
    a.pvData = data;
    a.rgsabound[0] = {8, 0};
  }
};

// Every descriptor is checked against itself before anything is copied or read through it;
// an array given where a single value is wanted is refused before it is copied at all.
TEST(SafeArray, HostileDescriptorsAreRefusedUnused) {
  struct Row {
    const char* what;
    void (*spoil)(HandMade&);
    HRESULT copy;  // SafeArrayCopy and VariantCopy
  } rows[] = {
      {"sound", [](HandMade&) {}, S_OK},
      {"plain data without a type", [](HandMade& h) { h.a.fFeatures = 0; h.a.cbElements = 2; }, S_OK},
      {"no elements and no data", [](HandMade& h) { h.a.rgsabound[0].cElements = 0; h.a.pvData = nullptr; }, S_OK},
      {"element size 4096", [](HandMade& h) { h.a.cbElements = 4096; }, E_INVALIDARG},
      {"element size 0", [](HandMade& h) { h.a.fFeatures = 0; h.a.cbElements = 0; }, E_INVALIDARG},
      {"no dimensions", [](HandMade& h) { h.a.cDims = 0; }, E_INVALIDARG},
      {"65 dimensions", [](HandMade& h) { h.a.cDims = 65; }, E_INVALIDARG},
      {"65,535 dimensions", [](HandMade& h) { h.a.cDims = 0xFFFF; }, E_INVALIDARG},
      {"no data for 8 elements", [](HandMade& h) { h.a.pvData = nullptr; }, E_INVALIDARG},
      {"strings and variants", [](HandMade& h) { h.a.fFeatures = FADF_BSTR | FADF_VARIANT; h.a.cbElements = 8; },
       E_INVALIDARG},
      {"numbers said to be strings", [](HandMade& h) { h.a.fFeatures |= FADF_BSTR; }, E_INVALIDARG},
      {"a type no array holds", [](HandMade& h) { h.prefix[3] = 0x77; }, E_INVALIDARG},
      {"records", [](HandMade& h) { h.a.fFeatures |= 0x0020; }, E_INVALIDARG},
      {"4 GB of elements", [](HandMade& h) { h.a.cDims = 2; h.a.rgsabound[0].cElements = 0x10000; h.more[0] = {0x10000, 0}; },
       E_INVALIDARG},
      {"2^64 elements", [](HandMade& h) {
         h.a.cDims = 3;
         h.a.rgsabound[0].cElements = 0xFFFFFFFF;
         h.more[0] = {0xFFFFFFFF, 0};
         h.more[1] = {2, 0};
       },
       E_INVALIDARG},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    HandMade h;
    r.spoil(h);
    SAFEARRAY* copy = reinterpret_cast<SAFEARRAY*>(uintptr_t{1});
    EXPECT_EQ(SafeArrayCopy(&h.a, &copy), r.copy);
    if (r.copy == S_OK) {
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->cbElements, h.a.cbElements);
      if (h.a.pvData) {
        EXPECT_EQ(std::memcmp(copy->pvData, h.data, size_t{h.a.rgsabound[0].cElements} * h.a.cbElements), 0);
      }
      EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    } else {
      EXPECT_EQ(copy, nullptr);
      void* data = nullptr;
      EXPECT_EQ(SafeArrayAccessData(&h.a, &data), E_INVALIDARG);
      EXPECT_EQ(SafeArrayLock(&h.a), E_INVALIDARG);
      EXPECT_EQ(h.a.cLocks, 0u);
    }
    VARIANT arg = make(VT_ARRAY | VT_I4), out = make(VT_EMPTY);
    arg.parray = &h.a;
    EXPECT_EQ(VariantCopy(&out, &arg), r.copy);
    VariantClear(&out);
    // To a single value: refused as the wrong type, whatever the descriptor holds.
    for (VARTYPE target : {VT_I4, VT_BSTR, VT_BOOL, VT_R8}) {
      EXPECT_EQ(VariantChangeType(&out, &arg, 0, target), DISP_E_TYPEMISMATCH) << target;
      EXPECT_EQ(out.vt, VT_EMPTY);
    }
  }

  // Freeing. An array that holds itself, a ring of two, a chain 200,000 deep, and arrays
  // whose memory the caller owns (on the stack, static, embedded), each on every road that
  // frees an array: destroyed, cleared, copied over, replaced as an element. Each array is
  // freed once and without recursion (the sanitized run finds what is freed twice or left);
  // the caller's memory is never freed, its elements are cleared.
  auto vector_of = [](VARTYPE vt, ULONG n) { return SafeArrayCreateVector(vt, 0, n); };
  auto items_of = [](SAFEARRAY* a) { return static_cast<VARIANT*>(a->pvData); };
  auto hold = [&](VARIANT& slot, SAFEARRAY* a) {
    slot.vt = VT_ARRAY | VT_VARIANT;
    slot.parray = a;
  };
  struct Owned {
    DWORD prefix[4] = {0, 0, 0, VT_VARIANT};
    SAFEARRAY a{};
    VARIANT items[3]{};
    explicit Owned(USHORT flag) { reset(flag); }
    void reset(USHORT flag) {
      a = SAFEARRAY{};
      for (VARIANT& v : items) VariantInit(&v);
      a.cDims = 1;
      a.fFeatures = static_cast<USHORT>(FADF_HAVEVARTYPE | FADF_VARIANT | flag);
      a.cbElements = sizeof(VARIANT);
      a.pvData = items;
      a.rgsabound[0] = {3, 0};
    }
  };
  static Owned static_owned(FADF_STATIC);
  const struct {
    const char* what;
    USHORT owned;  // the caller's memory: the flag its descriptor carries
    int depth;     // a chain this deep below the array
    bool self, ring;
  } shapes[] = {
      {"holds itself", 0, 0, true, false},
      {"a ring of two", 0, 0, false, true},
      {"200,000 deep", 0, 200000, false, false},
      {"on the stack", FADF_AUTO, 0, false, false},
      {"static, holding itself", FADF_STATIC, 0, true, false},
      {"embedded, with a chain", FADF_EMBEDDED, 1000, false, false},
  };
  enum Road { destroy, clear, copy_over, replace_element };
  for (const auto& shape : shapes)
    for (Road road : {destroy, clear, copy_over, replace_element}) {
      // The long chain takes the two roads a component's clearing takes, to keep the run short.
      if (shape.depth > 1000 && road != clear && road != replace_element) continue;
      SCOPED_TRACE(std::string(shape.what) + " road " + std::to_string(road));
      Owned stack_owned(shape.owned);
      Owned* owned = shape.owned == FADF_STATIC ? &static_owned : shape.owned ? &stack_owned : nullptr;
      if (owned) owned->reset(shape.owned);
      SAFEARRAY* a = owned ? &owned->a : vector_of(VT_VARIANT, 3);
      ASSERT_NE(a, nullptr);
      VARIANT* items = items_of(a);
      items[0] = str(u"first");
      if (shape.self) hold(items[1], a);
      if (shape.ring) {
        SAFEARRAY* b = vector_of(VT_VARIANT, 1);
        hold(items_of(b)[0], a);
        hold(items[1], b);
      }
      VARIANT* at = &items[2];
      for (int d = 0; d < shape.depth; ++d) {
        SAFEARRAY* next = vector_of(VT_VARIANT, 1);
        hold(*at, next);
        at = &items_of(next)[0];
      }
      *at = str(u"deepest");
      VARIANT holder = make(VT_EMPTY);
      hold(holder, a);
      switch (road) {
        case destroy: EXPECT_EQ(SafeArrayDestroy(a), S_OK); break;
        case clear: EXPECT_EQ(VariantClear(&holder), S_OK); break;
        case copy_over: {
          VARIANT number = make(VT_I4);
          EXPECT_EQ(VariantCopy(&holder, &number), S_OK);
          EXPECT_EQ(holder.vt, VT_I4);
          break;
        }
        case replace_element: {
          SAFEARRAY* outer = vector_of(VT_VARIANT, 1);
          items_of(outer)[0] = holder;
          VARIANT number = make(VT_I4);
          LONG first = 0;
          EXPECT_EQ(SafeArrayPutElement(outer, &first, &number), S_OK);
          EXPECT_EQ(SafeArrayDestroy(outer), S_OK);
          break;
        }
      }
      if (owned) {
        EXPECT_EQ(owned->a.cDims, 1u);
        EXPECT_EQ(owned->a.pvData, owned->items);
        EXPECT_EQ(owned->a.cLocks, 0u);
        for (const VARIANT& v : owned->items) EXPECT_EQ(v.vt, VT_EMPTY);
      }
    }

  // A lock count at its highest is not wrapped round to 0, after which the array would be
  // destroyed while still locked.
  HandMade most;
  most.a.cLocks = 0xFFFFFFFF;
  void* data = nullptr;
  EXPECT_EQ(SafeArrayLock(&most.a), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayAccessData(&most.a, &data), E_UNEXPECTED);
  EXPECT_EQ(most.a.cLocks, 0xFFFFFFFFu);
  EXPECT_EQ(SafeArrayDestroy(&most.a), DISP_E_ARRAYISLOCKED);

  // A nested array someone holds locked (its data in use) outlives its holder on every road
  // that frees the holder: it stays whole and locked, its element readable, and is destroyed
  // once unlocked.
  for (Road road : {destroy, clear, copy_over, replace_element}) {
    SCOPED_TRACE("a locked inner array, road " + std::to_string(road));
    SAFEARRAY* inner = vector_of(VT_VARIANT, 1);
    ASSERT_NE(inner, nullptr);
    items_of(inner)[0] = str(u"kept");
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(inner, &data), S_OK);
    SAFEARRAY* a = vector_of(VT_VARIANT, 2);
    items_of(a)[0] = str(u"first");
    hold(items_of(a)[1], inner);
    VARIANT holder = make(VT_EMPTY);
    hold(holder, a);
    switch (road) {
      case destroy: EXPECT_EQ(SafeArrayDestroy(a), S_OK); break;
      case clear: EXPECT_EQ(VariantClear(&holder), S_OK); break;
      case copy_over: {
        VARIANT number = make(VT_I4);
        EXPECT_EQ(VariantCopy(&holder, &number), S_OK);
        break;
      }
      case replace_element: {
        SAFEARRAY* outer = vector_of(VT_VARIANT, 1);
        items_of(outer)[0] = holder;
        VARIANT number = make(VT_I4);
        LONG first = 0;
        EXPECT_EQ(SafeArrayPutElement(outer, &first, &number), S_OK);
        EXPECT_EQ(SafeArrayDestroy(outer), S_OK);
        break;
      }
    }
    EXPECT_EQ(inner->cLocks, 1u);
    EXPECT_EQ(inner->pvData, data);
    const VARIANT& kept = static_cast<VARIANT*>(data)[0];
    ASSERT_EQ(kept.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(kept.bstrVal), u"kept");
    EXPECT_EQ(SafeArrayUnaccessData(inner), S_OK);
    EXPECT_EQ(SafeArrayDestroy(inner), S_OK);
  }
}

// A reference to a VARIANT that leads to another reference (itself, or a ring of two) is
// refused wherever it is followed; so is an array that holds itself.
TEST(Variant, SelfReferringValuesAreRefused) {
  VARIANT self = make(VT_BYREF | VT_VARIANT);
  self.pvarVal = &self;
  VARIANT a = make(VT_BYREF | VT_VARIANT), b = make(VT_BYREF | VT_VARIANT);
  a.pvarVal = &b;
  b.pvarVal = &a;
  int32_t n = 7;
  VARIANT to_number = make(VT_BYREF | VT_I4);
  to_number.plVal = &n;
  VARIANT to_reference = make(VT_BYREF | VT_VARIANT);
  to_reference.pvarVal = &to_number;
  for (const VARIANT* v : {&self, &a, &to_reference}) {
    VARIANT out = make(VT_EMPTY);
    EXPECT_EQ(VariantCopyInd(&out, v), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(&out, v, 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(&out, v, 0, VT_BSTR), E_INVALIDARG);
    EXPECT_EQ(out.vt, VT_EMPTY);
  }
  // One step to a value is followed.
  VARIANT value = make(VT_I4);
  value.lVal = 9;
  VARIANT one_step = make(VT_BYREF | VT_VARIANT);
  one_step.pvarVal = &value;
  VARIANT out = make(VT_EMPTY);
  ASSERT_EQ(VariantChangeType(&out, &one_step, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 9);

  // An array of VARIANTs whose element holds the array itself.
  SAFEARRAY* ring = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  ASSERT_NE(ring, nullptr);
  VARIANT* items = static_cast<VARIANT*>(ring->pvData);
  items[0].vt = VT_ARRAY | VT_VARIANT;
  items[0].parray = ring;
  VARIANT holder = make(VT_ARRAY | VT_VARIANT);
  holder.parray = ring;
  EXPECT_EQ(VariantCopy(&out, &holder), E_INVALIDARG);
  SAFEARRAY* copy = nullptr;
  EXPECT_EQ(SafeArrayCopy(ring, &copy), E_INVALIDARG);
  EXPECT_EQ(copy, nullptr);
  items[0].vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayDestroy(ring), S_OK);

  // An error code is no number.
  VARIANT error = make(VT_ERROR);
  error.scode = 5;
  EXPECT_EQ(VariantChangeType(&out, &error, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out, &error, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&out, &error, 0, VT_ERROR), S_OK);
  EXPECT_EQ(out.scode, 5);
}

// A VARIANT's text freed by hand (its member or the V_BSTR accessor, a blank before the
// parenthesis too), where VariantClear would free it once and mark the VARIANT empty.
tvxtest::GuardedRoad VariantTextFreedByHand() {
  return {"SysFreeString(bstrVal)", [](const std::string& l) {
            for (size_t at = l.find("SysFreeString"); at != std::string::npos; at = l.find("SysFreeString", at + 1)) {
              const size_t open = l.find_first_not_of(" \t", at + 13);
              if (open == std::string::npos || l[open] != '(') continue;
              if (l.find("bstrVal", open) != std::string::npos || l.find("V_BSTR", open) != std::string::npos) return true;
            }
            return false;
          }};
}

// Freeing, clearing or locking a value that may be a caller's goes through the layer's own
// functions (VariantClear, SafeArrayDestroy, the lock and access functions), where the
// descriptor is checked, a locked array refused, nested arrays freed once and without
// recursion, and memory the caller owns never freed. Code elsewhere that frees what a VARIANT
// or an array holds by itself, or touches a lock count, fails here; and every call of those
// functions outside the layer's own files is listed with why it is safe, so that a new one is
// looked at before it is added.
TEST(FreeingRoads, CallersValuesAreFreedOnlyThroughTheLayer) {
  const std::vector<tvxtest::AllowedSite> allowed = {
      {"imaging/components/common/src/control_frame_impl.cpp", "VariantClear", 1,
       "the ambient UserMode answer: the control's own copy of what the site gave, freed by the layer"},
      {"imaging/components/probix/src/probix_object.cpp", "VariantClear", 1,
       "GetPageOffsets: each element of the caller's array, locked through lock_safearray, before it is filled"},
      {"imaging/components/ocrane/src/recognition.cpp", "VariantClear", 1,
       "GetCharacterPositionData/GetConfidenceData: the same, each element of the locked caller's array"},
      {"imaging/components/ocrane/src/pdf_conversion.cpp", "SafeArrayDestroy", 1,
       "the positions array Ocrane made itself for Pagrin, destroyed after the call"},
      {"imaging/components/ocrane/src/pdf_conversion.cpp", "SafeArrayAccessData", 1, "that array, while Ocrane fills it"},
      {"imaging/components/ocrane/src/pdf_conversion.cpp", "SafeArrayUnaccessData", 1, "its matching release"},
      {"imaging/components/pagrin/src/high_level_functions.cpp", "SafeArrayAccessData", 1,
       "AddPositionedText reads the caller's positions under the layer's lock, after the dimension and type checks"},
      {"imaging/components/pagrin/src/high_level_functions.cpp", "SafeArrayUnaccessData", 3,
       "the matching release on each way out of that read"},
      {"imaging/stdfunc/src/qx_check_func.cpp", "SafeArrayLock", 1,
       "lock_safearray: the one lock of a caller's array the components take, after its checks"},
      {"imaging/stdfunc/src/qx_check_func.cpp", "SafeArrayUnlock", 1, "unlock_safearray, its release"},
      {"imaging/classlib/src/safearray_class.cpp", "SafeArrayLock", 1, "the class library's lock of an array"},
      {"imaging/classlib/src/safearray_class.cpp", "SafeArrayUnlock", 1, "its release"},
      {"imaging/classlib/include/classlib/string_conversion.h", "SysFreeString(bstrVal)", 1,
       "replace_bstr_parameters: [in, out] text parameters, checked to be VT_BSTR, get their new text before the "
       "old one is freed, as the contract of such a parameter says"},
      {"imaging/components/ocrane/src/ocrane_object.cpp", "SysFreeString(bstrVal)", 1,
       "InternalFunction's [in, out] text parameter, checked to be VT_BSTR, replaced by its answer"},
      {"platform/com/src/dispatch.cpp", "VariantClear", 5,
       "Invoke's own converted copies of the arguments (a view of the caller's array is marked borrowed and never "
       "cleared, or lent by reference, which clearing leaves alone), the argument lists of invoke_by_name, which "
       "its callers hand over, and put_output: an [in, out] VARIANT's old value, which the contract of such a "
       "parameter hands to the member to replace"},
      {"platform/com/src/dispatch.cpp", "SysFreeString(bstrVal)", 1,
       "write_back: a by-reference text argument of the caller gets the member's new text, its old one freed"},
      {"platform/com/src/shell_application.cpp", "VariantClear", 1, "a text it converted itself"},
      {"outside/iis/src/adsi.cpp", "VariantClear", 9, "values it made or was handed, each its own"},
  };
  std::vector<tvxtest::GuardedRoad> roads =
      tvxtest::CallRoads({"VariantClear", "SafeArrayDestroy", "SafeArrayDestroyData", "SafeArrayDestroyDescriptor",
                          "SafeArrayLock", "SafeArrayUnlock", "SafeArrayAccessData", "SafeArrayUnaccessData"});
  roads.push_back({"cLocks", [](const std::string& l) { return l.find("cLocks") != std::string::npos; }});
  roads.push_back({"free(pvData)", [](const std::string& l) {
                     return l.find("pvData") != std::string::npos && l.find("free(") != std::string::npos;
                   }});
  roads.push_back(VariantTextFreedByHand());
  roads.push_back({"Release(punkVal)", [](const std::string& l) {
                     return l.find("punkVal->Release") != std::string::npos ||
                            l.find("pdispVal->Release") != std::string::npos;
                   }});
  // The layer's own freeing functions are the meeting point this guards.
  tvxtest::ExpectOnlyAllowedSites(TVX_SOURCE_ROOT, {"imaging", "outside", "platform/com/src"}, roads, allowed,
                                  {"platform/com/src/safearray.cpp", "platform/com/src/variant.cpp"},
                                  "is not on the list of freeing roads");
  // The engine and the tools free no VARIANT's text by hand either (their VariantClear calls are
  // guarded from the built objects: scripts/symbol-guard.py, the rule "freeing").
  tvxtest::ExpectOnlyAllowedSites(TVX_SOURCE_ROOT, {"engine", "tools"}, {VariantTextFreedByHand()}, {}, {},
                                  "frees a VARIANT's text by hand");
}

// The guard above refuses a VARIANT's text freed by hand, planted in a copy of a source file.
const std::filesystem::path& PlantedTree() {
  static const std::filesystem::path tree = [] {
    const auto root = std::filesystem::temp_directory_path() / ("tvx-freeing-plant-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "engine" / "system" / "src");
    std::ofstream(root / "engine" / "system" / "src" / "kPinAPI.cpp")
        << "void Done(VARIANT* v) {\n    SysFreeString (V_BSTR(v));\n}\n";
    return root;
  }();
  return tree;
}

TEST(FreeingRoads, AVariantsTextFreedByHandIsRefused) {
  EXPECT_NONFATAL_FAILURE(tvxtest::ExpectOnlyAllowedSites(PlantedTree(), {"engine"}, {VariantTextFreedByHand()}, {},
                                                          {}, "frees a VARIANT's text by hand"),
                          "engine/system/src/kPinAPI.cpp: SysFreeString(bstrVal) frees a VARIANT's text by hand");
  std::filesystem::remove_all(PlantedTree());
}

TEST(Guid, TextFormsRoundTrip) {
  const GUID g = com::guid("{a1f9a19f-7fae-4bb5-9a40-24a7047c7383}");
  EXPECT_EQ(com::guid_to_string(g), "{A1F9A19F-7FAE-4BB5-9A40-24A7047C7383}");
  OLECHAR text[39];
  EXPECT_EQ(StringFromGUID2(g, text, 39), 39);
  EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
  CLSID back;
  ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_EQ(back, g);
  for (const char16_t* bad : {u"A1F9A19F-7FAE-4BB5-9A40-24A7047C7383", u"{A1F9A19F-7FAE-4BB5-9A40-24A7047C738G}",
                              u"{A1F9A19F+7FAE-4BB5-9A40-24A7047C7383}", u""})
    EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING);
  UUID u;
  ASSERT_EQ(UuidCreate(&u), RPC_S_OK);
  unsigned char* s = nullptr;
  ASSERT_EQ(UuidToStringA(&u, &s), RPC_S_OK);
  const std::string str(reinterpret_cast<char*>(s));
  EXPECT_EQ(str.size(), 36u);
  EXPECT_EQ(str[14], '4');
  UUID again;
  EXPECT_EQ(UuidFromStringA(s, &again), RPC_S_OK);
  EXPECT_EQ(again, u);
  EXPECT_EQ(RpcStringFreeA(&s), RPC_S_OK);
  EXPECT_EQ(s, nullptr);
  UUID other;
  UuidCreate(&other);
  EXPECT_FALSE(other == u);
}

TEST(ErrorInfo, ThreadSlotHandsTheObjectOver) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  std::u16string desc = u"broken";
  create->SetDescription(desc.data());
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  SetErrorInfo(0, info);
  info->Release();
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  BSTR d = nullptr;
  got->GetDescription(&d);
  EXPECT_EQ(std::u16string(d), u"broken");
  SysFreeString(d);
  got->Release();
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
}

}  // namespace
