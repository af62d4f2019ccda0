// Utilon's frame: module state, resource libraries, component creation, GUIDs.
#include <cstdarg>
#include <cstring>
#include <new>

#include "classlib/critical_section_class.h"
#include "com/runtime.h"
#include "gravix/qx_critical_errors.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"
#include "classlib/localization_class.h"

namespace {

// Built when the library is loaded, destroyed when it is unloaded.
struct module_state {
  localization_class localization;
  critical_section_object module_lock;  // loading and checking of the resource libraries
};

module_state& state() {
  // A local static is built on the first call, and the language guarantees that threads arriving
  // together build it once.
  static module_state s;
  return s;
}

error_class* new_error(error_class_error_list number, const char* extra_info, int32_t line) {
  return utilon_new_error(number, extra_info, line);
}

}  // namespace

error_class* utilon_new_error(error_class_error_list number, const char* extra_info, int32_t line) {
  // Without memory for the error object there is nothing to return, so the null case goes to
  // handle_guarantee_memory_allocation. The recorded file is utilon_source_file for every caller;
  // only the line comes from the call.
  auto* error = new (std::nothrow) error_class(number, extra_info, utilon_source_file, line);
  handle_guarantee_memory_allocation(error, sizeof(error_class), utilon_source_file, __LINE__);
  return error;
}

void utilon_report_logic_error(const char* expression, int32_t line) {
  report_logic_error(utilon_source_file, line, expression);
}

localization_class& utilon_localization() { return state().localization; }

// Every message is formatted from loaded resource libraries: the first one a
// process formats loads them, whichever export it comes from.
dynamic_buffer_char_class utilon_message(int id, ...) {
  // Must come before the text is looked up, as the message strings live in those libraries.
  utilon_ensure_resource_dlls_loaded();
  va_list args;
  va_start(args, id);
  dynamic_buffer_char_class text = state().localization.get_localized_string_v(id, args);
  va_end(args);
  return text;
}

void utilon_ensure_resource_dlls_loaded() {
  module_state& s = state();
  critical_section_class lock(&s.module_lock);
  // If either library is absent the load is tried again, so after a failure each later call makes
  // a new attempt.
  if (!s.localization.string_resource_dll || !s.localization.dialog_resource_dll)
    s.localization.load_resource_dlls_for_module("Faultry.dll");
}

error_class* utilon_check_resource_dll_load_success() {
  module_state& s = state();
  critical_section_class lock(&s.module_lock);
  // Takes module_lock a second time on the same thread, so the lock must allow re-entry.
  utilon_ensure_resource_dlls_loaded();
  if (s.localization.string_resource_dll && s.localization.dialog_resource_dll) return nullptr;

  return new_resource_dll_load_error(UTILON_ERR_CANNOT_LOAD_LIBRARY, "UTILON_ERR_CANNOT_LOAD_LIBRARY",
                                     utilon_source_file, __LINE__);
}

// Gets the class factory, lets it create the object and returns the requested interface in object.
// COM must already be initialized on the calling thread.
error_class* create_component_instance(const GUID& clsid, const GUID& iid, void** object) {
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return new_error(UTILON_ERR_UNEXPECTED, get_os_hresult_string(hr), __LINE__);
  hr = factory->CreateInstance(nullptr, iid, object);
  // Released before the result is checked, so the factory is freed on failure as well.
  factory->Release();
  if (FAILED(hr)) return new_error(UTILON_ERR_UNEXPECTED, get_os_hresult_string(hr), __LINE__);
  return nullptr;
}

error_class* generate_guid(GUID* out) {
  // Success is RPC_S_OK alone: an identifier that is unique only on this computer has another
  // status and counts as an error.
  if (UuidCreate(out) != RPC_S_OK) return new_error(UTILON_ERR_CANNOT_GENERATE_GUID, "", __LINE__);
  return nullptr;
}

error_class* generate_guid_string(char* out) {
  GUID guid;
  if (error_class* error = generate_guid(&guid)) return error;
  unsigned char* text = nullptr;
  if (UuidToStringA(&guid, &text) != RPC_S_OK) return new_error(UTILON_ERR_UNEXPECTED, "", __LINE__);
  // A GUID text has 36 characters, so with the terminator the caller's buffer needs 37 bytes.
  std::memcpy(out, text, 37);
  if (RpcStringFreeA(&text) != RPC_S_OK) return new_error(UTILON_ERR_UNEXPECTED, "", __LINE__);
  return nullptr;
}

// The library's entry point does nothing for any notification.
