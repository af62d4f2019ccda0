// "Schedule Task" and "Delete Scheduled Task": direct work on the task scheduler of the
// target computer. Nothing a task operation raises reaches the script: the scheduler is
// closed and the run goes on.
#pragma once
#include <span>

#include "script/CommandTable.h"

namespace tarvex {

std::span<const TCommandEntry> TaskStatementRows();

}  // namespace tarvex
