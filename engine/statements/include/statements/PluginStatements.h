// Plug-in statements: a statement whose command is one of the script's plug-in commands
// hands the whole variable set to the library's RunTimeExecute (script/PluginInterface.h)
// on a worker thread and takes the set it returns in its place.
#pragma once
#include <cstdint>
#include <string>

#include "script/EngineWorkers.h"
#include "script/PluginInterface.h"

namespace tarvex {

class TScriptRun;

// The cell whose address every plug-in call gets; the engine never reads or writes it, so it
// keeps what plug-ins write into it for the rest of the run.
extern int32_t PluginCell;

// Loads the library, calls its RunTimeExecute with a null buffer and, unless that answered
// -1, again with a buffer of the answered length + 1; `result` becomes the text in that
// buffer up to its first zero. Returns the first call's answer; -1 when the library cannot be
// loaded, lacks the entry point or its first call raises an error. Any thread.
int32_t ExecutePlugin(HWND owner, const std::string& library, const std::string& variables,
                      const std::string& parameter, TPluginProgress progress, int32_t* cell, std::string& result);

// The progress callback of plug-ins: reports the percentage (minimum 1, maximum 100) and the
// text as the running plug-in's progress; false once the plug-in's thread is asked to stop.
bool ScriptThreadProgress(int32_t percent, const char* text);

// The worker of a plug-in call. Its slots are filled before it starts; Result is read after
// its done flag is set (it stays as it was when the worker was abandoned).
class TScriptThread : public TEngineWorker {
public:
    TScriptThread() : TEngineWorker(TWorkerKind::PlugIn) {}

    std::string LibraryPath;
    std::string VariablesText;  // the snapshot handed to the plug-in
    std::string Parameter;
    uint32_t OwnerWindow = 0;
    std::string Result;  // the returned set; the snapshot when the plug-in had none

    // Progress reported from the plug-in's call on this thread; false once asked to stop.
    bool Progress(int32_t percent, const std::string& text);

protected:
    void Work() override;
};

// Runs the current statement of the run as a plug-in statement.
void RunPluginStatement(TScriptRun& run);

}  // namespace tarvex
