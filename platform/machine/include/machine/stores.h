// The machine's process, service, window and recorded-action stores in machine.db.
//
// Processes: every process started through the layer on this machine, with what it was
// started with. A host process id can be reused once its process is gone, so a row names
// its process by the host id together with the host's start time of that process.
// Services: name, display name and state (1 stopped ... 7 paused), and what the service was
// created with (no service program runs here: a started service is a recorded state).
// ODBC data sources: user and system data sources with their driver and attributes.
// Windows: the top-level windows of other programs (class, title, owning process, z order).
// Recorded actions: what cannot happen here (shutdowns, messages posted to other
// programs' windows) is written down instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace machine {

// ---- processes ----
struct ProcessRecord {
  int64_t id = 0;
  uint32_t pid = 0;              // the id the layer hands out
  std::string image;             // Windows path of the program
  std::string command_line;
  int32_t show = 0;              // wShowWindow, or -1 when none was given
  uint32_t flags = 0;            // creation flags
  std::string logon_user;        // set for a start with a logon (never the password)
  std::string logon_domain;
  std::string token;             // the token the process runs with, as text (see the win32 layer)
  int64_t host_pid = 0;          // 0 for a process that has no host process
  int64_t host_start = 0;        // start time of the host process (clock ticks since boot)
  int64_t start_time = 0;        // seconds since the epoch
  std::optional<uint32_t> exit_code;
};

int64_t AddProcess(const ProcessRecord& record);
void SetProcessExitCode(int64_t id, uint32_t exit_code);
std::vector<ProcessRecord> Processes();  // in start order
std::optional<ProcessRecord> ProcessByPid(uint32_t pid);  // the newest row of that id

// The start time of a host process (field 22 of /proc/<pid>/stat); nullopt when it is gone.
// A zombie counts as gone.
std::optional<int64_t> HostProcessStart(int64_t host_pid);
// The row's process still runs: no exit code and its host process is the same one.
bool IsRecordRunning(const ProcessRecord& record);

// ---- services ----
struct ServiceRecord {
  std::string name;
  std::string display_name;
  uint32_t state = 1;
  uint32_t type = 0x10;          // own process 16, shared 32, plus 256 when interactive
  uint32_t start_type = 3;       // automatic 2, on demand 3, disabled 4
  uint32_t error_control = 1;
  std::string path{};            // program path with its arguments
  std::vector<std::string> dependencies{};  // services, and load order groups with a leading '+'
  std::string account{};
  bool password_given = false;   // the password itself is never kept
  uint32_t pending_queries = 0;  // a pending state settles after this many more status queries
};
void PutService(const ServiceRecord& service);  // adds or replaces (name compares without case)
std::optional<ServiceRecord> FindService(const std::string& name);
std::vector<ServiceRecord> Services();
bool RemoveService(const std::string& name);  // false when there was none

// ---- ODBC data sources ----
struct DataSourceRecord {
  std::string name;
  std::string driver;
  bool system = false;  // a system data source, else the user's
  std::vector<std::string> attributes{};  // "name=value", in the order given
};
void PutDataSource(const DataSourceRecord& source);  // adds or replaces (name compares without case)
std::optional<DataSourceRecord> FindDataSource(const std::string& name, bool system);
bool RemoveDataSource(const std::string& name, bool system);  // false when there was none
std::vector<DataSourceRecord> DataSources();

// ---- top-level windows ----
struct WindowRecord {
  uint32_t hwnd = 0;
  std::string class_name;
  std::string title;
  uint32_t owner_pid = 0;
  int64_t z = 0;  // smaller is nearer the top
};
// Adds a window on top of the others (z smaller than every stored one) and returns its handle.
uint32_t AddWindow(const std::string& class_name, const std::string& title, uint32_t owner_pid);
std::vector<WindowRecord> StoredWindows();  // top first
// Takes a window away (it was destroyed); false when there was none of that handle.
bool RemoveWindow(uint32_t hwnd);

// ---- recorded actions ----
void RecordAction(const std::string& kind, const std::string& detail);
std::vector<std::pair<std::string, std::string>> RecordedActions();  // in order

}  // namespace machine
