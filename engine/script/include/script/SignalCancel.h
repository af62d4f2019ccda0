// SIGINT, SIGTERM and SIGHUP as the run's cancel. On this platform these signals are how a
// user stops a setup (Ctrl+C, a service manager, a closed terminal): the first one cancels the
// run as the Cancel button does, and the run then rolls back and ends; a second one, sent a
// second or more after the first, ends the process at once. Signals that come within that
// second are the same stop (timeout(1) signals the child and then its process group; a closed
// terminal hangs up the session and the shell passes the hang-up on).
//
// A signal's handler only passes its number through a pipe to one thread of its own, so nothing
// else runs inside a handler: that thread sets the run's cancel, asks the workers that run to
// stop (a program start's child process group is killed, a download aborted) and wakes the main
// thread. The main thread ends the run at its next statement boundary. No signal is blocked, so
// every program the process starts, by any road, starts with the default mask and handlers.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace tarvex {

class TEngineWorker;
class TScriptRun;

// Catches the three signals (restarting the calls they interrupt) and starts the thread that
// takes them. Called first thing in main. A signal the process inherited as ignored (nohup)
// is left alone: it stays ignored and cancels nothing.
void InstallSignalCancel();

// The signal that cancelled the run; 0 when none came.
int SignalCancelNumber();
inline bool SignalCancelRequested() { return SignalCancelNumber() != 0; }

// The cancel a signal makes, as the signal thread does it; callable from any thread (tests).
void CancelRunBySignal(int signal);
// The number CancelRunBySignal takes for the display's loss: the window system's connection
// broke under the wizard, which is the run's cancel as a signal is.
inline constexpr int kCancelByLostDisplay = -1;

// The wait registers the worker it waits for, so that a signal reaches it in a silent run,
// where the main thread sees the cancel only once the worker has ended.
void RegisterSignalledWorker(const std::shared_ptr<TEngineWorker>& worker);
void UnregisterSignalledWorker(const TEngineWorker* worker);

// Main thread, at a statement boundary and after the last statement: when a signal cancelled
// the run, rolls back what the run changed (unless the statement that saw the cancel has
// already ended the run after its own rollback), reports the cancel and sets the cancel's exit
// code. True when the run must end.
bool EndRunOnSignalCancel(TScriptRun& run, bool runEnded);

// The text that ends a cancelled run: "Setup cancelled" and who cancelled.
std::string CancelEndingText();

// Main thread: a cancel ended the run (after its rollback) at the statement `index`: the
// setup log and the error stream say so once (after `prefix` when one is given), and the
// exit code is the cancel's.
void ReportRunCancelled(int32_t index, const std::string& prefix);

// How long after the first signal a further one is still the same stop.
inline constexpr int64_t kSameStopMilliseconds = 1000;

// Exit code of a run that a cancel ended (after its rollback), wherever the cancel landed.
inline constexpr int32_t kExitCancelled = 11;

}  // namespace tarvex
