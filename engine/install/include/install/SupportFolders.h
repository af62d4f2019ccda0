// The support folders of runs in the temporary folder (a Windows path ending in a backslash),
// and the files a run keeps there for its own time (the installer road's property file),
// recorded with their run's process: what a killed run left (its process gone) is removed by
// the next run, a folder with whatever is in it (the installer package it edited, the support
// files).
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
