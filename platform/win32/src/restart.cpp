#include "win32/restart.h"

#include <filesystem>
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
    machine::ForgetAttributes(from.host);
    return removed && !ec;
  }
  const machine::HostPath to = machine::ResolveUtf8(op.target);
  if (!to) return false;
  const auto attributes = machine::StoredAttributes(from.host);
  fs::rename(from.host, to.host, ec);
  if (ec) return false;
  machine::ForgetAttributes(from.host);
  machine::ForgetAttributes(to.host);
  if (attributes) machine::StoreAttributes(to.host, *attributes);
  return true;
}

void RunOnceOf(HKEY root, RestartReport& report) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, kRunOnce, 0, KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return;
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
  for (const machine::PendingOperation& op : machine::PendingOperations()) {
    if (!RunPending(op)) report.failed_operations.push_back(op.source + " -> " + op.target);
    machine::RemovePendingOperation(op.id);
  }
  RunOnceOf(HKEY_LOCAL_MACHINE, report);
  RunOnceOf(HKEY_CURRENT_USER, report);
  return report;
}

}  // namespace win32
