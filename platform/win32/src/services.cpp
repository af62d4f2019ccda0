/*
 * Carries out the service control calls on the machine's stored service records. A manager handle
 * opens or creates services, and the service handles that come from it carry the access the later
 * calls check. A handle holds only the service's name, so each call on a service looks its record
 * up afresh. Starting and stopping only mark the service as pending; repeated calls to
 * QueryServiceStatus bring it to running or stopped. Creating, deleting, starting and stopping ask
 * the fault switch before they touch the store.
 */
#include "win32/services.h"

#include <strings.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "machine/codepage.h"
#include "machine/fault.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "accounts_internal.h"
#include "token_internal.h"
#include "win32/error.h"
#include "win32/library.h"
#include "win32/registry.h"

namespace {

// One open handle, of the manager or of a service. For the manager the service name stays empty,
// and calls tell the two kinds apart by the flag.
struct ScEntry {
  bool manager = false;
  std::string service;  // UTF-8 name of an open service
  // Kept exactly as the caller asked at opening and compared bit by bit later.
  DWORD access = 0;
};

std::mutex g_mu;  // guards g_open
std::map<uintptr_t, ScEntry> g_open;

// The value comes from the counter token handles use too, so the two kinds do not overlap. It is
// drawn before the lock, which guards only the map.
SC_HANDLE Add(ScEntry e) {
  const uintptr_t value = win32::detail::NextHandleValue();
  std::lock_guard lock(g_mu);
  g_open.emplace(value, std::move(e));
  return reinterpret_cast<SC_HANDLE>(value);
}

// Copies the entry out under the lock, so callers go on without it and a handle closed meanwhile
// does not pull the data away. On failure, out is unchanged.
bool Get(SC_HANDLE h, ScEntry& out) {
  std::lock_guard lock(g_mu);
  auto it = g_open.find(reinterpret_cast<uintptr_t>(h));
  if (it == g_open.end()) return false;
  out = it->second;
  return true;
}

// Null, an empty name and bare backslashes all mean this computer. "\\PC1" becomes "PC1" and is
// compared, without case, with the profile's name turned into the ANSI code page of the argument.
bool IsLocalMachine(LPCSTR name) {
  if (!name) return true;
  std::string n(name);
  while (!n.empty() && n.front() == '\\') n.erase(0, 1);
  return n.empty() || strcasecmp(n.c_str(), machine::cp::Utf8ToAnsi(machine::GetProfile().computer_name).c_str()) == 0;
}

}  // namespace

// Records the access without judging it; CreateServiceA checks its own bit later.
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

// A service handle passed as the manager is refused just like an unknown one.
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
  // Checked only at opening and holds nothing: a service deleted later makes calls on this handle
  // fail in OpenRecord.
  if (!machine::FindService(name)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  return Add({false, name, access});
}

namespace {

// The open service of a handle with the access a call needs; FALSE with the error set.
bool OpenRecord(SC_HANDLE service, DWORD access, machine::ServiceRecord& record, std::string& name) {
  // The checks run in a fixed order: handle, access, then existence. The record is a copy, so a
  // caller that changes it must hand it to PutService.
  ScEntry s;
  if (!Get(service, s) || s.manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Every bit needed must be there. A handle opened with SERVICE_QUERY_STATUS (0x4) alone cannot
  // pass for SERVICE_START (0x10).
  if ((s.access & access) != access) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  auto found = machine::FindService(s.service);
  if (!found) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return false;
  }
  record = *found;
  name = s.service;
  return true;
}

// A null status is allowed because ControlService passes its caller's pointer on unchecked.
void FillStatus(const machine::ServiceRecord& record, LPSERVICE_STATUS status) {
  if (!status) return;
  *status = SERVICE_STATUS{};
  // The interactive bit is kept in the record but not reported: a type of 0x110 is shown as 0x10.
  status->dwServiceType = record.type & ~SERVICE_INTERACTIVE_PROCESS;
  status->dwCurrentState = record.state;
  // The 1 is the bit for accepting a stop, shown only while the service runs.
  status->dwControlsAccepted = record.state == SERVICE_RUNNING ? 1u : 0u;
  if (record.state == SERVICE_START_PENDING || record.state == SERVICE_STOP_PENDING) status->dwWaitHint = 1000;
}

// A change of the service store, failed first when the fault switch says so.
bool Faulted(const char* kind, const std::string& name) {
  // A code of 0 means no fault. Any other becomes the last error, and the caller must return
  // before changing the store.
  if (const uint32_t code = machine::fault::Change(kind, name)) {
    SetLastError(code);
    return true;
  }
  return false;
}

// Reads strings laid end to end and closed by an empty one: "A\0B\0\0" gives A and B. Without the
// closing empty string the loop would run past the list. Null gives no names.
std::vector<std::string> SplitDependencies(LPCSTR list) {
  std::vector<std::string> names;
  if (!list) return names;
  for (const char* p = list; *p; p += std::strlen(p) + 1) names.push_back(machine::cp::AnsiToUtf8(p));
  return names;
}

}  // namespace

// Not a pure read: each query of a pending service moves it closer to its final state, so a caller
// that polls sees it settle.
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  machine::ServiceRecord record;
  std::string name;
  if (!status) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!OpenRecord(service, SERVICE_QUERY_STATUS, record, name)) return FALSE;
  // A pending start or stop settles after a few queries.
  if (record.state == SERVICE_START_PENDING || record.state == SERVICE_STOP_PENDING) {
    // With 2 queries left, the first call leaves 1 and still reports pending; the second reaches 0
    // and reports the final state in that same call. The guard keeps a count of 0 from going
    // lower.
    if (record.pending_queries > 0) --record.pending_queries;
    if (record.pending_queries == 0) record.state = record.state == SERVICE_START_PENDING ? SERVICE_RUNNING : SERVICE_STOPPED;
    // Stored even while still pending, or the count would start over at the next query.
    machine::PutService(record);
  }
  FillStatus(record, status);
  return TRUE;
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR service_name, LPCSTR display_name, DWORD access,
                         DWORD service_type, DWORD start_type, DWORD error_control, LPCSTR binary_path,
                         LPCSTR /*load_order_group*/, LPDWORD tag_id, LPCSTR dependencies, LPCSTR account,
                         LPCSTR password) {
  ScEntry m;
  if (!Get(manager, m) || !m.manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!(m.access & SC_MANAGER_CREATE_SERVICE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!service_name || !*service_name || std::strpbrk(service_name, "/\\") || !binary_path || !*binary_path) {
    // When name and path are both bad, the path's error is the one reported.
    SetLastError(!binary_path || !*binary_path ? ERROR_INVALID_PARAMETER : ERROR_INVALID_NAME);
    return nullptr;
  }
  const DWORD kind = service_type & ~SERVICE_INTERACTIVE_PROCESS;
  // Takes only the two Win32 process types, with or without the interactive bit, and the
  // automatic, manual and disabled start types. Boot and system start are below that range. A tag
  // cannot be given out, so asking for one is an error.
  if ((kind != SERVICE_WIN32_OWN_PROCESS && kind != SERVICE_WIN32_SHARE_PROCESS) || start_type > SERVICE_DISABLED ||
      start_type < SERVICE_AUTO_START || error_control > 3 || tag_id) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string name = machine::cp::AnsiToUtf8(service_name);
  if (machine::FindService(name)) {
    SetLastError(ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  // A user the computer does not have cannot run a service.
  if (const DWORD refused =
          win32::detail::ServiceAccountCheck(account ? machine::cp::AnsiToUtf8(account) : std::string())) {
    SetLastError(refused);
    return nullptr;
  }
  // Comes after the argument checks, so a bad call reports its own error, and before PutService,
  // so a fault leaves no record.
  if (Faulted("service.create", name)) return nullptr;
  machine::ServiceRecord record;
  record.name = name;
  record.display_name = machine::cp::AnsiToUtf8(display_name && *display_name ? display_name : service_name);
  record.state = SERVICE_STOPPED;
  // The full type with the interactive bit, not the masked kind; FillStatus masks it on the way
  // out.
  record.type = service_type;
  record.start_type = start_type;
  record.error_control = error_control;
  record.path = machine::cp::AnsiToUtf8(binary_path);
  record.dependencies = SplitDependencies(dependencies);
  record.account = account ? machine::cp::AnsiToUtf8(account) : std::string();
  // Only the fact that a password was given is kept, not its text.
  record.password_given = password != nullptr && *password != 0;
  machine::PutService(record);
  return Add({false, name, access});
}

// Removes the record at once, whatever the service's state. Handles still open on it remain to be
// closed, and their calls fail with ERROR_SERVICE_DOES_NOT_EXIST.
BOOL DeleteService(SC_HANDLE service) {
  machine::ServiceRecord record;
  std::string name;
  if (!OpenRecord(service, DELETE, record, name)) return FALSE;
  if (Faulted("service.delete", name)) return FALSE;
  machine::RemoveService(name);
  return TRUE;
}

BOOL StartServiceA(SC_HANDLE service, DWORD /*argc*/, LPCSTR* /*argv*/) {
  machine::ServiceRecord record;
  std::string name;
  if (!OpenRecord(service, SERVICE_START, record, name)) return FALSE;
  // A service that is still starting or stopping gets this error too; only a stopped one can
  // start.
  if (record.state != SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  if (record.start_type == SERVICE_DISABLED) {
    SetLastError(ERROR_SERVICE_DISABLED);
    return FALSE;
  }
  if (Faulted("service.start", name)) return FALSE;
  record.state = SERVICE_START_PENDING;
  // The count QueryServiceStatus works down; nothing in this file but such queries turns the
  // pending start into a running service.
  record.pending_queries = kServicePendingQueries;
  machine::PutService(record);
  return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  machine::ServiceRecord record;
  std::string name;
  if (control != SERVICE_CONTROL_STOP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!OpenRecord(service, SERVICE_STOP, record, name)) return FALSE;
  // A service still starting may be stopped; one already stopping may not be stopped again.
  if (record.state == SERVICE_STOPPED || record.state == SERVICE_STOP_PENDING) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return FALSE;
  }
  if (Faulted("service.stop", name)) return FALSE;
  record.state = SERVICE_STOP_PENDING;
  record.pending_queries = kServicePendingQueries;
  machine::PutService(record);
  FillStatus(record, status);
  return TRUE;
}

// Closes handles of both kinds. Closing the manager leaves the services opened through it usable,
// since their entries do not refer to it.
BOOL CloseServiceHandle(SC_HANDLE handle) {
  std::lock_guard lock(g_mu);
  if (g_open.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace {
// Pairs each exported name with the function above it; the object is built during static
// initialization.
const win32::Builtins kAdvapi32("advapi32.dll", {{"OpenSCManagerA", win32::Proc(&OpenSCManagerA)},
                                                 {"OpenServiceA", win32::Proc(&OpenServiceA)},
                                                 {"QueryServiceStatus", win32::Proc(&QueryServiceStatus)},
                                                 {"CreateServiceA", win32::Proc(&CreateServiceA)},
                                                 {"DeleteService", win32::Proc(&DeleteService)},
                                                 {"StartServiceA", win32::Proc(&StartServiceA)},
                                                 {"ControlService", win32::Proc(&ControlService)},
                                                 {"CloseServiceHandle", win32::Proc(&CloseServiceHandle)}});
}  // namespace
