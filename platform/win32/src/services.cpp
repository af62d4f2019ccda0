#include "win32/services.h"

#include <strings.h>

#include <map>
#include <mutex>
#include <string>

#include "machine/codepage.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "token_internal.h"
#include "win32/error.h"
#include "win32/library.h"

namespace {

struct ScEntry {
  bool manager = false;
  std::string service;  // UTF-8 name of an open service
  DWORD access = 0;
};

std::mutex g_mu;  // guards g_open
std::map<uintptr_t, ScEntry> g_open;

SC_HANDLE Add(ScEntry e) {
  const uintptr_t value = win32::detail::NextHandleValue();
  std::lock_guard lock(g_mu);
  g_open.emplace(value, std::move(e));
  return reinterpret_cast<SC_HANDLE>(value);
}

bool Get(SC_HANDLE h, ScEntry& out) {
  std::lock_guard lock(g_mu);
  auto it = g_open.find(reinterpret_cast<uintptr_t>(h));
  if (it == g_open.end()) return false;
  out = it->second;
  return true;
}

bool IsLocalMachine(LPCSTR name) {
  if (!name) return true;
  std::string n(name);
  while (!n.empty() && n.front() == '\\') n.erase(0, 1);
  return n.empty() || strcasecmp(n.c_str(), machine::cp::Utf8ToAnsi(machine::GetProfile().computer_name).c_str()) == 0;
}

}  // namespace

SC_HANDLE OpenSCManagerA(LPCSTR machine_name, LPCSTR database_name, DWORD access) {
  if (!IsLocalMachine(machine_name)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (database_name && *database_name && strcasecmp(database_name, "ServicesActive") != 0) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return Add({true, {}, access});
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR service_name, DWORD access) {
  ScEntry m;
  if (!Get(manager, m) || !m.manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!service_name || !*service_name) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string name = machine::cp::AnsiToUtf8(service_name);
  if (!machine::FindService(name)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  return Add({false, name, access});
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  ScEntry s;
  if (!Get(service, s) || s.manager || !status) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(s.access & SERVICE_QUERY_STATUS)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto record = machine::FindService(s.service);
  if (!record) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return FALSE;
  }
  *status = SERVICE_STATUS{};
  status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status->dwCurrentState = record->state;
  status->dwControlsAccepted = record->state == SERVICE_RUNNING ? 1u : 0u;
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  std::lock_guard lock(g_mu);
  if (g_open.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace {
const win32::Builtins kAdvapi32("advapi32.dll", {{"OpenSCManagerA", win32::Proc(&OpenSCManagerA)},
                                                 {"OpenServiceA", win32::Proc(&OpenServiceA)},
                                                 {"QueryServiceStatus", win32::Proc(&QueryServiceStatus)},
                                                 {"CloseServiceHandle", win32::Proc(&CloseServiceHandle)}});
}  // namespace
