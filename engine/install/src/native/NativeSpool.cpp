// The native action spool: parameter texts, the queue of delayed actions with their
// weights, the policy readers, the road of one statement, the replay and the pin pass.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <signal.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <thread>

#include <deque>
#include <memory>
#include <optional>

#include "NativeAction.h"
#include "install/MsiProperties.h"
#include "install/NativeEngine.h"
#include "install/SetupLog.h"
#include "machine/hold.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "script/SignalCancel.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "system/FileUtils.h"
#include "system/kPinAPI.h"
#include "com/runtime.h"
#include "system/kscriptexec.h"
#include "system/uRegEx.h"
#include "script/ThreadProgress.h"

namespace tarvex {

std::atomic<int32_t> NativeResultCode{1};
std::atomic<bool> RebootPendingFlag{false};
std::atomic<int64_t> NativeProgressTotal{-1};

namespace {

struct TSpoolState {
    rtl::TStringList prepared, queue, identities, pins, savedPins;
    int64_t queuedTotal = 0;
    std::mutex textLock;  // guards errorText, failureCause, payloadFolder
    std::string errorText;
    std::string failureCause;
    std::string payloadFolder;
    bool payloadFolderSet = false;
};

TSpoolState& State() {
    static TSpoolState state;
    return state;
}

std::function<void()>& RollbackCompanion() {
    static std::function<void()> companion;  // main thread
    return companion;
}

bool SameWord(const std::string& name, const char* word) { return rtl::SameText(GetVar(name), word); }

std::string Path(const std::string& text) { return NormalizePath(text); }

// The part of a text before (or after) its first "|".
std::string BeforeBar(const std::string& text) { return text.substr(0, text.find('|')); }
std::string AfterBar(const std::string& text) {
    const size_t bar = text.find('|');
    return bar == std::string::npos ? std::string() : text.substr(bar + 1);
}

std::string BracketsToDollars(std::string text) {
    for (char& c : text)
        if (c == '[' || c == ']') c = '$';
    return text;
}

bool IsPayloadAction(const std::string& action) {
    return action == "Install Files" || action == "Install Assembly" || action == "Install Service" ||
           action == "Install ODBC Driver";
}

bool IsRunMode(const std::string& action) {
    return action == "UNINSTALL" || action == "DELAYEDINSTALL" || action == "ROLLBACK";
}

void PinPass(bool pin) {
    ApplyShortcutIdentities();
    const rtl::TStringList& entries = pin ? ShortcutPinList() : SavedPinList();
    for (int32_t i = 0; i < entries.Count(); ++i) {
        const std::string& entry = entries[i];
        const std::string tail = AfterBar(entry);
        const std::string flags = BeforeBar(tail);
        if (flags.empty()) continue;
        PinShortcutEntry(BeforeBar(entry), AfterBar(tail), flags, pin);
    }
}

void PinProgress(const std::string& caption, int32_t index, int32_t minimum, int32_t count) {
    SetThreadProgress(caption, index, count, minimum);
    PumpMessagesIfDue();
}

}  // namespace

void PinShortcutEntry(const std::string& file, const std::string& rest, const std::string& flags, bool pin) {
    std::string result;
    sys::PinShellItem(file, rest, flags.find('7') != std::string::npos, flags.find('X') != std::string::npos, pin,
                      PinProgress, result);
}

void ApplyShortcutIdentities() {
    // The identities are written through the shell's link object, on this thread's COM.
    const bool initialized = SUCCEEDED(CoInitialize(nullptr));
    const rtl::TStringList& identities = ShortcutIdentityList();
    for (int32_t i = 0; i + 1 < identities.Count(); i += 2)
        sys::SetShortcutAppUserModelID(identities[i], identities[i + 1]);
    if (initialized) CoUninitialize();
}


bool IsNativeEngine() { return SameWord("NATIVE_ENGINE", "TRUE"); }
bool IsDelayUntilApplyChanges() { return SameWord("DELAYUNTIL_APPLYCHANGES", "TRUE"); }
bool IsRollbackEnabled() { return !SameWord("NATIVE_ROLLBACK", "FALSE"); }

void RollbackIfEnabled() {
    if (IsNativeEngine() && IsRollbackEnabled()) NativeSpool("ROLLBACK", StatementParamLists(), std::string(), -1, false);
}


void SetRollbackCompanion(std::function<void()> companion) { RollbackCompanion() = std::move(companion); }

namespace {

// The native action whose wait runs on the main thread now (none outside NativeSpool's wait).
struct TNativeUnderWay {
    std::shared_ptr<TNativeThread> thread;
    bool rollback = false;
    bool clearedCancel = false;  // the rollback cleared the cancel for its run
};
TNativeUnderWay& NativeUnderWay() {
    static TNativeUnderWay underWay;
    return underWay;
}

void RunRollbackCompanion() {
    // Taken first: a companion that fails still runs only once.
    const std::function<void()> companion = std::move(RollbackCompanion());
    RollbackCompanion() = nullptr;
    if (companion) companion();
}

}  // namespace

rtl::TStringList& PreparedNativeFields() { return State().prepared; }
rtl::TStringList& NativeSpoolQueue() { return State().queue; }
int64_t QueuedWeightTotal() { return State().queuedTotal; }
rtl::TStringList& ShortcutIdentityList() { return State().identities; }
rtl::TStringList& ShortcutPinList() { return State().pins; }
rtl::TStringList& SavedPinList() { return State().savedPins; }

void ResetNativeEngine() {
    TSpoolState& s = State();
    s.prepared.Clear();
    s.queue.Clear();
    s.identities.Clear();
    s.pins.Clear();
    s.savedPins.Clear();
    s.queuedTotal = 0;
    RollbackCompanion() = nullptr;
    SetNativeErrorText("");
    {
        std::lock_guard<std::mutex> g(s.textLock);
        s.payloadFolder.clear();
        s.payloadFolderSet = false;
        // A cause a failed run left would be read as the next run's.
        s.failureCause.clear();
    }
    ClearPendingNativeLogs();
    NativeResultCode = 1;
    RebootPendingFlag = false;
    NativeProgressTotal = -1;
}

std::string NativeErrorText() {
    std::lock_guard<std::mutex> g(State().textLock);
    return State().errorText;
}

void SetNativeErrorText(const std::string& text) {
    std::lock_guard<std::mutex> g(State().textLock);
    State().errorText = text;
}

std::string NativeFailureCause() {
    std::lock_guard<std::mutex> g(State().textLock);
    return State().failureCause;
}

void SetNativeFailureCause(const std::string& text) {
    std::lock_guard<std::mutex> g(State().textLock);
    State().failureCause = text;
}

std::string PayloadFolder() {
    std::lock_guard<std::mutex> g(State().textLock);
    return State().payloadFolderSet ? State().payloadFolder : DataFolder;
}

void SetPayloadFolder(const std::string& folder) {
    std::lock_guard<std::mutex> g(State().textLock);
    State().payloadFolder = folder;
    State().payloadFolderSet = true;
}

std::string SetupDataFile() { return LoadedScript().ProductCode; }

// ---- parameter texts ----

std::string BuildNativeActionParams(const std::string& action, const TStatementParamLists& lists,
                                    const std::string& identifier) {
    if (IsRunMode(action)) return {};
    const auto p = [&](int32_t n) { return GetStatementParam(lists, identifier, n); };
    const auto x = [&](int32_t n) { return ExpandVars(p(n)); };
    const auto path = [&](int32_t n) { return Path(p(n)); };
    rtl::TStringList work;
    const auto add = [&work](const std::string& text) { work.Add(text); };
    const auto prepared = [&] {
        for (int32_t i = 0; i < PreparedNativeFields().Count(); ++i) add(PreparedNativeFields()[i]);
    };

    if (action == "Write Registry") {
        add(p(1) == "10" ? "TRUE" : "FALSE");
        std::string root = p(2);
        if (root == "4") root = IsTrueText(GetVar("ALLUSERS")) ? "2" : "1";
        add(root);
        add(x(3));
        add(x(4));
        add(x(5));
        add(IsTrueText(p(6)) ? "STRING" : IsTrueText(p(7)) ? "INTEGER" : p(7));
    } else if (action == "Install Files") {
        prepared();
        add(path(3));
        for (int32_t n : {4, 5, 6, 7, 9, 10, 11, 12}) add(p(n));
    } else if (action == "Create Folder") {
        add(path(1));
    } else if (action == "Install Assembly") {
        prepared();
        add(path(3));
        add(p(2));
    } else if (action == "Install Service") {
        prepared();
        add(path(2));
        for (int32_t n : {7, 8, 11, 12}) add(p(n));
        add(x(13));
        // The account's password: its value is a secret from here on, whatever name carried it.
        add(ExpandSecretParam(p(14)));
        add(ExpandCommandLine(p(15), false));  // the program's arguments: a value from outside stays in its argument
    } else if (action == "Control Service") {
        prepared();
        add(path(2));
        add(p(3));
        add(p(4));
    } else if (action == "Delete Files") {
        add(path(1));
        add(x(2));
    } else if (action == "Set Environment") {
        add(x(1));
        add(x(2));
        for (int32_t n : {3, 4, 5, 6}) add(p(n));
    } else if (action == "Edit INI File") {
        add(sys::IncludeBackslash(path(1)) + x(2));
        add(x(4));
        add(x(5));
        add(x(6));
        add(x(3));
    } else if (action == "Create ODBC DSN") {
        add(x(1));
        add(x(2));
        add(p(3));
        add(ExpandVars(BracketsToDollars(p(4))));
    } else if (action == "Copy/Move Local Files") {
        add(path(1));
        add(x(2));
        add(path(3));
        add(p(5));
        const std::string recurse = AfterBar(p(6));
        add(recurse.empty() ? "FALSE" : recurse);
        add(path(4));
    } else if (action == "Create Shortcut") {
        prepared();
        add(path(7));
        add(BeforeBar(p(8)));
        add(BeforeBar(p(9)));
    } else if (action == "Create File Type") {
        prepared();
        add(p(6));
        add(p(7));
    } else if (action == "Install ODBC Driver") {
        prepared();
        add(x(1));
        add(path(4));
        add(ExpandVars(BracketsToDollars(p(6))));
    }
    return work.CommaText();
}

int64_t ActionQueueWeight(const std::string& action, const std::string& params) {
    if (action == "Write Registry") return 512;
    if (action == "Control Service") return 2097152;
    if (action == "Create Shortcut" || action == "Edit INI File") return 10240;
    if (action == "Create File Type" || action == "Create ODBC DSN") return 5120;
    if (action == "Create Folder" || action == "Set Environment") return 1024;
    if (action == "Delete Files") return 102400;
    if (action == "Copy/Move Local Files") {
        const std::vector<std::string> f = rtl::FromCommaText(params);
        if (f.size() < 5) return 0;
        sys::DisableFsRedirection(true);
        int64_t total = 0;
        for (const std::string& file : FindAllFiles(sys::IncludeBackslash(f[0]) + f[1], IsTrueText(f[4]), false))
            total += GetFileSize64(file);
        sys::RevertFsRedirection(true);
        return total;
    }
    return 0;
}

// ---- the spool ----

namespace {

// The hold on the machine: an exclusive lock on the machine's root folder, taken once and
// kept until the process ends (the system lets it go at the end, a kill included). The lock
// itself is not inherited; the holder names itself to the programs it starts, and a setup
// among them (a setup that ships another) changes the machine under its parent's hold.
struct TMachineHold {
    std::mutex lock;  // guards fd, borrowed and refusal
    int fd = -1;
    // This run was started by the run that holds the machine: it changes it under that hold.
    bool borrowed = false;
    // Why the machine could not be taken: the run ends, and its rollback has nothing to undo.
    std::string refusal;
};

TMachineHold& MachineHold() {
    static TMachineHold hold;
    return hold;
}

}  // namespace

bool HoldsMachineForChanges() {
    std::lock_guard<std::mutex> g(MachineHold().lock);
    return MachineHold().fd >= 0 || MachineHold().borrowed;
}

void TakeMachineForChanges() {
    TMachineHold& hold = MachineHold();
    std::lock_guard<std::mutex> g(hold.lock);
    if (hold.fd >= 0 || hold.borrowed) return;
    if (!hold.refusal.empty()) throw std::runtime_error(hold.refusal);
    machine::Db();  // the machine is made on first use: its folder is there to be locked
    const std::string root = machine::Root().native();
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        hold.refusal = "The machine cannot be taken for this run's changes: " + root + ": " + std::strerror(errno);
        throw std::runtime_error(hold.refusal);
    }
    const auto take = [&] {
        int rc;
        while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        return rc == 0;
    };
    // Taken: the programs this run starts are told who holds the machine, and the undo rooms
    // of runs under a hold before that were killed go.
    const auto held = [&] {
        hold.fd = fd;
        machine::NameHolderToChildren();
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(machine::Root(), ec)) {
            const std::string name = entry.path().filename().native();
            if (name.rfind("undo-room.", 0) != 0) continue;
            const long pid = std::strtol(name.c_str() + 10, nullptr, 10);
            if (pid > 1 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlink(entry.path().c_str());
        }
    };
    if (take()) {
        held();
        return;
    }
    // A run its holder started (and waits for) would wait for its own parent: it goes on
    // under that hold. The lock is looked at no further: the holder lets it go when it ends.
    if (machine::RunsUnderParentsHold(fd)) {
        ::close(fd);
        hold.borrowed = true;
        WriteSetupLog("    < This setup was started by the setup that is changing this machine: it goes on under "
                      "that setup's hold >");
        return;
    }
    int32_t bound = 600;
    const std::string text = GetVar("NATIVE_WAIT");
    if (!text.empty() && (!TryStrToInt32(text, bound) || bound < 0)) bound = 600;
    const std::string waiting = "Another setup is changing this machine: this run waits for it to end (at most " +
                                std::to_string(bound) + " seconds)";
    WriteSetupLog("    < " + waiting + " >");
    if (bound > 0 && SilentMode) std::fprintf(stderr, "%s\n", waiting.c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound);
    bool cancelled = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (SignalCancelRequested()) {
            cancelled = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (take()) {
            WriteSetupLog("    < The other setup has ended: this run goes on >");
            held();
            return;
        }
    }
    ::close(fd);
    hold.refusal = cancelled ? "The run was cancelled while it waited for another setup that is changing this "
                               "machine; it has changed nothing"
                             : "Another setup is changing this machine and did not end within " +
                                   std::to_string(bound) + " seconds; this run has changed nothing. Run it again "
                                   "once the other setup has ended";
    throw std::runtime_error(hold.refusal);
}

namespace {

// Room kept for an undo: a file of the machine folder made before a run's first change and
// deleted when its rollback or uninstall begins (and when the process ends), so that the undo
// of a failed run never finds the disk fuller than the run found it, whatever filled it (the
// database's log, an INI file's new copy, the files). The file is the machine's own: the run
// that holds the machine owns it, and one a killed run left is taken over.
// A run under its parent's hold keeps a room of its own, named by its process.
constexpr const char* kUndoRoomFile = "undo-room";
constexpr size_t kUndoRoomBytes = 256u << 10;
std::mutex undoRoomLock;
bool undoRoomHeld = false;

std::string UndoRoomFile() {
    const bool borrowed = [] {
        std::lock_guard<std::mutex> g(MachineHold().lock);
        return MachineHold().borrowed;
    }();
    return borrowed ? std::string(kUndoRoomFile) + "." + std::to_string(::getpid()) : std::string(kUndoRoomFile);
}

// `left`: the room a killed run left goes too (an undo begins, holding the machine).
void FreeUndoRoom(bool left = false) {
    std::lock_guard<std::mutex> g(undoRoomLock);
    if (!undoRoomHeld && !left) return;
    ::unlink((machine::Root() / UndoRoomFile()).c_str());
    undoRoomHeld = false;
}

// Makes the room once a run's first change is to come; false when the disk has not that room
// or the file cannot be made (nothing is kept then), with the cause in `error`.
bool KeepUndoRoom(int& error) {
    std::lock_guard<std::mutex> g(undoRoomLock);
    if (undoRoomHeld) return true;
    const std::string name = UndoRoomFile();
    const int fd = machine::OpenSideFile(name);
    if (fd < 0) {
        error = errno;
        return false;
    }
    static const std::string block(64u << 10, '\0');
    bool made = ::ftruncate(fd, 0) == 0;
    // The file system gives the room its blocks at once where it can (a full disk says so
    // here); elsewhere zeros are written, which the file system reserves room for as it takes
    // them. Nothing is synced: the room serves this machine's runs while it is up, and a run
    // killed meanwhile leaves it to the next one as it is.
    size_t written = 0;
    if (made) {
        int rc;
        while ((rc = ::fallocate(fd, 0, 0, static_cast<off_t>(kUndoRoomBytes))) != 0 && errno == EINTR) {
        }
        if (rc == 0) {
            written = kUndoRoomBytes;
        } else if (errno != EOPNOTSUPP && errno != ENOSYS) {
            made = false;
            error = errno;
        }
    }
    for (; made && written < kUndoRoomBytes;) {
        const ssize_t n = ::write(fd, block.data(), std::min(block.size(), kUndoRoomBytes - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            made = false;
            error = n < 0 ? errno : ENOSPC;
        }
        else written += static_cast<size_t>(n);
    }
    ::close(fd);
    const std::string path = (machine::Root() / name).native();
    if (!made) {
        ::unlink(path.c_str());
        return false;
    }
    static const bool freedAtExit = [] {
        std::atexit([] { FreeUndoRoom(); });
        return true;
    }();
    (void)freedAtExit;
    undoRoomHeld = true;
    return true;
}

}  // namespace

bool NativeSpool(const std::string& action, const TStatementParamLists& lists, const std::string& identifier,
                 int32_t index, bool delay) {
    // A run that never took the machine changed nothing: its rollback has nothing to undo
    // (and never waits for another run's changes).
    if (action == "ROLLBACK" && !delay && !HoldsMachineForChanges()) {
        const std::function<void()> companion = std::move(RollbackCompanion());
        RollbackCompanion() = nullptr;
        if (companion) companion();
        return true;
    }
    if (!delay && action != "PIN" && action != "UNPIN") TakeMachineForChanges();
    // An undo begins with the room kept for it; a change is made only with that room kept.
    // (The room a killed run left goes with it: the product's uninstall leaves none behind.)
    int roomError = 0;
    if (!delay && (action == "ROLLBACK" || action == "UNINSTALL")) {
        FreeUndoRoom(true);
    } else if (!delay && action != "PIN" && action != "UNPIN" && !KeepUndoRoom(roomError)) {
        if (roomError == ENOSPC || roomError == EDQUOT || roomError == EFBIG)
            throw std::runtime_error("There is not enough space on the disk. (" + machine::Root().native() +
                                     ": no room is left for the undo of this run's changes; it has changed nothing)");
        // Not the disk: what stands at the room's name, or the folder, is said.
        const std::filesystem::path room = machine::Root() / kUndoRoomFile;
        struct stat st {};
        const bool foreign = ::lstat(room.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink != 1);
        throw std::runtime_error("The room kept for the undo of this run's changes cannot be made at " + room.native() +
                                 (foreign ? std::string(": a link, a second name of another file or no file stands "
                                                        "there (remove it)")
                                          : ": " + std::string(std::strerror(roomError))) +
                                 "; this run has changed nothing");
    }
    if (action == "PIN" || action == "UNPIN") {
        TakeMachineForChanges();
        PinPass(action == "PIN");
        return true;
    }
    SetNativeErrorText("");
    if (!IsRunMode(action)) SetNativeFailureCause("");
    if (delay) {
        const std::string params = BuildNativeActionParams(action, lists, identifier);
        rtl::TStringList& queue = NativeSpoolQueue();
        queue.Add(action);
        queue.Add(std::to_string(index));
        queue.Add(params);
        queue.Add(GetTargetPlatform());
        State().queuedTotal += ActionQueueWeight(action, params);
        return true;
    }
    // An uninstall runs to its end once it has begun; a cancel that came first keeps it from
    // beginning.
    if (action == "UNINSTALL" && IsTrueText(GetVar("QELT_IsCancelled")) && IsTrueText(GetVar("ABORTONERROR")))
        return false;
    bool clearedCancel = false;
    if (action == "ROLLBACK" && IsTrueText(GetVar("QELT_IsCancelled"))) {
        SetVar("QELT_IsCancelled", "FALSE", "Native Spooler");
        clearedCancel = true;
    }
    auto thread = std::make_shared<TNativeThread>();
    thread->Action = action;
    thread->Parameters = BuildNativeActionParams(action, lists, identifier);
    const TNativeUnderWay outer = NativeUnderWay();
    NativeUnderWay() = {thread, action == "ROLLBACK", clearedCancel};
    // A rollback and an uninstall run whole: the programs they wait for (an unregistration)
    // are not ended by the cancel.
    std::optional<sys::TRunsWhole> whole;
    if (action == "ROLLBACK" || action == "UNINSTALL") whole.emplace();
    const TWaitOutcome outcome = RunWorkerWait(thread);
    whole.reset();
    NativeUnderWay() = outer;
    if (clearedCancel) SetVar("QELT_IsCancelled", "TRUE", "Native Spooler");
    if (action == "ROLLBACK") RunRollbackCompanion();
    return outcome != TWaitOutcome::EndRun;
}

bool FinishNativeWorkUnderWay() {
    const TNativeUnderWay underWay = NativeUnderWay();
    NativeUnderWay() = {};
    if (!underWay.thread) return false;
    underWay.thread->WaitFor();
    if (underWay.clearedCancel) SetVar("QELT_IsCancelled", "TRUE", "Native Spooler");
    if (!underWay.rollback) return false;
    RunRollbackCompanion();
    return true;
}

bool RunNativeAction(TScriptRun& run) {
    const std::string action = run.Command();
    const bool delay = IsDelayUntilApplyChanges();
    if (!delay && IsPayloadAction(action) && !AcquireSetupSources()) {
        SetNativeFailureCause(RuntimeMessage(TMessageId::OriginalSourcesNotFound));
        return false;
    }
    const bool result = NativeSpool(action, run.ParamLists(), run.Identifier(), run.Index(), delay);
    if (!result && IsRollbackEnabled()) NativeSpool("ROLLBACK", run.ParamLists(), std::string(), -1, false);
    return result;
}

bool RunDelayedInstall() {
    const bool result = NativeSpool("DELAYEDINSTALL", StatementParamLists(), std::string(), -1, false);
    if (!result && IsRollbackEnabled()) NativeSpool("ROLLBACK", StatementParamLists(), std::string(), -1, false);
    return result;
}

namespace {

bool HostFileExists(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool AcquireSetupSources() {
    const std::string dataFile = SetupDataFile();
    if (HostFileExists(sys::IncludeBackslash(PayloadFolder()) + dataFile)) return true;
    if (!IsTrueText(GetVar("MAINTENANCE")) || LoadedScript().BuildMode == 2) return true;
    std::string chosen, accepted;
    for (;;) {
        bool picked = false;
        if (!SilentMode) {
            WorkerWaitServices().SetTaskbarProgressState(true, false);
            picked = sys::BrowseForFolder(RuntimeMessage(TMessageId::LocateOriginalSources), u"", chosen,
                                          reinterpret_cast<HWND>(static_cast<uintptr_t>(CurrentDialogWindow)));
            WorkerWaitServices().SetTaskbarProgressState(false, false);
        }
        if (!chosen.empty()) {
            const std::string folder = sys::IncludeBackslash(chosen);
            if (HostFileExists(folder + dataFile)) accepted = folder;
            else if (HostFileExists(folder + "data\\" + dataFile)) accepted = folder + "data\\";
        }
        if (!accepted.empty() || !picked) break;
    }
    if (accepted.empty()) {
        SetVar("LASTERROR", RuntimeMessage(TMessageId::OriginalSourcesNotFound), "Native Engine Source Acquisition");
        return false;
    }
    DataFolder = accepted;
    SetPayloadFolder(accepted);
    return true;
}

}  // namespace tarvex
