// The directory-service provider through late-bound automation, as an administration
// client drives it, over a fresh machine's web server store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/dispatch.h"
#include "com/enum_variant.h"
#include "com/runtime.h"
#include "com/variant_values.h"
#include "iis/adsi.h"
#include "machine/iis_store.h"
#include "machine/testing.h"

namespace {

using com::ComPtr;

VARIANT Str(const std::string& text) { return com::TextVariant(text); }
VARIANT Int(int32_t n) { return com::IntVariant(n); }
VARIANT Bool(bool b) { return com::BoolVariant(b); }

// Each test starts with COM running, a web server installed and ns_ holding the provider's root
// object. Object and Text both go through Call, which reaches members by name, so the tests rest
// on the automation names and not on the provider's C++ types.
class Adsi : public machine::test::MachineTest {
 protected:
  void SetUp() override {
    // COM has to be up before create_instance, and the web server has to be installed before a
    // test opens a path on it.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_TRUE(iis::InstallWebServer(6, 0));
    ASSERT_EQ(com::create_instance("IISNamespace", IID_IDispatch, ns_.put_void()), S_OK);
  }
  void TearDown() override {
    // As a member, ns_ would otherwise be released by the fixture's destructor, which runs after
    // CoUninitialize.
    ns_.reset();
    CoUninitialize();
  }

  // Arguments are handed over with the vector, and the tests do not clear them afterwards. A
  // result stored in `out` belongs to the caller, who clears it; without `out` it is cleared here.
  // `flags` selects a method call, a property read or a property write.
  HRESULT Call(IDispatch* target, const char* name, std::vector<VARIANT> args, VARIANT* out = nullptr,
               WORD flags = DISPATCH_METHOD) {
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = com::invoke_by_name(target, name, flags, std::move(args), &result);
    if (out)
      *out = result;
    else
      VariantClear(&result);
    return hr;
  }

  // Serves GetObject and Create alike, since both take a class and a path. A failure gives an
  // empty pointer and leaves its code in hr_out, so a test can check both.
  ComPtr<IDispatch> Object(IDispatch* from, const char* method, const std::string& cls, const std::string& path,
                           HRESULT* hr_out = nullptr) {
    VARIANT v;
    const HRESULT hr = Call(from, method, {Str(cls), Str(path)}, &v);
    if (hr_out) *hr_out = hr;
    if (FAILED(hr)) return {};
    EXPECT_EQ(v.vt, VT_DISPATCH);
    return ComPtr<IDispatch>(v.pdispVal);
  }

  // Reads through Get and converts whatever type comes back into text. A failed read gives
  // "(failed)", which cannot be mistaken for an empty property.
  std::string Text(IDispatch* target, const std::string& property, HRESULT* hr_out = nullptr) {
    VARIANT v;
    const HRESULT hr = Call(target, "Get", {Str(property)}, &v);
    if (hr_out) *hr_out = hr;
    if (FAILED(hr)) return "(failed)";
    VARIANT t;
    VariantInit(&t);
    // VARIANT_ALPHABOOL turns a true flag into "True"; without it the conversion gives "-1", the
    // same text as a MaxConnections of -1.
    VariantChangeType(&t, &v, VARIANT_ALPHABOOL, VT_BSTR);
    std::string s = com::narrow(t.bstrVal ? std::u16string_view(t.bstrVal, SysStringLen(t.bstrVal)) : u"");
    VariantClear(&t);
    VariantClear(&v);
    return s;
  }

  ComPtr<IDispatch> Service(const std::string& host = "localhost") {
    return Object(ns_.get(), "GetObject", "IIsWebService", host + "/w3svc");
  }

  ComPtr<IDispatch> ns_;
};

TEST_F(Adsi, SitesAreMadeReadAndEnumerated) {
  auto service = Service();
  ASSERT_TRUE(service);
  auto site = Object(service.get(), "Create", "IIsWebServer", "7");
  ASSERT_TRUE(site);
  // Not there before its SetInfo.
  EXPECT_FALSE(machine::FindIisObject("localhost", "7"));
  // Values are set both as automation properties and through Put; the two ways have to end in the
  // same store.
  EXPECT_EQ(Call(site.get(), "ServerComment", {Str("Shop")}, nullptr, DISPATCH_PROPERTYPUT), S_OK);
  EXPECT_EQ(Call(site.get(), "Put", {Str("MaxConnections"), Int(-1)}), S_OK);
  EXPECT_EQ(Call(site.get(), "AllowKeepAlive", {Bool(true)}, nullptr, DISPATCH_PROPERTYPUT), S_OK);
  EXPECT_EQ(Call(site.get(), "SetInfo", {}), S_OK);

  // A second object is opened so that the values are read from the store and not from what `site`
  // still holds. The lower-case class name shows that case does not matter.
  auto again = Object(service.get(), "GetObject", "iiswebserver", "7");
  ASSERT_TRUE(again);
  EXPECT_EQ(Text(again.get(), "ServerComment"), "Shop");
  EXPECT_EQ(Text(again.get(), "MaxConnections"), "-1");
  EXPECT_EQ(Text(again.get(), "AllowKeepAlive"), "True");
  // Inherited from the web service; a new site is stopped.
  EXPECT_EQ(Text(again.get(), "AnonymousUserName"), "IUSR_TARVEX-PC");
  EXPECT_EQ(Text(again.get(), "Status"), "4");
  HRESULT hr = S_OK;
  Text(again.get(), "NoSuchProperty", &hr);
  EXPECT_TRUE(FAILED(hr));

  // Children in the order they were made: the pools, the default site, the new site.
  VARIANT e;
  ASSERT_EQ(Call(service.get(), "_NewEnum", {}, &e, DISPATCH_PROPERTYGET), S_OK);
  ASSERT_EQ(e.vt, VT_UNKNOWN);
  ComPtr<IEnumVARIANT> children;
  // The enumerator arrives as a plain IUnknown. QueryInterface takes a reference of its own, so
  // `e` can be cleared straight after.
  ASSERT_EQ(e.punkVal->QueryInterface(IID_IEnumVARIANT, children.put_void()), S_OK);
  VariantClear(&e);
  std::vector<std::string> names;
  VARIANT item;
  // Next returns S_OK only while it delivers an item, so its end-of-list code stops the loop. The
  // item and its name are owned here and cleared on every turn.
  while (children->Next(1, &item, nullptr) == S_OK) {
    VARIANT name;
    Call(item.pdispVal, "Name", {}, &name, DISPATCH_PROPERTYGET);
    names.push_back(com::narrow(name.bstrVal));
    VariantClear(&name);
    VariantClear(&item);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"AppPools", "1", "7"}));

  // Delete changes the store at once, without a SetInfo; repeating it fails because site 7 is
  // gone.
  EXPECT_EQ(Call(service.get(), "Delete", {Str("IIsWebServer"), Str("7")}), S_OK);
  EXPECT_FALSE(machine::FindIisObject("localhost", "7"));
  EXPECT_TRUE(FAILED(Call(service.get(), "Delete", {Str("IIsWebServer"), Str("7")})));
}

TEST_F(Adsi, PathsHostsAndClassesAreChecked) {
  HRESULT hr = S_OK;
  // Host and service are checked separately: first an unknown host with a good service, then a
  // good host with another service.
  EXPECT_FALSE(Object(ns_.get(), "GetObject", "IIsWebService", "elsewhere/w3svc", &hr));
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(Object(ns_.get(), "GetObject", "IIsWebService", "localhost/msftpsvc", &hr));
  EXPECT_TRUE(FAILED(hr));
  // The local machine answers to its computer name; another host once it has a web server.
  EXPECT_TRUE(Service("tarvex-pc"));
  ASSERT_TRUE(iis::AddWebServerHost("WEB2"));
  auto other = Service("web2");
  ASSERT_TRUE(other);
  auto site = Object(other.get(), "GetObject", "IIsWebServer", "1");
  ASSERT_TRUE(site);
  // The inherited account name follows the host: IUSR_WEB2 here, IUSR_TARVEX-PC on the local
  // machine.
  EXPECT_EQ(Text(site.get(), "AnonymousUserName"), "IUSR_WEB2");

  auto service = Service();
  EXPECT_FALSE(Object(service.get(), "GetObject", "IIsWebVirtualDir", "1", &hr));  // a site, not a folder
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(Object(service.get(), "Create", "IIsWebServer", "1", &hr));  // there already
  EXPECT_TRUE(FAILED(hr));
  // A folder below a missing parent cannot be written.
  auto lost = Object(service.get(), "Create", "IIsWebVirtualDir", "9/Root");
  ASSERT_TRUE(lost);
  // Create succeeded because it writes nothing; the missing site 9 is noticed only when SetInfo
  // tries to store the folder.
  EXPECT_TRUE(FAILED(Call(lost.get(), "SetInfo", {})));
}

// The states read here are 2 for running, 6 for paused and 4 for stopped. The site goes 2, 6, back
// to running, 4 and then 2 again, and ServerState and Status use the same numbers.
TEST_F(Adsi, SiteStatesFollowTheControls) {
  auto site = Object(Service().get(), "GetObject", "IIsWebServer", "1");
  ASSERT_TRUE(site);
  EXPECT_EQ(Text(site.get(), "ServerState"), "2");
  EXPECT_EQ(Call(site.get(), "Pause", {}), S_OK);
  EXPECT_EQ(Text(site.get(), "Status"), "6");
  EXPECT_EQ(Call(site.get(), "Continue", {}), S_OK);
  EXPECT_EQ(Call(site.get(), "Stop", {}), S_OK);
  EXPECT_EQ(Text(site.get(), "Status"), "4");
  // A stopped site neither pauses nor continues.
  EXPECT_TRUE(FAILED(Call(site.get(), "Pause", {})));
  EXPECT_TRUE(FAILED(Call(site.get(), "Continue", {})));
  EXPECT_EQ(Call(site.get(), "Start", {}), S_OK);
  EXPECT_EQ(Text(site.get(), "Status"), "2");
}

TEST_F(Adsi, MimeMapsGrowAndApplicationsAreMade) {
  auto root = Object(Service().get(), "GetObject", "IIsWebVirtualDir", "1/Root");
  ASSERT_TRUE(root);
  VARIANT map;
  ASSERT_EQ(Call(root.get(), "Get", {Str("MimeMap")}, &map), S_OK);  // inherited from the service
  ASSERT_EQ(map.vt, VT_ARRAY | VT_VARIANT);
  LONG upper = 0;
  SafeArrayGetUBound(map.parray, 1, &upper);
  // The upper bound is inclusive, so 2 means three inherited entries, at 0 to 2.
  EXPECT_EQ(upper, 2);

  ComPtr<IDispatch> entry;
  ASSERT_EQ(com::create_instance("MimeMap", IID_IDispatch, entry.put_void()), S_OK);
  Call(entry.get(), "Extension", {Str(".tvx")}, nullptr, DISPATCH_PROPERTYPUT);
  Call(entry.get(), "MimeType", {Str("application/x-tvx")}, nullptr, DISPATCH_PROPERTYPUT);
  SAFEARRAY* grown = nullptr;
  // The copy keeps the entries alive once `map` is cleared on the next line.
  ASSERT_EQ(SafeArrayCopy(map.parray, &grown), S_OK);
  VariantClear(&map);
  // Four elements counted from index 0: the three inherited entries and the new one at index 3.
  SAFEARRAYBOUND bound{4, 0};
  SAFEARRAY* bigger = SafeArrayCreate(VT_VARIANT, 1, &bound);
  for (LONG i = 0; i < 3; ++i) {
    VARIANT v;
    VariantInit(&v);
    // SafeArrayGetElement and SafeArrayPutElement both copy, so `v` still owns its value after the
    // put and has to be cleared each time.
    SafeArrayGetElement(grown, &i, &v);
    SafeArrayPutElement(bigger, &i, &v);
    VariantClear(&v);
  }
  SafeArrayDestroy(grown);
  VARIANT last;
  VariantInit(&last);
  last.vt = VT_DISPATCH;
  // `last` borrows the pointer without adding a reference, which is why it is not cleared. Putting
  // it into the array adds the array's own reference.
  last.pdispVal = entry.get();
  LONG index = 3;
  SafeArrayPutElement(bigger, &index, &last);
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_ARRAY | VT_VARIANT;
  arg.parray = bigger;
  EXPECT_EQ(Call(root.get(), "Put", {Str("MimeMap"), arg}), S_OK);  // consumed
  EXPECT_EQ(Call(root.get(), "AppCreate2", {Int(2)}), S_OK);
  EXPECT_EQ(Call(root.get(), "SetInfo", {}), S_OK);

  // The folder now has a MimeMap of its own, holding the inherited entries as well as the added
  // one. The entry object is stored as one text, extension and type joined by a comma.
  const auto props = machine::IisOwnProperties("localhost", "1/Root");
  ASSERT_TRUE(props.count("MimeMap"));
  EXPECT_EQ(props.at("MimeMap").Entries().back(), ".tvx,application/x-tvx");
  EXPECT_EQ(props.at("MimeMap").Entries().size(), 4u);
  EXPECT_EQ(props.at("AppIsolated"), machine::IisValue::Number(2));
  EXPECT_EQ(props.at("AppRoot"), machine::IisValue::Text("/LM/W3SVC/1/Root"));
  // AppCreate2 accepted 2 above but refuses 3.
  EXPECT_TRUE(FAILED(Call(root.get(), "AppCreate2", {Int(3)})));
}

TEST_F(Adsi, InjectedFaultsFailTheirCalls) {
  auto service = Service();
  auto site = Object(service.get(), "GetObject", "IIsWebServer", "1");
  // One fault is set for reading a single property and one for SetInfo, so each failure below has
  // its own cause.
  machine::InjectIisFault("get:ServerComment");
  machine::InjectIisFault("setinfo");
  HRESULT hr = S_OK;
  Text(site.get(), "ServerComment", &hr);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_TRUE(FAILED(Call(site.get(), "SetInfo", {})));
  machine::ClearIisFaults();
  // The old comment is still there, so the failed calls changed nothing.
  EXPECT_EQ(Text(site.get(), "ServerComment"), "Default Web Site");
  // The extension is allowed without a SetInfo, and it is found again under a name in lower case.
  EXPECT_EQ(Call(service.get(), "EnableWebServiceExtension", {Str("ASP")}), S_OK);
  EXPECT_EQ(machine::IisExtensionAllowed("localhost", "WebSvcExtension", "asp"), true);
}

}  // namespace
