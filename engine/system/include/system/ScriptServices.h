// What the system services use of the script engine: the variable store and
// the target platform text. The script engine installs its implementation
// with SetScriptServices; until then (and in tests) a small in-memory store
// stands in.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvex::sys {

class ScriptServices {
 public:
  virtual ~ScriptServices() = default;
  // TVariableManager.GetValue: the variable's text, empty when undefined; names compare without case.
  virtual std::string GetValue(std::string_view name) = 0;
  // TVariableManager.SetValue: adds the variable or replaces its text.
  virtual void SetValue(std::string_view name, std::string_view value) = 0;
  // GetVar: the variable's text from the store, empty when undefined.
  virtual std::string GetVar(std::string_view name) = 0;
  // TargetPlatform: "Win32" unless Set 64 Bit Mode chose "x64" or "ia64".
  virtual std::string TargetPlatform() = 0;
};

// Installs the engine's services (not owned; null puts the stand-in back).
void SetScriptServices(ScriptServices* services);
ScriptServices& Script();

// The stand-in: a case-insensitive map and a settable platform text.
class MemoryScriptServices : public ScriptServices {
 public:
  std::string GetValue(std::string_view name) override;
  void SetValue(std::string_view name, std::string_view value) override;
  std::string GetVar(std::string_view name) override { return GetValue(name); }
  std::string TargetPlatform() override;
  void SetTargetPlatform(std::string_view platform);

 private:
  std::mutex mu_;  // guards vars_ and platform_
  std::map<std::string, std::string> vars_;
  std::string platform_ = "Win32";
};

// The stand-in store that Script() returns while no engine services are installed.
MemoryScriptServices& DefaultScriptServices();

}  // namespace tarvex::sys
