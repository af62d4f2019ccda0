// Module state of Utilon shared by its source files.
#pragma once
#include <cstdint>
#include <string>

#include "memvane/qx_dynamic_buffers.h"

// The source location recorded in Utilon's errors.
inline constexpr const char* utilon_source_file = "qx_gen_func";

class localization_class;

// The module's localization object (string and dialog libraries).
localization_class& utilon_localization();

// Message `id` of the string library formatted with the arguments.
dynamic_buffer_char_class utilon_message(int id, ...);

// The parts of a status description (get_os_hresult_string) before they are
// combined by message 8608.
struct hresult_parts {
  std::string facility;
  std::string symbol;
  std::string description;
};
hresult_parts describe_hresult(int32_t code);

// The system's text of a Win32 error number without its line break, or
// message 8634 when the system has none (format_os_last_error_string).
std::string system_error_text(uint32_t number);
