// The extended property calls, exported by both support libraries.
#include <cstdint>

#include "wrapper_core.h"

// Default visibility keeps the calls findable by name even in a build that hides its other
// symbols.
#define WRAPPER_EXPORT extern "C" __attribute__((visibility("default")))

WRAPPER_EXPORT uint8_t GetIISPropertyEx(int32_t site, const char* folder, const char* property, char* buffer,
                                        int32_t size) {
  std::string value;
  const bool ok = iis::wrapper::GetProperty(site, folder ? folder : "", property ? property : "", true, value);
  // A failed read still overwrites the caller's buffer, with an empty text, so old bytes there are
  // not taken for a value.
  iis::wrapper::CopyOut(ok ? value : std::string(), buffer, size);
  return ok ? 1 : 0;
}

// A null value is written as an empty text.
WRAPPER_EXPORT int32_t SetIISPropertyEx(int32_t site, const char* folder, const char* property, const char* value) {
  return iis::wrapper::SetProperty(site, folder ? folder : "", property ? property : "", true, value ? value : "") ? 1
                                                                                                                   : 0;
}
