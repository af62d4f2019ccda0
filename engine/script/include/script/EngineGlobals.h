// Engine-wide values that the command line and start-up fill, read by every part of the engine.
// All are written on the main thread before the first statement runs; SilentMode is refreshed
// before every statement and read by worker threads, hence atomic.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "rtl/strings.h"

namespace tarvex {

extern std::string ExeFolder;            // folder of the running executable, trailing backslash
extern std::string ExeBaseName;          // executable file name without extension
extern std::string TempFolder;           // temporary folder, trailing backslash (TEMPDIR)
extern std::string SupportFolderPath;    // support folder, trailing backslash (SUPPORTDIR)
extern std::string ResourceArchivePath;  // ExeFolder + ExeBaseName + ".res"
extern std::atomic<bool> SilentMode;
extern std::string SetupLogPath;         // log file named on the command line (LOGGED)
extern std::string CommandLineTail;      // command line after the program name (CMDLINE)
extern std::string GpoPathSwitch;        // "/g="
extern std::string SfxPathSwitch;        // "/m="
extern std::string DataFolderSwitch;     // "/p="
extern bool UpdateSwitch;                // "update" or "updatesetup" given: no start-up windows
extern std::string DataFolder;           // starting value behind DATADIR
// Pairs of lines: NAME (upper-cased), VALUE, as given on the command line.
extern rtl::TStringList CommandLineVariables;
// The exit code the process ends with; statements may change it.
extern std::atomic<int32_t> ProcessExitCode;

// The platform the installation targets: "Win32" unless 64-bit mode chose "x64" or "ia64".
// Read by worker threads; guarded inside.
std::string GetTargetPlatform();
void SetTargetPlatform(const std::string& platform);

// Back to the state at process start (tests run several start-ups in one process).
void ResetEngineGlobals();

}  // namespace tarvex
