// The four log files of a set: flushed, aligned after a kill, written anew whole, and read back.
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
#include "rtl/streams.h"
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

// Lines appended to a set go in line with each other: a log longer than the elements log (a kill
// while a flush appended to the set, the elements log last, or while a rollback cut it back,
// the elements log first) is cut to its length, and without an elements log the others go. An
// elements log cut inside a line (a kill while it was written) loses that line first.
void AlignLogs(const std::string& base) {
    std::string elements;
    if (!ReadWholeLog(base + kSuffixes[0], elements)) return;
    const std::filesystem::path first = HostOf(base + kSuffixes[0]);
    std::error_code ec;
    const bool there = !first.empty() && std::filesystem::is_regular_file(first, ec);
    // Something else in the elements log's place: the set is left to the flush, which fails.
    if (!there && !first.empty() && std::filesystem::exists(first, ec)) return;
    if (there && !elements.empty() && elements.back() != '\n') {
        const size_t end = elements.rfind('\n');
        elements.resize(end == std::string::npos ? 0 : end + 1);
        CutBack(first, true, elements.size());
    }
    const size_t lines = SplitLogLines(elements).size();
    for (int i = 1; i < 4; ++i) {
        const std::filesystem::path host = HostOf(base + kSuffixes[i]);
        std::string text;
        if (host.empty() || !std::filesystem::is_regular_file(host, ec) || !ReadWholeLog(base + kSuffixes[i], text))
            continue;
        size_t at = 0;
        for (size_t n = 0; n < lines && at < text.size(); ++n) {
            const size_t end = text.find('\n', at);
            at = end == std::string::npos ? text.size() : end + 1;
        }
        if (at < text.size()) CutBack(host, there, at);
    }
}

// The "Restore File" entries of the copies in the backup folder beside `base` that neither
// its undo logs nor `pending` name: left by a run that was killed before it wrote its logs.
// Oldest copy first. An entry file whose copy never came (killed in between) goes.
std::vector<TNativeUndoEntry> LeftCopies(const std::string& base, const std::deque<TNativeUndoEntry>& pending) {
    namespace fs = std::filesystem;
    const std::string folder = ExtractFilePath(base) + LoadedScript().ProductCode + ".backup\\";
    const fs::path host = HostOf(folder);
    std::error_code ec;
    if (host.empty() || !fs::is_directory(host, ec)) return {};
    std::map<int64_t, std::string> slots;
    for (const auto& e : fs::directory_iterator(host, ec)) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with(kEntrySuffix)) continue;
        const std::string number = name.substr(0, name.size() - std::strlen(kEntrySuffix));
        int64_t n = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
        if (number.empty() || error != std::errc() || end != number.data() + number.size()) continue;
        slots[n] = folder + number;
    }
    if (slots.empty()) return {};
    std::vector<std::string> named;
    const auto name = [&](const std::string& element, const std::string& data) {
        if (element != "Restore File") return;
        const std::vector<std::string> items = ParseUndoData(element, data);
        if (items.size() > 1) named.push_back(items[1]);
    };
    for (const TNativeUndoEntry& e : pending) name(e.action, e.data);
    // Logs that are not whole cannot say which copies they name: nothing is taken over.
    std::string texts[4];
    for (int i = 0; i < 4; ++i)
        if (!ReadWholeLog(base + kSuffixes[i], texts[i])) return {};
    const TUndoLogSet set = ParseUndoLogSet(texts[0], texts[1], texts[2], texts[3]);
    if (set.shortFile) return {};
    for (const TUndoLogEntry& e : set.entries)
        if (e.element == "Restore File" && e.items.size() > 1) named.push_back(e.items[1]);
    std::vector<TNativeUndoEntry> left;
    for (const auto& numbered : slots) {
        const std::string& slot = numbered.second;
        if (std::any_of(named.begin(), named.end(), [&](const std::string& s) { return SameTargetFile(s, slot); }))
            continue;
        if (!FileThere(slot)) {
            RemoveSlot(slot);
            continue;
        }
        TNativeUndoEntry entry;
        std::vector<std::string> items;
        if (ReadSlotEntry(slot, entry, items)) left.push_back(std::move(entry));
    }
    return left;
}
// The texts of a log file read whole; false when it is there but cannot be read to its end.
bool ReadWholeLog(const std::string& win, std::string& text) {
    text.clear();
    const machine::HostPath h = machine::ResolveAnsi(win);
    std::error_code ec;
    if (!h || !std::filesystem::exists(h.host, ec)) return true;
    std::ifstream in(h.host, std::ios::binary);
    if (!in) return false;
    text = rtl::ReadRest(in);
    return !in.bad();
}

std::string EntryTexts(const std::vector<TNativeUndoEntry>& entries, int kind) {
    std::string text;
    for (const TNativeUndoEntry& e : entries) {
        switch (kind) {
            case 0: text += e.action; break;
            case 1: text += e.data; break;
            case 2: text += std::to_string(e.weight); break;
            default: text += e.platform; break;
        }
        text += "\r\n";
    }
    return text;
}

// The undo logs written anew go in whole or not at all: each is written beside its log (under
// the log's name and kNextSuffix), then a mark beside the logs says the new set is whole, then
// each is moved over its log. A run killed among the moves leaves the mark, and the next to read
// the logs moves the rest here, so that no set pairs old logs with new ones; new logs without
// the mark (a run killed while it wrote them) go. False when the set cannot be put in place.
constexpr const char* kNextSuffix = ".next";

bool FinishLogRewrite(const std::string& base) {
    namespace fs = std::filesystem;
    const fs::path mark = HostOf(base + kNextSuffix);
    if (mark.empty()) return true;
    std::error_code ec;
    const bool whole = fs::is_regular_file(mark, ec);
    bool moved = true;
    for (const char* suffix : kSuffixes) {
        const fs::path host = HostOf(base + suffix);
        if (host.empty()) continue;
        fs::path next = host;
        next += kNextSuffix;
        if (!fs::is_regular_file(next, ec)) continue;
        if (!whole) {
            fs::remove(next, ec);
            continue;
        }
        fs::rename(next, host, ec);
        if (ec) moved = false;
        if (suffix == kSuffixes[0]) machine::fault::KillPoint("uninstall.elements-rewritten");
    }
    if (!whole) return true;
    if (!moved) {
        WriteSetupLog("        < the undo logs " + base + ".native.*.log written anew cannot be put in place >");
        return false;
    }
    // The logs written anew hold only entries not undone: the record of undone ones goes.
    fs::remove(HostOf(base + kUndoneSuffix), ec);
    KeepMarksBelow(base, 0, 0);
    fs::remove(mark, ec);
    return true;
}

// Writes the undo logs at `base` anew with `left` (newest first): all four files are written
// beside their places before any is moved there, so that a write that fails leaves the logs
// as they were.
void KeepLeftEntries(const std::string& base, const std::vector<TUndoLogEntry>& left) {
    namespace fs = std::filesystem;
    std::string texts[4];
    for (auto it = left.rbegin(); it != left.rend(); ++it) {
        texts[0] += it->element + "\r\n";
        texts[1] += rtl::ToCommaText(it->items) + "\r\n";
        texts[2] += std::to_string(it->weight) + "\r\n";
        texts[3] += it->platform + "\r\n";
    }
    fs::path hosts[4], nexts[4];
    bool written = true;
    std::error_code ec;
    for (int i = 0; i < 4; ++i) {
        hosts[i] = HostOf(base + kSuffixes[i]);
        if (hosts[i].empty()) return;
        nexts[i] = hosts[i];
        nexts[i] += kNextSuffix;
        fs::remove(nexts[i], ec);
        int error = 0;
        written = written && AppendHostText(nexts[i], texts[i], error);
    }
    int error = 0;
    if (written && WriteWholeFile(HostOf(base + kNextSuffix), "whole\n", error)) {
        FinishLogRewrite(base);
        return;
    }
    WriteSetupLog("        < the undo logs keep every entry: they cannot be written anew >");
    for (const fs::path& next : nexts) fs::remove(next, ec);
}

}  // namespace undo

std::vector<std::string> undo::FlushEntries(const std::string& base, bool keep, size_t own) {
    namespace fs = std::filesystem;
    std::vector<std::string> created;
    if (keep) {
        // The levels made for the entries written as they were recorded, which this flush keeps.
        std::lock_guard<std::mutex> g(Pending().lock);
        const auto it = Pending().runs.find(RunKey(base));
        if (it != Pending().runs.end()) created.swap(it->second.unkeptLevels);
    }
    const std::string key = undo::RunKey(base);
    bool starts = false;
    {
        std::lock_guard<std::mutex> g(undo::Pending().lock);
        starts = !undo::Pending().runs.count(key);
    }
    if (starts) {
        // Before a run's first entries go in: the set in line, and the record of undone
        // entries naming only entries the logs hold now, so that none this run appends is
        // taken for one undone.
        undo::FinishLogRewrite(base);
        undo::AlignLogs(base);
        undo::KeepUndoneOfLogs(base);
    }
    fs::path hosts[4];
    bool existed[4] = {};
    uintmax_t sizes[4] = {};
    for (int i = 0; i < 4; ++i) {
        hosts[i] = undo::HostOf(base + undo::kSuffixes[i]);
        // One look answers both what is there and its length.
        struct stat st {};
        existed[i] = !hosts[i].empty() && ::stat(hosts[i].c_str(), &st) == 0 && S_ISREG(st.st_mode);
        sizes[i] = existed[i] ? static_cast<uintmax_t>(st.st_size) : 0;
    }
    std::deque<TNativeUndoEntry> entries;
    bool first = false;
    {
        std::lock_guard<std::mutex> g(undo::Pending().lock);
        if (!undo::Pending().runs.count(key)) {
            first = true;
            undo::TRunLog& run = undo::Pending().runs[key];
            for (int i = 0; i < 4; ++i) {
                run.existed[i] = existed[i];
                run.sizes[i] = run.keptSizes[i] = run.lastSizes[i] = sizes[i];
            }
        }
        entries.swap(undo::Pending().entries);
        if (keep && entries.empty()) {
            // Nothing to write: what is written is kept.
            undo::TRunLog& run = undo::Pending().runs[key];
            for (int i = 0; i < 4; ++i) run.keptSizes[i] = sizes[i];
            run.keptEntries = run.entries.size();
        }
    }
    if (first) {
        // Copies a killed run left (no undo log names them) are older than anything this run
        // did: their entries come first, so that the originals come back last.
        std::vector<TNativeUndoEntry> left;
        try {
            left = undo::LeftCopies(base, entries);
        } catch (const std::exception&) {
            // Logs or copies that cannot be read (a folder in a log's place): nothing is taken over.
        }
        if (!left.empty())
            WriteSetupLog("        < " + std::to_string(left.size()) +
                          " kept copies of replaced files that a run which did not end left are taken over >");
        entries.insert(entries.begin(), left.begin(), left.end());
    }
    // A failed write: the entries stay pending, in front of any recorded meanwhile.
    const auto fail = [&](const std::string& what) {
        {
            std::lock_guard<std::mutex> g(undo::Pending().lock);
            undo::Pending().runs[key].writeFailed = true;
            auto& pending = undo::Pending().entries;
            pending.insert(pending.begin(), entries.begin(), entries.end());
        }
        throw std::runtime_error(what);
    };
    const std::string folder = ExtractFilePath(base);
    if (!DirectoryExists(folder)) {
        if (entries.empty()) return created;
        // The levels this flush creates, deepest first, so that a rollback can take them away.
        std::string level = undo::WithoutBackslash(folder);
        while (level.size() > 2 && !DirectoryExists(level)) {
            created.push_back(level);
            const std::string parent = undo::WithoutBackslash(undo::ParentOf(level));
            if (parent == level) break;
            level = parent;
        }
        const bool made = ForceDirectories(folder);
        {
            std::lock_guard<std::mutex> g(undo::Pending().lock);
            undo::TRunLog& run = undo::Pending().runs[key];
            run.madeLevels.insert(run.madeLevels.end(), created.begin(), created.end());
            if (!keep) run.unkeptLevels.insert(run.unkeptLevels.end(), created.begin(), created.end());
        }
        if (!made) fail("The folder of the undo logs cannot be created: " + folder);
    }
    if (entries.empty()) return created;
    std::string texts[4];
    // The entries before the last recording call's, and what they take of each log: a drop of
    // that call's entries cuts the logs back to them.
    const size_t lead = own > 0 && own < entries.size() ? entries.size() - own : 0;
    size_t leadBytes[4] = {};
    for (size_t n = 0; n < entries.size(); ++n) {
        const TNativeUndoEntry& e = entries[n];
        texts[0] += e.action + "\r\n";
        texts[1] += e.data + "\r\n";
        texts[2] += std::to_string(e.weight) + "\r\n";
        texts[3] += e.platform + "\r\n";
        if (n + 1 == lead)
            for (int i = 0; i < 4; ++i) leadBytes[i] = texts[i].size();
    }
    // The elements log last: a kill on the way leaves the others longer, never an element
    // without its data, and the next run's first flush cuts them back to it (AlignLogs).
    for (int k = 0; k < 4; ++k) {
        const int i = 3 - k;
        if (i == 0) machine::fault::KillPoint("flush.data-written");
        int error = 0;
        if (!hosts[i].empty() && undo::AppendHostText(hosts[i], texts[i], error)) continue;
        // The set stays as it was before this flush: four files of equal length.
        for (int j = 0; j < 4; ++j) undo::CutBack(hosts[j], existed[j], sizes[j]);
        fail("The undo log " + base + undo::kSuffixes[i] + " cannot be written: " +
             (error ? std::string(std::strerror(error)) : std::string("no such folder")));
    }
    std::lock_guard<std::mutex> g(undo::Pending().lock);
    undo::TRunLog& run = undo::Pending().runs[key];
    run.entries.insert(run.entries.end(), entries.begin(), entries.end());
    for (int i = 0; i < 4; ++i) run.lastSizes[i] = sizes[i] + leadBytes[i];
    run.lastCount = entries.size() - lead;
    if (keep) {
        for (int i = 0; i < 4; ++i) run.keptSizes[i] = sizes[i] + texts[i].size();
        run.keptEntries = run.entries.size();
        run.lastCount = 0;
    }
    return created;
}

std::string undo::RunKey(const std::string& base) { return rtl::AnsiUpperCase(base); }

std::vector<std::string> FlushNativeLogs(const std::string& base) {
    // Entries recorded after this flush are written where the log base then leads (a change
    // of NATIVE_LOGGING flushes first). Entries written into another set and kept by no flush
    // go into this one: out of that set first (a kill in between loses them, never undoes
    // them twice), then pending in front of the others.
    std::vector<std::string> levels;
    {
        std::lock_guard<std::mutex> g(undo::Pending().lock);
        const std::string from = undo::Pending().writeBase;
        const auto it = undo::Pending().runs.find(undo::RunKey(from));
        if (!from.empty() && undo::RunKey(from) != undo::RunKey(base) && it != undo::Pending().runs.end() &&
            it->second.keptEntries < it->second.entries.size()) {
            undo::TRunLog& run = it->second;
            for (int i = 0; i < 4; ++i)
                undo::CutBack(undo::HostOf(from + undo::kSuffixes[i]), run.existed[i] || run.keptSizes[i] > 0,
                              run.keptSizes[i]);
            auto& pending = undo::Pending().entries;
            pending.insert(pending.begin(), run.entries.begin() + static_cast<std::ptrdiff_t>(run.keptEntries),
                           run.entries.end());
            run.entries.resize(run.keptEntries);
            run.lastCount = 0;
            if (run.keptEntries == 0) levels.swap(run.madeLevels);
            run.unkeptLevels.clear();
        }
        undo::Pending().writeBase.clear();
    }
    for (const std::string& level : levels)
        if (FolderIsEmpty(level)) RemoveDirectoryA(level.c_str());
    return undo::FlushEntries(base, true);
}

void undo::WriteThrough(size_t own) {
    std::string base;
    {
        std::lock_guard<std::mutex> g(Pending().lock);
        if (Pending().entries.empty()) return;
        base = Pending().writeBase;
    }
    if (base.empty()) {
        try {
            base = GetNativeLogBase();
        } catch (const std::exception&) {
            return;
        }
        if (base.empty()) return;
        std::lock_guard<std::mutex> g(Pending().lock);
        Pending().writeBase = base;
    }
    bool failedBefore = false;
    {
        std::lock_guard<std::mutex> g(Pending().lock);
        const auto it = Pending().runs.find(undo::RunKey(base));
        failedBefore = it != Pending().runs.end() && it->second.writeFailed;
    }
    try {
        FlushEntries(base, false, own);
    } catch (const std::exception& e) {
        // Not written (a full disk): the entries stay pending, for the next flush (said once).
        if (!failedBefore) WriteSetupLog("        < " + std::string(e.what()) + " >");
    }
}

bool NativeLogsMadeFolder(const std::string& folder) {
    const std::string key = undo::RunKey(undo::WithoutBackslash(folder));
    std::lock_guard<std::mutex> g(undo::Pending().lock);
    for (const auto& [base, run] : undo::Pending().runs) {
        (void)base;
        for (const std::string& level : run.madeLevels)
            if (undo::RunKey(level) == key) return true;
    }
    return false;
}

void OpenNativeLogs() {
    undo::TOpenLogs& logs = undo::OpenLogs();
    logs.base = GetNativeLogBase();
    for (int i = 0; i < 4; ++i) logs.texts[i] = undo::ReadHostText(logs.base + undo::kSuffixes[i]);
    logs.open = true;
}

void SaveNativeLogs() {
    undo::TOpenLogs& logs = undo::OpenLogs();
    if (!logs.open) return;
    const std::string folder = ExtractFilePath(logs.base);
    if (!DirectoryExists(folder)) ForceDirectories(folder);
    // Each file is written beside its place and moved over it: one that cannot be written
    // whole leaves what is there.
    for (int i = 0; i < 4; ++i) {
        const std::filesystem::path host = undo::HostOf(logs.base + undo::kSuffixes[i]);
        if (host.empty()) continue;
        const std::filesystem::path temp = undo::TempBeside(host);
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        int error = 0;
        if (undo::AppendHostText(temp, logs.texts[i], error)) std::filesystem::rename(temp, host, ec);
        else WriteSetupLog("        < the undo log " + logs.base + undo::kSuffixes[i] + " cannot be written back >");
        std::filesystem::remove(temp, ec);
    }
    logs = undo::TOpenLogs();
}

void DiscardNativeLogs() { undo::OpenLogs() = undo::TOpenLogs(); }
void DeleteNativeLogs(const std::string& base) {
    for (const char* suffix : undo::kSuffixes) DeleteFileA((base + suffix).c_str());
    // The record of undone entries names entries of these logs only.
    std::error_code ec;
    if (const std::filesystem::path host = undo::HostOf(base + ".undone"); !host.empty()) std::filesystem::remove(host, ec);
    undo::KeepMarksBelow(base, 0, 0);
}

}  // namespace tarvex
