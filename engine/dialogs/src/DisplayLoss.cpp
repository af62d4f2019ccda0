// The display going away under the wizard is the run's cancel. The window system library
// ends the process when its connection breaks; the back end lets go of its windows and hands
// the end to this road, which does what a signal's cancel does (the native changes rolled
// back, the cancel reported on the error stream and in the setup log, the cancel's exit
// code) and then what the run's normal end does after its last statement.
#include <cstdio>
#include <cstdlib>

#include "install/NativeEngine.h"
#include "install/SetupLog.h"
#include "rtl/threads.h"
#include "script/EngineGlobals.h"
#include "script/ProgramBody.h"
#include "script/ScriptDispatcher.h"
#include "script/SignalCancel.h"
#include "system/kiis.h"
#include "system/uSystemRestore.h"
#include "vcl/Backend.h"
#include "win32/process.h"

namespace tarvex {

namespace {

void EndRunOnLostDisplay() {
    TScriptRun* run = CurrentScriptRun();
    // Before the run (the start-up windows): nothing to roll back; the process ends as the
    // library asked.
    if (!run) return;
    CancelRunBySignal(kCancelByLostDisplay);
    // The loss may come inside a box a worker thread waits for (the native engine's error or
    // overwrite prompt): the box is given up as its Cancel first, so that the thread goes
    // on to its end and the wait for it below ends.
    rtl::ReleaseCallsUnderWay();
    // The process ends from inside the wait that noticed the loss: whatever ended the run
    // before (a signal, a failure) may have its rollback under way there. It goes to its end
    // first, so that no second rollback overlaps it; then the run ends as a cancel, exit code
    // and report included.
    const bool rolledBack = FinishNativeWorkUnderWay();
    EndRunOnSignalCancel(*run, run->Ended() || rolledBack);
    WriteSetupLog("    </qelt>");
    ExitScript();
    const std::string package = run->PackagePath();
    DropUnflushedNativeLogs();
    CacheSourcesCleanup(package);
    SaveRunState(package);
    WriteSetupLog("  </RunScript>");
    FreeScriptLists();
    sys::IisEngineEnd();
    RemoveSupportFolder();
    WriteSetupLog("</Corvana>");
    sys::FreeRestoreApi();
    // The programs the run ended were asked to end first; their cleanup has its grace.
    win32::FinishGroupEnds();
    std::fflush(nullptr);
    std::_Exit(ProcessExitCode);
}

}  // namespace

void InstallDisplayLostRoad() { vcl::SetDisplayLostHandler(&EndRunOnLostDisplay); }

}  // namespace tarvex
