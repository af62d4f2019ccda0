// What every system statement shares: reading and expanding its parameters, its result
// variables, and the roads it takes to the machine. A statement either works directly,
// hands itself to the native engine, or (when the script installs through the installer)
// switches its package row on and passes its values as installer properties. The road is
// decided anew each time a statement runs, from NATIVE_ENGINE as it reads then.
#pragma once
#include <cstdint>
#include <string>

#include "rtl/exceptions.h"

namespace tarvex {

class TScriptRun;

// ---- parameters ----
// Translated (translation line `line`) when a language is in force, then expanded.
std::string TranslatedParam(const TScriptRun& run, int32_t n, int32_t line);
// Expanded once as a path (NormalizePath).
std::string PathParam(const TScriptRun& run, int32_t n);
// The parameters of a program the script runs: expanded once, values from outside escaped as
// pieces of arguments (ExpandCommandLine).
std::string ParametersParam(const TScriptRun& run, int32_t n);

// ---- result variables ----
// Stores `value` in the variable `name` as data (never expanded): defined empty under its
// upper-cased name first when missing; both with the origin label made of the command name and
// " Action". An empty name stores nothing.
void SetResultVariable(const std::string& name, const std::string& command, const std::string& value);

// ---- the installer road ----
// The statement's command header (GetCommandHeader); raises "Unable to obtain command headers. Please rebuild
// your project." when it has none.
std::string RequiredCommandHeader(const TScriptRun& run);
// Queues an installer property and appends its name and value to the installer property lines.
// secret: the value comes from a password parameter (the logs hide it).
void QueueInstallerProperty(TScriptRun& run, const std::string& name, const std::string& value, bool secret = false);
// The switch property "A" + header := "TRUE".
void QueueSwitchProperty(TScriptRun& run, const std::string& header);
// Value property k: "P" + header + "_" + k.
void QueueValueProperty(TScriptRun& run, const std::string& header, int32_t k, const std::string& value,
                        bool secret = false);

// ---- the native road ----
// RunNativeAction with the current statement. A failed action ends the script run with exit
// code 11; false then.
bool NativeRoad(TScriptRun& run);

// ---- payload statements ----
// The web media step of a payload statement: in a setup built with web media blocks, the
// block of the statement's media folder is acquired unless ABORTEDONERROR reads true. An
// acquisition that fails shows its error (not silent) and, with ABORTONERROR true, rolls
// back when enabled and ends the run with exit code 11 (false then); otherwise
// ABORTEDONERROR becomes "TRUE" ("Weblock Abort") and the statement goes on.
bool PayloadWebMediaStep(TScriptRun& run);
// A payload statement whose only value is its source folder (parameter `sourceParam`): the
// native road with the header as its one prepared field, or the installer road's switch and
// value property 1, either after the web media step.
void SourcePayloadStatement(TScriptRun& run, int32_t sourceParam);

// Windows 4.90 or later (major version above 4, or 4 with minor version 90 or more).
bool IsWindowsMeOrLater();

// An input/output error with the system's error code (3: path not found).
class EInOutErrorCode : public rtl::EInOutError {
public:
    EInOutErrorCode(const std::string& message, int32_t code) : rtl::EInOutError(message), ErrorCode(code) {}
    int32_t ErrorCode;
};

}  // namespace tarvex
