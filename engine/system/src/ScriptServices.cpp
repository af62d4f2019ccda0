/*
 * Gives the program one place to reach its script variables and target platform. Script() returns
 * the services set last, or an in-memory store when none are set. That store upper-cases names, so
 * "Path" and "PATH" are one variable, and guards its data with one mutex.
 */
#include "system/ScriptServices.h"

#include <atomic>

namespace tarvex::sys {

namespace {
std::atomic<ScriptServices*> g_services{nullptr};

std::string Upper(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}
}  // namespace

MemoryScriptServices& DefaultScriptServices() {
  static MemoryScriptServices s;
  return s;
}

// The pointer is only borrowed: the object must outlive its use through Script(). Null brings the
// in-memory store back.
void SetScriptServices(ScriptServices* services) { g_services = services; }

ScriptServices& Script() {
  ScriptServices* s = g_services;
  return s ? *s : DefaultScriptServices();
}

std::string MemoryScriptServices::GetValue(std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = vars_.find(Upper(name));
  return it == vars_.end() ? std::string() : it->second;
}

void MemoryScriptServices::SetValue(std::string_view name, std::string_view value) {
  std::lock_guard lock(mu_);
  vars_[Upper(name)] = std::string(value);
}

std::string MemoryScriptServices::TargetPlatform() {
  std::lock_guard lock(mu_);
  return platform_;
}

void MemoryScriptServices::SetTargetPlatform(std::string_view platform) {
  std::lock_guard lock(mu_);
  platform_ = std::string(platform);
}

}  // namespace tarvex::sys
