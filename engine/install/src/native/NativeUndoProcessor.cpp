// The processor of the undo logs: an uninstall or a rollback carries out the entries from the
// newest to the oldest, each step found by its name in one table.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NativeAction.h"
#include "NativeUndoLog.h"
#include "NativeUndoParts.h"
#include "SharedFiles.h"
#include "install/ProductState.h"
#include "install/SetupLog.h"
#include "machine/database.h"
#include "machine/fault.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "script/EngineGlobals.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "system/FileUtils.h"
#include "system/ProcessLaunch.h"
#include "system/SystemInfo.h"
#include "system/kscriptexec.h"
#include "system/LibFusion.h"
#include "script/CompiledScript.h"
#include "system/uRegEx.h"
#include "win32/cmdline.h"
#include "win32/error.h"
#include "win32/desktop.h"
#include "win32/inifile.h"
#include "win32/message.h"
#include "win32/registry.h"

namespace tarvex {
namespace undo {

bool TUndoRun::Applied(DWORD& code, const std::function<bool()>& change) {
    if (appliedKey.empty() && appliedKeyOf) appliedKey = appliedKeyOf();
    if (appliedKey.empty()) return change();
    if (!ApplyMarked(appliedKey, code, change)) return false;
    applied = true;
    machine::fault::KillPoint("undo.change-applied");
    return true;
}

void TUndoRun::Progress(const std::string& text) {
    if (!t.ReportProgress(text, weight) && uninstall) stop = true;
}

bool TUndoRun::Step(const std::function<bool(DWORD&)>& attempt, const std::string& errorText,
                    const std::string& success) {
    a.abort = false;
    DWORD last = 0;
    const bool ok = a.Step(
        [&](DWORD& code) {
            const bool done = attempt(code);
            last = done ? 0 : code;
            return done;
        },
        errorText, success, false);
    if (!ok) {
        failed = true;
        if (LacksRoom(last)) roomLacking = true;
    }
    if (a.abort) stop = true;
    return ok;
}

bool TUndoRun::DeleteFileStep(const std::string& file) {
    // Attributes are set to normal only when the file refuses to go as it is (read-only):
    // for the many plain files of a tree that saves two stores of their attributes.
    if (DeleteFileA(file.c_str())) return true;
    if (!FileThere(file)) return true;
    if (GetLastError() == ERROR_ACCESS_DENIED) {
        SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileA(file.c_str()) || !FileThere(file)) return true;
    }
    // Only a file in use goes at the next start; one that cannot go for another reason
    // (its folder or file system not writable) fails the step, naming the file and the cause.
    return Step(
        [&](DWORD& code) {
            bool movedAside = false;
            std::string aside;
            DWORD failure = 0;
            if (!FreeInUseFile(file, true, movedAside, aside, &failure)) {
                if (movedAside) {
                    sys::DeleteFileAtReboot(aside);
                    return true;
                }
                // Free to go after all.
                if (failure == 0 && (DeleteFileA(file.c_str()) || !FileThere(file))) return true;
                code = failure != 0 ? failure : GetLastError();
                if (code == 0) code = ERROR_ACCESS_DENIED;
                return false;
            }
            if (!ReplaceFileAtReboot(file, "")) {
                code = GetLastError();
                if (code == 0) code = ERROR_ACCESS_DENIED;
                return false;
            }
            RebootPendingFlag = true;
            return true;
        },
        file, "");
}

namespace {

std::string ItemOr(const TItems& items, size_t i) { return items.size() > i ? items[i] : std::string(); }

// The undo step of each element a log names. An element no row names is passed over.
struct TUndoStep {
    const char* element;
    void (*carryOut)(TUndoRun& r, const TItems& items);
};

constexpr TUndoStep kUndoSteps[] = {
    {"Delete Registry", [](TUndoRun& r, const TItems& items) { UndoRegistry(r, items, false); }},
    {"Restore Registry", [](TUndoRun& r, const TItems& items) { UndoRegistry(r, items, true); }},
    {"Delete Environment", UndoEnvironment},
    {"Delete File", UndoDeleteFile},
    {"Restore File", UndoRestoreFile},
    {"Delete Folder", UndoFolders},
    {"Unshare File", [](TUndoRun& r, const TItems& items) { UndoUnshare(r, items[0], false); }},
    {"Unshare Self Registering File", [](TUndoRun& r, const TItems& items) { UndoUnshare(r, items[0], true); }},
    {"Unregister File", UndoRegistration},
    {"Remove Assembly", UndoAssembly},
    {"Delete Service", UndoServiceEntry},
    {"Delete ODBC Driver", UndoOdbcDriver},
    {"Remove ODBC DSN", UndoOdbcDsn},
    {"Remove INI Entry", UndoIni},
    {"Restore INI Entry", UndoRestoreIni},
    {"Delete INI File", [](TUndoRun& r, const TItems& items) { UndoIniFile(r, items[0]); }},
    {"Delete INI Section",
     [](TUndoRun& r, const TItems& items) { UndoIniSection(r, items[0], items[1], ItemOr(items, 2)); }},
    {"Move File Back", [](TUndoRun& r, const TItems& items) { UndoMove(r, items[0], items[1]); }},
    {"Cancel Pending Move",
     [](TUndoRun& r, const TItems& items) {
         UndoPendingMove(r, items[0], items[1], ItemOr(items, 2), ItemOr(items, 3));
     }},
};

// An entry whose undo, carried out once more, changes nothing: a file made, taken away again,
// is gone the second time. Its line in the record may wait; any other entry's may not.
bool UndoneTwiceSafely(const TUndoLogEntry& e) { return e.element == "Delete File"; }

void CarryOut(TUndoRun& r, const TUndoLogEntry& e) {
    for (const TUndoStep& step : kUndoSteps)
        if (e.element == step.element) return step.carryOut(r, e.items);
}

}  // namespace

}  // namespace undo

int32_t ProcessNativeLogs(TNativeThread& thread, bool uninstall) {
    const std::string base = GetNativeLogBase();
    const std::string key = rtl::AnsiUpperCase(base);
    // Logs a run killed while it wrote them anew are put in place first.
    if (!undo::FinishLogRewrite(base))
        throw std::runtime_error("The undo logs " + base + ".native.*.log written anew cannot be put in place");
    std::vector<std::string> created;
    // A flush that cannot write (a full disk) leaves the entries pending: the run goes on
    // with them in memory, and the logs on disk stay as they were.
    bool flushed = true;
    if (!uninstall) machine::fault::KillPoint("rollback.first-flush");
    try {
        created = FlushNativeLogs(base);
    } catch (const std::exception& e) {
        flushed = false;
        WriteSetupLog("        < " + std::string(e.what()) + " >");
    }
    std::vector<TNativeUndoEntry> unflushed;
    {
        std::lock_guard<std::mutex> g(undo::Pending().lock);
        unflushed.assign(undo::Pending().entries.begin(), undo::Pending().entries.end());
    }
    const std::string platform = GetTargetPlatform();
    const int64_t total = NativeProgressTotal;
    const std::string progress = GetVar("NATIVE_PROGRESS");
    int32_t result = 1;
    // A rollback's entries go from the set, which is left as the run found it (a set the run
    // made goes). Done once the entries are read and undone once: the room the files take
    // serves the entries tried again, which found none.
    undo::TRunLog ended;
    std::vector<std::string> endedBackupLevels;
    bool logsCut = false;
    // The set's file number and the line of its elements log where the entries read begin
    // (a rollback's begin where its run's do).
    const uint64_t setNumber = undo::LogSetNumber(base);
    size_t offset = 0;
    const auto cutRollbackLogs = [&] {
        if (uninstall || logsCut) return;
        logsCut = true;
        {
            std::lock_guard<std::mutex> g(undo::Pending().lock);
            const auto it = undo::Pending().runs.find(key);
            if (it != undo::Pending().runs.end()) {
                ended = std::move(it->second);
                undo::Pending().runs.erase(it);
            }
            undo::Pending().entries.clear();
            endedBackupLevels.swap(undo::Pending().backupLevels);
        }
        bool any = false;
        // The logs first, the elements log first of them: a kill in between leaves the record
        // naming entries the logs no longer hold, which no run takes for undone (the next run's
        // first flush drops those lines, and aligns the logs, before the set grows). The other
        // order would leave entries this rollback undid in the logs with no record of it.
        for (int i = 0; i < 4; ++i) {
            undo::CutBack(undo::HostOf(base + undo::kSuffixes[i]), ended.existed[i], ended.sizes[i]);
            any |= ended.existed[i];
            if (i == 0) machine::fault::KillPoint("rollback.elements-cut");
        }
        machine::fault::KillPoint("rollback.logs-cut");
        if (!any) DeleteNativeLogs(base);
        else undo::KeepUndoneBelow(base, setNumber, offset);
    };
    const auto finish = [&] {
        thread.WriteVar("NATIVE_PROGRESS", progress, "Native Progress", false);
        SetTargetPlatform(platform);
        NativeProgressTotal = total;
        if (!uninstall) {
            cutRollbackLogs();
            // The folders made for the set and for the backups go too.
            for (const std::string& level : endedBackupLevels)
                if (FolderIsEmpty(level)) RemoveDirectoryA(level.c_str());
            for (const std::string& level : ended.madeLevels)
                if (FolderIsEmpty(level)) RemoveDirectoryA(level.c_str());
            return;
        }
        if (created.empty()) return;
        // The uninstall found no logs: what its flush made goes again.
        DeleteNativeLogs(base);
        for (const std::string& level : created)
            if (FolderIsEmpty(level)) RemoveDirectoryA(level.c_str());
    };
    int32_t failures = 0, skipped = 0;
    // The entries an uninstall did not carry out, newest first: what its logs keep.
    std::vector<TUndoLogEntry> left;
    try {
        std::string texts[4];
        // The set as read from the logs, once: what the run appended, where that is whole.
        std::optional<TUndoLogSet> parsed;
        if (!uninstall) {
            // A rollback undoes what this run did, never the entries an earlier install left
            // in the same set: the part of the files the run appended. When a flush of the
            // run could not write (a full disk), or that part cannot be read back whole, the
            // entries the run holds in memory serve instead.
            undo::TRunLog run;
            {
                std::lock_guard<std::mutex> g(undo::Pending().lock);
                const auto it = undo::Pending().runs.find(key);
                if (it != undo::Pending().runs.end()) run = it->second;
            }
            bool fromDisk = flushed && !run.writeFailed;
            for (int i = 0; fromDisk && i < 4; ++i) {
                std::string whole;
                fromDisk = undo::ReadWholeLog(base + undo::kSuffixes[i], whole) && whole.size() >= run.sizes[i];
                if (fromDisk) texts[i] = whole.substr(static_cast<size_t>(run.sizes[i]));
                if (fromDisk && i == 0)
                    offset = SplitLogLines(std::string_view(whole).substr(0, static_cast<size_t>(run.sizes[0]))).size();
            }
            if (fromDisk) {
                parsed = ParseUndoLogSet(texts[0], texts[1], texts[2], texts[3]);
                if (parsed->shortFile) {
                    fromDisk = false;
                    parsed.reset();
                }
            }
            if (!fromDisk) {
                // The run's flushed entries lie in the files from where the run found them end.
                std::string before;
                if (run.existed[0] && undo::ReadWholeLog(base + undo::kSuffixes[0], before) && before.size() >= run.sizes[0])
                    offset = SplitLogLines(std::string_view(before).substr(0, static_cast<size_t>(run.sizes[0]))).size();
                WriteSetupLog("        < the rollback undoes the entries the run holds in memory >");
                std::vector<TNativeUndoEntry> own = run.entries;
                own.insert(own.end(), unflushed.begin(), unflushed.end());
                for (int i = 0; i < 4; ++i) texts[i] = undo::EntryTexts(own, i);
            }
        } else {
            for (int i = 0; i < 4; ++i)
                if (!undo::ReadWholeLog(base + undo::kSuffixes[i], texts[i]))
                    throw std::runtime_error("The undo log " + base + undo::kSuffixes[i] + " cannot be read");
            if (!flushed)
                for (int i = 0; i < 4; ++i) texts[i] += undo::EntryTexts(unflushed, i);
        }
        const TUndoLogSet set = parsed ? std::move(*parsed) : ParseUndoLogSet(texts[0], texts[1], texts[2], texts[3]);
        if (set.shortFile)
            throw std::runtime_error("The undo logs " + base + ".native.*.log are cut short: the data, weight or "
                                     "bitness log has fewer lines than the elements log");
        // What a run that did not end undid already stays undone.
        std::vector<bool> undoneBefore = undo::ReadUndone(base, setNumber, set, offset);
        undo::TUndoneRecord record(base, setNumber, offset);
        // A change a killed run made and marked, but did not get to record: done, and recorded
        // now (its mark goes once the line is there).
        if (setNumber != 0) {
            const std::vector<std::string> marks = undo::AppliedOf(base, setNumber);
            for (size_t i = 0; !marks.empty() && i < set.entries.size(); ++i) {
                const std::string key = undo::AppliedKey(base, setNumber, offset + i, set.entries[i]);
                if (undoneBefore[i] || std::find(marks.begin(), marks.end(), key) == marks.end()) continue;
                undoneBefore[i] = true;
                if (record.Record(i, set.entries[i])) undo::ForgetMark(key);
            }
        }
        thread.WriteVar("NATIVE_PROGRESS", "0", "Native Progress", false);
        NativeProgressTotal = set.totalWeight;
        thread.nested = false;
        // The lines of each entry are put together only for a run that keeps a setup log.
        const bool logging = !SetupLogFile().empty();
        struct TOutcome {
            bool failed = false, roomLacking = false, stop = false;
        };
        std::optional<std::vector<undo::TKeptCopy>> otherCopies, allCopies;
        // Carries out one entry; `again`: a later try, whose progress was counted already.
        // Every entry is carried out here, and recorded as done before the next begins: a run
        // that follows a kill resumes after it.
        // `resume`: an entry a killed run recorded as done, whose change is not made again.
        const auto undo = [&](size_t i, bool again, bool resume) {
            const TUndoLogEntry& e = set.entries[i];
            if (logging) WriteSetupLog("        <" + e.element + ">");
            SetTargetPlatform(e.platform);
            sys::DisableFsRedirection(true);
            sys::SetRegistryViewForTarget();
            if (logging) WriteSetupLog("        < " + rtl::ToCommaText(e.items) + " >");
            undo::TUndoRun run(thread, uninstall);
            run.otherCopies = &otherCopies;
            run.allCopies = &allCopies;
            run.weight = again ? 0 : e.weight;
            run.resume = resume;
            if (!resume && setNumber != 0)
                run.appliedKeyOf = [&base, setNumber, offset, i, &e] { return undo::AppliedKey(base, setNumber, offset + i, e); };
            if (!resume)
                run.markDone = [&] {
                    // Its line may wait until the next entry of another kind starts.
                    if (!run.applied && undo::UndoneTwiceSafely(e)) record.RecordLater(i, e);
                    else if (record.Record(i, e) && run.applied) undo::ForgetMark(run.appliedKey);
                };
            undo::CarryOut(run, e);
            if (!run.failed && !run.stop) run.MarkDone();
            if (logging) WriteSetupLog("        </" + e.element + ">");
            sys::ResetRegistryView();
            sys::RevertFsRedirection(true);
            return TOutcome{run.failed, run.roomLacking, run.stop};
        };
        const size_t count = set.entries.size();
        // Whether an uninstall's logs keep the entry (by its place in the set).
        std::vector<bool> keep(count, false);
        // The change stays; the run goes on (a rollback always, an uninstall under any policy
        // but an abort) and says so at its end.
        const auto notUndone = [&](size_t i) {
            const TUndoLogEntry& e = set.entries[i];
            WriteSetupLog("          < not undone: " + e.element + " " + rtl::ToCommaText(e.items) + " >");
            ++failures;
            keep[i] = true;
        };
        // Entries that found no room, in the order of the pass: once the pass is done (its
        // deletions may have freed room) they are tried again, in that order, as long as a
        // try undoes any of them.
        std::vector<size_t> later;
        const TUndoLogEntry* waitingIni = nullptr;
        bool stopped = false;
        // The folders of the files taken away stay open from one entry to the next (each is
        // walked from the root once, not once per file); any other entry releases them first.
        std::optional<machine::WalkScope> files(std::in_place);
        for (size_t k = 0; k < count && !stopped; ++k) {
            const size_t i = count - 1 - k;
            const TUndoLogEntry& e = set.entries[i];
            if (!undo::UndoneTwiceSafely(e)) {
                machine::ReleaseWalks();
                // Every entry before one whose undo must not run twice is on record before it
                // starts: a run that follows a kill carries out again only files taken away.
                record.Flush();
            }
            if (!e.skipped.empty()) {
                if (logging) WriteSetupLog("        <" + e.element + ">");
                if (logging) WriteSetupLog("        < " + rtl::ToCommaText(e.items) + " >");
                WriteSetupLog("          < skipped: " + e.skipped + " >");
                if (logging) WriteSetupLog("        </" + e.element + ">");
                ++skipped;
                keep[i] = true;
                continue;
            }
            // What an INI write added around its entry (the file, the section) goes only after
            // the entry: it waits with an entry that waits.
            if ((e.element == "Delete INI Section" || e.element == "Delete INI File") && waitingIni &&
                SameTargetFile(waitingIni->items[0], e.items[0])) {
                later.push_back(i);
                continue;
            }
            waitingIni = nullptr;
            if (undoneBefore[i]) {
                WriteSetupLog("        < " + e.element + " " + rtl::ToCommaText(e.items) +
                              ": undone already by a run that did not end >");
                NativeProgressTotal = NativeProgressTotal - e.weight;
                // A count the killed run took off: what was to follow it is finished.
                if (e.element == "Unshare File" || e.element == "Unshare Self Registering File") {
                    const TOutcome finished = undo(i, true, true);
                    if (finished.failed) notUndone(i);
                    if (finished.stop) {
                        stopped = true;
                        result = 0;
                        for (size_t j = 0; j <= i; ++j) keep[j] = true;
                    }
                }
                continue;
            }
            const TOutcome done = undo(i, false, false);
            if (done.failed && done.roomLacking && !done.stop) {
                WriteSetupLog("          < no room: tried again once the other entries are undone >");
                later.push_back(i);
                if (e.element == "Remove INI Entry") waitingIni = &e;
            } else if (done.failed) {
                notUndone(i);
            }
            if (done.stop) {
                stopped = true;
                result = 0;
                // The entry stopped at and those not reached stay in an uninstall's logs.
                for (size_t j = 0; j <= i; ++j) keep[j] = true;
            }
        }
        files.reset();
        if (!stopped && !later.empty()) {
            record.Flush();
            cutRollbackLogs();
        }
        while (!stopped && !later.empty()) {
            WriteSetupLog("        < " + std::to_string(later.size()) +
                          (later.size() == 1 ? " entry that found no room is" : " entries that found no room are") +
                          " tried again >");
            std::vector<size_t> still;
            for (const size_t i : later) {
                if (stopped) {
                    still.push_back(i);
                    continue;
                }
                const TOutcome done = undo(i, true, false);
                if (done.failed) still.push_back(i);
                if (done.stop) {
                    stopped = true;
                    result = 0;
                    keep[i] = true;
                }
            }
            const bool progress = still.size() < later.size();
            later.swap(still);
            if (!progress) break;
        }
        for (const size_t i : later) notUndone(i);
        if (uninstall)
            for (size_t k = 0; k < count; ++k)
                if (keep[count - 1 - k]) left.push_back(set.entries[count - 1 - k]);
    } catch (...) {
        finish();
        throw;
    }
    finish();
    // An uninstall that fell short keeps in its logs only what it did not undo: the one that
    // follows once the cause is mended undoes each change once (a shared count drops once).
    if (uninstall && !left.empty() && created.empty()) undo::KeepLeftEntries(base, left);
    if (failures + skipped > 0) {
        std::string text = (uninstall ? "The uninstall" : "The rollback") + std::string(" could not undo ") +
                           std::to_string(failures + skipped) + (failures + skipped == 1 ? " change" : " changes");
        if (skipped) text += " (" + std::to_string(skipped) + " skipped as unsafe or unreadable)";
        text += "; see the setup log";
        WriteSetupLog("        < " + text + " >");
        const std::string cause = NativeFailureCause();
        SetNativeFailureCause(cause.empty() ? text : cause + "; " + text);
        // An uninstall that left changes behind is not complete, whether it went on past them
        // or stopped at the first (an abort): the product stays registered with its logs, so
        // that it can be taken off once the cause is mended.
        if (uninstall) {
            SetNativeErrorText(text);
            result = -1;
        }
    }
    return result;
}

}  // namespace tarvex
