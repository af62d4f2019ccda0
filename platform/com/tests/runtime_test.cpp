/*
 * Exercises the in-process side of the runtime with a small counter server: registration, lookup
 * by ProgID or CLSID, creation, calls by name and unloading. Registration writes keys under
 * HKEY_CLASSES_ROOT, creation reads them to find and load the library, and the helpers read the
 * same keys back. Every test runs between CoInitialize and CoUninitialize, and afterwards no
 * server may still be loaded, so objects have to be released before a test ends.
 */
#include "com/runtime.h"

#include <gtest/gtest.h>

#include "com/dispatch.h"
#include "machine/testing.h"
#include "win32/library.h"
#include "win32/registry.h"

namespace {

const CLSID CLSID_Counter = com::guid("{5D0C2E59-1B7A-4E7B-8C3E-0F2A6B9D4E11}");

bool key_exists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Reads the unnamed value, or the named one if a name is given. A missing key and a missing value
// return different marker texts, so a failed comparison shows which of them it was.
std::string default_value(const std::string& path, const char* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
  // The zero fill ends the text even if the stored data has no terminating null.
  char buf[1024] = {};
  DWORD size = sizeof buf, type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::string(buf) : "<no value>";
}

class ComRuntime : public machine::test::MachineTest {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override {
    CoUninitialize();
    // Runs after every test, so a server left loaded by one of them is reported there and not in a
    // later test.
    EXPECT_EQ(com::loaded_servers(), 0u);
  }
  const std::string server_ = TVX_COM_TEST_SERVER;
};

TEST_F(ComRuntime, RegisterCreateByProgIdAndClsidThenUnregister) {
  ASSERT_EQ(com::register_server(server_), S_OK);
  EXPECT_EQ(default_value("CLSID\\{5D0C2E59-1B7A-4E7B-8C3E-0F2A6B9D4E11}\\InprocServer32"), server_);
  EXPECT_EQ(default_value("CLSID\\{5D0C2E59-1B7A-4E7B-8C3E-0F2A6B9D4E11}\\InprocServer32", "ThreadingModel"),
            "Apartment");

  CLSID found;
  ASSERT_EQ(CLSIDFromProgID(u"Tvx.Counter.1", &found), S_OK);
  EXPECT_EQ(found, CLSID_Counter);
  // This ProgID has no CLSID key of its own. Its CurVer value names Tvx.Counter.1, and the lookup
  // goes on from there; the lower case shows that key names ignore case.
  ASSERT_EQ(CLSIDFromProgID(u"tvx.counter", &found), S_OK);  // through CurVer
  EXPECT_EQ(found, CLSID_Counter);

  com::ComPtr<IDispatch> a, b;
  // The same function takes a ProgID or a CLSID in braces.
  ASSERT_EQ(com::create_instance("Tvx.Counter", IID_IDispatch, a.put_void()), S_OK);
  ASSERT_EQ(com::create_instance("{5D0C2E59-1B7A-4E7B-8C3E-0F2A6B9D4E11}", IID_IDispatch, b.put_void()), S_OK);
  EXPECT_EQ(com::loaded_servers(), 1u);  // loaded once for both
  VARIANT arg, r;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = 5;
  // Member names ignore case too, and this call counts: it brings the total to 5, so the next one
  // gives 10.
  ASSERT_EQ(com::invoke_by_name(a.get(), "ADD", DISPATCH_METHOD, {arg}, &r), S_OK);
  ASSERT_EQ(com::invoke_by_name(a.get(), "Add", DISPATCH_METHOD, {arg}, &r), S_OK);
  EXPECT_EQ(r.lVal, 10);
  ASSERT_EQ(com::invoke_by_name(b.get(), "Add", DISPATCH_METHOD, {arg}, &r), S_OK);
  EXPECT_EQ(r.lVal, 5);  // each object has its own state

  // Objects alive: the server stays.
  CoFreeUnusedLibraries();
  // The server's module count is above zero while objects live, so it refuses to be unloaded.
  // Unloading it here would leave a and b pointing at code that is gone.
  EXPECT_EQ(com::loaded_servers(), 1u);
  a.reset();
  b.reset();

  ASSERT_EQ(com::unregister_server(server_), S_OK);
  EXPECT_FALSE(key_exists("CLSID\\{5D0C2E59-1B7A-4E7B-8C3E-0F2A6B9D4E11}"));
  EXPECT_FALSE(key_exists("Tvx.Counter.1"));
  EXPECT_FALSE(key_exists("Tvx.Counter"));
  // The server marks the shared CLSID key as not removable, so unregistering deletes its own class
  // below it and leaves the parent for other classes.
  EXPECT_TRUE(key_exists("CLSID"));
  EXPECT_EQ(com::create_instance("Tvx.Counter", IID_IDispatch, a.put_void()), CO_E_CLASSSTRING);
}

TEST_F(ComRuntime, CreationFailures) {
  // Starts non-null so that the check below proves the failed call cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(com::register_server(server_), S_OK);
  // The class is found and loaded this time; it is the interface that the object does not offer.
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &out), E_NOINTERFACE);
  // Only InprocServer32 is registered, so a request for a local server finds nothing.
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  int dummy = 0;
  // The outer object is really an int, so this works only because aggregation is refused before
  // anything is called through the pointer.
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, reinterpret_cast<IUnknown*>(&dummy), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             &out),
            CLASS_E_NOAGGREGATION);
  // The id lacks its last digit and the closing brace, so it is neither a CLSID nor a registered
  // ProgID.
  EXPECT_EQ(com::create_instance("{5D0C2E59-1B7A-4E7B-8C3E-0F2A6B9D4E1", IID_IUnknown, &out), CO_E_CLASSSTRING);
  EXPECT_EQ(com::register_server("/nonexistent/libnothing.so"), CO_E_DLLNOTFOUND);

  // A registered path that cannot be loaded.
  HKEY key = nullptr;
  // Opens the key written by the registration above and replaces its path, so the class stays
  // known while its library cannot be loaded.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{5D0C2E59-1B7A-4E7B-8C3E-0F2A6B9D4E11}\\InprocServer32", 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char missing[] = "/nonexistent/libgone.so";
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing), sizeof missing);
  RegCloseKey(key);
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), CO_E_DLLNOTFOUND);
  com::unregister_server(server_);
}

TEST_F(ComRuntime, NotInitializedThreadIsRefused) {
  // Undoes the initialization from SetUp, so the thread counts as not initialized.
  CoUninitialize();
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), CO_E_NOTINITIALIZED);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // A repeated initialization answers S_FALSE but still counts, so it needs its own
  // CoUninitialize. After that one the thread is initialized once, as TearDown expects.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
}

TEST_F(ComRuntime, EntryPointsBindByName) {
  struct Case {
    const char* module;
    const char* name;
    FARPROC expected;
  };
  // The names come with and without the .dll ending and in different case. Each must lead to the
  // very function this program is linked with, not to a second copy.
  const Case cases[] = {{"ole32.dll", "CoCreateInstance", win32::Proc(&CoCreateInstance)},
                        {"OLEAUT32", "VariantChangeType", win32::Proc(&VariantChangeType)},
                        {"rpcrt4.dll", "UuidCreate", win32::Proc(&UuidCreate)}};
  for (const Case& c : cases) {
    HMODULE module = LoadLibraryA(c.module);
    ASSERT_NE(module, nullptr) << c.module;
    EXPECT_EQ(GetProcAddress(module, c.name), c.expected) << c.name;
    FreeLibrary(module);
  }
}

TEST_F(ComRuntime, TypeLibraryKeys) {
  com::TypeLibRegistration lib;
  lib.libid = com::guid("{11111111-2222-3333-4444-555555555555}");
  lib.major = 1;
  lib.minor = 1;
  lib.description = "Sample Library";
  // The last field of each interface decides which standard proxy is registered: false gives the
  // one for automation interfaces, true the one for dispatch-only interfaces.
  lib.interfaces = {{com::guid("{11111111-2222-3333-4444-555555555556}"), "ISample", false},
                    {com::guid("{11111111-2222-3333-4444-555555555557}"), "_ISampleEvents", true}};
  ASSERT_EQ(com::register_type_library(lib, "/opt/x/libsample.so"), S_OK);
  const std::string base = "TypeLib\\{11111111-2222-3333-4444-555555555555}\\1.1";
  EXPECT_EQ(default_value(base), "Sample Library");
  // The 0 is the neutral language, and win32 is the platform key that holds the library's path.
  EXPECT_EQ(default_value(base + "\\0\\win32"), "/opt/x/libsample.so");
  EXPECT_EQ(default_value(base + "\\FLAGS"), "0");
  // The help folder is derived from the path: /opt/x/libsample.so gives /opt/x.
  EXPECT_EQ(default_value(base + "\\HELPDIR"), "/opt/x");
  const std::string dual = "Interface\\{11111111-2222-3333-4444-555555555556}";
  EXPECT_EQ(default_value(dual), "ISample");
  EXPECT_EQ(default_value(dual + "\\ProxyStubClsid32"), "{00020424-0000-0000-C000-000000000046}");
  EXPECT_EQ(default_value(dual + "\\TypeLib"), "{11111111-2222-3333-4444-555555555555}");
  // The version is put together from the major and minor numbers, 1 and 1, as in the key above.
  EXPECT_EQ(default_value(dual + "\\TypeLib", "Version"), "1.1");
  EXPECT_EQ(default_value("Interface\\{11111111-2222-3333-4444-555555555557}\\ProxyStubClsid"),
            "{00020420-0000-0000-C000-000000000046}");
  ASSERT_EQ(com::unregister_type_library(lib), S_OK);
  EXPECT_FALSE(key_exists("TypeLib\\{11111111-2222-3333-4444-555555555555}"));
  EXPECT_FALSE(key_exists(dual));
}

}  // namespace
