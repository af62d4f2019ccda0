// The support folders of runs in the temporary folder, recorded with their run's process: a
// folder whose run was killed (its process gone) is removed by the next run, with whatever the
// killed run left in it (the installer package it edited, the support files).
#pragma once

#include <string>

namespace tarvex {

// Records the folder this run has just made as its own. Errors of the machine's store are
// logged, never thrown: a run goes on without the record.
void RecordSupportFolder(const std::string& folder);
// The folder of this run is gone: its record goes too.
void ForgetSupportFolder(const std::string& folder);
// Removes the recorded folders whose run's process is gone, and their records. Safe to run
// twice and beside other runs (a live run's folder stays).
void RemoveLeftSupportFolders();

}  // namespace tarvex
