/*
 * Checks three basics of the library: its resource libraries load, its GUID helpers give distinct
 * and well-formed text, and a failed component creation comes back as an error object that carries
 * the system's text for the status. A call reports success with a null pointer, and own takes each
 * returned object at once so that it is freed, after which only_error reads its single entry.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "com/runtime.h"
#include "machine/testing.h"
#include "stdfunc/utilon.h"

namespace {

std::unique_ptr<error_class> own(error_class* e) { return std::unique_ptr<error_class>(e); }

error_information_class only_error(const error_class& e) {
  EXPECT_EQ(e.num_errors(), 1);
  error_information_class info;
  e.get_error_info(0, info);
  return info;
}

TEST(UtilonFrame, ResourceLibrariesLoadBesideFaultry) {
  EXPECT_EQ(own(utilon_check_resource_dll_load_success()), nullptr);
}

TEST(UtilonFrame, GuidStringHasTheHyphenatedForm) {
  // Holds 32 hex digits, 4 hyphens and the terminating null: 37 characters.
  char text[37];
  ASSERT_EQ(own(generate_guid_string(text)), nullptr);
  const std::string s(text);
  ASSERT_EQ(s.size(), 36u);
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(s[i], '-');
    else
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(s[i]))) << s;
  }
  char other[37];
  ASSERT_EQ(own(generate_guid_string(other)), nullptr);
  EXPECT_NE(s, std::string(other));
  GUID g;
  EXPECT_EQ(own(generate_guid(&g)), nullptr);
}

class ComponentCreation : public machine::test::MachineTest {
 protected:
  // COM must be initialised on the thread before it creates components; TearDown balances the
  // call.
  void SetUp() override { CoInitialize(nullptr); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(ComponentCreation, FailuresCarryTheStatusText) {
  // Nothing is registered under this class id yet, so the first creation fails with the
  // class-not-registered status.
  const GUID clsid = com::guid("{5D0C2E59-1B7A-4E7B-8C3E-0F2A6B9D4E11}");
  void* object = nullptr;
  auto e = own(create_component_instance(clsid, IID_IDispatch, &object));
  ASSERT_NE(e, nullptr);
  auto info = only_error(*e);
  EXPECT_EQ(info.error_number, UTILON_ERR_UNEXPECTED);
  EXPECT_STREQ(info.extra_info, get_os_hresult_string(REGDB_E_CLASSNOTREG));
  EXPECT_STREQ(info.source_file_name, "qx_gen_func");

#ifdef TVX_COM_TEST_SERVER
  ASSERT_EQ(com::register_server(TVX_COM_TEST_SERVER), S_OK);
  // The class is now found, so what fails here is the interface asked for, not the lookup.
  e = own(create_component_instance(clsid, IID_IClassFactory, &object));
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(only_error(*e).extra_info, get_os_hresult_string(E_NOINTERFACE));
  ASSERT_EQ(own(create_component_instance(clsid, IID_IDispatch, &object)), nullptr);
  ASSERT_NE(object, nullptr);
  static_cast<IDispatch*>(object)->Release();
  com::unregister_server(TVX_COM_TEST_SERVER);
#endif
}

}  // namespace
