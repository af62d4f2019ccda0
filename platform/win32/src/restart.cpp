#include "win32/restart.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "machine/machine.h"
#include "machine/paths.h"
#include "win32/message.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/sync.h"

namespace fs = std::filesystem;

namespace win32 {

namespace {

constexpr const char* kRunOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

bool RunPending(const machine::PendingOperation& op) {
  const machine::HostPath from = machine::ResolveUtf8(op.source);
  if (!from) return false;
  std::error_code ec;
  if (op.target.empty()) {
    const bool removed = fs::remove(from.host, ec);
    (void)machine::ForgetAttributes(from.host);  // the file went; a row left goes with the next made there
    return removed && !ec;
  }
  const machine::HostPath to = machine::ResolveUtf8(op.target);
  if (!to) return false;
  // The attributes go with the file, changed before the rename: a database that cannot take
  // that leaves the move for the next start.
  machine::AttributeRows before;
  if (!machine::CarryAttributes(from.host, to.host, true, &before)) return false;
  fs::rename(from.host, to.host, ec);
  if (ec) {
    (void)machine::PutBackAttributes(before);
    return false;
  }
  return true;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Windows 9x: the [Rename] entries of "wininit.ini" in the Windows folder, in order
// ("NUL" as the key deletes the file of the value); the file is then kept as "wininit.bak".
void RunWininit(RestartReport& report) {
  const machine::HostPath ini = machine::ResolveUtf8("C:\\Windows\\wininit.ini");
  std::ifstream in(ini.host);
  if (!ini || !in) return;
  std::vector<machine::PendingOperation> ops;
  bool rename = false;
  for (std::string line; std::getline(in, line);) {
    line = Trim(line);
    if (!line.empty() && line[0] == '[') {
      rename = machine::FoldUtf8(line) == "[rename]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!rename || eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    ops.push_back({0, Trim(line.substr(eq + 1)), machine::FoldUtf8(key) == "nul" ? std::string() : key});
  }
  in.close();
  for (const auto& op : ops)
    if (!RunPending(op)) report.failed_operations.push_back(op.source + " -> " + op.target);
  std::error_code ec;
  fs::rename(ini.host, ini.host.parent_path() / "wininit.bak", ec);
}

// The system's text for a program that cannot start.
std::string StartFailure(DWORD code) {
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
  std::string reason = n ? Trim(std::string(text, n)) : std::string();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
  return (reason.empty() ? "error" : reason) + " (" + std::to_string(code) + ")";
}

// Waits for the program, asking `stop` every 100 ms; a stop ends the program's process group
// and waits (at most 5 s) for it to be gone. False when stopped.
bool WaitForProgram(HANDLE process, const std::function<bool()>& stop) {
  for (;;) {
    if (WaitForSingleObject(process, 100) != WAIT_TIMEOUT) return true;
    if (stop && stop()) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 5000);
      return false;
    }
  }
}

void RunOnceOf(HKEY root, REGSAM view, RestartReport& report, const std::function<bool()>& stop) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, kRunOnce, 0, KEY_READ | KEY_SET_VALUE | view, &key) != ERROR_SUCCESS) return;
  DWORD kept = 0;  // "!" entries that could not start stay first in the key, passed over
  while (!report.stopped) {
    char name[256];
    DWORD name_len = sizeof name;
    DWORD type = 0;
    BYTE data[4096];
    DWORD data_len = sizeof data - 1;
    if (RegEnumValueA(key, kept, name, &name_len, nullptr, &type, data, &data_len) != ERROR_SUCCESS) break;
    std::string command(reinterpret_cast<const char*>(data), data_len);
    while (!command.empty() && command.back() == '\0') command.pop_back();
    const bool deleteAfter = name[0] == '!';
    if (!deleteAfter && RegDeleteValueA(key, name) != ERROR_SUCCESS) break;  // a value that stays would run forever
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      if (deleteAfter && RegDeleteValueA(key, name) != ERROR_SUCCESS) break;
      continue;
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      report.not_started.push_back(command + ": " + StartFailure(GetLastError()));
      if (deleteAfter) ++kept;
      continue;
    }
    report.ran.push_back(command);
    CloseHandle(pi.hThread);
    if (!WaitForProgram(pi.hProcess, stop)) report.stopped = true;
    CloseHandle(pi.hProcess);
    // A "!" entry whose program was ended stays for the next start.
    if (deleteAfter && !report.stopped && RegDeleteValueA(key, name) != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
}

}  // namespace

RestartReport RestartMachine(const std::function<bool()>& stop) {
  RestartReport report;
  if (machine::GetProfile().platform_id != 2) RunWininit(report);
  for (const machine::PendingOperation& op : machine::PendingOperations()) {
    if (!RunPending(op)) report.failed_operations.push_back(op.source + " -> " + op.target);
    // A record a full database cannot drop stays for the next start, where what it names is
    // found gone and the record goes then.
    (void)machine::TryRemovePendingOperation(op.id);
  }
  // The machine's key in both views (32-bit programs write theirs under Wow6432Node), then the user's.
  // A stop asked before the programs leaves them all for the next start.
  if (stop && stop()) {
    report.stopped = true;
    return report;
  }
  RunOnceOf(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, report, stop);
  RunOnceOf(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, report, stop);
  RunOnceOf(HKEY_CURRENT_USER, KEY_WOW64_64KEY, report, stop);
  return report;
}

}  // namespace win32
