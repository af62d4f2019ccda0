// Direct statements that look for and end processes, close program windows, start and end
// restore points, ask whether a product is installed, register applications with the media
// center and games with the games explorer, and change the engine's own state: the 64-bit
// mode, a new product instance and feature selections kept in a file. None stops the run on
// a failing system call: the process and restore statements report through their result
// variables, the others report nothing.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "script/CommandTable.h"

namespace tarvex {

// The restore point kind for the script's kind number: 0 application install (0), 1 settings
// change (12), 2 application uninstall (1), 3 device driver install (10); any other text or
// number is an application install.
uint32_t RestorePointKind(const std::string& kindNumber);

std::span<const TCommandEntry> ProcessStatementRows();

}  // namespace tarvex
