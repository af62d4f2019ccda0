// "Edit INI File", the service statements ("Check Service", "Control Service", "Install
// Service"), the ODBC statements ("Create ODBC DSN", "Install ODBC Driver") and "Set
// Environment". All but "Check Service" take the native or the installer road as
// NATIVE_ENGINE reads when they run; "Check Service" asks the service manager directly.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "script/CommandTable.h"

namespace tarvex {

// The word "Check Service" stores for a service state (-1: the service or computer could
// not be opened).
std::string ServiceStateWord(int32_t state);

std::span<const TCommandEntry> ServiceStatementRows();

}  // namespace tarvex
