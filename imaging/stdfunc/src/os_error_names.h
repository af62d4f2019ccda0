// Name tables of status codes and Win32 error numbers.
#pragma once
#include <cstddef>
#include <cstdint>

struct os_error_name {
  uint32_t code;
  const char* name;
};

// The symbolic name, or null when the table has none.
const char* hresult_symbol_name(int32_t code);
const char* win32_error_symbol_name(uint32_t number);
size_t hresult_name_count();
size_t win32_error_name_count();
