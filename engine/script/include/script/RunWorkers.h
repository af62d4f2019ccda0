// The program-start workers of Run Program, Run Light Mode Setup and Run Program As. Their
// slots are fields filled before the worker starts and read after its done flag is set.
// Ending one from outside (its watchdog) kills the child's process group and closes its
// handles, so a cancelled program does not run on.
#pragma once
#include <cstdint>
#include <string>

#include "script/EngineWorkers.h"
#include "system/ProcessLaunch.h"

namespace tarvex {

// TRunApp: the program through the shell, in its own folder, with redirection off.
class TRunApp : public TEngineWorker {
public:
    explicit TRunApp(TWorkerKind kind = TWorkerKind::RunProgram) : TEngineWorker(kind) {}

    std::string Program;
    std::string Parameters;
    bool Hidden = false;
    bool Wait = true;
    int32_t Result = 0;

    void StopFromOutside() override { child_.Kill(); }

protected:
    void Work() override;

private:
    sys::TChildProcess child_;
};

// The user name that selects the start as the desktop's user.
inline constexpr const char* kDesktopUserName = "$KFJW_PHI$";

// TRunAs: the program as a process ("<program>" <parameters>), as another user or as the
// desktop's user, with an environment text and a show mode.
class TRunAs : public TEngineWorker {
public:
    TRunAs() : TEngineWorker(TWorkerKind::RunProgramAs) {}

    std::string Program;
    std::string Folder;
    std::string Parameters;
    std::string User;
    std::string Domain;
    std::string Password;  // wiped when the worker is done
    std::string Environment;
    int32_t ShowMode = 0;
    bool Wait = true;
    int32_t Result = 0;

    void StopFromOutside() override { child_.Kill(); }

protected:
    void Work() override;

private:
    sys::TChildProcess child_;
};

}  // namespace tarvex
