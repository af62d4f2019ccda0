// Apply Changes and Apply Patch, and the native undo-log calls they make (thin until the undo
// logs come: the flush hands the log base to a hook tests can set).
#pragma once
#include <functional>
#include <span>
#include <string>

#include "script/CommandTable.h"

namespace tarvex {

std::span<const TCommandEntry> ApplyStatementRows();

void FlushNativeLogs(const std::string& logBase);
void OpenNativeLogs();
void SaveNativeLogs();
std::function<void(const std::string& logBase)>& FlushNativeLogsHook();

}  // namespace tarvex
