// "Run Program", "Run Program As", "Run Light Mode Setup", "Extract 7Zip Archive" and
// "Register Library": statements that start other programs or code. The first four hand their
// work to a worker and wait for it in the worker wait loop, so the wizard keeps painting and
// the user can cancel; "Register Library" runs at once.
#pragma once
#include <chrono>
#include <span>

#include "script/CommandTable.h"

namespace tarvex {

std::span<const TCommandEntry> ProgramStatementRows();

// The end of a run: waits for every light-mode setup started without waiting, then deletes
// its archive library copy and its built setup and moves the original file back. The waits
// together take at most `bound`: a setup still running then keeps its files until the next
// restart, which removes them.
inline constexpr std::chrono::milliseconds kLightModeExitBound{60000};
void FinishLightModeRuns(std::chrono::milliseconds bound = kLightModeExitBound);

}  // namespace tarvex
