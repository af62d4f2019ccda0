// What an uninstall or a rollback has carried out: the record of undone entries beside the
// logs, and the marks of changes that must never be made twice.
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


// Beside the undo logs, the entries an uninstall or a rollback has carried out, one line each
// as it completes: a run killed on its way leaves it, and the run that follows carries out
// only the entries it does not name, so that no change is undone twice (a shared count never
// drops twice). Its first line names the log set by its elements log's file number; an entry
// counts as undone only where the set holds that very entry at that place.

std::string UndoneText(size_t index, const TUndoLogEntry& e) {
    return std::to_string(index) + "\t" + e.element + "\t" + rtl::ToCommaText(e.items) + "\n";
}

// The file number of a log set's elements log; 0 when there is none.
uint64_t LogSetNumber(const std::string& base) {
    const std::filesystem::path host = HostOf(base + kSuffixes[0]);
    struct stat st {};
    if (host.empty() || ::stat(host.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_ino);
}

// The lines of the record that belong to the set `number` (its first line left out); none
// when the record names another set.
std::vector<std::string> UndoneLines(const std::string& base, uint64_t number) {
    const std::vector<std::string> lines = SplitLogLines(ReadHostText(base + kUndoneSuffix));
    if (lines.empty() || number == 0 || lines[0] != "set " + std::to_string(number)) return {};
    return {lines.begin() + 1, lines.end()};
}

// The places (in the whole set) of the entries `set` holds from `offset` on that a run
// before this one carried out.
std::vector<bool> ReadUndone(const std::string& base, uint64_t number, const TUndoLogSet& set, size_t offset) {
    std::vector<bool> undone(set.entries.size(), false);
    for (const std::string& line : UndoneLines(base, number)) {
        size_t index = 0;
        const size_t tab = line.find('\t');
        const auto [end, ec] = std::from_chars(line.data(), line.data() + (tab == std::string::npos ? 0 : tab), index);
        if (tab == std::string::npos || ec != std::errc() || end != line.data() + tab) continue;
        if (index < offset || index - offset >= set.entries.size()) continue;
        const TUndoLogEntry& e = set.entries[index - offset];
        if (UndoneText(index, e) == line + "\n") undone[index - offset] = true;
    }
    return undone;
}

// Keeps in the record only the entries before the line `lines` of the set (a rollback cut
// the set back there); a record left with none goes.
void KeepUndoneBelow(const std::string& base, uint64_t number, size_t lines) {
    KeepMarksBelow(base, number, lines);
    const std::filesystem::path host = HostOf(base + kUndoneSuffix);
    std::error_code ec;
    if (host.empty() || !std::filesystem::exists(host, ec)) return;
    std::string text;
    for (const std::string& line : UndoneLines(base, number)) {
        size_t index = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), index);
        if (error == std::errc() && end != line.data() && index < lines) text += line + "\n";
    }
    text = text.empty() ? text : "set " + std::to_string(number) + "\n" + text;
    if (text == ReadHostText(base + kUndoneSuffix)) return;
    int failure = 0;
    if (text.empty() || !WriteWholeFile(host, text, failure)) std::filesystem::remove(host, ec);
}

// Keeps in the record only lines naming entries the logs hold now; one that names another set
// goes. Lines a rollback left for entries it cut off (killed between its cut and its trim, or
// entries it tried again after the cut) would otherwise be taken for the entries appended later
// at the same places.
void KeepUndoneOfLogs(const std::string& base) {
    const std::filesystem::path host = HostOf(base + kUndoneSuffix);
    std::error_code ec;
    if (host.empty() || !std::filesystem::exists(host, ec)) return;
    std::string elements;
    if (!ReadWholeLog(base + kSuffixes[0], elements)) return;
    KeepUndoneBelow(base, LogSetNumber(base), SplitLogLines(elements).size());
}

TUndoneRecord::~TUndoneRecord() {
    Flush();
    if (fd_ >= 0) ::close(fd_);
}

bool TUndoneRecord::Record(size_t i, const TUndoLogEntry& e) {
    held_ += UndoneText(offset_ + i, e);
    return Flush();
}

void TUndoneRecord::RecordLater(size_t i, const TUndoLogEntry& e) {
    if (number_ == 0 || failed_) return;
    held_ += UndoneText(offset_ + i, e);
    if (held_.size() >= 16384) Flush();
}

bool TUndoneRecord::Flush() {
    if (held_.empty()) return !failed_;
    std::string text;
    text.swap(held_);
    return Write(text);
}

bool TUndoneRecord::Write(const std::string& text) {
    if (number_ == 0 || failed_) return false;
    if (fd_ < 0 && !Open()) return false;
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return Failed();
    return true;
}

bool TUndoneRecord::Open() {
    const std::filesystem::path host = HostOf(base_ + kUndoneSuffix);
    const std::string head = "set " + std::to_string(number_) + "\n";
    const std::vector<std::string> lines = SplitLogLines(ReadHostText(base_ + kUndoneSuffix));
    const bool same = !lines.empty() && lines[0] + "\n" == head;
    if (!host.empty())
        fd_ = machine::OpenForWriting(host.string(), O_WRONLY | O_CREAT | O_APPEND | (same ? 0 : O_TRUNC), 0644);
    if (fd_ < 0) return Failed();
    // A record cut inside a line (a kill, a full disk) gets its line end first.
    const std::string text = ReadHostText(base_ + kUndoneSuffix);
    const std::string start = !same ? head : (!text.empty() && text.back() != '\n') ? "\n" : "";
    if (!start.empty() && ::write(fd_, start.data(), start.size()) != static_cast<ssize_t>(start.size()))
        return Failed();
    return true;
}

bool TUndoneRecord::Failed() {
    if (!failed_)
        WriteSetupLog("        < the record of undone entries " + base_ + kUndoneSuffix +
                      " cannot be written: a run that follows a kill may undo them again >");
    failed_ = true;
    return false;
}

// A change that must never be made twice (a count lowered, an entry taken out of a list, all
// in the machine's registry) is made in one transaction of the machine's database with a mark
// of its entry; the record's line follows, and then the mark goes. A run killed between the
// change and the line leaves the mark, and the run after it takes the entry for done: no count
// drops twice. A mark names the log set (its file number), the entry's place and its text, as
// the record's lines do.
constexpr const char* kAppliedTable = "CREATE TABLE IF NOT EXISTS undo_applied(entry TEXT PRIMARY KEY)";

std::string AppliedKey(const std::string& base, uint64_t number, size_t index, const TUndoLogEntry& e) {
    return base + "\t" + std::to_string(number) + "\t" + UndoneText(index, e);
}

// The change, made with the mark in one transaction; false (the change not made) when the
// change fails or the database cannot take the two.
bool ApplyMarked(const std::string& key, DWORD& code, const std::function<bool()>& change) {
    try {
        return machine::Db().Write([&](sqlite3* db) {
            if (!change()) return false;
            machine::Statement(db, kAppliedTable).Step();
            machine::Statement mark(db, "INSERT OR REPLACE INTO undo_applied VALUES(?)");
            mark.Bind(1, key);
            mark.Step();
            return true;
        });
    } catch (const machine::DbError& e) {
        // The transaction went back: neither the change nor its mark is made.
        WriteSetupLog("          < " + std::string(e.what()) + " >");
        code = e.disk_full ? ERROR_DISK_FULL : ERROR_CANTWRITE;
        return false;
    } catch (const std::exception& e) {
        WriteSetupLog("          < " + std::string(e.what()) + " >");
        code = ERROR_CANTWRITE;
        return false;
    }
}

// The marks of the set `number` of the logs at `base`.
std::vector<std::string> AppliedOf(const std::string& base, uint64_t number) {
    const std::string prefix = base + "\t" + std::to_string(number) + "\t";
    try {
        return machine::Db().Write([&](sqlite3* db) {
            machine::Statement(db, kAppliedTable).Step();
            // The table holds marks only while a run is between a change and its line: few.
            machine::Statement s(db, "SELECT entry FROM undo_applied");
            std::vector<std::string> out;
            while (s.Step())
                if (std::string entry = s.Text(0); entry.compare(0, prefix.size(), prefix) == 0)
                    out.push_back(std::move(entry));
            return out;
        });
    } catch (const std::exception& e) {
        WriteSetupLog("        < the marks of changes made are not read: " + std::string(e.what()) + " >");
        return {};
    }
}

// Takes the mark `key` away: its entry's line is in the record.
void ForgetMark(const std::string& key) {
    try {
        machine::Db().Write([&](sqlite3* db) {
            machine::Statement(db, kAppliedTable).Step();
            machine::Statement s(db, "DELETE FROM undo_applied WHERE entry = ?");
            s.Bind(1, key);
            s.Step();
        });
    } catch (const std::exception& e) {
        WriteSetupLog("        < the mark of a change made stays: " + std::string(e.what()) + " >");
    }
}

// Keeps of the marks of the logs at `base` only those of the set `number` that name entries
// before the line `lines` (none when `number` is 0), as the record keeps its lines.
void KeepMarksBelow(const std::string& base, uint64_t number, size_t lines) {
    const std::string prefix = base + "\t";
    const std::string kept = prefix + std::to_string(number) + "\t";
    try {
        machine::Db().Write([&](sqlite3* db) {
            machine::Statement(db, kAppliedTable).Step();
            std::vector<std::string> gone;
            machine::Statement s(db, "SELECT entry FROM undo_applied");
            while (s.Step()) {
                const std::string entry = s.Text(0);
                if (entry.compare(0, prefix.size(), prefix) != 0) continue;
                size_t index = 0;
                const char* at = entry.data() + std::min(kept.size(), entry.size());
                const bool same = number != 0 && entry.compare(0, kept.size(), kept) == 0;
                const auto [end, error] = std::from_chars(at, entry.data() + entry.size(), index);
                if (!same || error != std::errc() || end == at || index >= lines) gone.push_back(entry);
            }
            for (const std::string& entry : gone) {
                machine::Statement d(db, "DELETE FROM undo_applied WHERE entry = ?");
                d.Bind(1, entry);
                d.Step();
            }
        });
    } catch (const std::exception& e) {
        WriteSetupLog("        < marks of changes made stay: " + std::string(e.what()) + " >");
    }
}

}  // namespace undo

}  // namespace tarvex
