#include "win32/resource.h"

#include <cctype>
#include <deque>
#include <mutex>
#include <string>

#include "win32/error.h"
#include "win32/module.h"

struct HRSRC__ {
  std::string name;  // upper-cased text, or "#<id>" for an integer name
  std::string type;
  const void* data;
  size_t size;
};

namespace {

std::mutex g_mu;  // guards Table()

std::deque<HRSRC__>& Table() {
  static std::deque<HRSRC__> table;  // a deque: entries keep their address
  return table;
}

std::string Key(LPCSTR text) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(text);
  if (value < 0x10000) return "#" + std::to_string(value);
  std::string key(text);
  if (key.size() > 1 && key[0] == '#') return key;  // "#10" names the integer 10
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (module && module != GetModuleHandleA(nullptr)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  const std::string n = Key(name), t = Key(type);
  std::lock_guard lock(g_mu);
  bool typeFound = false;
  for (HRSRC__& entry : Table()) {
    if (entry.type != t) continue;
    typeFound = true;
    if (entry.name == n) return &entry;
  }
  SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) SetLastError(ERROR_INVALID_HANDLE);
  return static_cast<HGLOBAL>(resource);
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(resource->size);
}

LPVOID LockResource(HGLOBAL data) {
  return data ? const_cast<void*>(static_cast<HRSRC__*>(data)->data) : nullptr;
}

namespace win32 {

void RegisterDataResource(LPCSTR name, LPCSTR type, const void* data, size_t size) {
  std::lock_guard lock(g_mu);
  Table().push_back(HRSRC__{Key(name), Key(type), data, size});
}

}  // namespace win32
