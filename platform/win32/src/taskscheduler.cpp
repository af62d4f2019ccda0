/*
 * Keeps scheduled tasks in the machine's store on behalf of a scheduler object that accepts only
 * the local computer as its target. Task operations first pass Ready, which checks the target and
 * the service state, then a name check, and only then reach the store. Text is ANSI on the
 * caller's side and UTF-8 in the store, so names and fields are converted at that border in both
 * directions. A new task takes two steps: NewWorkItem hands out a blank Task, and nothing is
 * stored until Save.
 */
#include "win32/taskscheduler.h"

#include <strings.h>

#include "machine/codepage.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "machine/tasks_store.h"
#include "win32/accounts.h"
#include "win32/services.h"

namespace win32 {

namespace {

std::string LocalName() { return machine::cp::Utf8ToAnsi(machine::GetProfile().computer_name); }

bool IsThisComputer(const std::string& name) {
  // All leading backslashes go, so "\\PC", "\PC" and "PC" compare alike, without regard to case.
  // An empty name, or one of backslashes alone, means the local computer.
  std::string n = name;
  while (!n.empty() && n.front() == '\\') n.erase(0, 1);
  return n.empty() || strcasecmp(n.c_str(), LocalName().c_str()) == 0;
}

// A task name names a file of the tasks folder: no folder separators, not empty.
bool ValidName(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

// The account is one this computer knows (a local user, a well-known or built-in account).
bool KnownAccount(const std::string& account) {
  // The account arrives as ANSI and goes through UTF-8 to UTF-16 for the wide lookup. Only success
  // counts here; the SID and the domain are discarded.
  const std::u16string name = machine::cp::Utf8ToUtf16(machine::cp::AnsiToUtf8(account));
  uint8_t sid[68] = {};
  DWORD sidSize = sizeof sid;
  char16_t domain[256] = {};
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  return LookupAccountNameW(nullptr, name.c_str(), sid, &sidSize, domain, &domainSize, &use) != FALSE;
}

// Rebuilds the caller's Task from a stored record. The record's password_set mark is not carried
// over, and trigger numbers are narrowed to 16 bits.
Task FromRecord(const machine::ScheduledTaskRecord& r) {
  Task t;
  t.application = machine::cp::Utf8ToAnsi(r.application);
  t.parameters = machine::cp::Utf8ToAnsi(r.parameters);
  t.working_directory = machine::cp::Utf8ToAnsi(r.working_directory);
  t.flags = r.flags;
  t.account = machine::cp::Utf8ToAnsi(r.account);
  for (const auto& x : r.triggers) {
    TaskTrigger g;
    g.TriggerType = static_cast<uint16_t>(x.kind);
    g.wBeginYear = static_cast<uint16_t>(x.begin_year);
    g.wBeginMonth = static_cast<uint16_t>(x.begin_month);
    g.wBeginDay = static_cast<uint16_t>(x.begin_day);
    g.wStartHour = static_cast<uint16_t>(x.start_hour);
    g.wStartMinute = static_cast<uint16_t>(x.start_minute);
    g.DaysInterval = static_cast<uint16_t>(x.days_interval);
    g.WeeksInterval = static_cast<uint16_t>(x.weeks_interval);
    g.rgfDaysOfTheWeek = static_cast<uint16_t>(x.days_of_week);
    t.triggers.push_back(g);
  }
  return t;
}

}  // namespace

TaskScheduler::TaskScheduler() : target_("\\\\" + LocalName()) {}

bool TaskScheduler::ServiceRunning(bool start) {
  machine::EnsureTaskSchedulerService();
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  SC_HANDLE service = OpenServiceA(manager, machine::kTaskSchedulerService, SERVICE_QUERY_STATUS | SERVICE_START);
  bool running = false;
  if (service) {
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service, &status)) {
      // Only a stopped service is started, and only on request. After StartServiceA the local
      // status still says stopped, so the loop queries at least once and ends on running, a failed
      // query or the query limit.
      if (status.dwCurrentState == SERVICE_STOPPED && start && StartServiceA(service, 0, nullptr)) {
        // A start is pending for a few status queries.
        for (DWORD n = 0; n <= kServicePendingQueries && status.dwCurrentState != SERVICE_RUNNING; ++n)
          if (!QueryServiceStatus(service, &status)) break;
      }
      running = status.dwCurrentState == SERVICE_RUNNING;
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return running;
}

// A refused name leaves the earlier target in place. An accepted one is kept as the caller spelled
// it, except that an empty name becomes the local name with two backslashes.
HRESULT TaskScheduler::SetTargetComputer(const std::string& computer) {
  if (!IsThisComputer(computer)) return TASK_E_BAD_NETPATH;
  target_ = computer.empty() ? "\\\\" + LocalName() : computer;
  return 0;
}

HRESULT TaskScheduler::Ready() const {
  // The target is compared again on each call because LocalName reads the profile afresh; a
  // computer name changed since then no longer matches.
  if (!IsThisComputer(target_)) return TASK_E_BAD_NETPATH;
  machine::EnsureTaskSchedulerService();
  const auto service = machine::FindService(machine::kTaskSchedulerService);
  // Any state but 4 is refused, as is a service the store does not hold. No start is requested
  // here; that is left to ServiceRunning.
  if (!service || service->state != 4) return SCHED_E_SERVICE_NOT_RUNNING;
  return 0;
}

HRESULT TaskScheduler::Activate(const std::string& name, Task& task) const {
  // Zero is success, so any other result of Ready goes straight back to the caller. The task
  // argument is written only once the record is found.
  if (const HRESULT hr = Ready()) return hr;
  if (!ValidName(name)) return TASK_E_INVALID_ARG;
  const auto found = machine::FindScheduledTask(machine::cp::AnsiToUtf8(name));
  if (!found) return TASK_E_NOT_FOUND;
  task = FromRecord(*found);
  return 0;
}

// The name is checked but not reserved: another task may take it before Save.
HRESULT TaskScheduler::NewWorkItem(const std::string& name, Task& task) const {
  if (const HRESULT hr = Ready()) return hr;
  if (!ValidName(name)) return TASK_E_INVALID_ARG;
  if (machine::FindScheduledTask(machine::cp::AnsiToUtf8(name))) return TASK_E_EXISTS;
  task = Task{};
  return 0;
}

// Stores the task under the name without asking whether one exists, so the check for duplicates
// rests with NewWorkItem. An empty account skips the account lookup.
HRESULT TaskScheduler::Save(const std::string& name, const Task& task) const {
  if (const HRESULT hr = Ready()) return hr;
  if (!ValidName(name)) return TASK_E_INVALID_ARG;
  if (!task.account.empty() && !KnownAccount(task.account)) return SCHED_E_ACCOUNT_NAME_NOT_FOUND;
  machine::ScheduledTaskRecord r;
  r.name = machine::cp::AnsiToUtf8(name);
  r.application = machine::cp::AnsiToUtf8(task.application);
  r.parameters = machine::cp::AnsiToUtf8(task.parameters);
  r.working_directory = machine::cp::AnsiToUtf8(task.working_directory);
  r.flags = task.flags;
  r.account = machine::cp::AnsiToUtf8(task.account);
  // The password itself does not enter the record, only whether a non-empty one was given.
  r.password_set = task.password.has_value() && !task.password->empty();
  // The values are given by position, so their order must follow the fields of the record's
  // trigger type.
  for (const TaskTrigger& g : task.triggers)
    r.triggers.push_back({g.TriggerType, g.wBeginYear, g.wBeginMonth, g.wBeginDay, g.wStartHour, g.wStartMinute,
                          g.DaysInterval, g.WeeksInterval, g.rgfDaysOfTheWeek});
  machine::PutScheduledTask(r);
  return 0;
}

HRESULT TaskScheduler::Delete(const std::string& name) const {
  if (const HRESULT hr = Ready()) return hr;
  if (!ValidName(name)) return TASK_E_INVALID_ARG;
  return machine::RemoveScheduledTask(machine::cp::AnsiToUtf8(name)) ? 0 : TASK_E_NOT_FOUND;
}

}  // namespace win32
