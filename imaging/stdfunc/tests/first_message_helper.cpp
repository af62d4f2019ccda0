// Calls one Utilon export that formats a message, as the first thing the
// process does, then again once the resource libraries are surely loaded;
// prints the error number and extra text of each call on a line of its own.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "com/variant.h"
#include "stdfunc/field_strings.h"
#include "stdfunc/registry_values.h"
#include "stdfunc/utilon.h"

namespace {

constexpr const char* kKey = "Software\\FirstMessage";

// Each known name leads to a call meant to fail, so that a message gets formatted. An unknown name
// gives null. The caller owns the returned error.
error_class* run(const std::string& name) {
  dynamic_buffer_char_class text;
  if (name == "binary" || name == "long") {
    // Stores text that is then read as a number or as binary data, so the type does not match. The
    // setup's own result is discarded; deleting null is harmless.
    delete write_registry_string_value(HKEY_CURRENT_USER, kKey, "text", "abc");
    if (name == "long") {
      uint32_t value = 0;
      return read_registry_long_value(HKEY_CURRENT_USER, kKey, "text", &value);
    }
    unsigned char buffer[16];
    uint32_t read = 0;
    return read_registry_binary_value(HKEY_CURRENT_USER, kKey, "text", buffer, sizeof buffer, &read);
  }
  if (name == "string") {
    delete write_registry_long_value(HKEY_CURRENT_USER, kKey, "number", 7);
    return read_registry_string_value(HKEY_CURRENT_USER, kKey, "number", text);
  }
  // In turn: no tilde after the count, a count of 300 with only three characters behind it, and an
  // uncounted field without its closing tilde.
  const struct {
    const char* name;
    const char* record;
    bool counted;
  } fields[] = {{"field-no-tilde", "12", true}, {"field-too-short", "300~abc~", true}, {"field-plain", "abc", false}};
  for (const auto& f : fields) {
    if (name != f.name) continue;
    const char* cursor = f.record;
    return read_field_from_string(&cursor, f.counted, text);
  }
  // A one-dimensional array of two VT_I2 elements fails every type check.
  const struct {
    const char* name;
    int32_t type;
    int32_t count;
    unsigned dimensions;
  } arrays[] = {{"array-null", VT_I4, -1, 0},    {"array-dimensions", VT_I4, -1, 2}, {"array-i4", VT_I4, -1, 1},
                {"array-r4", VT_R4, -1, 1},      {"array-bstr", VT_BSTR, -1, 1},     {"array-ui1", VT_UI1, -1, 1},
                {"array-variant", VT_VARIANT, -1, 1}, {"array-count", SAFEARRAY_ANY_TYPE, 3, 1}};
  for (const auto& a : arrays) {
    if (name != a.name) continue;
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    SAFEARRAY* array = a.dimensions ? SafeArrayCreate(VT_I2, a.dimensions, bounds) : nullptr;
    void* data = nullptr;
    error_class* error = lock_safearray(array, a.type, a.count, &data, UTILON_ERR_UNEXPECTED, UTILON_ERR_INVALID_PARAM);
    // The failed lock leaves the array unlocked, so it can be destroyed before the error is
    // returned.
    if (array) SafeArrayDestroy(array);
    return error;
  }
  return nullptr;
}

void print(error_class* error) {
  std::unique_ptr<error_class> owned(error);
  if (!owned) {
    std::printf("null\n");
    return;
  }
  error_information_class info;
  owned->get_error_info(0, info);
  std::printf("%d|%s\n", info.error_number, static_cast<const char*>(info.extra_info));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  print(run(argv[1]));
  // Called for its loading effect, with its result discarded. Placed before the first print, it
  // would remove the case of a message formatted before the libraries are loaded.
  delete utilon_check_resource_dll_load_success();
  print(run(argv[1]));
  return 0;
}
