// A short walk through the registry layer on the machine named by
// TARVEX_MACHINE: a value written in the 64-bit view, read back, absent from
// the 32-bit view, and listed.
#include <cstdio>
#include <string>

#include "machine/machine.h"
#include "system/ScriptServices.h"
#include "system/uRegEx.h"

using namespace tarvex::sys;

// Steps share the process-wide RegViewFlag, so each registry call works in the view last chosen
// before it. Exit code 0 needs both writes to succeed, Greeting to be absent from the 32-bit view
// and the listing to succeed.
int main() {
  const std::string key = "SOFTWARE\\Tarvex Demo";
  std::printf("machine root: %s\n", machine::Root().c_str());
  std::printf("running under WOW64: %s\n", IsWow64() ? "yes" : "no");

  DefaultScriptServices().SetTargetPlatform("x64");
  SetRegistryViewForTarget();
  std::printf("target platform x64 -> registry view flag 0x%03X\n", RegViewFlag.load());

  DWORD error = 0;
  // The || stops at the first failed write, so the error printed belongs to that write.
  if (!RegWriteString(HKEY_LOCAL_MACHINE, key, "Greeting", error, "hello from the 64-bit view") ||
      !RegWriteDWord(HKEY_LOCAL_MACHINE, key, "Answer", error, 42)) {
    std::printf("write failed, error %u\n", error);
    return 1;
  }
  std::printf("wrote HKLM\\%s: Greeting (REG_SZ), Answer (REG_DWORD)\n", key.c_str());

  std::string text;
  uint32_t answer = 0;
  RegReadString(HKEY_LOCAL_MACHINE, key, "Greeting", error, text);
  RegReadDWord(HKEY_LOCAL_MACHINE, key, "Answer", error, answer);
  std::printf("read back in the 64-bit view: Greeting = \"%s\", Answer = %u\n", text.c_str(), answer);

  // Windows keeps separate 32-bit and 64-bit copies of HKLM\SOFTWARE, so the same key path now
  // leads elsewhere.
  ResetRegistryView();
  std::printf("view reset -> flag 0x%03X (the engine's own 32-bit view)\n", RegViewFlag.load());
  const bool seen32 = RegValueExists(HKEY_LOCAL_MACHINE, key, "Greeting");
  std::printf("Greeting in the 32-bit view: %s\n", seen32 ? "present" : "absent");

  // The reset above left the 64-bit view; without choosing it again the listing would search the
  // 32-bit one.
  DefaultScriptServices().SetTargetPlatform("x64");
  SetRegistryViewForTarget();
  std::string names;
  const bool listed = RegListValueNames(HKEY_LOCAL_MACHINE, key, names);
  // CR turns into a comma and LF is dropped, so "Greeting\r\nAnswer" prints as "Greeting,Answer".
  for (auto& c : names)
    if (c == '\r') c = ',';
  std::string shown;
  for (char c : names)
    if (c != '\n') shown += c;
  std::printf("values listed in the 64-bit view: %s%s\n", shown.c_str(), listed ? "" : " (listing failed)");
  ResetRegistryView();
  return seen32 || !listed ? 1 : 0;
}
