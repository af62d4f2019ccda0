// Texts of operating-system errors: errno, Win32 error numbers and status codes.
#include <cerrno>
#include <cstring>

#include "os_error_names.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"
#include "win32/error.h"
#include "win32/message.h"

namespace {

// Turns errno values, Win32 error numbers and 32-bit status codes into display texts. The get_os_*
// and format_os_* functions make sure the resource libraries are loaded before they build a
// localized message. describe_hresult and system_error_text supply the parts of those messages and
// load nothing themselves, so the loading has to come first.
const char* facility_name(int32_t facility) {
  switch (facility) {
    case 0: return "FACILITY_NULL";
    case 1: return "FACILITY_RPC";
    case 2: return "FACILITY_DISPATCH";
    case 3: return "FACILITY_STORAGE";
    case 4: return "FACILITY_ITF";
    case 7: return "FACILITY_WIN32";
    case 8: return "FACILITY_WINDOWS";
    case 9: return "FACILITY_SSPI";
    case 10: return "FACILITY_CONTROL";
    case 11: return "FACILITY_CERT";
    case 12: return "FACILITY_INTERNET";
    default: return nullptr;
  }
}

// The system's text of a whole status code; its line break is kept. Empty
// when the system has none or it does not fit.
std::string system_status_text(int32_t code) {
  char text[256];
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(code), 0, text,
                                 sizeof text, nullptr);
  return n ? std::string(text, n) : std::string();
}

}  // namespace

hresult_parts describe_hresult(int32_t code) {
  hresult_parts parts;
  // The mask drops the severity bit and the sign bits that the shift copies in. 0x80070005 gives
  // facility 7 and low part 5.
  const int32_t facility = (code >> 16) & 0x1FFF;
  const uint32_t low = static_cast<uint32_t>(code) & 0xFFFF;
  const char* facility_text = facility_name(facility);
  parts.facility = facility_text ? facility_text : static_cast<const char*>(utilon_message(UTILON_MSG_UNNAMED_FACILITY));

  // An exact match in the table wins over the facility rules below, so a named code of facility 4
  // or 10 keeps its own symbol and text.
  if (const char* name = hresult_symbol_name(code)) {
    parts.symbol = name;
    parts.description = system_status_text(code);
  } else if (facility == 7) {
    const char* win32_name = win32_error_symbol_name(low);
    parts.symbol = win32_name ? win32_name : static_cast<const char*>(utilon_message(UTILON_MSG_NO_SYMBOL));
    parts.description = system_status_text(code);
  } else if (facility == 10 && low >= 600) {
    parts.description = utilon_message(UTILON_MSG_CONTROL_DEFINED_STATUS);
  } else if (facility == 4 && low >= 0x200) {
    // The symbol is not set here or in the branch above. 0x80040200 lands here, while 0x800401FF,
    // if the table lacks it, goes on to the system's text.
    parts.description = utilon_message(UTILON_MSG_INTERFACE_DEFINED_STATUS);
  } else {
    parts.symbol = utilon_message(UTILON_MSG_NO_SYMBOL);
    parts.description = system_status_text(code);
  }
  return parts;
}

dynamic_buffer_char_class get_os_errno_string() {
  // Read before the libraries are loaded, because that work may change errno.
  const int number = errno;
  utilon_ensure_resource_dlls_loaded();
  return utilon_message(UTILON_MSG_OS_ERROR, static_cast<uint32_t>(number), std::strerror(number));
}

dynamic_buffer_char_class get_os_last_error_string() {
  const DWORD number = GetLastError();
  return format_os_last_error_string(number);
}

std::string system_error_text(uint32_t number) {
  static constexpr DWORD kRoom = 5000;
  std::string text(kRoom, '\0');
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, number, 0x0400, text.data(), kRoom, nullptr);
  if (n == 0) {
    // This fallback is a localized message too, which is why format_os_last_error_string loads the
    // libraries before calling.
    text = static_cast<const char*>(utilon_message(UTILON_MSG_NO_SYSTEM_TEXT, number));
  } else {
    // Without the cut the string would keep its zero padding up to 5000 characters.
    text.resize(n);
    // The line feed goes first because it stands last in "\r\n"; in the other order the carriage
    // return would stay.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

dynamic_buffer_char_class format_os_last_error_string(uint32_t number) {
  utilon_ensure_resource_dlls_loaded();
  return utilon_message(UTILON_MSG_OS_ERROR, number, system_error_text(number).c_str());
}

dynamic_buffer_char_class get_os_hresult_string(int32_t code) {
  utilon_ensure_resource_dlls_loaded();
  const hresult_parts parts = describe_hresult(code);
  return utilon_message(UTILON_MSG_STATUS_DESCRIPTION, static_cast<uint32_t>(code), parts.description.c_str(),
                        parts.facility.c_str(), parts.symbol.c_str());
}
