// Program statements. Each switches file-system redirection off while it runs. The program
// starts wait for their worker in the worker wait loop; a cancel there stores -314 and runs the
// cancel tail with the statement's label.
#include "install/MsiProperties.h"
#include "statements/ProgramStatements.h"

#include <chrono>
#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "install/SetupLog.h"
#include "machine/waits.h"
#include "install/WebMedia.h"
#include "script/EngineGlobals.h"
#include "script/RunWorkers.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/StubImage.h"
#include "script/WorkerWait.h"
#include "statements/RedirectionOff.h"
#include "statements/StatementRoads.h"
#include "system/FileUtils.h"
#include "system/WidePaths.h"
#include "system/kscriptexec.h"
#include "system/uRegEx.h"
#include "win32/files.h"
#include "win32/process.h"
#include "win32/shell.h"

namespace tarvex {

namespace {

std::string CurrentFolder() {
    char buffer[MAX_PATH + 1] = {};
    const DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// Makes a folder current for the statement and puts the previous one back however the
// statement ends; failures of either change are ignored.
class TCurrentFolder {
public:
    explicit TCurrentFolder(const std::string& folder) {
        if (folder.empty()) return;
        previous_ = CurrentFolder();
        SetCurrentDirectoryA(folder.c_str());
    }
    ~TCurrentFolder() {
        if (!previous_.empty()) SetCurrentDirectoryA(previous_.c_str());
    }
    TCurrentFolder(const TCurrentFolder&) = delete;
    TCurrentFolder& operator=(const TCurrentFolder&) = delete;

private:
    std::string previous_;
};

// The result of a program start after its wait: -314 once the wait saw the cancel, else the
// launcher's code.
int32_t ProgramResult(int32_t waitResult, int32_t workerResult) { return waitResult == -314 ? -314 : workerResult; }

// Stores the result unless the cancel ended the run.
void StoreProgramResult(TScriptRun& run, TWaitOutcome outcome, const std::string& variable, int32_t result) {
    if (outcome == TWaitOutcome::EndRun) {
        run.EndRun();
        return;
    }
    SetResultVariable(variable, run.Command(), std::to_string(result));
}

void RunProgramStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    auto worker = std::make_shared<TRunApp>();
    worker->Program = PathParam(run, 1);
    worker->Hidden = IsTrueText(run.Param(2));
    worker->Parameters = ParametersParam(run, 3);
    worker->Wait = IsTrueText(run.Param(4));
    worker->Result = -1;
    const std::string variable = run.Param(5);
    int32_t waitResult = INT32_MIN;
    TWaitOutcome outcome;
    {
        TCurrentFolder folder(sys::ExtractFilePath(worker->Program));
        outcome = RunWorkerWait(worker, &waitResult);
    }
    StoreProgramResult(run, outcome, variable, ProgramResult(waitResult, worker->Result));
}

void RunProgramAsStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    auto worker = std::make_shared<TRunAs>();
    worker->Program = PathParam(run, 1);
    worker->Folder = PathParam(run, 2);
    worker->Parameters = ParametersParam(run, 3);
    // A code that is not a number is a runtime error; one outside 0 to 4 starts hidden.
    int32_t mode = ScriptStrToInt(run.Param(4));
    if (mode < 0 || mode > 4) mode = 1;
    worker->ShowMode = mode;
    worker->User = PathParam(run, 5);
    // A password is expanded only: a path's rules would change a secret's backslashes.
    worker->Password = ExpandSecretParam(run.Param(6));
    worker->Domain = PathParam(run, 7);
    const std::string variable = run.Param(8);
    worker->Wait = IsTrueText(run.Param(9));
    worker->Environment = PathParam(run, 10);
    worker->Result = -11;
    TCurrentFolder folder(worker->Folder);
    int32_t waitResult = INT32_MIN;
    const TWaitOutcome outcome = RunWorkerWait(worker, &waitResult);
    StoreProgramResult(run, outcome, variable, ProgramResult(waitResult, worker->Result));
}

// ---- light mode ----

// What a light-mode run leaves behind: the archive library copy (empty when none was made),
// the built setup, and the original file moved aside.
struct TLightModeLeftovers {
    std::string Library;
    std::string Built;
    std::string Original;
    HANDLE Process = nullptr;  // a setup started without waiting; closed by the clean-up
};

std::mutex gLightModeLock;  // guards gPendingLightModeRuns
std::vector<TLightModeLeftovers> gPendingLightModeRuns;

void CleanUpLightMode(const TLightModeLeftovers& left) {
    if (!left.Library.empty()) DeleteFileA(left.Library.c_str());
    DeleteFileA(left.Built.c_str());
    MoveFileExA(left.Original.c_str(), left.Built.c_str(), 0);
}

// The built setup started through the shell, shown, in its own folder. Waiting, the wait of
// the launchers gives its exit code; not waiting, its process stays open for the clean-up at
// the end of the run, which must not take its files while it runs.
class TLightModeRun final : public TEngineWorker {
public:
    TLightModeRun() : TEngineWorker(TWorkerKind::RunLightMode) {}
    std::string Program;
    std::string Parameters;
    bool Wait = true;
    int32_t Result = -1;
    HANDLE Process = nullptr;

    void StopFromOutside() override { child_.Kill(); }

protected:
    void Work() override {
        int32_t result = -1;
        HANDLE kept = nullptr;
        sys::DisableFsRedirection(true);
        const std::string folder = sys::IncludeBackslash(sys::ExtractFilePath(Program));
        SHELLEXECUTEINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = "open";
        info.lpFile = Program.c_str();
        info.lpParameters = Parameters.c_str();
        info.lpDirectory = folder.c_str();
        info.nShow = SW_SHOW;
        const win32::TTiedSpawns tied(Wait);  // a setup waited for ends with the run
        bool started = ShellExecuteExA(&info);
        if (!started) {
            info.lpVerb = nullptr;
            started = ShellExecuteExA(&info);
        }
        if (started && !info.hProcess) {
            result = 0;
        } else if (started && Wait) {
            PROCESS_INFORMATION pi{};
            pi.hProcess = info.hProcess;
            result = sys::WaitForExitCode(pi, true, &child_);
        } else if (started) {
            DWORD code = 0;
            if (!GetExitCodeProcess(info.hProcess, &code)) code = 0;
            result = static_cast<int32_t>(code);
            kept = info.hProcess;
        }
        sys::RevertFsRedirection(true);
        if (!WriteResults([&] {
                Result = result;
                Process = kept;
            }) &&
            kept)
            CloseHandle(kept);
    }

private:
    sys::TChildProcess child_;
};

// Whether the file can be a light-mode file: a compiled script without an engine in front of
// it (what "tvxbuild --script-only" writes). A whole setup or an engine is not (it starts with an
// executable image): put behind the running engine's image it would run nothing of its own.
bool IsLightModeFile(const std::string& file) {
    std::ifstream in(ReadHostPathOf(file), std::ios::binary);
    if (!in) return false;
    char magic[4] = {};
    in.read(magic, sizeof magic);
    return in.gcount() < 4 || std::string_view(magic, sizeof magic) != "\x7f" "ELF";
}

// Whether `built` is the setup a light-mode run made of `original`: it ends with the whole of
// it, behind an engine's image.
bool IsBuiltFrom(const std::string& built, const std::string& original) {
    std::ifstream b(ReadHostPathOf(built), std::ios::binary | std::ios::ate);
    std::ifstream o(ReadHostPathOf(original), std::ios::binary | std::ios::ate);
    if (!b || !o) return false;
    const std::streamoff bsize = b.tellg(), osize = o.tellg();
    if (bsize <= osize || osize < 0) return false;
    b.seekg(bsize - osize);
    o.seekg(0);
    char x[65536], y[65536];
    for (std::streamoff left = osize; left > 0;) {
        const std::streamsize n = static_cast<std::streamsize>(std::min<std::streamoff>(left, sizeof x));
        if (!b.read(x, n) || !o.read(y, n) || std::memcmp(x, y, static_cast<size_t>(n)) != 0) return false;
        left -= n;
    }
    return true;
}

// A run killed while its light-mode setup held the file's name (the original moved aside as
// "<file>.nox") left the user's file replaced: the original goes back before anything else.
// The built setup is known by its content, which ends with the whole original.
void PutBackLeftLightModeFile(const std::string& file) {
    const std::string aside = file + ".nox";
    if (!FileExists(aside) || !FileExists(file) || IsLightModeFile(file) || !IsBuiltFrom(file, aside)) return;
    WriteSetupLog("    < Run Light Mode Setup: " + file + " was left replaced by an earlier run: the original is put back >");
    MoveFileExA(aside.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The built setup: the running engine's image followed by the whole file, written beside it
// as "<file>.to"; the file moves to "<file>.nox" and the built setup takes its name. A built
// setup of an earlier run that was killed goes first (the original is put back).
bool PrepareLightModeSetup(const std::string& file) {
    const std::string temporary = file + ".to";
    const std::string aside = file + ".nox";
    const std::filesystem::path builtHost = HostPathOf(temporary);
    PutBackLeftLightModeFile(file);
    if (!FileExists(file) || !IsLightModeFile(file) ||
        !BuildLightModeSetup(ReadHostPathOf(sys::ParamStrSafe(0)).string(), ReadHostPathOf(file).string(),
                             builtHost.string())) {
        DeleteFileA(temporary.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::permissions(builtHost,
                                 std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add, ec);
    if (!MoveFileExA(file.c_str(), aside.c_str(), 0)) {
        DeleteFileA(temporary.c_str());
        return false;
    }
    if (!MoveFileExA(temporary.c_str(), file.c_str(), 0)) {
        MoveFileExA(aside.c_str(), file.c_str(), 0);
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

// The archive library beside the built setup; "" when none was copied. A setup beside the
// running engine already has the engine's own library, which must stay.
std::string CopyArchiveLibrary(const std::string& file) {
    const std::string source = ExeFolder + "zet.lib";
    const std::string target = sys::IncludeBackslash(sys::ExtractFilePath(file)) + "zet.lib";
    std::error_code ec;
    if (std::filesystem::equivalent(ReadHostPathOf(source), HostPathOf(target), ec)) return {};
    return CopyFileA(source.c_str(), target.c_str(), FALSE) ? target : std::string();
}

void RunLightModeSetupStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const std::string file = PathParam(run, 1);
    const std::string variable = run.Param(2);
    const std::string parameters = ParametersParam(run, 3);
    const bool wait = IsTrueText(run.Param(4));
    if (!PrepareLightModeSetup(file)) {
        SetResultVariable(variable, run.Command(), "-1");
        return;
    }
    TLightModeLeftovers left{CopyArchiveLibrary(file), file, file + ".nox", nullptr};

    auto worker = std::make_shared<TLightModeRun>();
    worker->Program = file;
    worker->Parameters = parameters;
    worker->Wait = wait;
    int32_t waitResult = INT32_MIN;
    const TWaitOutcome outcome = RunWorkerWait(worker, &waitResult);
    if (worker->Process) {
        // Still running: its files go once it has ended, at the end of the run.
        left.Process = worker->Process;
        std::lock_guard lock(gLightModeLock);
        gPendingLightModeRuns.push_back(left);
    } else {
        CleanUpLightMode(left);
    }
    StoreProgramResult(run, outcome, variable, ProgramResult(waitResult, worker->Result));
}

// ---- archives and libraries ----

void Extract7ZipArchiveStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    auto worker = std::make_shared<TDirectExtractMedia>();
    worker->Window = CurrentDialogWindow;
    worker->ArchivePath = PathParam(run, 1);
    worker->TargetFolder = PathParam(run, 2);
    const std::string variable = run.Param(3);
    worker->Password = ExpandSecretParam(run.Param(4));
    worker->OverwriteAll = IsTrueText(run.Param(5));
    worker->PathOption = IsTrueText(run.Param(6));
    const TWaitOutcome outcome = RunWorkerWait(worker);
    if (outcome == TWaitOutcome::EndRun) {
        run.EndRun();
        return;
    }
    SetResultVariable(variable, run.Command(), worker->Success ? "SUCCESS" : worker->ErrorText);
}

void RegisterLibraryStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    sys::SetRegistryViewForTarget();
    struct TResetView {
        ~TResetView() { sys::ResetRegistryView(); }
    } resetView;
    const std::string file = NormalizePath(run.Param(1));
    const bool reg = IsTrueText(run.Param(2));
    bool ok = false;
    try {
        ok = sys::RegisterLibrary(file, reg);
    } catch (...) {
        ok = false;
    }
    SetResultVariable(run.Param(3), run.Command(), ok ? "TRUE" : "FALSE");
}

}  // namespace

void FinishLightModeRuns(std::chrono::milliseconds bound) {
    std::vector<TLightModeLeftovers> pending;
    {
        std::lock_guard lock(gLightModeLock);
        pending.swap(gPendingLightModeRuns);
    }
    // A setup that waits for this engine to end would wait for ever with it: the runs get the
    // bound together. One still running keeps its files until the next restart, which removes them.
    // A cancelled run does not wait for them at all: the process's wait gives up at once.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (const TLightModeLeftovers& left : pending) {
        bool ended = true;
        if (left.Process) {
            const auto left_ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            ended = machine::WaitUntil([&] { return WaitForSingleObject(left.Process, 0) != WAIT_TIMEOUT; },
                                       left_ms > 0 ? left_ms : 1);
            CloseHandle(left.Process);
        }
        if (ended) {
            CleanUpLightMode(left);
            continue;
        }
        WriteSetupLog("    < Run Light Mode Setup: " + left.Built + " still runs: its files go at the next restart >");
        if (!left.Library.empty()) sys::DeleteFileAtReboot(left.Library);
        MoveFileExA(left.Original.c_str(), left.Built.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT);
    }
}

std::span<const TCommandEntry> ProgramStatementRows() {
    static constexpr TCommandEntry rows[] = {
        {"Run Program", RunProgramStatement},
        {"Run Program As", RunProgramAsStatement},
        {"Run Light Mode Setup", RunLightModeSetupStatement},
        {"Extract 7Zip Archive", Extract7ZipArchiveStatement},
        {"Register Library", RegisterLibraryStatement},
    };
    return rows;
}

}  // namespace tarvex
