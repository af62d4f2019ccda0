// Test support for the toolkit's COM components: arguments as a script passes
// them, a client that calls an object's members by name through IDispatch as
// a late-bound script client does, a fixture base that makes the object on a
// fresh machine, and the registration values a server writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "com/dispatch.h"
#include "com/runtime.h"
#include "com/variant_values.h"
#include "machine/testing.h"
#include "win32/registry.h"

namespace component_test {

// Short names for the arguments of member calls, which tests write in rows.
inline VARIANT L(int32_t v) { return com::IntVariant(v); }
inline VARIANT F(float v) { return com::FloatVariant(v); }
inline VARIANT B(bool v) { return com::BoolVariant(v); }
inline VARIANT S(const std::string& v) { return com::TextVariant(v); }
// A text given as UTF-16 (S takes ANSI text).
inline VARIANT W(const std::u16string& v) { return com::TextVariant(std::u16string_view(v)); }
inline VARIANT Ref(VARIANT* target) { return com::RefVariant(target); }

// The ANSI text of a VT_BSTR value; empty for any other type.
inline std::string text_of(const VARIANT& v) { return v.vt == VT_BSTR ? com::narrow(v.bstrVal) : ""; }

// The text of a value under HKEY_CLASSES_ROOT (`name` null: the default
// value); nothing when the key is missing, "<no value>" when the value is.
inline std::optional<std::string> class_value(const std::string& key_path, const char* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char buf[2048] = {};
  DWORD size = sizeof buf, type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::string(buf) : std::string("<no value>");
}

// A component object driven by name through IDispatch. The components' own
// clients add their members' shapes on top.
class Client {
 public:
  explicit Client(IDispatch* d) : d_(d) {}

  // Calls a member; the result VARIANT (the Val or Result) comes back.
  HRESULT call(const char* name, std::vector<VARIANT> args, VARIANT* result = nullptr,
               WORD flags = DISPATCH_METHOD) {
    VARIANT scratch;
    VariantInit(&scratch);
    const HRESULT hr = com::invoke_by_name(d_, name, flags, std::move(args), result ? result : &scratch);
    VariantClear(&scratch);
    return hr;
  }
  // An operation member's Val.
  bool ok(const char* name, std::vector<VARIANT> args = {}) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(call(name, std::move(args), &r), S_OK) << name;
    const bool value = r.vt == VT_BOOL && r.boolVal == VARIANT_TRUE;
    VariantClear(&r);
    return value;
  }
  // A property's value, which the caller clears.
  VARIANT get(const char* name) {
    VARIANT r;
    VariantInit(&r);
    call(name, {}, &r, DISPATCH_PROPERTYGET);
    return r;
  }
  HRESULT put(const char* name, VARIANT value) { return call(name, {value}, nullptr, DISPATCH_PROPERTYPUT); }

  int32_t last_error() {
    VARIANT r;
    VariantInit(&r);
    call("GetLastErrorNumber", {}, &r);
    return r.lVal;
  }
  std::string last_extra_info() { return text_result("GetLastErrorExtraInfo", DISPATCH_METHOD); }
  std::string last_source_file() { return text_result("GetLastErrorSourceFileName", DISPATCH_METHOD); }

 protected:
  // The text a member without arguments answers ("" when it is no text).
  std::string text_result(const char* name, WORD flags) {
    VARIANT r;
    VariantInit(&r);
    call(name, {}, &r, flags);
    std::string text = text_of(r);
    VariantClear(&r);
    return text;
  }

 private:
  IDispatch* d_;
};

// A fixture base: every case on a fresh machine with the component libraries
// registered and one object made by its program identifier, driven by a
// `ClientT`; the tests' files go to one folder of the machine.
template <class ClientT>
class ComponentFixture : public machine::test::MachineTest {
 protected:
  ComponentFixture(std::vector<std::string> libraries, std::string prog_id, std::string folder)
      : libraries_(std::move(libraries)), prog_id_(std::move(prog_id)), folder_(std::move(folder)) {}

  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    for (const std::string& library : libraries_) ASSERT_EQ(com::register_server(library), S_OK) << library;
    ASSERT_EQ(com::create_instance(prog_id_, IID_IDispatch, object_.put_void()), S_OK);
    client_.emplace(object_.get());
    std::filesystem::create_directories(machine_.Host(folder_));
  }
  void TearDown() override {
    client_.reset();
    object_.reset();
    for (const std::string& library : libraries_) com::unregister_server(library);
    CoUninitialize();
  }

  // The host path of <folder>\<name>, and its Windows path.
  std::string host(const std::string& name) { return machine_.Host(win(name)).string(); }
  std::string win(const std::string& name) const { return folder_ + "\\" + name; }
  ClientT& c() { return *client_; }

  const std::vector<std::string> libraries_;
  const std::string prog_id_, folder_;
  com::ComPtr<IDispatch> object_;
  std::optional<ClientT> client_;
};

}  // namespace component_test
