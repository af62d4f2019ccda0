// The machine's scheduled tasks in machine.db, and the scheduler service they depend on.
//
// A task: its name (compared without regard to case), the program it runs with its arguments
// and working folder, its flags, the account it runs as with only whether a password was set
// (never the password), and its triggers in order. A trigger: its kind, begin date, start
// time, day or week interval and the week days it runs on.
//
// The scheduler service is the service "Schedule" of the service store. A machine has it
// running from the first use of the task scheduler on (EnsureTaskSchedulerService); tests stop
// or disable it through the service store to cover a machine where it does not run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace machine {

constexpr const char* kTaskSchedulerService = "Schedule";

struct TaskTriggerRecord {
  uint32_t kind = 0;  // once 0, daily 1, weekly 2, at system start 6, at logon 7
  uint32_t begin_year = 0, begin_month = 0, begin_day = 0;
  uint32_t start_hour = 0, start_minute = 0;
  uint32_t days_interval = 0;   // daily
  uint32_t weeks_interval = 0;  // weekly
  uint32_t days_of_week = 0;    // weekly: Sunday 0x1, Monday 0x2 ... Saturday 0x40
  bool operator==(const TaskTriggerRecord&) const = default;
};

struct ScheduledTaskRecord {
  std::string name;
  std::string application, parameters, working_directory;
  uint32_t flags = 0;
  std::string account;         // empty: the system account
  bool password_set = false;   // the password itself is never kept
  std::vector<TaskTriggerRecord> triggers{};
};

void PutScheduledTask(const ScheduledTaskRecord& task);  // adds or replaces, triggers with it
std::optional<ScheduledTaskRecord> FindScheduledTask(const std::string& name);
bool RemoveScheduledTask(const std::string& name);  // false when there was none
std::vector<ScheduledTaskRecord> ScheduledTasks();   // by name

// Puts the running scheduler service into the service store once per machine (a record a
// test put there first is kept as it is).
void EnsureTaskSchedulerService();

}  // namespace machine
