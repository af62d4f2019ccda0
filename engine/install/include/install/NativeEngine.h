// The native install engine: the action spool (parameter texts, the queue of delayed
// actions, weights, policy readers), the executor thread that carries out one action or a
// run mode, and the file services it shares (file table, file search, files in use).
//
// A statement on the native road hands itself to RunNativeAction. The spool builds the
// action's parameter text from the statement's parameters and either queues it (delay) or
// runs it at once on a TNativeThread and waits for it on the main thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "install/FileTable.h"
#include "rtl/strings.h"
#include "script/CompiledScript.h"
#include "script/EngineWorkers.h"
#include "system/ProcessLaunch.h"
#include "win32/files.h"

namespace tarvex {

class TScriptRun;

// ---- policy readers (the variables are read each time) ----
bool IsNativeEngine();
bool IsDelayUntilApplyChanges();
bool IsRollbackEnabled();
// NativeSpool("ROLLBACK") when the native engine and rollback are both on.
void RollbackIfEnabled();
// What the run's rollback takes back besides the undo entries (the cache and the registration
// an install made): run after every native rollback, once, then cleared.
void SetRollbackCompanion(std::function<void()> companion);
// Main thread, on a road that ends the process from inside a wait (the display's loss): the
// native action whose wait was under way on the main thread goes to its end first (a cancelled
// install stops at its next check point; a rollback runs whole, with its companion). True when
// that action was a rollback, which has then taken back the run's changes.
bool FinishNativeWorkUnderWay();

// ---- spool state (main thread; the thread reads the queue only while the spool waits) ----
// Filled by the statement handlers just before RunNativeAction.
rtl::TStringList& PreparedNativeFields();
// Four lines per queued action: name, statement index, parameter text, TargetPlatform.
rtl::TStringList& NativeSpoolQueue();
int64_t QueuedWeightTotal();
// The weight an action adds to the queued total when it is queued.
int64_t ActionQueueWeight(const std::string& action, const std::string& params);

// Shortcut identity list (shortcut file, identity pairs), shortcut pin list (this run) and
// the saved pin list (loaded from the engine cache): read by the pin pass.
rtl::TStringList& ShortcutIdentityList();
rtl::TStringList& ShortcutPinList();
rtl::TStringList& SavedPinList();

// Everything above back to its state at program start (tests).
void ResetNativeEngine();

// The parameter text of the statement `identifier` for an action (empty for the run modes).
std::string BuildNativeActionParams(const std::string& action, const TStatementParamLists& lists,
                                    const std::string& identifier);
// Queues (delay) or runs an action or run mode and waits; false only when the run was
// cancelled with ABORTONERROR true.
// Takes the machine for this run's changes: one run at a time changes a machine through the
// native engine, from its first change to its end (Apply Changes, an uninstall, a rollback).
// A run that finds another holding it waits for it, up to NATIVE_WAIT seconds (600 when
// unset; 0 ends at once), and then throws with the reason. Held until the process ends.
void TakeMachineForChanges();
// Whether this run holds the machine (it has begun changing it).
bool HoldsMachineForChanges();
bool NativeSpool(const std::string& action, const TStatementParamLists& lists, const std::string& identifier,
                 int32_t index, bool delay);
// The native road of the run's current statement; false ends the script run.
bool RunNativeAction(TScriptRun& run);
// Replays the queue ("DELAYEDINSTALL"), rolling back on failure when enabled.
bool RunDelayedInstall();
// Makes sure the setup's data can be found before a payload action runs.
bool AcquireSetupSources();

// ---- shared engine values ----
// 1 success, 0 failure, -1 an exception ended the run.
extern std::atomic<int32_t> NativeResultCode;
std::string NativeErrorText();
void SetNativeErrorText(const std::string& text);
// Why the last native action that failed ended: the error's text, what it concerned and its
// code ("... (error 1700)"), or what else stopped it; empty when nothing is known. Cleared
// when a new action starts (an undo run after it keeps it).
std::string NativeFailureCause();
void SetNativeFailureCause(const std::string& text);
// Set when a file is replaced or removed at the next start.
extern std::atomic<bool> RebootPendingFlag;
// The maximum of the native progress bar (starts as the script's payload total; -1 stands
// for that start value).
extern std::atomic<int64_t> NativeProgressTotal;
int64_t CurrentProgressTotal();
// The folder the payload statements take their files from (trailing backslash); the data
// folder until a source acquisition moves both.
std::string PayloadFolder();
void SetPayloadFolder(const std::string& folder);
// The setup data file: named by the product code.
std::string SetupDataFile();

// ---- undo logs ----
// One pending undo entry: the undo action, its data items as comma text, its progress
// weight and the TargetPlatform it was recorded under.
struct TNativeUndoEntry {
    std::string action;
    std::string data;
    int64_t weight = 0;
    std::string platform;
};
// Records the undo of a forward action (nothing with NATIVE_LOGGING "FALSE"). A registry
// write or an INI entry write that replaces a value records the old value to put back.
void LogNativeAction(const std::string& action, const std::string& data);
// Records the undo of replacing an existing file: a copy of it is kept beside the undo logs
// and an undo moves it back, attributes included. False (with the error in `code`) when the
// copy cannot be made: the file must then not be replaced. A `shared` file comes back only
// once no product counts it under SharedDlls any more.
bool LogReplacedFile(const std::string& file, DWORD& code, bool shared = false);
// Records the removal of an existing folder once an undo finds it empty.
void LogEmptiedFolder(const std::string& folder);
// Records that `file` was moved to `target` over nothing the undo keeps: an undo moves it back.
void LogMovedFile(const std::string& file, const std::string& target);
// Records that `staging` replaces `target` at the next start: an undo before that start cancels
// the move and takes `staging` away (back to `origin`, a file the install moved, when given);
// after it, a moved file goes back to `origin`.
// `keptCopy`: the copy of the target kept for the undo (its "Restore File" entry), taken away
// with the cancelled move, since the target was never replaced. A `target` left empty records
// the deletion at the next start of `staging`, a file this run moved aside: an undo deletes it
// now when it can and cancels that deletion.
void LogPendingMove(const std::string& staging, const std::string& target, const std::string& origin,
                    const std::string& keptCopy = "");
// Records that `file` is registered at the next start by the RunOnce value `valueName` of the
// root `root` (as undo entries number roots: HKEY_LOCAL_MACHINE "-2147483646", HKEY_CURRENT_USER
// "-2147483647"): an undo before that start deletes
// the value and leaves the file as it is; after it, the file is unregistered.
void LogWaitingRegistration(const std::string& file, const std::string& root, const std::string& valueName);
// Drops the newest entry (its step failed), with the backup copy it kept.
void DropLastNativeLogEntry();
// The pending entries, oldest first.
std::vector<TNativeUndoEntry> NativeUndoEntries();
// Forgets the pending entries and an opened log set.
void ClearPendingNativeLogs();
// At the end of a run: the entries never flushed are dropped, and with them the backup copies
// they kept of replaced files and the backup folder levels made for those copies.
void DropUnflushedNativeLogs();
// Appends the pending entries to the four log files of `base`; returns the folder levels it
// created for them, deepest first. Every write is checked: when one fails the files are cut
// back to what they held before, the entries stay pending (a rollback still has them) and a
// std::runtime_error says which log could not be written.
std::vector<std::string> FlushNativeLogs(const std::string& base);
// Loads the log set of GetNativeLogBase (OpenNativeLogs), writes it back there, replacing
// the files (SaveNativeLogs), or forgets it without writing (DiscardNativeLogs).
void OpenNativeLogs();
void SaveNativeLogs();
void DiscardNativeLogs();
// Deletes the four log files of `base`.
void DeleteNativeLogs(const std::string& base);
// Whether this run's undo logs made `folder` (written into as their entries were recorded,
// before Apply Changes made the folder itself).
bool NativeLogsMadeFolder(const std::string& folder);

// ---- file services ----
// Full paths of the files (and, when asked, folders) matching folder\mask; sub-folders first,
// each folder after its content. Never descends into a link.
std::vector<std::string> FindAllFiles(const std::string& pathWithMask, bool recurse, bool includeFolders);

// The same search for a worker that reports as it goes: each entry is handed to `found` in the
// order FindAllFiles lists them. On entering a folder the search reports the next step of a
// counter that runs 0..100 (`position`), before each file its path (`file`). It asks `stop`
// after each file (ending that folder's files) and after each sub-folder (ending the search,
// the sub-folder and the folder's files not handed over).
struct TFindAllFilesReport {
    std::function<void(const std::string&)> found;
    std::function<void(int32_t)> position;
    std::function<void(const std::string&)> file;
    std::function<bool()> stop;
};
void FindAllFilesProgress(const std::string& pathWithMask, bool recurse, bool includeFolders,
                          const TFindAllFilesReport& report);

// The size of a file in bytes; 0 when it cannot be read.
int64_t GetFileSize64(const std::string& file);

// The revision cache folder, created when missing.
std::string GetRevisionCacheFolder();
// Whether a system error code says that another process holds the file (a sharing
// violation): the one cause that sends a file's replacement or deletion to the next start.
bool FileInUseError(DWORD code);
// Frees a path for a new file: true when the file stays at its path because it is in use.
// With moving aside allowed, an in-use file that can be moved is moved to path.N (asidePath).
// A file that cannot be opened or moved for any other reason (its folder or file system not
// writable) is not in use: false, with the system error code in `failure` (0 otherwise).
bool FreeInUseFile(const std::string& file, bool moveAsideAllowed, bool& movedAside, std::string& asidePath,
                   DWORD* failure = nullptr);
// A new empty file that a replacement at the next start of `target` is written to: in this
// revision's cache folder, or beside the target where the cache lies on another file system.
std::string NewMoveMarkerFile(const std::string& target = "", bool* besideTarget = nullptr);
// False with the system error code in GetLastError when the operation was not scheduled.
bool ReplaceFileAtReboot(const std::string& source, const std::string& target);
// Takes back what ReplaceFileAtReboot scheduled: true when nothing of it is left to happen at
// the next start (also when it was never scheduled or has happened).
bool CancelReplaceAtReboot(const std::string& source, const std::string& target);
// Registers `file` at the next start through a RunOnce value; `valueName` gets the value's name.
bool AddRunOnceRegistration(const std::string& program, const std::string& file, std::string* valueName = nullptr);

// ---- the executor thread ----
class TNativeThread : public TEngineWorker {
public:
    TNativeThread() : TEngineWorker(TWorkerKind::NativeSpool) {}

    std::string Action;
    std::string Parameters;

    // Runs Action with Parameters (nested: weights and copy bytes count 0 from here on).
    bool ExecuteAction(bool nested);
    // Runs another action inside the current one (weights count 0 from here on) and gives
    // the current action back its name and parameters afterwards.
    bool RunNested(const std::string& action, const std::string& parameters);
    // Adds the weight to NATIVE_PROGRESS and reports; false once asked to terminate.
    bool ReportProgress(const std::string& text, int64_t weight);
    // The same from the NATIVE_PROGRESS text the caller has just read.
    bool ReportProgress(const std::string& text, int64_t weight, const std::string& current);
    // Keeps NATIVE_PROGRESS in NATIVE_PROGRESS_BACKUP; returns the text kept.
    std::string BackupProgress();
    void RestoreProgress();
    bool WriteRegistryString(int32_t root, const std::string& key, const std::string& name, const std::string& data,
                             bool noUndo);
    bool WriteRegistryInteger(int32_t root, const std::string& key, const std::string& name, int64_t data,
                              bool noUndo);
    // Called by the copy functions with the bytes transferred so far.
    DWORD CopyProgress(int64_t transferred);
    void ClearCopyProgress() { lastCopied_ = 0; }
    // A script variable written from the thread (dropped once the thread was given up).
    void WriteVar(const std::string& name, const std::string& value, const std::string& origin, bool define);

    bool delayed = false;
    bool payloadCopy = false;
    bool nested = false;
    // Set for the whole of a "ROLLBACK" run: a terminate request then ends no retry loop.
    bool rollback = false;
    // Set for a run that goes to its end whatever a cancel asks: a rollback, and an uninstall
    // that had begun (stopped halfway, it would leave the product partly removed).
    bool whole = false;
    // Asked to terminate, and free to stop.
    bool Stopping() const { return Terminated() && !whole; }

    // The five-button prompts, shown on the main thread; the answer (IDYES, IDNO, IDCANCEL,
    // kPromptNoToAll, kPromptYesToAll, ...) is left in PromptAnswer.
    void ShowErrorPrompt(const std::string& text);
    void ShowOverwritePrompt(const std::string& text);
    int32_t PromptAnswer = 0;

    // The registration program or server the thread waits for: a cancel's watchdog ends it
    // before the thread is given up, so that no process goes on running unwatched.
    sys::TChildProcess child;
    void StopFromOutside() override { child.Kill(); }

protected:
    void Work() override;

private:
    friend struct TActionRun;
    int64_t lastCopied_ = 0;
    // The last report made, to leave out one that would write the very same values again.
    struct TLastReport {
        bool made = false;
        std::string text;
        int64_t position = 0;
        int64_t maximum = 0;
        uint32_t tick = 0;
    } lastReport_;
};

// The answers of the five-button prompts beside the message box's own (IDOK, IDYES, IDNO,
// IDCANCEL): "All", "No to All" and "Yes to All".
inline constexpr int32_t kPromptAll = 12;
inline constexpr int32_t kPromptNoToAll = 13;
inline constexpr int32_t kPromptYesToAll = 14;

// ---- policies (read from the script variables each time) ----
struct TErrorPolicy {
    bool abort = false, retry = false, ignore = false, prompt = false;
};
struct TOverwritePolicy {
    bool older = false;  // NATIVE_OVERWRITE_OLDER is "TRUE"
    bool always = false, never = false, prompt = false;
};
TErrorPolicy GetErrorPolicy();
TOverwritePolicy GetOverwritePolicy();
// True when the source (new) file is newer than the target (existing) one: by the four
// version numbers when both have them, never when only the target has one, else by the
// last-write times in 2-second steps. The texts are those the overwrite prompt shows.
bool CompareFilesForOverwrite(const std::string& source, const std::string& target, std::string& sourceVersion,
                              std::string& targetVersion, std::string& sourceDate, std::string& targetDate);
// The file's last-write time as local short date and long time; "<unknown date>" when it
// cannot be read.
std::string FormatFileDate(const std::string& file);

// The system's copy and move with progress, looked up in "kernel32.dll" at each call.
BOOL CopyFileExDyn(const std::string& from, const std::string& to, TNativeThread* thread);
BOOL MoveFileWithProgressDyn(const std::string& from, const std::string& to, TNativeThread* thread);

// Shortcut file through the shell link object.
bool CreateShortcutFile(const std::string& target, const std::string& folder, const std::string& file,
                        const std::string& arguments, const std::string& description, const std::string& iconFile,
                        int32_t showCommand, int32_t iconIndex, std::string& error);

}  // namespace tarvex
