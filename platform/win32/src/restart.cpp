#include "win32/restart.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "machine/machine.h"
#include "machine/paths.h"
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

void RunOnceOf(HKEY root, REGSAM view, RestartReport& report) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, kRunOnce, 0, KEY_READ | KEY_SET_VALUE | view, &key) != ERROR_SUCCESS) return;
  for (;;) {
    char name[256];
    DWORD name_len = sizeof name;
    DWORD type = 0;
    BYTE data[4096];
    DWORD data_len = sizeof data - 1;
    if (RegEnumValueA(key, 0, name, &name_len, nullptr, &type, data, &data_len) != ERROR_SUCCESS) break;
    std::string command(reinterpret_cast<const char*>(data), data_len);
    while (!command.empty() && command.back() == '\0') command.pop_back();
    if (RegDeleteValueA(key, name) != ERROR_SUCCESS) break;  // a value that stays would run forever
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    report.ran.push_back(command);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      WaitForSingleObject(pi.hProcess, INFINITE);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
  RegCloseKey(key);
}

}  // namespace

RestartReport RestartMachine() {
  RestartReport report;
  if (machine::GetProfile().platform_id != 2) RunWininit(report);
  for (const machine::PendingOperation& op : machine::PendingOperations()) {
    if (!RunPending(op)) report.failed_operations.push_back(op.source + " -> " + op.target);
    // A record a full database cannot drop stays for the next start, where what it names is
    // found gone and the record goes then.
    (void)machine::TryRemovePendingOperation(op.id);
  }
  // The machine's key in both views (32-bit programs write theirs under Wow6432Node), then the user's.
  RunOnceOf(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, report);
  RunOnceOf(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, report);
  RunOnceOf(HKEY_CURRENT_USER, KEY_WOW64_64KEY, report);
  return report;
}

}  // namespace win32
