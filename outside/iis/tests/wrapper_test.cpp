// The support libraries of web servers 7 and later, loaded by path and called by export
// name as the engine calls them, over a fresh machine's web server store.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "iis/adsi.h"
#include "machine/iis_store.h"
#include "machine/testing.h"
#include "win32/library.h"

namespace {

using CreateSiteFn = int32_t (*)(const char*, const char*, const char*, const char*, const char*, const char*,
                                 const char*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, int32_t, int32_t);
using CreateFolderFn = int32_t (*)(const char*, int32_t, const char*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                                   uint8_t, int32_t, int32_t, uint8_t, const char*, const char*, uint8_t, uint8_t,
                                   uint8_t, const char*, const char*);
using GetPropertyFn = uint8_t (*)(int32_t, const char*, const char*, char*, int32_t);
using SetPropertyFn = int32_t (*)(int32_t, const char*, const char*, const char*);
using ControlFn = int32_t (*)(int32_t, int32_t);
using OutNumberFn = void (*)(int32_t, int32_t*);
using IndexFn = void (*)(const char*, int32_t*);
using TextFn = void (*)(char*, int32_t);

// Both libraries are loaded for every test: lib_ has the full set of calls, ex_ the extended
// property calls. Functions are fetched by name and cast to the aliases above, so a wrong alias
// shows up only when the call runs, not when it is compiled.
class Wrapper : public machine::test::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(iis::InstallWebServer(7, 5));
    lib_ = LoadLibraryA(TVX_AHADMIN_WRAPPER);
    ex_ = LoadLibraryA(TVX_AHADMIN_WRAPPER_EX);
    ASSERT_TRUE(lib_ && ex_);
  }
  void TearDown() override {
    FreeLibrary(lib_);
    FreeLibrary(ex_);
  }
  template <class F>
  F Fn(const char* name, HMODULE from = nullptr) {
    // Without a module the name is looked up in lib_. A missing export gives a null pointer, which
    // must not be called.
    return reinterpret_cast<F>(GetProcAddress(from ? from : lib_, name));
  }
  std::string Property(int32_t site, const char* folder, const char* name, bool ex = false) {
    // The buffer starts as "junk" to show that a failed call empties it: the result is then
    // "(failed:)" and not "(failed:junk)". Its 64 bytes hold texts of up to 63 characters; the
    // longest one expected below has 56.
    char buffer[64] = "junk";
    const auto get = ex ? Fn<GetPropertyFn>("GetIISPropertyEx", ex_) : Fn<GetPropertyFn>("GetIISProperty");
    return get(site, folder, name, buffer, sizeof buffer) ? buffer : "(failed:" + std::string(buffer) + ")";
  }
  HMODULE lib_ = nullptr, ex_ = nullptr;
};

TEST_F(Wrapper, ExportsOfEachLibrary) {
  for (const char* name : {"CreateIISSite", "CreateIISSiteFolder", "DeleteIISSiteFolder", "DeleteIISSite",
                           "ControlIISSite", "GetIISSiteState", "GetIISSiteIndex", "GetIISUniqueAccountID",
                           "GetIISProperty", "GetIISPropertyEx", "SetIISProperty", "SetIISPropertyEx",
                           "GetIISSiteList", "GetIISAnonUser"})
    EXPECT_TRUE(GetProcAddress(lib_, name)) << name;
  EXPECT_TRUE(GetProcAddress(ex_, "GetIISPropertyEx"));
  EXPECT_TRUE(GetProcAddress(ex_, "SetIISPropertyEx"));
  // The second library is not a copy of the first: creating sites is left to lib_.
  EXPECT_FALSE(GetProcAddress(ex_, "CreateIISSite"));
}

TEST_F(Wrapper, SitesAndFolders) {
  const auto create = Fn<CreateSiteFn>("CreateIISSite");
  EXPECT_EQ(create("Shop", "auto", "10.0.0.1", "shop", "8080", "", "120", 1, 1, 1, 0, 1, 0, 5, 1), 1);
  int32_t index = 0;
  Fn<IndexFn>("GetIISSiteIndex")("Shop", &index);
  EXPECT_EQ(index, 2);  // the first free number
  Fn<IndexFn>("GetIISSiteIndex")("shop", &index);
  // Names are compared with case, and an unknown name writes 0 over the 2 left from the call
  // before.
  EXPECT_EQ(index, 0);
  EXPECT_EQ(Property(2, "", "ServerBindings"), "10.0.0.1:8080:shop");
  EXPECT_EQ(Property(2, "", "MaxConnections"), "-1");
  EXPECT_EQ(Property(2, "", "AllowKeepAlive"), "True");
  EXPECT_EQ(machine::IisExtensionAllowed("localhost", "WebSvcExtension", "ASP"), true);

  // "Default Web Site" has 16 characters, so 17 bytes hold it and the terminator exactly, and the
  // second site's name is cut off.
  char list[17];
  Fn<TextFn>("GetIISSiteList")(list, sizeof list);
  EXPECT_STREQ(list, "Default Web Site");  // cut to the buffer
  char big[256];
  Fn<TextFn>("GetIISSiteList")(big, sizeof big);
  // The names are separated by the literal text $NEWLINE$, not by a line break.
  EXPECT_STREQ(big, "Default Web Site$NEWLINE$Shop");
  Fn<TextFn>("GetIISAnonUser")(big, sizeof big);
  EXPECT_STREQ(big, "IUSR_TARVEX-PC");

  const auto folder = Fn<CreateFolderFn>("CreateIISSiteFolder");
  // The MIME list ".a=x/a,.b" has two entries, separated by a comma. They are added behind the
  // three inherited ones: ".a=x/a" becomes ".a,x/a", and ".b", which names no type, becomes ".b,"
  // with an empty one.
  EXPECT_EQ(folder("app", 2, "C:\\Web\\App", 0, 1, 0, 0, 1, 0, 3, 2, 1, "index.htm", "", 1, 0, 0, ".a=x/a,.b", "ShopPool"),
            1);
  EXPECT_EQ(Property(2, "app", "AppIsolated"), "1");
  EXPECT_EQ(Property(2, "app", "AccessExecute"), "True");
  EXPECT_EQ(Property(2, "app", "DontLog"), "False");
  EXPECT_EQ(Property(2, "app", "MimeMap"), ".htm,text/html;.txt,text/plain;.gif,image/gif;.a,x/a;.b,");
  // Nothing earlier in the test made this pool; naming it in the folder call was enough.
  EXPECT_TRUE(machine::FindIisObject("localhost", "AppPools/ShopPool"));
  EXPECT_EQ(folder("x", 9, "C:\\", 0, 0, 0, 0, 0, 0, 0, 0, 0, "", "", 0, 0, 0, "", ""), 0);  // no such site

  // The extended calls address the folder's application pool.
  EXPECT_EQ(Fn<SetPropertyFn>("SetIISPropertyEx", ex_)(2, "app", "ManagedRuntimeVersion", "v4.0"), 1);
  EXPECT_EQ(Property(2, "app", "ManagedRuntimeVersion", true), "v4.0");
  EXPECT_EQ(Property(2, "app", "ManagedRuntimeVersion"), "(failed:)");
  EXPECT_EQ(machine::IisOwnProperties("localhost", "AppPools/ShopPool").count("ManagedRuntimeVersion"), 1u);
  // A written text keeps a number's kind; a text that is no number is refused.
  EXPECT_EQ(Fn<SetPropertyFn>("SetIISProperty")(2, "", "ServerSize", "2"), 1);
  EXPECT_EQ(machine::IisOwnProperties("localhost", "2").at("ServerSize"), machine::IisValue::Number(2));
  EXPECT_EQ(Fn<SetPropertyFn>("SetIISProperty")(2, "", "ServerSize", "big"), 0);

  EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t, const char*)>(GetProcAddress(lib_, "DeleteIISSiteFolder"))(2, "app"),
            1);
  EXPECT_FALSE(machine::FindIisObject("localhost", "2/Root/app"));
  EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t)>(GetProcAddress(lib_, "DeleteIISSite"))(2), 1);
  int32_t free_number = 0;
  reinterpret_cast<void (*)(int32_t*)>(GetProcAddress(lib_, "GetIISUniqueAccountID"))(&free_number);
  // With site 2 deleted its number is the first free one again, so numbers are reused.
  EXPECT_EQ(free_number, 2);
}

// Controls are 0 for start, 1 for stop, 2 for pause and 3 for continue; states are 2 for running,
// 6 for paused and 4 for stopped. Site 1 goes from 2 to 6, back to running, to 4, to 6 and to 2
// again. Control 4 is refused with 0.
TEST_F(Wrapper, ControlStates) {
  const auto control = Fn<ControlFn>("ControlIISSite");
  const auto state = [&](int32_t site) {
    // Starting from 0, which is none of the expected states, shows that the call really wrote its
    // answer, including the -1 for a site that does not exist.
    int32_t s = 0;
    Fn<OutNumberFn>("GetIISSiteState")(site, &s);
    return s;
  };
  EXPECT_EQ(state(1), 2);
  EXPECT_EQ(control(1, 2), 1);
  EXPECT_EQ(state(1), 6);
  EXPECT_EQ(control(1, 3), 1);
  EXPECT_EQ(control(1, 1), 1);
  EXPECT_EQ(state(1), 4);
  EXPECT_EQ(control(1, 2), 1);  // a stopped site is started and paused
  EXPECT_EQ(state(1), 6);
  EXPECT_EQ(control(1, 0), 1);
  EXPECT_EQ(state(1), 2);
  EXPECT_EQ(control(1, 4), 0);
  EXPECT_EQ(state(5), -1);
  EXPECT_EQ(control(5, 0), 0);
}

}  // namespace
