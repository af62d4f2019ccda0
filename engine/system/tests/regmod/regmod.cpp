// A server library for the registration tests: each entry point counts its calls in the
// machine registry and answers the HRESULT named by TVX_REGMOD_RESULT (S_OK when unset).
#include <cstdlib>
#include <string>

#include "win32/registry.h"

namespace {
int32_t Count(const char* name) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, "TvxRegMod", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
    return static_cast<int32_t>(0x80004005);
  DWORD calls = 0, size = sizeof calls, type = 0;
  RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&calls), &size);
  ++calls;
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&calls), sizeof calls);
  RegCloseKey(key);
  const char* result = std::getenv("TVX_REGMOD_RESULT");
  return result ? static_cast<int32_t>(std::stoul(result, nullptr, 0)) : 0;
}
}  // namespace

extern "C" int32_t DllRegisterServer() { return Count("Register"); }
extern "C" int32_t DllUnregisterServer() { return Count("Unregister"); }
