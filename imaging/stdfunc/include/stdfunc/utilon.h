// Utilon, the imaging toolkit's library of standard functions: its frame
// (resource libraries, component creation, GUIDs), the texts of
// operating-system errors, and (in the headers included at the end) files,
// folders, path strings and file enumeration.
//
// Every export returning error_class* gives null on success and otherwise a
// new error object that the caller deletes.
#pragma once

#include <cstdint>

#include "com/guid.h"
#include "faultry/qx_errors.h"
#include "memvane/qx_dynamic_buffers.h"

// Utilon's localized messages (texts in the string-resource library).
enum utilon_message : int32_t {
  UTILON_MSG_OS_ERROR = 8603,                   // error number, system text
  UTILON_MSG_UNNAMED_FACILITY = 8604,
  UTILON_MSG_NO_SYMBOL = 8605,
  UTILON_MSG_CONTROL_DEFINED_STATUS = 8606,
  UTILON_MSG_INTERFACE_DEFINED_STATUS = 8607,
  UTILON_MSG_STATUS_DESCRIPTION = 8608,         // code, description, facility, symbol
  UTILON_MSG_DIRECTORY_PATH_IS_FILE = 8609,
  UTILON_MSG_ENUMERATION_ELEMENT_ALLOC = 8610,  // size in bytes
  UTILON_MSG_RELATIVE_DIFFERENT_DRIVES = 8611,
  UTILON_MSG_RELATIVE_NO_SERVER_SEPARATOR = 8612,
  UTILON_MSG_RELATIVE_DIFFERENT_SERVERS = 8613,
  UTILON_MSG_DEFAULT_FILE_FILTER = 8614,
  UTILON_MSG_FILE_DIALOG_FAILED = 8615,         // common-dialog error code
  UTILON_MSG_FIELD_NO_TILDE = 8616,
  UTILON_MSG_FIELD_TOO_SHORT = 8617,
  UTILON_MSG_FIELD_NOT_CLOSED = 8618,
  UTILON_MSG_BROWSE_FOLDER_TITLE = 8619,
  UTILON_MSG_FOLDER_NO_PATH = 8620,
  UTILON_MSG_FOLDER_PATH_EMPTY = 8621,
  UTILON_MSG_BLOCK_NOT_READABLE = 8622,         // address, size
  UTILON_MSG_BLOCK_NOT_WRITABLE = 8623,         // address, size
  UTILON_MSG_ARRAY_NULL = 8624,
  UTILON_MSG_ARRAY_NOT_ONE_DIMENSION = 8625,
  UTILON_MSG_ARRAY_NOT_I4 = 8626,
  UTILON_MSG_ARRAY_NOT_R4 = 8627,
  UTILON_MSG_ARRAY_NOT_BSTR = 8628,
  UTILON_MSG_ARRAY_NOT_UI1 = 8629,
  UTILON_MSG_ARRAY_NOT_VARIANT = 8630,
  UTILON_MSG_ARRAY_WRONG_COUNT = 8631,
  UTILON_MSG_REG_VALUE_NOT_BINARY = 8632,
  UTILON_MSG_REG_VALUE_NOT_DWORD = 8633,
  UTILON_MSG_NO_SYSTEM_TEXT = 8634,             // error number
  UTILON_MSG_REG_VALUE_NOT_STRING = 8635,
};

// Null when both resource libraries (beside Faultry's file) are loaded.
error_class* utilon_check_resource_dll_load_success();
// Loads the resource libraries when one of them is missing.
void utilon_ensure_resource_dlls_loaded();

// An in-process object of the class; the caller owns what lands in `object`.
// The calling thread has initialized COM.
error_class* create_component_instance(const GUID& clsid, const GUID& iid, void** object);
error_class* generate_guid(GUID* out);
// 36 characters and a terminator into `out` (room for 37).
error_class* generate_guid_string(char* out);

// Texts of operating-system errors (messages 8603 and 8608).
dynamic_buffer_char_class get_os_errno_string();
dynamic_buffer_char_class get_os_last_error_string();
dynamic_buffer_char_class format_os_last_error_string(uint32_t number);
dynamic_buffer_char_class get_os_hresult_string(int32_t code);

#include "stdfunc/file_enumeration.h"
#include "stdfunc/file_functions.h"
#include "stdfunc/path_strings.h"
#include "stdfunc/field_strings.h"
#include "stdfunc/registry_values.h"
#include "stdfunc/browse_dialogs.h"
