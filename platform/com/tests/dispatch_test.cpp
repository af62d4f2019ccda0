/*
 * Drives a sample dual interface through IDispatch and checks how calls by name or id reach the
 * C++ methods. A static table binds ids and names to the methods of ISample, DispatchImpl serves
 * Invoke and the type information from it, and Sample supplies small method bodies whose results
 * reveal what arrived. The tests cover name lookup, argument conversion, refusals, output
 * parameters, arrays, omitted arguments and the type information. Argument arrays passed straight
 * to Invoke are in reverse order, last argument first, and error positions count in that same
 * order.
 */
#include "com/dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "com/server.h"

namespace {

const IID IID_ISample = com::guid("{0B7B4C1E-2F55-4C0A-9E11-6D2E8A1C3F01}");

// The final pointer of a method carries its return value, so a client does not pass it: Add has
// three parameters here but takes two arguments. Swap, Fill and Give also have a VARIANT pointer
// before it, which is an ordinary parameter.
struct ISample : IDispatch {
  virtual HRESULT Add(int32_t a, int32_t b, int32_t* sum) = 0;
  virtual HRESULT Describe(BSTR name, float scale, VARIANT_BOOL flag, BSTR* text) = 0;
  virtual HRESULT Swap(VARIANT* in_out, VARIANT_BOOL* ok) = 0;
  virtual HRESULT get_Level(int32_t* v) = 0;
  virtual HRESULT put_Level(int32_t v) = 0;
  virtual HRESULT Fill(VARIANT* data, int32_t fail, VARIANT_BOOL* ok) = 0;
  virtual HRESULT Give(VARIANT* out, VARIANT_BOOL* reached) = 0;
};

const com::DispatchTable& sample_table() {
  // The order of the entries matters, because tests address members by index. The getter and the
  // putter of Level share id 0x20 and are told apart by the invoke flags. Parameter types are not
  // listed; they come from the method pointers, while the name lists include the return value.
  static const com::DispatchTable table(
      IID_ISample, {
                       com::method<&ISample::Add>(0x10, "Add", {"A", "B", "Val"}),
                       com::method<&ISample::Describe>(0x11, "Describe", {"Name", "Scale", "Flag", "Val"}),
                       com::method<&ISample::Swap>(0x12, "Swap", {"Param1", "Val"}),
                       com::propget<&ISample::get_Level>(0x20, "Level"),
                       com::propput<&ISample::put_Level>(0x20, "Level"),
                       com::method<&ISample::Fill>(0x13, "Fill", {"Data", "Fail", "Val"}),
                       com::method<&ISample::Give>(0x14, "Give", {"Out", "Val"}),
                   });
  return table;
}

// Receives the dispatched calls. Its fields let a test see from outside what a method did.
class Sample final : public com::DispatchImpl<ISample, &sample_table> {
 public:
  // The three interface ids lead to the same pointer. No reference is counted, in keeping with the
  // fixed counts below.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISample) {
      *out = static_cast<ISample*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The tests create Sample on the stack, so the counts are constants and Release never deletes
  // the object.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT Add(int32_t a, int32_t b, int32_t* sum) override {
    *sum = a + b;
    return S_OK;
  }
  HRESULT Describe(BSTR name, float scale, VARIANT_BOOL flag, BSTR* text) override {
    std::u16string s = name ? std::u16string(name) : u"";
    // The scale is shown as a whole number of tenths, so 1.5 appears as 15, and the flag as T or
    // F. The result shows how all three arguments were converted.
    s += u":" + com::widen(std::to_string(static_cast<int>(scale * 10))) + (flag ? u":T" : u":F");
    *text = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return S_OK;
  }
  HRESULT Swap(VARIANT* in_out, VARIANT_BOOL* ok) override {
    // The old value is read before the clear wipes it. Anything but a VT_I4 counts as -1 and so
    // leaves -2 behind; 21 leaves 42.
    const int32_t old = in_out->vt == VT_I4 ? in_out->lVal : -1;
    // Releases what the VARIANT held, for instance a text, before a number overwrites it.
    VariantClear(in_out);
    in_out->vt = VT_I4;
    in_out->lVal = old * 2;
    *ok = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT get_Level(int32_t* v) override {
    *v = level;
    return S_OK;
  }
  HRESULT put_Level(int32_t v) override {
    level = v;
    return S_OK;
  }
  // Fills the array `data` holds (directly or by reference) in place with 10, 20, 30 ...,
  // then fails when asked to.
  HRESULT Fill(VARIANT* data, int32_t fail, VARIANT_BOOL* ok) override {
    *ok = VARIANT_FALSE;
    // Without an array nothing is touched, and the call succeeds with a false return value.
    if (!(data->vt & VT_ARRAY)) return S_OK;
    // Only a direct reference to an array is followed. A caller's reference to a VARIANT that
    // holds an array must therefore arrive here already resolved.
    SAFEARRAY* a = (data->vt & VT_BYREF) ? *data->pparray : data->parray;
    // Kept so that a test can compare it with its own array and notice a copy.
    seen = a;
    void* elements = nullptr;
    if (FAILED(SafeArrayAccessData(a, &elements))) return E_FAIL;
    // Assumes a one-dimensional array whose elements are VARIANTs, as the tests create it.
    for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) {
      VARIANT& v = static_cast<VARIANT*>(elements)[i];
      VariantClear(&v);
      v.vt = VT_I4;
      v.lVal = static_cast<LONG>(10 * (i + 1));
    }
    // The lock is given back before the requested failure returns, so the caller finds a lock
    // count of zero in either case.
    SafeArrayUnaccessData(a);
    if (fail) return E_FAIL;
    *ok = VARIANT_TRUE;
    return S_OK;
  }
  // Writes a new text into its out parameter, as the components' outputs do, and says whether
  // the text reaches the caller.
  HRESULT Give(VARIANT* out, VARIANT_BOOL* reached) override {
    *reached = com::output_reaches_caller(out) ? VARIANT_TRUE : VARIANT_FALSE;
    // The text is not cleared here: put_output takes it over, whether or not it reaches the
    // caller.
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"given");
    com::put_output(out, text);
    return S_OK;
  }
  // Starts at 1 so that a refused put can be seen to have changed nothing.
  int32_t level = 1;
  SAFEARRAY* seen = nullptr;
};

VARIANT i4(int32_t v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

// The returned VARIANT owns a newly allocated text, so its holder has to see that it gets cleared.
VARIANT text(const char16_t* s) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_BSTR;
  r.bstrVal = SysAllocString(s);
  return r;
}

TEST(Dispatch, NamesResolveWithoutRegardToCase) {
  Sample s;
  std::u16string n0 = u"dEsCrIbE", n1 = u"flag", n2 = u"NOPE";
  LPOLESTR names[3] = {n0.data(), n1.data(), n2.data()};
  DISPID ids[3];
  // The first name is the member and the others are its parameters, whose ids are their positions:
  // Name is 0, Scale 1 and Flag 2.
  EXPECT_EQ(s.GetIDsOfNames(GUID_NULL, names, 2, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 0x11);
  EXPECT_EQ(ids[1], 2);
  // One unknown parameter name fails the whole call, and its own slot is marked DISPID_UNKNOWN.
  EXPECT_EQ(s.GetIDsOfNames(GUID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
  LPOLESTR bad[1] = {n2.data()};
  EXPECT_EQ(s.GetIDsOfNames(GUID_NULL, bad, 1, 0, ids), DISP_E_UNKNOWNNAME);
}

TEST(Dispatch, InvokeConvertsArgumentsAndReturnsTheRetval) {
  Sample s;
  VARIANT r;
  // The text "40" is converted to the integer that Add expects, so the sum is 42.
  ASSERT_EQ(com::invoke_by_name(&s, "add", DISPATCH_METHOD, {i4(2), text(u"40")}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 42);
  VARIANT scale;
  VariantInit(&scale);
  scale.vt = VT_R8;
  scale.dblVal = 1.5;
  VARIANT flag = i4(1);  // any non-zero counts as true
  VARIANT name = text(u"img");
  ASSERT_EQ(com::invoke_by_name(&s, "Describe", DISPATCH_METHOD, {name, scale, flag}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(r.bstrVal), u"img:15:T");
  // The returned text belongs to the caller.
  VariantClear(&r);
}

TEST(Dispatch, InvokeRefusals) {
  Sample s;
  VARIANT r;
  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    std::vector<VARIANT> args;
    HRESULT expected;
  };
  const Case cases[] = {
      {"unknown member", 0x99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {"missing argument", 0x10, DISPATCH_METHOD, {i4(1)}, DISP_E_BADPARAMCOUNT},
      {"too many arguments", 0x10, DISPATCH_METHOD, {i4(1), i4(2), i4(3), i4(4)}, DISP_E_BADPARAMCOUNT},
      {"put of a method", 0x10, DISPATCH_PROPERTYPUT, {i4(1)}, DISP_E_MEMBERNOTFOUND},
  };
  for (const Case& c : cases) {
    // The cases list arguments in the order of the signature, while rgvarg wants the last one
    // first.
    std::vector<VARIANT> rev(c.args.rbegin(), c.args.rend());
    DISPPARAMS dp{rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
    EXPECT_EQ(s.Invoke(c.id, GUID_NULL, 0, c.flags, &dp, &r, nullptr, nullptr), c.expected) << c.what;
  }
  // Named arguments: the return value is never one; a parameter is given once.
  struct Named {
    const char* what;
    DISPID id;
    WORD flags;
    // Each entry is a parameter position. For Describe, 3 is the return value; for Add, {1, 0}
    // gives B first and then A.
    std::vector<DISPID> names;  // for the first arguments in rgvarg
    // In the case with one name and one positional argument, the positional one also lands on
    // parameter 0, so that parameter would be given twice.
    size_t positional;          // arguments after the named ones
    HRESULT expected;
  };
  const Named named_cases[] = {
      {"the return value named", 0x11, DISPATCH_METHOD, {3, 0, 1, 2}, 0, DISP_E_PARAMNOTFOUND},
      {"a parameter named twice", 0x10, DISPATCH_METHOD, {0, 0}, 0, E_INVALIDARG},
      {"named and given by position", 0x10, DISPATCH_METHOD, {0}, 1, E_INVALIDARG},
      {"a put by reference", 0x20, DISPATCH_PROPERTYPUTREF, {DISPID_PROPERTYPUT}, 0, DISP_E_MEMBERNOTFOUND},
      {"all named", 0x10, DISPATCH_METHOD, {1, 0}, 0, S_OK},
  };
  for (const Named& c : named_cases) {
    std::vector<VARIANT> args;
    // Each argument is a separate text because each is cleared after the call. Where the call
    // succeeds, Add converts both and returns 4 + 4 = 8.
    for (size_t i = 0; i < c.names.size() + c.positional; ++i) args.push_back(text(u"4"));
    std::vector<DISPID> names = c.names;
    DISPPARAMS dp{args.data(), names.data(), static_cast<UINT>(args.size()), static_cast<UINT>(names.size())};
    // A refused call may leave r unwritten, so it starts empty and can be cleared at the end of
    // every round.
    VariantInit(&r);
    EXPECT_EQ(s.Invoke(c.id, GUID_NULL, 0, c.flags, &dp, &r, nullptr, nullptr), c.expected) << c.what;
    if (c.expected == S_OK) {
      EXPECT_EQ(r.lVal, 8) << c.what;
    }
    VariantClear(&r);
    for (VARIANT& v : args) VariantClear(&v);
  }
  // The refused put by reference did not reach put_Level.
  EXPECT_EQ(s.level, 1);

  VARIANT bad = text(u"not a number");
  VARIANT one = i4(1);
  // In call order this is Add(1, "not a number"): the bad text is parameter B, yet it sits at
  // index 0 of rgvarg, which is the position reported.
  VARIANT rev[2] = {bad, one};
  DISPPARAMS dp{rev, nullptr, 2, 0};
  // Starts at a value no call here would report, so that the 0 expected below must have been
  // written by Invoke.
  UINT arg_err = 99;
  EXPECT_EQ(s.Invoke(0x10, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, &arg_err), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_err, 0u);
  VariantClear(&bad);
}

TEST(Dispatch, PropertyGetAndPut) {
  Sample s;
  VARIANT r;
  ASSERT_EQ(com::invoke_by_name(&s, "Level", DISPATCH_PROPERTYPUT, {text(u"7")}, nullptr), S_OK);
  EXPECT_EQ(s.level, 7);
  // Both flags together still find the getter, since Level has no method of that name.
  ASSERT_EQ(com::invoke_by_name(&s, "level", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(r.lVal, 7);
}

TEST(Dispatch, ByReferenceArgumentReceivesTheNewValue) {
  Sample s;
  VARIANT target = i4(21);
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &target;
  VARIANT r;
  ASSERT_EQ(com::invoke_by_name(&s, "Swap", DISPATCH_METHOD, {ref}, &r), S_OK);
  // Swap doubled 21 inside the VARIANT behind the reference, so the change shows in target and not
  // just in a converted copy.
  EXPECT_EQ(target.lVal, 42);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
}

// The caller's array reaches the method itself, however it is passed, and stays the
// caller's: filled in place, neither replaced nor freed, whether the call succeeds or fails.
TEST(Dispatch, ArraysAreFilledInPlace) {
  enum class Pass { by_value, array_by_reference, variant_by_reference };
  const struct {
    const char* what;
    Pass pass;
    int32_t fail;
    HRESULT hr;
  } cases[] = {
      {"array by value", Pass::by_value, 0, S_OK},
      {"array by reference", Pass::array_by_reference, 0, S_OK},
      {"VARIANT by reference", Pass::variant_by_reference, 0, S_OK},
      {"array by value, failing", Pass::by_value, 1, E_FAIL},
      {"array by reference, failing", Pass::array_by_reference, 1, E_FAIL},
      {"VARIANT by reference, failing", Pass::variant_by_reference, 1, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sample s;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    ASSERT_NE(array, nullptr);
    VARIANT holder;  // the caller's VARIANT holding its array
    VariantInit(&holder);
    holder.vt = VT_ARRAY | VT_VARIANT;
    holder.parray = array;
    VARIANT arg;
    VariantInit(&arg);
    switch (c.pass) {
      // Assigning the struct copies the pointer, not the array, so even this form hands over the
      // caller's own array.
      case Pass::by_value: arg = holder; break;
      case Pass::array_by_reference:
        arg.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
        arg.pparray = &holder.parray;
        break;
      case Pass::variant_by_reference:
        arg.vt = VT_BYREF | VT_VARIANT;
        arg.pvarVal = &holder;
        break;
    }
    // Reverse order again: Fail comes first and Data last.
    VARIANT rev[2] = {i4(c.fail), arg};
    DISPPARAMS dp{rev, nullptr, 2, 0};
    VARIANT r;
    EXPECT_EQ(s.Invoke(0x13, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), c.hr);
    EXPECT_EQ(s.seen, array) << "the method works on the caller's array";
    EXPECT_EQ(holder.parray, array) << "the caller's array is not replaced";
    EXPECT_EQ(holder.vt, VT_ARRAY | VT_VARIANT);
    // Even after a failing call no lock may remain, or the destroy below would be refused.
    EXPECT_EQ(array->cLocks, 0u);
    for (LONG i = 0; i < 3; ++i) {
      VARIANT v;
      // The elements are checked in the failing cases too, because Fill writes them before it
      // fails. They are plain numbers, so v needs no clearing.
      ASSERT_EQ(SafeArrayGetElement(array, &i, &v), S_OK);
      EXPECT_EQ(v.vt, VT_I4);
      EXPECT_EQ(v.lVal, 10 * (i + 1));
    }
    // The array is destroyed once, directly. holder and possibly arg share its pointer and must
    // not be cleared as well.
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  }
}

// An omitted argument (VT_ERROR holding DISP_E_PARAMNOTFOUND) is no number: a required in
// parameter refuses it, naming its position; an out parameter then simply has no target. Any
// other error code is no number either.
TEST(Dispatch, OmittedArguments) {
  Sample s;
  VARIANT omitted;
  VariantInit(&omitted);
  omitted.vt = VT_ERROR;
  omitted.scode = DISP_E_PARAMNOTFOUND;
  VARIANT r;
  {
    VARIANT rev[2] = {i4(5), omitted};  // Add(omitted, 5)
    DISPPARAMS dp{rev, nullptr, 2, 0};
    UINT arg_err = 99;
    EXPECT_EQ(s.Invoke(0x10, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, &arg_err), DISP_E_PARAMNOTFOUND);
    // A is the first parameter, so with two arguments it sits at index 1 of rgvarg.
    EXPECT_EQ(arg_err, 1u);
  }
  {
    VARIANT rev[2] = {omitted, i4(5)};  // Add(5, omitted)
    DISPPARAMS dp{rev, nullptr, 2, 0};
    UINT arg_err = 99;
    EXPECT_EQ(s.Invoke(0x10, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, &arg_err), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(arg_err, 0u);
  }
  {
    VARIANT rev[1] = {omitted};  // Swap(omitted): the in/out VARIANT has nothing to write to
    DISPPARAMS dp{rev, nullptr, 1, 0};
    ASSERT_EQ(s.Invoke(0x12, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);
    // Swap turned the VARIANT it was given into a VT_I4, but the caller's argument still holds the
    // error, so the method worked on a stand-alone one.
    EXPECT_EQ(rev[0].vt, VT_ERROR);
  }
  {
    VARIANT other;  // another error value is an error code, no number either
    VariantInit(&other);
    other.vt = VT_ERROR;
    // Only the code for an omitted argument counts as omission. This one gives a type mismatch
    // instead of a missing parameter.
    other.scode = 7;
    VARIANT rev[2] = {other, i4(5)};
    DISPPARAMS dp{rev, nullptr, 2, 0};
    UINT arg_err = 99;
    EXPECT_EQ(s.Invoke(0x10, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, &arg_err), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(arg_err, 0u);
  }
}

TEST(Dispatch, TableServesAsTypeInformation) {
  const auto& t = sample_table();
  ASSERT_EQ(t.members().size(), 7u);
  EXPECT_EQ(t.members()[0].help_string(), "method Add");
  EXPECT_EQ(t.members()[3].help_string(), "property Level");
  // A copy is changed, because the table itself is static and shared by the other tests.
  com::Member renamed = t.members()[3];
  renamed.help = "property Height";
  EXPECT_EQ(renamed.help_string(), "property Height") << "a member may carry its own help string";
  const auto& p = t.members()[1].params;
  ASSERT_EQ(p.size(), 4u);
  // The table declares only names, so this type was derived from the float in the signature of
  // Describe.
  EXPECT_EQ(p[1].vt, VT_R4);
  EXPECT_EQ(p[2].vt, VT_BOOL);
  EXPECT_TRUE(p[3].retval);
  // The VARIANT pointer of Swap is an output but not the last parameter, so it is not the return
  // value.
  EXPECT_FALSE(t.members()[2].params[0].retval);
  EXPECT_TRUE(t.members()[2].params[0].out);
}

}  // namespace

namespace {

// The type information IDispatch hands out lists the table's members: a client can find,
// describe and call every member from it alone.
TEST(Dispatch, TypeInformationDescribesTheMembers) {
  Sample s;
  UINT count = 0;
  ASSERT_EQ(s.GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  // Starts as a non-null dummy, so the check below proves that a failed call sets the pointer to
  // null.
  ITypeInfo* none = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(s.GetTypeInfo(1, 0, &none), DISP_E_BADINDEX);
  EXPECT_EQ(none, nullptr);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(s.GetTypeInfo(0, 0, &info), S_OK);
  ASSERT_NE(info, nullptr);

  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_ISample);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  // The getter and the putter of Level count as two functions.
  EXPECT_EQ(attr->cFuncs, 7);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  info->ReleaseTypeAttr(attr);

  const struct {
    UINT index;
    MEMBERID id;
    INVOKEKIND kind;
    // Counts what a caller passes. The return value is left out and appears as the result type
    // instead, so Add has 2 parameters and a VT_I4 result, and the putter has VT_VOID.
    SHORT params;
    VARTYPE result;
    std::vector<VARTYPE> types;   // VT_PTR for in/out parameters
    std::vector<VARTYPE> pointee;  // what those point at
    std::vector<std::u16string> names;
  } funcs[] = {
      {0, 0x10, INVOKE_FUNC, 2, VT_I4, {VT_I4, VT_I4}, {VT_EMPTY, VT_EMPTY}, {u"Add", u"A", u"B"}},
      {1, 0x11, INVOKE_FUNC, 3, VT_BSTR, {VT_BSTR, VT_R4, VT_BOOL}, {VT_EMPTY, VT_EMPTY, VT_EMPTY},
       {u"Describe", u"Name", u"Scale", u"Flag"}},
      {2, 0x12, INVOKE_FUNC, 1, VT_BOOL, {VT_PTR}, {VT_VARIANT}, {u"Swap", u"Param1"}},
      {3, 0x20, INVOKE_PROPERTYGET, 0, VT_I4, {}, {}, {u"Level"}},
      {4, 0x20, INVOKE_PROPERTYPUT, 1, VT_VOID, {VT_I4}, {VT_EMPTY}, {u"Level"}},
  };
  for (const auto& f : funcs) {
    SCOPED_TRACE(f.index);
    FUNCDESC* d = nullptr;
    ASSERT_EQ(info->GetFuncDesc(f.index, &d), S_OK);
    EXPECT_EQ(d->memid, f.id);
    EXPECT_EQ(d->invkind, f.kind);
    EXPECT_EQ(d->funckind, FUNC_DISPATCH);
    // A wrong count ends the test here, since the loop below uses it to index the expected types.
    ASSERT_EQ(d->cParams, f.params);
    EXPECT_EQ(d->elemdescFunc.tdesc.vt, f.result);
    for (SHORT i = 0; i < d->cParams; ++i) {
      const ELEMDESC& e = d->lprgelemdescParam[i];
      EXPECT_EQ(e.tdesc.vt, f.types[static_cast<size_t>(i)]);
      if (e.tdesc.vt == VT_PTR) {
        EXPECT_EQ(e.tdesc.lptdesc->vt, f.pointee[static_cast<size_t>(i)]);
        EXPECT_EQ(e.paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOUT);
      } else {
        EXPECT_EQ(e.paramdesc.wParamFlags, PARAMFLAG_FIN);
      }
    }
    info->ReleaseFuncDesc(d);
    // Names are looked up by member id, which the putter shares with the getter, so the getter's
    // row already covers them.
    if (f.kind == INVOKE_PROPERTYPUT) continue;
    BSTR names[8] = {};
    UINT got = 0;
    ASSERT_EQ(info->GetNames(f.id, names, 8, &got), S_OK);
    ASSERT_EQ(got, f.names.size());
    // Only the first got entries were filled, and each is a string the caller has to free.
    for (UINT i = 0; i < got; ++i) {
      EXPECT_EQ(std::u16string(names[i]), f.names[i]);
      SysFreeString(names[i]);
    }
  }
  FUNCDESC* d = nullptr;
  // The valid indexes run from 0 to 6, so 7 is the first one past the end.
  EXPECT_EQ(info->GetFuncDesc(7, &d), TYPE_E_ELEMENTNOTFOUND);

  // Bound and called through the type information.
  std::u16string name = u"add";
  LPOLESTR names[1] = {name.data()};
  MEMBERID id = 0;
  ASSERT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
  EXPECT_EQ(id, 0x10);
  VARIANT rev[2] = {i4(30), i4(12)};
  DISPPARAMS dp{rev, nullptr, 2, 0};
  VARIANT r;
  // The instance is passed as an untyped pointer, so the cast decides which interface pointer the
  // call receives. Reversed, the arguments read Add(12, 30).
  ASSERT_EQ(info->Invoke(static_cast<ISample*>(&s), id, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.lVal, 42);
  BSTR member = nullptr, doc = nullptr;
  ASSERT_EQ(info->GetDocumentation(0x20, &member, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(member), u"Level");
  EXPECT_EQ(std::u16string(doc), u"property Level");
  SysFreeString(member);
  SysFreeString(doc);
  // Gives back the reference that GetTypeInfo handed out, after the last use of info.
  info->Release();
}

// An out parameter frees what the caller's variable held before the member's value goes in,
// whatever form the variable comes in; a value passed by value, omitted, or an array variable
// receives nothing (the member's value is freed, the caller's array left whole), and the
// member can tell which. The sanitized run finds a text left unfreed.
TEST(Dispatch, OutputsReplaceWhatTheVariableHeld) {
  enum class Form { variant_ref, text_ref, number_ref, number_value, array_value, array_ref, omitted };
  const struct {
    const char* what;
    Form form;
    bool reached;
  } cases[] = {
      {"a VARIANT by reference holding a text", Form::variant_ref, true},
      {"a text by reference", Form::text_ref, true},
      {"a number by reference", Form::number_ref, true},
      {"a number by value", Form::number_value, false},
      {"an array by value", Form::array_value, false},
      {"an array by reference", Form::array_ref, false},
      {"omitted", Form::omitted, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sample s;
    // All four kinds of variable are created in every round, whichever one the case uses, so the
    // clean-up at the end is the same for each form.
    VARIANT held;
    VariantInit(&held);
    held.vt = VT_BSTR;
    held.bstrVal = SysAllocString(u"held before");
    BSTR text = SysAllocString(u"held before");
    int32_t number = 7;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    VARIANT arg;
    VariantInit(&arg);
    switch (c.form) {
      case Form::variant_ref:
        arg.vt = VT_BYREF | VT_VARIANT;
        arg.pvarVal = &held;
        break;
      case Form::text_ref:
        arg.vt = VT_BYREF | VT_BSTR;
        arg.pbstrVal = &text;
        break;
      case Form::number_ref:
        arg.vt = VT_BYREF | VT_I4;
        arg.plVal = &number;
        break;
      case Form::number_value: arg = i4(7); break;
      case Form::array_value:
        arg.vt = VT_ARRAY | VT_VARIANT;
        arg.parray = array;
        break;
      case Form::array_ref:
        arg.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
        arg.pparray = &array;
        break;
      case Form::omitted:
        arg.vt = VT_ERROR;
        arg.scode = DISP_E_PARAMNOTFOUND;
        break;
    }
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    VARIANT r;
    ASSERT_EQ(s.Invoke(0x14, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
    // The flag reports whether the form of the argument can carry an output, not whether a value
    // was stored: for the number by reference it is true although the text cannot be converted.
    EXPECT_EQ(r.boolVal, c.reached ? VARIANT_TRUE : VARIANT_FALSE);
    if (c.form == Form::variant_ref) {
      ASSERT_EQ(held.vt, VT_BSTR);
      EXPECT_EQ(std::u16string(held.bstrVal), u"given");
    }
    if (c.form == Form::text_ref) {
      EXPECT_EQ(std::u16string(text), u"given");
    }
    if (c.form == Form::number_ref) {
      EXPECT_EQ(number, 7) << "a text that is no number is not written";
    }
    ASSERT_NE(array, nullptr);
    // Checked in every round, so the two array forms prove that the array was neither locked,
    // resized nor freed by the output.
    EXPECT_EQ(array->cLocks, 0u);
    EXPECT_EQ(array->rgsabound[0].cElements, 2u);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    // Frees either the new text or the old one, depending on whether this case replaced it.
    VariantClear(&held);
    SysFreeString(text);
  }
  // Stands for a C++ caller that uses the method without Invoke: its plain, empty VARIANT is
  // itself the target.
  VARIANT direct;
  VariantInit(&direct);
  EXPECT_TRUE(com::output_reaches_caller(&direct)) << "a direct call reaches its caller";
}

}  // namespace
