/*
 * Drives the Rastora server through the COM runtime: registry entries, object creation, dispatch
 * by name, interface queries and the library's exported entry points. The fixture brackets a test
 * with CoInitialize and CoUninitialize and then demands that no server is still loaded and that
 * the count of memory handles is back at its start. Tests that create objects register the library
 * first, because creation finds the class through the registry. The factory test goes straight to
 * the exports and needs no registration.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "com/runtime.h"
#include "components/control_frame.h"
#include "machine/testing.h"
#include "rastora/rastora.h"
#include "rastora_test_support.h"
#include "win32/globalmem.h"
#include "win32/library.h"
#include "win32/registry.h"

namespace {

// The braces are part of the text, since the same string is joined into registry paths and parsed
// into a GUID.
const std::string kClsid = "{A1F9A19F-7FAE-4BB5-9A40-24A7047C7383}";

using namespace rastora_test;
using component_test::class_value;

// Names of the direct subkeys, in enumeration order. A key that cannot be opened gives an empty
// list, just like a key without subkeys.
std::vector<std::string> subkeys(const std::string& key_path) {
  std::vector<std::string> out;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    char name[256];
    // Reset for each name, because the call replaces the buffer size with the length it wrote.
    // Left at 7 after "Control", it would be too small for "InprocServer32" and the loop would end
    // early.
    DWORD len = sizeof name;
    if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name, len);
  }
  RegCloseKey(key);
  return out;
}

// Copies a BSTR and frees it, so the caller must not use the pointer afterwards. The length comes
// from SysStringLen, which keeps embedded zeros; null gives an empty string.
std::u16string take(BSTR s) {
  std::u16string out = s ? std::u16string(s, SysStringLen(s)) : u"";
  SysFreeString(s);
  return out;
}

class RastoraFrame : public machine::test::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Taken after CoInitialize, as the baseline that TearDown compares with.
    handles_ = globalmem::live_handles();
  }
  void TearDown() override {
    // Must come before the two checks, which look at what remains once COM has shut down. Objects
    // held in a test's local ComPtrs are already released by then, because the test body has
    // ended.
    CoUninitialize();
    EXPECT_EQ(com::loaded_servers(), 0u) << "an object outlived the test";
    EXPECT_EQ(globalmem::live_handles(), handles_);
  }
  // Also the expected InprocServer32 value, so registration has to store the path exactly as given
  // here.
  const std::string library_ = RASTORA_LIBRARY;
  size_t handles_ = 0;
};

// Compares the registry with a table after registering, then checks that the table's keys are gone
// after unregistering. A null name in a row means the key's default value; "<no value>" marks a
// key that exists without one.
TEST_F(RastoraFrame, RegistrationWritesExactlyTheTableAndUnregistrationRemovesIt) {
  ASSERT_EQ(com::register_server(library_), S_OK);
  const std::string c = "CLSID\\" + kClsid;
  struct Row {
    std::string key;
    const char* name;
    std::string expected;
  };
  const Row rows[] = {
      {"Qx_Image_Decomp.Rastora.1", nullptr, "Rastora Class"},
      {"Qx_Image_Decomp.Rastora.1\\CLSID", nullptr, kClsid},
      {"Qx_Image_Decomp.Rastora", nullptr, "Rastora Class"},
      {"Qx_Image_Decomp.Rastora\\CLSID", nullptr, kClsid},
      {"Qx_Image_Decomp.Rastora\\CurVer", nullptr, "Qx_Image_Decomp.Rastora.1"},
      {c, nullptr, "Rastora Class"},
      {c + "\\ProgID", nullptr, "Qx_Image_Decomp.Rastora.1"},
      {c + "\\VersionIndependentProgID", nullptr, "Qx_Image_Decomp.Rastora"},
      {c + "\\Programmable", nullptr, "<no value>"},
      {c + "\\InprocServer32", nullptr, library_},
      {c + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {c + "\\Control", nullptr, "<no value>"},
      {c + "\\Insertable", nullptr, "<no value>"},
      {c + "\\ToolboxBitmap32", nullptr, library_ + ", 207"},
      {c + "\\MiscStatus", nullptr, "0"},
      {c + "\\MiscStatus\\1", nullptr, "132497"},
      {c + "\\TypeLib", nullptr, "{7C1DF5ED-9AC6-4381-A61A-0731D7148D7F}"},
      {c + "\\Version", nullptr, "1.1"},
      {"TypeLib\\{7C1DF5ED-9AC6-4381-A61A-0731D7148D7F}\\1.1", nullptr,
       "Quintrel Image Compression/Decompression Component"},
      {"Interface\\{26C849CD-17D0-40BB-B033-633F59B0700B}", nullptr, "IRastora"},
      {"Interface\\{D61C0C32-77A5-4158-A612-711919979EA9}", nullptr, "_IRastoraEvents"},
  };
  for (const Row& r : rows) EXPECT_EQ(class_value(r.key, r.name), r.expected) << r.key;
  // The table only proves that its rows exist. Listing the subkeys also catches extra ones under
  // the class key; sorting makes the comparison independent of enumeration order.
  std::vector<std::string> keys = subkeys(c);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Control", "InprocServer32", "Insertable", "MiscStatus", "ProgID",
                                            "Programmable", "ToolboxBitmap32", "TypeLib", "Version",
                                            "VersionIndependentProgID"}));

  // Registering again replaces the class key whole.
  HKEY stray = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (c + "\\Stray").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &stray,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(stray);
  ASSERT_EQ(com::register_server(library_), S_OK);
  EXPECT_FALSE(class_value(c + "\\Stray"));

  ASSERT_EQ(com::unregister_server(library_), S_OK);
  for (const Row& r : rows) EXPECT_FALSE(class_value(r.key)) << r.key;
  // The CLSID parent is shared by all classes and has to survive the removal of one.
  EXPECT_TRUE(class_value("CLSID"));
}

// Creates three objects by three routes, then calls members both through the vtable and through
// IDispatch.
TEST_F(RastoraFrame, CreatedByProgIdAndClassIdentifierAndCalled) {
  ASSERT_EQ(com::register_server(library_), S_OK);
  com::ComPtr<IRastora> by_progid, by_clsid;
  ASSERT_EQ(com::create_instance("Qx_Image_Decomp.Rastora.1", kIRastora, by_progid.put_void()), S_OK);
  ASSERT_EQ(com::create_instance("Qx_Image_Decomp.Rastora", kIRastora, by_clsid.put_void()), S_OK);
  com::ComPtr<IRastora> third;
  ASSERT_EQ(CoCreateInstance(com::guid(kClsid), nullptr, CLSCTX_INPROC_SERVER, kIRastora, third.put_void()), S_OK);
  // Two creations must give two objects; the LoggingLevel check below relies on that.
  EXPECT_NE(by_progid.get(), by_clsid.get());

  // A core member directly...
  int32_t n = -5;
  // n starts at -5, so a 0 afterwards was written by the call and is not a leftover.
  ASSERT_EQ(by_progid->GetErrorListNumErrors(&n), S_OK);
  EXPECT_EQ(n, 0);
  BSTR text = nullptr;
  ASSERT_EQ(by_progid->GetLastErrorShortDescription(&text), S_OK);
  EXPECT_EQ(take(text), u"No error.");
  // ...and through IDispatch by name.
  VARIANT r;
  ASSERT_EQ(com::invoke_by_name(by_clsid.get(), "GetLastErrorShortDescription", DISPATCH_METHOD, {}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(r.bstrVal), u"No error.");
  // The returned BSTR belongs to the caller. Clearing frees it and leaves r empty for the next
  // call.
  VariantClear(&r);
  VARIANT index;
  VariantInit(&index);
  index.vt = VT_I4;
  index.lVal = 0;
  // The lower-case spelling shows that lookup by name ignores case.
  ASSERT_EQ(com::invoke_by_name(by_clsid.get(), "geterrorlisterrornumber", DISPATCH_METHOD, {index}, &r), S_OK);
  // The list of a fresh object is empty, so index 0 is already past its end: the call succeeds and
  // the number is -1.
  EXPECT_EQ(r.lVal, -1);
  ASSERT_EQ(com::invoke_by_name(by_clsid.get(), "BuildDate", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_BSTR);
  // The day is two characters wide and padded with a space, hence [ 0-9] before its last digit.
  EXPECT_TRUE(std::regex_match(com::narrow(r.bstrVal),
                               std::regex(R"([A-Z][a-z]{2} [ 0-9]\d \d{4}, \d{2}:\d{2}:\d{2})")))
      << com::narrow(r.bstrVal);
  VariantClear(&r);

  // LoggingLevel belongs to each object.
  VARIANT level;
  VariantInit(&level);
  level.vt = VT_I4;
  level.lVal = 3;
  ASSERT_EQ(com::invoke_by_name(by_clsid.get(), "LoggingLevel", DISPATCH_PROPERTYPUT, {level}, nullptr), S_OK);
  int32_t got = 0;
  by_clsid->get_LoggingLevel(&got);
  EXPECT_EQ(got, 3);
  by_progid->get_LoggingLevel(&got);
  // The other object still has the initial level 1, so the 3 was not stored in shared state.
  EXPECT_EQ(got, 1);

  // The library stays while objects live.
  using CanUnload = HRESULT (*)();
  // Takes a reference of its own on the module, so the function pointer stays valid after the last
  // object has gone. FreeLibrary gives it back only after the final call.
  HMODULE module = LoadLibraryA(library_.c_str());
  auto can_unload = reinterpret_cast<CanUnload>(GetProcAddress(module, "DllCanUnloadNow"));
  ASSERT_NE(can_unload, nullptr);
  // S_FALSE is a success code, so the exact value is compared; a SUCCEEDED test could not tell it
  // from S_OK.
  EXPECT_EQ(can_unload(), S_FALSE);
  by_progid.reset();
  by_clsid.reset();
  third.reset();
  EXPECT_EQ(can_unload(), S_OK);
  FreeLibrary(module);
  com::unregister_server(library_);
}

// Walks the interface map of one object, then checks the answers of ISupportErrorInfo and
// IObjectSafety.
TEST_F(RastoraFrame, InterfaceMapAndErrorInfo) {
  ASSERT_EQ(com::register_server(library_), S_OK);
  com::ComPtr<IUnknown> object;
  ASSERT_EQ(com::create_instance(kClsid, IID_IUnknown, object.put_void()), S_OK);
  const std::vector<IID> map = control_interface_map(kIRastora);
  // An ASSERT, because the fixed positions up to 14 are indexed next.
  ASSERT_EQ(map.size(), 22u);
  EXPECT_EQ(map[0], IID_IObjectSafety);
  EXPECT_EQ(map[1], kIRastora);
  EXPECT_EQ(map[14], IID_ISupportErrorInfo);
  for (const IID& iid : map) {
    com::ComPtr<IUnknown> i;
    ASSERT_EQ(object->QueryInterface(iid, i.put_void()), S_OK) << com::guid_to_string(iid);
    // COM's identity rule: asking any interface of an object for IUnknown must give the same
    // pointer each time.
    com::ComPtr<IUnknown> identity;
    ASSERT_EQ(i->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    EXPECT_EQ(identity.get(), object.get());
  }
  void* none = nullptr;
  EXPECT_EQ(object->QueryInterface(com::guid("{00000000-1111-2222-3333-444444444444}"), &none), E_NOINTERFACE);

  com::ComPtr<ISupportErrorInfo> sei;
  ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, sei.put_void()), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(kIRastora), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);

  com::ComPtr<IObjectSafety> safety;
  ASSERT_EQ(object->QueryInterface(IID_IObjectSafety, safety.put_void()), S_OK);
  DWORD supported = 0, enabled = 0;
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 3u);
  // The arguments are the mask of options to change and their new values. Both bits of the
  // supported 3 are switched on, and the next query reads them back; 4 lies outside that mask and
  // is refused.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 3), S_OK);
  safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
  EXPECT_EQ(enabled, 3u);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4), E_FAIL);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IClassFactory, &supported, &enabled), E_NOINTERFACE);
  safety.reset();
  sei.reset();
  object.reset();
  com::unregister_server(library_);
}

// Calls DllGetClassObject directly to tell its two refusals apart.
TEST_F(RastoraFrame, UnknownClassAndInterfaceFromTheFactory) {
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  HMODULE module = LoadLibraryA(library_.c_str());
  ASSERT_NE(module, nullptr);
  auto get = reinterpret_cast<GetClassObject>(GetProcAddress(module, "DllGetClassObject"));
  ASSERT_NE(get, nullptr);
  void* out = nullptr;
  // An interface identifier passed as a class identifier: no such class exists. In the next call
  // the class is known, but its factory does not offer IDispatch.
  EXPECT_EQ(get(kIRastora, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(get(com::guid(kClsid), IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(GetProcAddress(module, "rastora_dispatch_table"), nullptr);  // only the four entry points
  FreeLibrary(module);
}

}  // namespace
