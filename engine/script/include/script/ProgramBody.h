// The program body of the engine: start-up, the script run and the clean-up after it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "script/ScriptDispatcher.h"

namespace tarvex {

// Exit codes of start-up.
inline constexpr int32_t kExitRuntimeError = 11;
inline constexpr int32_t kExitNoScript = 13;
inline constexpr int32_t kExitNoSupportArchive = 14;
inline constexpr int32_t kExitExtractFailed = 15;

// An error that ends the run: its text goes into the setup log and, as one line, onto the
// error stream, in silent, headless and windowed runs alike. `location` says where in the
// script it arose (empty for start-up).
void ReportEndingError(const std::string& text, const std::string& location = std::string());
// "Source File: NAME, Line Number: N" of the statement at `index` of the loaded script, as the
// runtime error box names it; empty when the statement has no source location.
std::string StatementLocationText(int32_t index);

// Runs start-up, the script and the clean-up; returns the exit code the process ends with.
int32_t ProgramBody();

// The command line after the program name.
std::string CommandLineTailOf(const std::string& rawCommandLine);
// Sets CommandLineTail, SilentMode, UpdateSwitch, the switch texts and CommandLineVariables from
// the raw command line and its arguments (index 0 is the program).
void ReadCommandLine(const std::string& rawCommandLine, const std::vector<std::string>& args);
// A fresh numbered folder zetN in TempFolder; sets and returns SupportFolderPath.
std::string CreateSupportFolder();
std::string IncludeTrailingSlash(const std::string& text);

void RunScript(const rtl::TStringList& commands, const rtl::TStringList& identifiers,
               const rtl::TStringList& disabledFlags, const std::string& packagePath,
               const TStatementCallback& callback, const TStatementParamLists& paramLists,
               const rtl::TStringList& mediaFolders);
// Clean-up steps after the run, each logged with its tags: the script lists are freed; the
// support folder is emptied and removed.
void FreeScriptLists();
void RemoveSupportFolder();
void CacheSourcesCleanup(const std::string& packagePath);
// Removes every sub-folder of the product's revision folder in the engine cache (trailing
// backslash) except "OFFLINE", whatever its letter case.
void RemoveCachedBlocks(const std::string& revisionFolder);
void SaveRunState(const std::string& packagePath);

}  // namespace tarvex
