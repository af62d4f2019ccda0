// The text and variable statements: each reads the parameters of its statement and stores
// its results in script variables. All run on the main thread. Each takes the statement's
// identifier; its parameters come from the run in progress, else from StatementParamLists.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "rtl/strings.h"
#include "script/CompiledScript.h"

namespace tarvex {

void SetVariableStatement(const std::string& identifier);
void LocalizationVariableStatement(const std::string& identifier);
void ConvertPathStatement(const std::string& identifier);
void ConvertCaseStatement(const std::string& identifier);
void ReplaceStringStatement(const std::string& identifier);
void ParseStringStatement(const std::string& identifier);
void ReadFromTextFileStatement(const std::string& identifier);
void WriteToTextFileStatement(const std::string& identifier);
void MathematicsStatement(const std::string& identifier);
void EvaluateExpressionStatement(const std::string& identifier);

// The text file that "Read from Text File" keeps open between statements: closed and
// forgotten at the end of a script run.
void CloseScriptTextFile();
const std::string& ScriptTextFilePath();

// Variables that a "Set Variable" marked for keeping; the saved state stores them.
rtl::TStringList& PersistedVariableList();

// The web download time-out in seconds; "Set Variable" of QELT_TIMEOUT sets it.
extern std::atomic<int32_t> ReceiveTimeoutSeconds;

// Services of the native engine that "Set Variable" calls, installed by their owner.
// Without them no native logs exist and nothing is flushed.
struct TTextStatementServices {
    std::function<bool(const std::string& folder)> NativeLogsExist;
    std::function<void()> FlushNativeLogs;
};
TTextStatementServices& TextStatementServices();

// The pure parts of the statements, for their callers and tests.
struct TParseResult {
    std::string First, Second;
};
// mode is the statement's mode number; source and separator as already normalized.
TParseResult ParseStringParts(const std::string& source, const std::string& separator, int32_t mode, bool trim,
                              bool ignoreCase);
// The result text of one operation ("" when it fails); codes 13 to 15 use and change the
// random generator state.
std::string MathematicsResult(const std::string& first, const std::string& second, const std::string& code);
void ResetRandomGenerator();
std::string ReplaceInText(const std::string& source, const std::string& find, const std::string& replacement,
                          bool ignoreCase, bool replaceAll);

}  // namespace tarvex
