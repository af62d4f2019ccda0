// Apply Changes and Apply Patch. The native undo logs they flush, keep and process are the
// install engine's (install/NativeEngine.h).
#pragma once
#include <span>
#include <string>

#include "script/CommandTable.h"

namespace tarvex {

std::span<const TCommandEntry> ApplyStatementRows();

}  // namespace tarvex
