/*
 * Adds, changes and removes ODBC data sources in the machine's store through SQLConfigDataSource.
 * The request is split into a scope (user or system) and an action, and the attribute list into
 * the source's name and its other settings. Adding and changing need a driver that the registry
 * lists as installed; removing needs only an existing source. Every check comes before the store
 * is changed, and a failure returns FALSE with its reason in SetLastError.
 */
#include "win32/odbc.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/codepage.h"
#include "machine/fault.h"
#include "machine/stores.h"
#include "win32/error.h"
#include "win32/library.h"
#include "win32/registry.h"

namespace {

bool DriverInstalled(const std::string& driver) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  char data[64] = {};
  // One byte is held back, so the text stays terminated even if the value was stored without a
  // null.
  DWORD size = sizeof(data) - 1, type = 0;
  const LSTATUS status =
      RegQueryValueExA(key, driver.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
  RegCloseKey(key);
  // A value too long for the buffer fails the query and counts as not installed.
  return status == ERROR_SUCCESS && type == REG_SZ && strcasecmp(data, "Installed") == 0;
}

}  // namespace

BOOL SQLConfigDataSource(HWND, WORD request, LPCSTR driver, LPCSTR attributes) {
  if (!attributes || request < ODBC_ADD_DSN || request > ODBC_REMOVE_SYS_DSN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool system = request >= ODBC_ADD_SYS_DSN;
  // System requests lie three above the user ones: 4 becomes 1, ODBC_ADD_DSN.
  const WORD kind = system ? static_cast<WORD>(request - 3) : request;
  std::vector<std::string> list;
  std::string name;
  // The list is a run of null-terminated strings ended by an empty one.
  for (const char* p = attributes; *p; p += std::strlen(p) + 1) {
    const std::string item = machine::cp::AnsiToUtf8(p);
    const size_t eq = item.find('=');
    if (eq != std::string::npos && strcasecmp(item.substr(0, eq).c_str(), "DSN") == 0) {
      // The first non-empty DSN wins; none of them enters the stored list.
      if (name.empty()) name = item.substr(eq + 1);
      continue;
    }
    list.push_back(item);
  }
  // The limit of 32 counts UTF-8 bytes.
  if (name.empty() || name.size() > 32 || name.find_first_of("[]{}(),;?*=!@\\") != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  const std::string driverName = driver ? machine::cp::AnsiToUtf8(driver) : std::string();
  if (kind == ODBC_REMOVE_DSN) {
    if (!machine::FindDataSource(name, system)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    // A nonzero code fails the call before the source is removed.
    if (const uint32_t code = machine::fault::Change("odbc.remove", name)) {
      SetLastError(code);
      return FALSE;
    }
    machine::RemoveDataSource(name, system);
    return TRUE;
  }
  if (driverName.empty() || !DriverInstalled(driverName)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // Only a change needs an existing source.
  if (kind == ODBC_CONFIG_DSN && !machine::FindDataSource(name, system)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (const uint32_t code = machine::fault::Change("odbc.add", name)) {
    SetLastError(code);
    return FALSE;
  }
  machine::PutDataSource({name, driverName, system, list});
  return TRUE;
}

namespace {
const win32::Builtins kOdbccp32("odbccp32.dll", {{"SQLConfigDataSource", win32::Proc(&SQLConfigDataSource)}});
}  // namespace
