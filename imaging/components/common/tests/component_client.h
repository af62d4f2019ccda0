// Test support for the toolkit's COM components: arguments as a script passes
// them, a client that calls an object's members by name through IDispatch as
// a late-bound script client does, and the registration values a server
// writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "com/dispatch.h"
#include "com/runtime.h"
#include "com/variant_values.h"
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

}  // namespace component_test
