// The system query statements: "Get Environment", "Read Registry" and "Check Registry", "Get
// OS or SP Level", "Get System Settings" and "Get Folder Location". Each reads one fact about
// the machine and stores it as text in a script variable; none changes the machine.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "script/CommandTable.h"
#include "win32/registry.h"

namespace tarvex {

// The value's text as "Check Registry" stores it: the value by its type, or "NO$KEY",
// "NO$VALUE", "UNKNOWN$TYPE" or "READ$ERROR". The key opens read-only in the registry view
// of RegViewFlag.
std::string ReadRegistryText(HKEY root, const std::string& key, const std::string& name);

// The Windows release word ("XP", "SEVEN", "2008R2" ... "UNKNOWN") of "Get OS or SP Level".
std::string WindowsReleaseWord(bool isNT, uint32_t major, uint32_t minor, uint32_t servicePack, bool server);

// What "Get System Settings" stores for a setting code (0 to 85); empty for any other code.
std::string SystemSettingText(int32_t code);
// What "Get Folder Location" stores for a folder code (0 to 28), with a trailing backslash
// when not empty; empty for any other code.
std::string FolderLocationText(int32_t code, bool common);

// The two virtual-machine probes of the settings 70, 71 and 74.
bool IsVMware();
bool IsVirtualPC();

std::span<const TCommandEntry> QueryStatementRows();

}  // namespace tarvex
