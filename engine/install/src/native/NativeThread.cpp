// The native executor thread: its run modes, progress in weights, the copy callbacks and
// the frame of every action with its error and overwrite policies.
#include <algorithm>
#include <map>

#include "NativeAction.h"
#include "install/SetupLog.h"
#include "machine/fault.h"
#include "machine/paths.h"
#include "rtl/exceptions.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptValues.h"
#include "script/ThreadProgress.h"
#include "script/VariableManager.h"
#include "system/uRegEx.h"
#include "win32/error.h"
#include "win32/library.h"
#include "win32/message.h"
#include "win32/sleep.h"

namespace tarvex {

namespace {

constexpr DWORD kCopyRestartable = 0x2;
// Retries answered at the prompt, one by one: past this many the step counts as passed over.
// (The RETRY policy ends sooner, after its pauses.)
constexpr int32_t kRetryLimit = 1000;

DWORD CALLBACK_NativeCopyProgress(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                                  HANDLE, HANDLE, LPVOID data) {
    return static_cast<TNativeThread*>(data)->CopyProgress(transferred.QuadPart);
}

// The progress variables are read at every step of every file.
const TStoredName& ProgressVar() {
    static const TStoredName name("NATIVE_PROGRESS");
    return name;
}

const TStoredName& ProgressBackupVar() {
    static const TStoredName name("NATIVE_PROGRESS_BACKUP");
    return name;
}

}  // namespace

int64_t CurrentProgressTotal() {
    const int64_t total = NativeProgressTotal;
    return total < 0 ? LoadedScript().PayloadTotal : total;
}

std::string SystemErrorText(DWORD code) {
    char buffer[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buffer, sizeof(buffer), nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// ---- the thread ----

void TNativeThread::WriteVar(const std::string& name, const std::string& value, const std::string& origin,
                             bool define) {
    WriteResults([&] {
        if (define) DefineVar(name, value, origin);
        else SetVar(name, value, origin);
    });
}

bool TNativeThread::ReportProgress(const std::string& text, int64_t weight) {
    return ReportProgress(text, weight, ProgressVar().Value());
}

bool TNativeThread::ReportProgress(const std::string& text, int64_t weight, const std::string& current) {
    if (nested) weight = 0;
    int64_t total = 0;
    total = TryStrToInt64(current, total) ? total + weight : weight;
    // A step without weight writes back the text already stored: that write is left out.
    std::string value = std::to_string(total);
    if (value != current) WriteVar("NATIVE_PROGRESS", value, "Native Progress", false);
    const int64_t maximum = CurrentProgressTotal();
    const int64_t position = Action == "ROLLBACK" ? maximum - total : total;
    // Several reports of one file step can come within one tick with nothing new to show
    // (the copy's stream switch after the step's own report): the first one wrote it all.
    const uint32_t tick = CurrentTickCount();
    TLastReport& last = lastReport_;
    const bool same = last.made && last.position == position && last.maximum == maximum && last.tick == tick &&
                      (text == "$IGNORE$" || text == last.text);
    if (!same) {
        TEngineWorker::ReportProgress(text, position, maximum, 1);
        last.made = true;
        last.position = position;
        last.maximum = maximum;
        last.tick = tick;
        if (text != "$IGNORE$") last.text = text;
    }
    return !Stopping();
}

std::string TNativeThread::BackupProgress() {
    std::string progress = ProgressVar().Value();
    if (ProgressBackupVar().Value() != progress)
        WriteVar("NATIVE_PROGRESS_BACKUP", progress, "Native Progress", false);
    return progress;
}

void TNativeThread::RestoreProgress() {
    WriteVar("NATIVE_PROGRESS", ProgressBackupVar().Value(), "Native Progress", false);
}

DWORD TNativeThread::CopyProgress(int64_t transferred) {
    int64_t increment = 0;
    if (delayed || payloadCopy) {
        increment = lastCopied_ ? transferred - lastCopied_ : transferred;
        lastCopied_ = transferred;
    }
    // The bytes a copy moved always count: a missing folder made by a nested action before the
    // first copy leaves the nested flag set for the rest of the action, and the bar would not
    // move for any file after it.
    const bool wasNested = nested;
    nested = false;
    const bool go = ReportProgress("$IGNORE$", increment);
    nested = wasNested;
    return go ? PROGRESS_CONTINUE : PROGRESS_CANCEL;
}

bool TNativeThread::WriteRegistryString(int32_t root, const std::string& key, const std::string& name,
                                        const std::string& data, bool noUndo) {
    return RunNested("Write Registry",
                     rtl::ToCommaText({noUndo ? "TRUE" : "FALSE", std::to_string(root), key, name, data, "STRING"}));
}

bool TNativeThread::WriteRegistryInteger(int32_t root, const std::string& key, const std::string& name, int64_t data,
                                         bool noUndo) {
    return RunNested("Write Registry", rtl::ToCommaText({noUndo ? "TRUE" : "FALSE", std::to_string(root), key, name,
                                                          std::to_string(data), "INTEGER"}));
}

bool TNativeThread::RunNested(const std::string& action, const std::string& parameters) {
    // The caller's action and parameters come back when the nested action ends; the nesting
    // stays: the caller's later weights count 0 too.
    const std::string callerAction = Action, callerParameters = Parameters;
    Action = action;
    Parameters = parameters;
    bool ok = false;
    try {
        ok = ExecuteAction(true);
    } catch (...) {
        Action = callerAction;
        Parameters = callerParameters;
        throw;
    }
    Action = callerAction;
    Parameters = callerParameters;
    return ok;
}

void TNativeThread::Work() {
    delayed = false;
    payloadCopy = false;
    const auto failure = [] {
        NativeResultCode = -1;
        SetNativeErrorText(RuntimeMessage(TMessageId::GeneralSetupFailure));
    };
    // A fault that escaped every action's own policy (the actions hand theirs to the error
    // policy) ends the run as a failure, never as a success: cancelled, rolled back, named.
    const auto stopRun = [this](const std::exception& e) {
        WriteSetupLog("        < " + std::string(e.what()) + " >");
        const std::string cause = NativeFailureCause();
        SetNativeFailureCause(cause.empty() ? e.what() : cause + "; " + e.what());
        WriteVar("QELT_IsCancelled", "TRUE", "Native Error Processor", true);
    };
    if (Action == "UNINSTALL" || Action == "ROLLBACK") {
        const std::string mode = Action;
        rollback = mode == "ROLLBACK";
        whole = true;
        WriteSetupLog("      <NATIVE " + mode + ">");
        try {
            NativeResultCode = ProcessNativeLogs(*this, mode == "UNINSTALL");
        } catch (const std::exception& e) {
            failure();
            // What stopped the run (logs cut short or unreadable) is its cause.
            WriteSetupLog("        < " + std::string(e.what()) + " >");
            const std::string cause = NativeFailureCause();
            SetNativeFailureCause(cause.empty() ? e.what() : cause + "; " + e.what());
            SetNativeErrorText(e.what());
        }
        WriteSetupLog("      </NATIVE " + mode + ">");
        if (mode == "ROLLBACK") NativeResultCode = 1;
        return;
    }
    if (Action == "DELAYEDINSTALL") {
        delayed = true;
        WriteSetupLog("      <NATIVE DELAYEDINSTALL>");
        const std::string platform = GetTargetPlatform();
        const int64_t total = NativeProgressTotal;
        NativeProgressTotal = QueuedWeightTotal();
        const auto restore = [&] {
            SetTargetPlatform(platform);
            NativeProgressTotal = total;
        };
        // The queue is only read here: the spool waits for this thread meanwhile.
        const rtl::TStringList& queue = NativeSpoolQueue();
        try {
            for (int32_t i = 0; i + 3 < queue.Count(); i += 4) {
                Action = queue[i];
                Parameters = queue[i + 2];
                SetTargetPlatform(queue[i + 3]);
                if (!ExecuteAction(false)) {
                    NativeResultCode = 0;
                    restore();
                    return;
                }
            }
        } catch (const std::exception& e) {
            failure();
            stopRun(e);
            WriteSetupLog("      </NATIVE DELAYEDINSTALL>");
            restore();
            return;
        }
        WriteSetupLog("      </NATIVE DELAYEDINSTALL>");
        NativeResultCode = 1;
        restore();
        return;
    }
    WriteSetupLog("      <NATIVE INSTALL>");
    try {
        if (!ExecuteAction(false)) NativeResultCode = 0;
    } catch (const std::exception& e) {
        failure();
        stopRun(e);
    }
    WriteSetupLog("      </NATIVE INSTALL>");
}

bool TNativeThread::ExecuteAction(bool nestedFlag) {
    using TBody = bool (*)(TActionRun&);
    static const std::map<std::string, TBody> kBodies = {
        {"Write Registry", WriteRegistryAction},
        {"Set Environment", SetEnvironmentAction},
        {"Edit INI File", EditIniFileAction},
        {"Create File Type", CreateFileTypeAction},
        {"Create Shortcut", CreateShortcutAction},
        {"Create Folder", CreateFolderAction},
        {"Delete Files", DeleteFilesAction},
        {"Copy/Move Local Files", CopyMoveLocalFilesAction},
        {"Install Files", InstallFilesAction},
        {"Install Assembly", InstallAssemblyAction},
        {"Install Service", InstallServiceAction},
        {"Control Service", ControlServiceAction},
        {"Install ODBC Driver", InstallOdbcDriverAction},
        {"Create ODBC DSN", CreateOdbcDsnAction},
    };
    const std::string action = Action;
    // Only the actions the executor starts count for the fault switch.
    machine::fault::ActionScope counted(!nestedFlag);
    WriteSetupLog("        <" + action + ">");
    TActionRun run(*this, rtl::FromCommaText(Parameters));
    nested = nestedFlag;
    const auto body = kBodies.find(action);
    if (body != kBodies.end()) {
        // An action that stops on a fault of its input (a field that is no number, data it
        // cannot read) failed as any step fails: the error policy decides whether the run ends
        // (rolled back, the fault named) or goes on without it; a retry runs it again.
        bool completed = true;
        std::string fault;
        const bool ran = run.Step(
            [&](DWORD& code) {
                try {
                    completed = body->second(run);
                    return true;
                } catch (const std::bad_alloc&) {
                    SetNativeErrorText(RuntimeMessage(TMessageId::GeneralSetupFailure));
                    code = ERROR_NOT_ENOUGH_MEMORY;
                    fault = "(the action stopped: out of memory)";
                } catch (const std::exception& e) {
                    SetNativeErrorText(RuntimeMessage(TMessageId::GeneralSetupFailure));
                    code = ERROR_INVALID_DATA;
                    fault = std::string("(the action stopped: ") + e.what() + ")";
                }
                return false;
            },
            fault, "", false);
        if (ran ? !completed : run.abort) return false;
    }
    WriteSetupLog("        </" + action + ">");
    return true;
}

BOOL CopyFileExDyn(const std::string& from, const std::string& to, TNativeThread* thread) {
    using TCopy = BOOL (*)(LPCSTR, LPCSTR, LPPROGRESS_ROUTINE, LPVOID, LPBOOL, DWORD);
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    const auto copy = kernel ? reinterpret_cast<TCopy>(GetProcAddress(kernel, "CopyFileExA")) : nullptr;
    if (!copy) return FALSE;
    return copy(from.c_str(), to.c_str(), CALLBACK_NativeCopyProgress, thread, nullptr, kCopyRestartable);
}

BOOL MoveFileWithProgressDyn(const std::string& from, const std::string& to, TNativeThread* thread) {
    using TMove = BOOL (*)(LPCSTR, LPCSTR, LPPROGRESS_ROUTINE, LPVOID, DWORD);
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    const auto move = kernel ? reinterpret_cast<TMove>(GetProcAddress(kernel, "MoveFileWithProgressA")) : nullptr;
    if (!move) return FALSE;
    return move(from.c_str(), to.c_str(), CALLBACK_NativeCopyProgress, thread,
                MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING);
}

// ---- the frame ----

const std::string& TActionRun::Field(size_t n) const {
    static const std::string kEmpty;
    return n >= 1 && n <= f.size() ? f[n - 1] : kEmpty;
}

bool TRetryPauses::Pause() {
    constexpr uint32_t kLongest = 1000, kTotal = 30000;
    if (waited_ >= kTotal) return false;
    const uint32_t pause = std::min(next_, kTotal - waited_);
    // A cancel ends the retries: the step fails as it would once they are used up.
    if (!sys::PauseUnlessCancelled(pause)) return false;
    waited_ += pause;
    next_ = std::min(next_ * 2, kLongest);
    return true;
}

bool TActionRun::BeforeRetry(TRetryPauses& pauses, const std::string& errorText) {
    if (!GetErrorPolicy().retry) return true;
    if (pauses.Pause()) return true;
    WriteSetupLog("        < retries given up after 30 seconds: " + errorText + " >");
    if (!t.rollback) SetNativeFailureCause(NativeFailureCause() + (NativeFailureCause().empty() ? "" : ", ") +
                                           "retries given up after 30 seconds");
    // An undo run goes on to its end: the step is passed over there.
    if (t.rollback) return false;
    t.WriteVar("QELT_IsCancelled", "TRUE", "Native Error Processor", true);
    abort = true;
    return false;
}

bool TActionRun::Step(const std::function<bool(DWORD& code)>& attempt, const std::string& errorText,
                      const std::string& successLine, bool recorded) {
    bool ok = false;
    TRetryPauses pauses;
    for (int32_t tries = 0; tries < kRetryLimit; ++tries) {
        DWORD code = 0;
        SetLastError(0);
        ok = attempt(code);
        if (ok) break;
        // A prompt or a retry's pause may follow: the folders held are walked again after it.
        machine::ReleaseWalks();
        // A step the user's cancel stopped did not fail: nothing to ask about or report, the
        // action ends (a rollback goes on to its end).
        if (t.Stopping()) {
            abort = true;
            break;
        }
        bool retry = false;
        abort = ProcessError(SystemErrorText(code) + "\r\r" + errorText, retry, code);
        // The cause a give-up of the retries reports.
        if (retry && !t.rollback) SetNativeFailureCause(ErrorCause(SystemErrorText(code) + "\r\r" + errorText, code));
        // A terminate request ends the retries, except in a rollback, which goes to its end.
        if (abort || !retry || (t.Stopping())) break;
        if (!BeforeRetry(pauses, errorText)) break;
    }
    if (ok) {
        if (!successLine.empty()) WriteSetupLog(successLine);
    } else if (recorded) {
        DropLastNativeLogEntry();
    }
    return ok;
}

bool TActionRun::Nested(const std::string& action, const std::vector<std::string>& fields) {
    return t.RunNested(action, rtl::ToCommaText(fields));
}

TRegistryViewScope::TRegistryViewScope(bool on) : on_(on) {
    if (on_) sys::SetRegistryViewForTarget();
}
TRegistryViewScope::~TRegistryViewScope() {
    if (on_) sys::ResetRegistryView();
}
TRedirectionScope::TRedirectionScope(bool on) : on_(on) {
    if (on_) sys::DisableFsRedirection(true);
}
TRedirectionScope::~TRedirectionScope() {
    if (on_) sys::RevertFsRedirection(true);
}

}  // namespace tarvex
