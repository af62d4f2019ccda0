// The task scheduler over the machine's task store: a scheduler object aimed at a target
// computer finds, creates, saves and deletes tasks by name. Only this computer answers, and
// only while the scheduler service ("Schedule" in the service store) runs. A task's account
// is checked when it is saved; its password is never kept, only whether one was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/types.h"

// Trigger kinds, week days and task flags of the scheduler's task format.
constexpr uint16_t TASK_TIME_TRIGGER_ONCE = 0;
constexpr uint16_t TASK_TIME_TRIGGER_DAILY = 1;
constexpr uint16_t TASK_TIME_TRIGGER_WEEKLY = 2;
constexpr uint16_t TASK_EVENT_TRIGGER_AT_SYSTEMSTART = 6;
constexpr uint16_t TASK_EVENT_TRIGGER_AT_LOGON = 7;
constexpr uint16_t TASK_SUNDAY = 0x1;
constexpr uint16_t TASK_MONDAY = 0x2;
constexpr uint16_t TASK_TUESDAY = 0x4;
constexpr uint16_t TASK_WEDNESDAY = 0x8;
constexpr uint16_t TASK_THURSDAY = 0x10;
constexpr uint16_t TASK_FRIDAY = 0x20;
constexpr uint16_t TASK_SATURDAY = 0x40;
constexpr DWORD TASK_FLAG_INTERACTIVE = 0x1;
constexpr DWORD TASK_FLAG_RUN_IF_CONNECTED_TO_INTERNET = 0x400;
constexpr DWORD TASK_FLAG_RUN_ONLY_IF_LOGGED_ON = 0x2000;

// Results besides S_OK (0).
constexpr HRESULT SCHED_E_ACCOUNT_NAME_NOT_FOUND = static_cast<HRESULT>(0x80041310u);
constexpr HRESULT SCHED_E_SERVICE_NOT_RUNNING = static_cast<HRESULT>(0x80041315u);
constexpr HRESULT TASK_E_NOT_FOUND = static_cast<HRESULT>(0x80070002u);       // from ERROR_FILE_NOT_FOUND
constexpr HRESULT TASK_E_EXISTS = static_cast<HRESULT>(0x80070050u);          // from ERROR_FILE_EXISTS
constexpr HRESULT TASK_E_BAD_NETPATH = static_cast<HRESULT>(0x80070035u);     // from ERROR_BAD_NETPATH
constexpr HRESULT TASK_E_INVALID_ARG = static_cast<HRESULT>(0x80070057u);     // from ERROR_INVALID_PARAMETER

namespace win32 {

struct TaskTrigger {
  uint16_t TriggerType = TASK_TIME_TRIGGER_ONCE;
  uint16_t wBeginYear = 0, wBeginMonth = 0, wBeginDay = 0;
  uint16_t wStartHour = 0, wStartMinute = 0;
  uint16_t DaysInterval = 0;       // daily
  uint16_t WeeksInterval = 0;      // weekly
  uint16_t rgfDaysOfTheWeek = 0;   // weekly
};

// One work item as the scheduler holds it: what it runs, its flags, account and triggers.
struct Task {
  std::string application, parameters, working_directory;
  DWORD flags = 0;
  std::string account;                  // empty: the system account
  std::optional<std::string> password;  // only handed to Save, never stored
  std::vector<TaskTrigger> triggers;
};

class TaskScheduler {
 public:
  TaskScheduler();  // aimed at this computer

  // Whether the scheduler service of this computer runs; when it is stopped and `start`,
  // starts it (a disabled service cannot be started) and waits until it settles.
  static bool ServiceRunning(bool start);
  // Aims at a computer: empty (or null) is this computer, named with two leading backslashes;
  // another name is kept as given. TASK_E_BAD_NETPATH for a computer that does not answer.
  HRESULT SetTargetComputer(const std::string& computer);
  std::string GetTargetComputer() const { return target_; }

  // The task of that name (TASK_E_NOT_FOUND when none).
  HRESULT Activate(const std::string& name, Task& task) const;
  // A new, empty task; TASK_E_EXISTS when the name is taken.
  HRESULT NewWorkItem(const std::string& name, Task& task) const;
  // Saves the task under the name: SCHED_E_ACCOUNT_NAME_NOT_FOUND for an account that is no
  // account of this computer.
  HRESULT Save(const std::string& name, const Task& task) const;
  HRESULT Delete(const std::string& name) const;

 private:
  HRESULT Ready() const;  // the target answers and the service runs
  std::string target_;
};

}  // namespace win32
