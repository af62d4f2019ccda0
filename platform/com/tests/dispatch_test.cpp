#include "com/dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "com/server.h"

namespace {

const IID IID_ISample = com::guid("{0B7B4C1E-2F55-4C0A-9E11-6D2E8A1C3F01}");

struct ISample : IDispatch {
  virtual HRESULT Add(int32_t a, int32_t b, int32_t* sum) = 0;
  virtual HRESULT Describe(BSTR name, float scale, VARIANT_BOOL flag, BSTR* text) = 0;
  virtual HRESULT Swap(VARIANT* in_out, VARIANT_BOOL* ok) = 0;
  virtual HRESULT get_Level(int32_t* v) = 0;
  virtual HRESULT put_Level(int32_t v) = 0;
};

const com::DispatchTable& sample_table() {
  static const com::DispatchTable table(
      IID_ISample, {
                       com::method<&ISample::Add>(0x10, "Add", {"A", "B", "Val"}),
                       com::method<&ISample::Describe>(0x11, "Describe", {"Name", "Scale", "Flag", "Val"}),
                       com::method<&ISample::Swap>(0x12, "Swap", {"Param1", "Val"}),
                       com::propget<&ISample::get_Level>(0x20, "Level"),
                       com::propput<&ISample::put_Level>(0x20, "Level"),
                   });
  return table;
}

class Sample final : public com::DispatchImpl<ISample, &sample_table> {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISample) {
      *out = static_cast<ISample*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT Add(int32_t a, int32_t b, int32_t* sum) override {
    *sum = a + b;
    return S_OK;
  }
  HRESULT Describe(BSTR name, float scale, VARIANT_BOOL flag, BSTR* text) override {
    std::u16string s = name ? std::u16string(name) : u"";
    s += u":" + com::widen(std::to_string(static_cast<int>(scale * 10))) + (flag ? u":T" : u":F");
    *text = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return S_OK;
  }
  HRESULT Swap(VARIANT* in_out, VARIANT_BOOL* ok) override {
    const int32_t old = in_out->vt == VT_I4 ? in_out->lVal : -1;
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
  int32_t level = 1;
};

VARIANT i4(int32_t v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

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
  EXPECT_EQ(s.GetIDsOfNames(GUID_NULL, names, 2, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 0x11);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(s.GetIDsOfNames(GUID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
  LPOLESTR bad[1] = {n2.data()};
  EXPECT_EQ(s.GetIDsOfNames(GUID_NULL, bad, 1, 0, ids), DISP_E_UNKNOWNNAME);
}

TEST(Dispatch, InvokeConvertsArgumentsAndReturnsTheRetval) {
  Sample s;
  VARIANT r;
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
    std::vector<VARIANT> rev(c.args.rbegin(), c.args.rend());
    DISPPARAMS dp{rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
    EXPECT_EQ(s.Invoke(c.id, GUID_NULL, 0, c.flags, &dp, &r, nullptr, nullptr), c.expected) << c.what;
  }
  VARIANT bad = text(u"not a number");
  VARIANT one = i4(1);
  VARIANT rev[2] = {bad, one};
  DISPPARAMS dp{rev, nullptr, 2, 0};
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
  EXPECT_EQ(target.lVal, 42);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
}

TEST(Dispatch, TableServesAsTypeInformation) {
  const auto& t = sample_table();
  ASSERT_EQ(t.members().size(), 5u);
  EXPECT_EQ(t.members()[0].help_string(), "method Add");
  EXPECT_EQ(t.members()[3].help_string(), "property Level");
  com::Member renamed = t.members()[3];
  renamed.help = "property Height";
  EXPECT_EQ(renamed.help_string(), "property Height") << "a member may carry its own help string";
  const auto& p = t.members()[1].params;
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[1].vt, VT_R4);
  EXPECT_EQ(p[2].vt, VT_BOOL);
  EXPECT_TRUE(p[3].retval);
  EXPECT_FALSE(t.members()[2].params[0].retval);
  EXPECT_TRUE(t.members()[2].params[0].out);
}

}  // namespace
